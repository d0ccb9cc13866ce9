// Raw planar 4:2:0 writer.
#include "yuvoutput.h"

using namespace ovra;

YUVOutput::YUVOutput(const char* fileName, int width, int height, int bitDepth)
    : Output(fileName)
    , m_width(width)
    , m_height(height)
    , m_depth(bitDepth)
{
}

bool YUVOutput::writePicture(const ovra_picture_t& picture)
{
    if (isFail() || picture.bitDepth != 8)
        return false;
    // Pictures may arrive out of display order, so each is placed by its POC: at 1920x1080, POC 2
    // starts at byte 6220800. The cast keeps the product 64-bit.
    m_ofs.seekp((int64_t)picture.poc * m_width * m_height * 3 / 2);
    writePlanes(picture, m_width, m_height);
    return m_ofs.good();
}
