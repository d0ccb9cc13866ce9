// Writer of YUV4MPEG2 streams with 4:2:0 pictures of 8 or 10 bits (C420p10).
#ifndef OVRA_CLI_Y4MOUTPUT_H
#define OVRA_CLI_Y4MOUTPUT_H

#include "output.h"

#include <string>

namespace ovra {

class Y4MOutput : public Output
{
public:
    Y4MOutput(const char* fileName, int width, int height, int bitDepth, double frameRate);

    // The header's rate as a ratio: whole rates over 1, NTSC-style rates over 1001 (30000:1001),
    // any other over 1000000, reduced.
    static std::string rateText(double frameRate);

private:
    const char* frameMarker() const override { return "FRAME\n"; }
};

} // namespace ovra

#endif // OVRA_CLI_Y4MOUTPUT_H
