// Writer of raw planar 4:2:0 files.
#ifndef OVRA_CLI_YUVOUTPUT_H
#define OVRA_CLI_YUVOUTPUT_H

#include "output.h"

namespace ovra {

class YUVOutput : public Output
{
public:
    // Only 8-bit files are written; any other depth leaves the writer failed.
    YUVOutput(const char* fileName, int width, int height, int bitDepth);

    bool isFail() const override { return m_depth != 8 || Output::isFail(); }

private:
    const char* frameMarker() const override { return ""; }

    int m_depth;
};

} // namespace ovra

#endif // OVRA_CLI_YUVOUTPUT_H
