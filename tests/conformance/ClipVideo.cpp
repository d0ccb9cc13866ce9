/*
 * Loads 4:2:0 clips into memory and derives new test inputs from them without changing the source
 * video. Cropping, shifting and mirroring only move samples, so each hands remapPlanes a function
 * that maps a result position back to a source position. The two fades compute new sample values
 * instead and walk the sample buffer directly. All of them rely on pictures lying back to back
 * with their three planes in order.
 */
#include "ClipVideo.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace conformance {

namespace {

// Copies plane `plane` of every picture of `from` into `to`, sample (x, y) of the result taken
// from `source(t, x, y)` in that plane.
template <typename SourcePosition>
void remapPlanes(const RawVideo& from, RawVideo& to, SourcePosition source)
{
    const size_t pictures = from.pictures();
    to.samples.resize(pictures * to.layout.pictureBytes());
    for (size_t t = 0; t < pictures; t++)
    {
        // Advances through the whole result picture without being reset per plane, so the loops
        // must visit planes, rows and columns in storage order.
        uint8_t* out = to.samples.data() + t * to.layout.pictureBytes();
        for (int plane = 0; plane < 3; plane++)
        {
            PlaneView in = planeOf(from.samples, from.layout, t, plane);
            const int scale = plane ? 2 : 1;
            for (int y = 0; y < to.layout.planeHeight(plane); y++)
                for (int x = 0; x < to.layout.planeWidth(plane); x++)
                {
                    // Source positions may fall outside the plane; the clamp below turns them into
                    // the nearest edge sample. `scale` lets the callback convert luma distances to
                    // chroma ones.
                    auto [sx, sy] = source((int)t, x, y, scale);
                    *out++ = in.data[std::clamp(sy, 0, in.height - 1) * in.stride + std::clamp(sx, 0, in.width - 1)];
                }
        }
    }
}

} // namespace

bool readY4mVideo(const std::string& path, int maxPictures, RawVideo& video)
{
    std::ifstream file(path, std::ios::binary);
    std::string header;
    if (!std::getline(file, header) || header.rfind("YUV4MPEG2 ", 0) != 0)
        return false;
    std::istringstream fields(header);
    std::string field;
    video = RawVideo{};
    // The signature itself is the first field and matches none of the branches. A header without a
    // C field is accepted as 4:2:0.
    while (fields >> field)
    {
        if (field[0] == 'W')
            video.layout.width = std::stoi(field.substr(1));
        else if (field[0] == 'H')
            video.layout.height = std::stoi(field.substr(1));
        else if (field[0] == 'C' && field.rfind("C420", 0) != 0)
            return false;
    }
    if (video.layout.width <= 0 || video.layout.height <= 0)
        return false;
    const size_t bytes = video.layout.pictureBytes();
    std::string frameLine;
    // Running out of frame lines ends the clip normally, while a picture cut short makes the read
    // below fail and the whole call return false.
    for (int t = 0; (maxPictures == 0 || t < maxPictures) && std::getline(file, frameLine); t++)
    {
        if (frameLine.rfind("FRAME", 0) != 0)
            return false;
        video.samples.resize((t + 1) * bytes);
        if (!file.read((char*)video.samples.data() + t * bytes, (std::streamsize)bytes))
            return false;
    }
    return video.pictures() > 0;
}

RawVideo cropVideo(const RawVideo& video, int left, int top, int width, int height)
{
    RawVideo cropped{ YuvLayout{ width, height }, {} };
    remapPlanes(video, cropped, [&](int, int x, int y, int scale) {
        return std::pair<int, int>{ x + left / scale, y + top / scale };
    });
    return cropped;
}

RawVideo shiftVideo(const RawVideo& video, int dx, int dy)
{
    RawVideo shifted{ video.layout, {} };
    remapPlanes(video, shifted, [&](int t, int x, int y, int scale) {
        // Multiplying before dividing keeps chroma from drifting: with dx = 3 and t = 3 the chroma
        // shift is 9 / 2 = 4, whereas 3 * (3 / 2) would give 3.
        return std::pair<int, int>{ x - t * dx / scale, y - t * dy / scale };
    });
    return shifted;
}

RawVideo fadeVideo(const RawVideo& video, int towards, const std::vector<double>& factors)
{
    RawVideo faded = video;
    const YuvLayout& layout = video.layout;
    for (size_t t = 0; t < video.pictures() && t < factors.size(); t++)
    {
        uint8_t* sample = faded.samples.data() + t * layout.pictureBytes();
        for (int plane = 0; plane < 3; plane++)
        {
            const double level = plane ? 128 : towards;
            for (size_t i = 0; i < layout.planeBytes(plane); i++, sample++)
            {
                // Scales the distance from the level: a luma sample of 200 fading toward 16 with
                // factor 0.5 becomes 16 + 92 = 108. The clamp below matters for factors above 1,
                // which can push the value out of the 8-bit range.
                const double v = level + (*sample - level) * factors[t];
                *sample = (uint8_t)std::min(255.0, std::max(0.0, std::floor(v + 0.5)));
            }
        }
    }
    return faded;
}

RawVideo mirrorVideo(const RawVideo& video)
{
    RawVideo mirrored{ video.layout, {} };
    remapPlanes(video, mirrored, [&](int, int x, int y, int scale) {
        // Uses the width of the plane at hand: for 8 luma columns, chroma column 0 comes from
        // column 3.
        return std::pair<int, int>{ video.layout.width / scale - 1 - x, y };
    });
    return mirrored;
}

RawVideo crossFadeVideo(const RawVideo& from, const RawVideo& to, const std::vector<double>& factors)
{
    const size_t pictures = std::min({ from.pictures(), to.pictures(), factors.size() });
    const size_t bytes = from.layout.pictureBytes();
    RawVideo blended{ from.layout, std::vector<uint8_t>(pictures * bytes) };
    for (size_t t = 0; t < pictures; t++)
        for (size_t i = t * bytes; i < (t + 1) * bytes; i++)
        {
            // Factors from 0 to 1 keep the blend between the two samples, so no clamp follows: 100
            // and 200 at 0.25 give 125.
            const double v = (1 - factors[t]) * from.samples[i] + factors[t] * to.samples[i];
            blended.samples[i] = (uint8_t)std::floor(v + 0.5);
        }
    return blended;
}

} // namespace conformance
