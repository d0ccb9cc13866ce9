/*
 * Builds raw 4:2:0 video in memory, sample by sample, in file order: picture, then plane, then
 * row. Each pattern but noise is a pure function of position, plane size and picture number, while
 * noise draws on one generator that runs through the whole video, so its samples depend on the
 * loop order.
 */
#include "SyntheticVideo.h"

namespace conformance {

namespace {

// xorshift32: a fixed seed keeps every generated file the same from run to run.
class Random
{
public:
    uint8_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return uint8_t(m_state >> 24);
    }

private:
    // Must not be zero: the shifts and XORs would then give zero for ever.
    uint32_t m_state = 0x2545f491;
};

uint8_t clampSample(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Sample of plane `plane` at (x, y) in picture `t`; chroma planes get their own variants.
uint8_t sampleAt(Pattern pattern, int plane, int x, int y, int w, int h, int t)
{
    switch (pattern)
    {
    case Pattern::Flat:
        return plane == 0 ? 128 : plane == 1 ? 100 : 150;
    case Pattern::GradientHorizontal:
        // Dividing by w - 1 makes the last luma column exactly 255; a plane one column wide
        // divides by 1 instead.
        return clampSample(plane == 0 ? x * 255 / (w > 1 ? w - 1 : 1) : plane == 1 ? 64 + x : 192 - x);
    case Pattern::GradientVertical:
        return clampSample(plane == 0 ? y * 255 / (h > 1 ? h - 1 : 1) : plane == 1 ? 64 + y : 192 - y);
    case Pattern::DiagonalEdge:
    {
        // Compares x / w with y / h without dividing; samples on the diagonal itself count as
        // below.
        bool above = x * h > y * w;
        return plane == 0 ? (above ? 200 : 40) : plane == 1 ? (above ? 90 : 160) : (above ? 170 : 80);
    }
    case Pattern::MovingPattern:
    {
        int scale = plane == 0 ? 1 : 2;
        int side = (w < h ? w : h) / 2;
        // The remainder keeps the square inside the picture. At 200x136 the luma square is 68 wide
        // and its left edge in picture 2 is at 6; in chroma the side is 34 and the edge at 3.
        int left = (3 * t) / scale % (w > side ? w - side : 1);
        int top = (2 * t) / scale % (h > side ? h - side : 1);
        bool inside = x >= left && x < left + side && y >= top && y < top + side;
        if (!inside)
            return plane == 0 ? 60 : 128;
        return clampSample(plane == 0 ? 150 + ((x - left) ^ (y - top)) % 64 : 128 + (plane == 1 ? 30 : -30));
    }
    case Pattern::Noise:
        break;
    }
    return 0; // noise comes from the random source, not from here
}

} // namespace

const char* patternName(Pattern pattern)
{
    switch (pattern)
    {
    case Pattern::Flat: return "flat";
    case Pattern::GradientHorizontal: return "gradient-h";
    case Pattern::GradientVertical: return "gradient-v";
    case Pattern::DiagonalEdge: return "diagonal-edge";
    case Pattern::Noise: return "noise";
    case Pattern::MovingPattern: return "moving";
    }
    return "?";
}

std::vector<uint8_t> makeSyntheticVideo(Pattern pattern, int width, int height, int pictures)
{
    std::vector<uint8_t> video;
    video.reserve(size_t(width) * height * 3 / 2 * size_t(pictures));
    Random random;
    for (int t = 0; t < pictures; t++)
        for (int plane = 0; plane < 3; plane++)
        {
            int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    video.push_back(pattern == Pattern::Noise ? random.next() : sampleAt(pattern, plane, x, y, w, h, t));
        }
    return video;
}

} // namespace conformance
