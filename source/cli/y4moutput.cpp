// YUV4MPEG2 writer.
#include "y4moutput.h"

using namespace ovra;

// Writes each picture into a slot of fixed size chosen by its POC. The constructor writes the
// stream header and keeps the position after it, from which writePicture seeks, so pictures may
// arrive out of display order.
Y4MOutput::Y4MOutput(const char* fileName, int width, int height, int frameRate)
    : Output(fileName)
    , m_width(width)
    , m_height(height)
    , m_headerEnd(0)
{
    if (m_ofs.good())
    {
        m_ofs << "YUV4MPEG2 W" << width << " H" << height << " F" << frameRate << ":1 Ip C420\n";
        m_headerEnd = m_ofs.tellp();
    }
}

bool Y4MOutput::writePicture(const ovra_picture_t& picture)
{
    if (isFail() || picture.bitDepth != 8)
        return false;
    // The 6 bytes are "FRAME\n". At 352x288 a slot is 152070 bytes, so POC 2 starts 304140 bytes
    // after the header.
    const int64_t pictureBytes = (int64_t)m_width * m_height * 3 / 2 + 6;
    m_ofs.seekp(m_headerEnd + picture.poc * pictureBytes);
    m_ofs.write("FRAME\n", 6);
    writePlanes(picture, m_width, m_height);
    return m_ofs.good();
}
