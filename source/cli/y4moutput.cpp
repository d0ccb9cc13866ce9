// YUV4MPEG2 writer.
#include "y4moutput.h"

#include <cmath>
#include <numeric>

using namespace ovra;

std::string Y4MOutput::rateText(double frameRate)
{
    long long denominator = 1000000;
    for (long long exact : { 1LL, 1001LL })
        if (std::fabs(frameRate * exact - std::round(frameRate * exact)) < 1e-6 * exact)
        {
            denominator = exact;
            break;
        }
    long long numerator = std::llround(frameRate * denominator);
    const long long common = std::gcd(numerator, denominator);
    if (common > 1)
    {
        numerator /= common;
        denominator /= common;
    }
    return std::to_string(numerator) + ":" + std::to_string(denominator);
}

Y4MOutput::Y4MOutput(const char* fileName, int width, int height, double frameRate)
    : Output(fileName)
    , m_width(width)
    , m_height(height)
    , m_headerEnd(0)
{
    if (m_ofs.good())
    {
        m_ofs << "YUV4MPEG2 W" << width << " H" << height << " F" << rateText(frameRate) << " Ip C420\n";
        m_headerEnd = m_ofs.tellp();
    }
}

bool Y4MOutput::writePicture(const ovra_picture_t& picture)
{
    if (isFail() || picture.bitDepth != 8)
        return false;
    const int64_t pictureBytes = (int64_t)m_width * m_height * 3 / 2 + 6;
    m_ofs.seekp(m_headerEnd + picture.poc * pictureBytes);
    m_ofs.write("FRAME\n", 6);
    writePlanes(picture, m_width, m_height);
    return m_ofs.good();
}
