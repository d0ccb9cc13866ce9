// Test inputs made from real clips: the pictures of a YUV4MPEG2 file as raw planar 4:2:0, a
// window cut out of them, the pictures shifted by a growing vector (fast motion), mirrored, faded
// and cross-faded.
#pragma once

#include "YuvPictures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace conformance {

struct RawVideo
{
    YuvLayout layout;
    std::vector<uint8_t> samples; // whole pictures, planes in Y, Cb, Cr order

    size_t pictures() const { return pictureCount(samples, layout); }
};

// Up to `maxPictures` pictures (0: all) of an 8-bit 4:2:0 YUV4MPEG2 file; false when the file
// cannot be read or is not of that kind.
bool readY4mVideo(const std::string& path, int maxPictures, RawVideo& video);

// The window of `width` x `height` samples at (`left`, `top`) of every picture; all four even
// and the window inside the pictures.
RawVideo cropVideo(const RawVideo& video, int left, int top, int width, int height);

// Picture t moved by t * (dx, dy) samples (luma; half that in chroma), the samples uncovered at
// the border repeating the nearest edge sample, as a reference picture's padding does.
RawVideo shiftVideo(const RawVideo& video, int dx, int dy);

// Picture t faded toward the luma level `towards` by factors[t] (1: unchanged, 0: flat at that
// level); chroma is scaled about 128 by the same factor. Pictures beyond the list are unchanged.
RawVideo fadeVideo(const RawVideo& video, int towards, const std::vector<double>& factors);

// Every picture mirrored left to right.
RawVideo mirrorVideo(const RawVideo& video);

// Picture t blended as (1 - factors[t]) x `from` + factors[t] x `to`, rounded; both of one layout,
// as many pictures as the shorter of the two and the list.
RawVideo crossFadeVideo(const RawVideo& from, const RawVideo& to, const std::vector<double>& factors);

} // namespace conformance
