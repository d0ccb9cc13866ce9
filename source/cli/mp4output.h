// Writer of the stream as an MP4 (ISO base media) file: one HEVC video track.
#ifndef OVRA_CLI_MP4OUTPUT_H
#define OVRA_CLI_MP4OUTPUT_H

#include "ovra.h"
#include "hevcconfig.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ovra {

// True when the name ends in ".mp4", in any case.
bool isMP4FileName(const char* fileName);

// The frame rate as a fraction with the smallest denominator that gives it to double precision
// (30000/1001 for 29.97002997...); false when there is none within 32 bits.
bool rateAsFraction(double rate, uint32_t& numerator, uint32_t& denominator);

// Samples go into the media data box as they come, each NAL unit behind its 4-byte length and
// without start code; the parameter sets go into the sample entry. The sample table stays in
// memory and the movie box follows the media data when the file is closed, so a file is
// complete, and playable, only after close().
class MP4Output
{
public:
    // `limit32` is the largest size or offset written in a 32-bit field (lowered only by tests).
    MP4Output(const char* fileName, double frameRate, uint64_t limit32 = UINT32_MAX);

    // Why the file cannot be written; null while it can.
    const char* error() const { return m_error.empty() ? nullptr : m_error.c_str(); }

    // Takes the units of one encoder call: the stream headers (no picture) or the access unit of
    // `picture`, whose order count gives its presentation time. False (see error()) when they
    // cannot be written.
    bool write(const ovra_nal_t* nals, int count, const ovra_picture_t* picture);

    // Writes the movie box and the media data size, and closes the file; false (see error()) when
    // this or any earlier write failed.
    bool close();

private:
    struct Sample
    {
        uint64_t offset;
        uint32_t size;
        int      poc;
        bool     sync;
    };

    bool fail(const std::string& why);
    // True when the sample entry carries this parameter set, so the sample need not: before the
    // first picture every set goes there; afterwards a repeat of one of them does, until a changed
    // set has made the samples carry every set themselves ('hev1').
    bool inSampleEntry(int type, const uint8_t* nal, size_t size);
    std::vector<uint8_t> buildMovie() const;

    std::ofstream m_file;
    std::string   m_error;
    uint64_t      m_limit32;
    uint32_t      m_timescale;       // units per second of every time in the file
    uint32_t      m_sampleDuration;  // one picture in those units
    uint64_t      m_mdatStart;       // position of the placeholder in front of the media data
    uint64_t      m_writePos;
    std::vector<ParameterSetNAL> m_parameterSets;
    bool          m_setsInSamples;   // a changed parameter set travels in a sample
    SPSSummary    m_sps;
    bool          m_haveSPS;
    std::vector<Sample> m_samples;
    bool          m_closed;
};

} // namespace ovra

#endif // OVRA_CLI_MP4OUTPUT_H
