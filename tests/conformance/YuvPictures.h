// Raw planar 4:2:0 files seen as a sequence of pictures, and their comparison. Samples are bytes,
// or little-endian 16-bit words (10-bit video).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace conformance {

struct PlaneView
{
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;      // in samples
    int sampleBytes = 1; // 2: little-endian 16-bit samples

    int sample(int x, int y) const
    {
        const uint8_t* at = data + (size_t(y) * stride + x) * sampleBytes;
        return sampleBytes == 2 ? at[0] | (at[1] << 8) : at[0];
    }
};

struct YuvLayout
{
    int width = 0;
    int height = 0;
    int sampleBytes = 1;

    int planeWidth(int plane) const { return plane == 0 ? width : width / 2; }
    int planeHeight(int plane) const { return plane == 0 ? height : height / 2; }
    size_t planeBytes(int plane) const { return size_t(planeWidth(plane)) * planeHeight(plane) * sampleBytes; }
    size_t pictureBytes() const { return planeBytes(0) + 2 * planeBytes(1); }
};

// Number of whole pictures in a file of `bytes` bytes.
size_t pictureCount(const std::vector<uint8_t>& file, const YuvLayout& layout);

// Plane 0 (Y), 1 (Cb) or 2 (Cr) of picture `picture`; the picture must lie within the file.
PlaneView planeOf(const std::vector<uint8_t>& file, const YuvLayout& layout, size_t picture, int plane);

struct YuvMismatch
{
    enum Kind { None, Sample, Length } kind = None;
    size_t picture = 0;
    int plane = 0;
    int x = 0;
    int y = 0;
    int expected = 0;
    int actual = 0;

    std::string describe() const;
};

// First sample where `actual` differs from `expected` in raster order of pictures and planes;
// when the common pictures agree but the files differ in length, a Length mismatch at the
// first picture that only one of them has.
YuvMismatch compareYuv(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                       const YuvLayout& layout);

} // namespace conformance
