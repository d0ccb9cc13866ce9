// Writer of raw planar 4:2:0 files.
#ifndef OVRA_CLI_YUVOUTPUT_H
#define OVRA_CLI_YUVOUTPUT_H

#include "output.h"

namespace ovra {

class YUVOutput : public Output
{
public:
    // 8- or 10-bit files; any other depth leaves the writer failed.
    YUVOutput(const char* fileName, int width, int height, int bitDepth);

private:
    const char* frameMarker() const override { return ""; }
};

} // namespace ovra

#endif // OVRA_CLI_YUVOUTPUT_H
