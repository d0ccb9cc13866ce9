// Source-video readers: one picture at a time into the reader's own buffer.
#ifndef OVRA_CLI_INPUT_H
#define OVRA_CLI_INPUT_H

#include "ovra.h"

#include <fstream>
#include <istream>
#include <string>

namespace ovra {

// True when the name ends in ".y4m" (case-sensitive).
bool isY4MFileName(const char* fileName);

// True for "-", the name of standard input or output.
bool isStandardStreamName(const char* fileName);

// Standard input (binary, untied) for "-", otherwise `file` opened for binary reading; ask fail().
std::istream& openInputStream(const char* fileName, std::ifstream& file);

// What a source says about its pictures besides their size; 0 or -1 where it says nothing.
struct SourceSignal
{
    int  rateNum = 0;       // exact frame rate rateNum / rateDenom
    int  rateDenom = 0;
    int  sarWidth = 0;      // sample aspect ratio
    int  sarHeight = 0;
    int  fullRange = -1;    // 1 full, 0 limited
    char interlacing = 'p'; // 'p' progressive, 't' top field first, 'b' bottom first, 'm' mixed
};

class Input
{
public:
    // A YUV4MPEG2 reader for ".y4m" names, a raw 4:2:0 reader otherwise; never null, ask isFail().
    // "-" reads standard input: raw when `rawStandardInput`, YUV4MPEG2 otherwise.
    static Input* open(const char* fileName, bool rawStandardInput = false);

    virtual ~Input() {}

    virtual void setDimensions(int width, int height) = 0;
    virtual void setBitDepth(int depth) = 0;
    // Bits per sample: 8 (bytes) or 10 (little-endian 16-bit words).
    virtual int getBitDepth() const = 0;
    virtual double getRate() const = 0;
    virtual SourceSignal getSignal() const { return SourceSignal(); }
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual void release() = 0;
    virtual void skipFrames(int count) = 0;

    // True when a whole picture was read; the planes stay valid until the next read.
    virtual bool readPicture(ovra_picture_t& picture) = 0;
    virtual bool isEof() const = 0;

    // True when the file could not be opened, its stream header is unusable or a read found it
    // damaged or truncated.
    virtual bool isFail() const = 0;
    // Pictures left in the file; -1 when unknown (standard input is never sought).
    virtual int guessFrameCount() = 0;
    virtual const char* getName() const = 0;

    // Why an opened file is unusable or why reading it stopped before its end; null when it is
    // usable or could not be opened at all. A false readPicture without an error is the clean end.
    virtual const char* getError() const = 0;
};

// Bytes between the stream's read position and its end; the position is kept.
int64_t bytesLeft(std::istream& in);

// True when the name is a regular file: only those are sought and measured; pipes and devices
// are read front to back.
bool isRegularFile(const char* fileName);

// The message for a picture that ends after `got` of its `wanted` bytes.
std::string truncationError(int64_t picture, int64_t got, int64_t wanted);

} // namespace ovra

#endif // OVRA_CLI_INPUT_H
