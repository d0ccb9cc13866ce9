// The diagonal edge-offset classes of SAO, end to end: pictures of diagonal stripes that make the
// search pick the 135 and 45 degree classes with offsets in all four categories. What
// SAO did is read back from the pictures themselves (the reconstruction against the same stream
// decoded with SAO switched off, which intra-only coding leaves otherwise identical), and the
// decoder must reproduce the reconstruction exactly.
#include "ConformanceRunner.h"
#include "YuvPictures.h"

#include <array>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

const int kWidth = 128, kHeight = 64, kCtu = 16, kPictures = 3;

int signOf(int v) { return (v > 0) - (v < 0); }

int at(const PlaneView& plane, int x, int y) { return plane.data[y * plane.stride + x]; }

// Soft stripes along x + y on the left half and along x - y on the right half, a different period
// per picture; chroma the same at half size. Coding leaves small wiggles along the stripes, which
// the diagonal class running with them (45 and 135 degrees) smooths out.
std::vector<uint8_t> diagonalStripes()
{
    const double pi = std::acos(-1.0);
    std::vector<uint8_t> samples;
    for (int t = 0; t < kPictures; t++)
        for (int plane = 0; plane < 3; plane++)
        {
            const int s = plane ? 1 : 0, w = kWidth >> s, h = kHeight >> s;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                {
                    const int across = x < w / 2 ? x + y : x - y;
                    samples.push_back(uint8_t(128 + 50 * std::sin(across * 2 * pi / (7 + t))));
                }
        }
    return samples;
}

// Edge category 0..4 of the sample at (x, y) for edge class `cls` from the samples before SAO;
// nullopt when a neighbour lies outside the plane.
std::optional<int> edgeCategory(const PlaneView& pre, int cls, int x, int y)
{
    static const int dx[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
    static const int dy[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };
    int sum = 0;
    for (int k = 0; k < 2; k++)
    {
        const int nx = x + dx[cls][k], ny = y + dy[cls][k];
        if (nx < 0 || ny < 0 || nx >= pre.width || ny >= pre.height)
            return std::nullopt;
        sum += signOf(at(pre, x, y) - at(pre, nx, ny));
    }
    static const int category[5] = { 1, 2, 0, 3, 4 };
    return category[sum + 2];
}

struct AppliedEdgeOffset
{
    int cls = -1;
    std::array<std::optional<int>, 5> offset; // by category; nullopt where no sample shows it
};

// The one edge class whose categories explain every change SAO made inside the block at
// (x0, y0), with the offset of each category; nullopt when SAO changed nothing there or no
// single edge class explains the change (band offset, or too few samples to tell).
std::optional<AppliedEdgeOffset> appliedEdgeOffset(const PlaneView& pre, const PlaneView& post, int x0, int y0,
                                                   int size)
{
    std::vector<AppliedEdgeOffset> explaining;
    bool changed = false;
    for (int cls = 0; cls < 4; cls++)
    {
        AppliedEdgeOffset found;
        found.cls = cls;
        bool explains = true;
        for (int y = y0; y < std::min(y0 + size, pre.height) && explains; y++)
            for (int x = x0; x < std::min(x0 + size, pre.width) && explains; x++)
            {
                const int delta = at(post, x, y) - at(pre, x, y);
                changed = changed || delta;
                std::optional<int> cat = edgeCategory(pre, cls, x, y);
                if (!cat || *cat == 0)
                {
                    explains = delta == 0;
                    continue;
                }
                if (at(post, x, y) == 0 || at(post, x, y) == 255)
                    continue; // clipped: the offset may be larger than the change
                std::optional<int>& offset = found.offset[*cat];
                explains = !offset || *offset == delta;
                offset = delta;
            }
        if (explains)
            explaining.push_back(found);
    }
    if (!changed || explaining.size() != 1)
        return std::nullopt;
    return explaining[0];
}

TEST(E2E, SaoDiagonalEdgeClassesDecodeExactly)
{
    const VideoSource source{ "", Pattern::Flat, kWidth, kHeight, kPictures, diagonalStripes() };
    const std::vector<std::string> args = { "--keyint", "1", "--qp", "27", "--ctu", std::to_string(kCtu), "--sao" };
    ConformanceCase c{ "sao_diagonal", source, args, kPictures, 1 };
    TempDir dir;
    EncodeOutcome sao = encodeCase(kTools, c, dir, c.name);
    ASSERT_TRUE(sao.problems.empty()) << joinLines(sao.problems);
    const std::string unfiltered = dir.file("without-sao.yuv");
    ProcessResult decoded =
        runProcess({ kTools.decoder, "-q", "--disable-sao", "-o", unfiltered, dir.file(c.name + ".hevc") });
    std::vector<uint8_t> preSao;
    ASSERT_TRUE(decoded.exited && decoded.exitStatus == 0 && readFile(unfiltered, preSao)) << decoded.describe();
    ASSERT_EQ(preSao.size(), sao.recon.size());

    // Per edge class: the blocks with an offset in all four categories, and the offsets of the
    // wrong sign.
    std::array<int, 4> allCategories = {}, wrongSign = {};
    const YuvLayout layout{ kWidth, kHeight };
    for (int t = 0; t < kPictures; t++)
        for (int plane = 0; plane < 3; plane++)
        {
            const PlaneView pre = planeOf(preSao, layout, t, plane), post = planeOf(sao.recon, layout, t, plane);
            const int size = plane ? kCtu / 2 : kCtu;
            for (int y0 = 0; y0 < pre.height; y0 += size)
                for (int x0 = 0; x0 < pre.width; x0 += size)
                {
                    std::optional<AppliedEdgeOffset> eo = appliedEdgeOffset(pre, post, x0, y0, size);
                    if (!eo)
                        continue;
                    int categories = 0;
                    for (int cat = 1; cat <= 4; cat++)
                        if (eo->offset[cat] && *eo->offset[cat])
                        {
                            categories++;
                            wrongSign[eo->cls] += (cat <= 2) != (*eo->offset[cat] > 0);
                        }
                    allCategories[eo->cls] += categories == 4;
                }
        }
    for (int cls : { 2, 3 })
        EXPECT_GT(allCategories[cls], 0) << "edge class " << cls;
    EXPECT_EQ(wrongSign, (std::array<int, 4>{})) << "offsets against the category's sign, per edge class";

    std::vector<std::string> problems = judgeEncoding(kTools, c, sao, dir, c.name);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

} // namespace
