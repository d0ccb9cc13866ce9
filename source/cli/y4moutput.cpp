// YUV4MPEG2 writer.
#include "y4moutput.h"

#include <cmath>
#include <numeric>

using namespace ovra;

// Starts a YUV4MPEG2 stream with its one-line text header, after which the base class writes the
// pictures. rateText() supplies the header's frame rate as a ratio of integers.
std::string Y4MOutput::rateText(double frameRate)
{
    long long denominator = 1000000;
    for (long long exact : { 1LL, 1001LL })
        if (std::fabs(frameRate * exact - std::round(frameRate * exact)) < 1e-6 * exact)
        {
            denominator = exact;
            break;
        }
    // 30000/1001 is whole when multiplied by 1001 and keeps that denominator. 29.97 is not
    // (29999.97), so it becomes 29970000 over 1000000, reduced to 2997:100.
    long long numerator = std::llround(frameRate * denominator);
    const long long common = std::gcd(numerator, denominator);
    if (common > 1)
    {
        numerator /= common;
        denominator /= common;
    }
    return std::to_string(numerator) + ":" + std::to_string(denominator);
}

Y4MOutput::Y4MOutput(const char* fileName, int width, int height, int bitDepth, double frameRate)
    : Output(fileName, width, height, bitDepth)
{
    // Written after the base constructor has opened the stream and before any picture, whose
    // position depends on the header's length.
    writeStreamHeader("YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                      rateText(frameRate) + " Ip " + (bitDepth > 8 ? "C420p10" : "C420") + "\n");
}
