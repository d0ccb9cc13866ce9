// Command-line options of the ovra program, its files and its console reports.
#ifndef OVRA_CLI_CLIOPTIONS_H
#define OVRA_CLI_CLIOPTIONS_H

#include "ovra.h"
#include "fdstream.h"
#include "input.h"
#include "mp4output.h"
#include "output.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace ovra {

class CLIOptions
{
public:
    Input*        m_input;
    Output*       m_recon;              // open only with --recon
    FileDescriptorStream m_bitstreamFile; // unused when the stream goes to standard output
    std::ostream* m_bitstream;          // the file or standard output, open after a successful parse
    MP4Output*    m_mp4;                // the stream as an MP4 file (-o name.mp4); m_bitstream is then unused
    bool          m_outputFailed;       // a write of the stream or the reconstruction failed; the run ends with status 1
    FILE*         m_csvFile;            // open only with --csv
    std::string   m_csvName;
    int           m_progress;
    int           m_logLevel;
    int           m_frameSkip;
    uint32_t      m_framesRequested;    // --frames; 0 reads the input to its end
    uint32_t      m_framesToBeEncoded;  // pictures expected; 0 when the input's length is unknown
    uint32_t      m_picturesRead;
    ovra_picture_t m_picture;           // the picture last read; the first one is read by parse
    bool          m_picturePending;     // m_picture holds a picture not yet handed out
    uint32_t      m_totalBytes;         // every NAL unit written, start codes included
    int64_t       m_startTime;
    int64_t       m_prevUpdateTime;     // 0 until the first progress line
    uint32_t      m_qpCount;            // slice QPs of the pictures output
    double        m_qpSum;
    int           m_qpMin;
    int           m_qpMax;

    CLIOptions();
    ~CLIOptions();

    // Fills the record and opens the files; false on success, true on any failure.
    // Help and version end the process with status 0.
    bool parse(int argc, char** argv, ovra_param_t* param);

    // Prints the help text and ends the process with status 0.
    [[noreturn]] void do_help(ovra_param_t* param);

    void log(int level, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // The next picture to encode, or null when the requested pictures were read, the input ended
    // or reading it failed (see reportInputLoss).
    ovra_picture_t* nextPicture();

    // After the last read: reports a damaged or truncated input with the pictures lost; true when
    // it was.
    bool reportInputLoss();

    // Writes the units to the stream: the headers, or the access unit of `picture` (the output
    // record of the call that gave them); a failed write is reported once and marks the output failed.
    void writeNALs(const ovra_nal_t* nals, int count, const ovra_picture_t* picture);

    // Writes a reconstructed picture when --recon is open; a failed write is reported and marks
    // the output failed.
    void writeRecon(const ovra_picture_t& picture);

    // Flushes and closes the stream and the reconstruction; false (reported) when any write of
    // them failed.
    bool closeOutputs();

    // Counts the slice QP of a picture output.
    void countOutputPicture(const ovra_picture_t& picture);

    // The closing line on standard error: pictures, time, speed, bit rate, the QPs used and, in ABR
    // mode, the achieved rate against the target.
    void printSummary(uint32_t picturesOut, double elapsedSeconds, double fps, double kbps, const ovra_param_t& param);

    // Progress line and console title, at most every quarter second.
    void printStatus(uint32_t framesOutput, const ovra_param_t* param);

    // Appends the run's line to the statistics log and closes it; false (reported) when a write failed.
    bool writeCSVLine(int argc, char** argv, double elapsedSeconds, double fps, double kbps, double globalPsnr, double globalSsim,
                      const ovra_param_t& param);

private:
    // What parsing collects besides the parameter record.
    struct Arguments
    {
        const char* inputName = nullptr;
        const char* outputName = nullptr;
        const char* reconName = nullptr;
        const char* csvName = nullptr;
        const char* inputRes = nullptr;
        int         inputDepth = 8;
        int         reconDepth = 0;      // 0: the coded depth
        int         outputDepth = 0;     // 0: the profile's depth, else the input's
        const char* profile = nullptr;
        int         cpuid = 0;
        bool        sarGiven = false;    // --sar and --range win over the Y4M stream header
        bool        rangeGiven = false;
        bool        qpGiven = false;  // --qp on the command line, which ABR mode ignores
        bool        bitrateGiven = false;
    };

    // --sar, --range, --colorprim, --transfer, --colormatrix and --level into the record;
    // false (reported) for a value they do not take.
    bool parseSignalOption(const char* name, const char* text, ovra_param_t* param, Arguments& args);
    // --master-display and --max-cll into the record; false (reported) for a malformed value.
    bool parseHdrOption(const char* name, const char* text, ovra_param_t* param);
    // The exact ratio of a rate written as whole numbers (30, 30000/1001); 0, 0 for other forms.
    static void exactRateRatio(const char* text, int& num, int& denom);
    // Aspect ratio and range from the stream header where no option set them; warns of
    // interlaced input.
    void applySourceSignal(const SourceSignal& signal, const Arguments& args, ovra_param_t* param);
    // The option table as a manual page.
    static void printManPage();

    // Strict whole-number conversion of an option argument; logs and returns false otherwise.
    bool parseNumber(const char* optionName, const char* text, int& value);
    // Strict decimal conversion of an option argument within [low, high]; logs and returns false otherwise.
    bool parseDecimal(const char* optionName, const char* text, double low, double high, double& value);
    // Width "x" height, both whole numbers above 0 that fit an int; false for anything else.
    static bool parseSize(const char* text, int& width, int& height);
    // A frame rate above 0 as a whole number, a decimal fraction or a ratio (30000/1001).
    bool parseRate(const char* optionName, const char* text, double& rate);
    bool scanOptions(int argc, char** argv, ovra_param_t* param, Arguments& args);
    // Refuses a directory as input and any two of the named files that are one file.
    bool checkFileNames(const Arguments& args);
    // Skips, counts and reads the first picture; false (reported) when the input has none.
    bool readFirstPicture(const ovra_param_t* param);
    // The value of the last --preset among the arguments, or none.
    static const char* findPreset(int argc, char** argv);
    // One line per preset: the options by which it differs from `defaults`.
    static void printPresets(const ovra_param_t& defaults);
    bool openFiles(Arguments& args, ovra_param_t* param);
    // Every output file can be opened for writing (nothing is truncated); false (reported) otherwise.
    bool checkOutputsWritable(const Arguments& args);
    bool openOutputs(const Arguments& args, const ovra_param_t* param);
    // Reports a failed write with `reason`, or the system's reason when it is null.
    void reportWriteFailure(const char* what, const char* reason = nullptr);
};

// Bit rate in kb/s of bytes spread over pictures at a frame rate; 0 when no picture or no rate.
double bitrateKbps(uint64_t bytes, uint32_t pictures, double frameRate);

// Pictures per second; 0 when no time has passed.
double picturesPerSecond(uint32_t pictures, double seconds);

} // namespace ovra

#endif // OVRA_CLI_CLIOPTIONS_H
