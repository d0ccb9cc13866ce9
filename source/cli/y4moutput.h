// Writer of YUV4MPEG2 streams with 8-bit 4:2:0 pictures.
#ifndef OVRA_CLI_Y4MOUTPUT_H
#define OVRA_CLI_Y4MOUTPUT_H

#include "output.h"

#include <string>

namespace ovra {

class Y4MOutput : public Output
{
public:
    Y4MOutput(const char* fileName, int width, int height, double frameRate);

    // The header's rate as a ratio: whole rates over 1, NTSC-style rates over 1001 (30000:1001),
    // any other over 1000000, reduced.
    static std::string rateText(double frameRate);

    void release() override { delete this; }
    bool writePicture(const ovra_picture_t& picture) override;

private:
    int            m_width;
    int            m_height;
    std::streamoff m_headerEnd;  // position of the first picture
};

} // namespace ovra

#endif // OVRA_CLI_Y4MOUTPUT_H
