/*
 * Finds pictures and planes in raw planar buffers by offset arithmetic on a YuvLayout, without
 * copying samples. The views from planeOf point into the caller's vector, which must outlive them
 * unchanged. compareYuv walks such views of both files, and its YuvMismatch is worded by
 * describe().
 */
#include "YuvPictures.h"

namespace conformance {

size_t pictureCount(const std::vector<uint8_t>& file, const YuvLayout& layout)
{
    // A trailing partial picture is not counted: at 16x16 with 8 bits a picture takes 384 bytes,
    // so 868 bytes give 2. An empty layout gives 0 instead of dividing by zero.
    return layout.pictureBytes() ? file.size() / layout.pictureBytes() : 0;
}

PlaneView planeOf(const std::vector<uint8_t>& file, const YuvLayout& layout, size_t picture, int plane)
{
    // For 32x16 with 8 bits, plane 2 of picture 1 starts at 768 + 512 + 128 = 1408.
    size_t offset = picture * layout.pictureBytes();
    for (int p = 0; p < plane; p++)
        offset += layout.planeBytes(p);
    return PlaneView{ file.data() + offset, layout.planeWidth(plane), layout.planeHeight(plane),
                      layout.planeWidth(plane), layout.sampleBytes };
}

std::string YuvMismatch::describe() const
{
    static const char* const planeNames[3] = { "Y", "Cb", "Cr" };
    switch (kind)
    {
    case None:
        return "identical";
    // Here expected and actual are file sizes, not sample values.
    case Length:
        return "lengths differ from picture " + std::to_string(picture) + " on: expected " +
               std::to_string(expected) + " bytes, got " + std::to_string(actual);
    case Sample:
        break;
    }
    return "picture " + std::to_string(picture) + " plane " + planeNames[plane] + " at (" +
           std::to_string(x) + ", " + std::to_string(y) + "): expected " + std::to_string(expected) +
           ", got " + std::to_string(actual);
}

YuvMismatch compareYuv(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                       const YuvLayout& layout)
{
    YuvMismatch result;
    // Stopping at the shorter file's whole pictures keeps every planeOf view inside both buffers.
    size_t common = std::min(pictureCount(expected, layout), pictureCount(actual, layout));
    for (size_t pic = 0; pic < common; pic++)
        for (int plane = 0; plane < 3; plane++)
        {
            PlaneView e = planeOf(expected, layout, pic, plane);
            PlaneView a = planeOf(actual, layout, pic, plane);
            for (int y = 0; y < e.height; y++)
                for (int x = 0; x < e.width; x++)
                {
                    int ev = e.sample(x, y), av = a.sample(x, y);
                    if (ev != av)
                    {
                        result.kind = YuvMismatch::Sample;
                        result.picture = pic;
                        result.plane = plane;
                        result.x = x;
                        result.y = y;
                        result.expected = ev;
                        result.actual = av;
                        return result;
                    }
                }
        }
    // Reached only when all common samples agree. Files of 768 and 868 bytes with 384-byte
    // pictures share 2 pictures, so the mismatch is placed at picture 2.
    if (expected.size() != actual.size())
    {
        result.kind = YuvMismatch::Length;
        result.picture = common;
        result.expected = int(expected.size());
        result.actual = int(actual.size());
    }
    return result;
}

} // namespace conformance
