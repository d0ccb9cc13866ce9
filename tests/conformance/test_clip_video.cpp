// Inputs made from the bundled clip: reading, cutting a window, shifting with repeated edges.
#include "ClipVideo.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const std::string kClip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

// Coordinates are in the plane's own samples, so callers halve luma positions for chroma.
uint8_t sample(const RawVideo& video, size_t picture, int plane, int x, int y)
{
    PlaneView view = planeOf(video.samples, video.layout, picture, plane);
    return view.data[y * view.stride + x];
}

TEST(ClipVideo, ReadsTheRequestedPicturesOrAll)
{
    RawVideo three, all;
    ASSERT_TRUE(readY4mVideo(kClip, 3, three));
    EXPECT_EQ(three.layout.width, 176);
    EXPECT_EQ(three.layout.height, 144);
    EXPECT_EQ(three.pictures(), 3u);
    // A count of 0 asks for the whole clip, and the short read must be a prefix of it.
    ASSERT_TRUE(readY4mVideo(kClip, 0, all));
    EXPECT_EQ(all.pictures(), 30u);
    EXPECT_TRUE(std::equal(three.samples.begin(), three.samples.end(), all.samples.begin()));
    RawVideo none;
    EXPECT_FALSE(readY4mVideo(kClip + ".missing", 1, none));
}

TEST(ClipVideo, WindowKeepsTheSamplesAtItsOffsetInEveryPlane)
{
    RawVideo video;
    ASSERT_TRUE(readY4mVideo(kClip, 2, video));
    RawVideo window = cropVideo(video, 40, 22, 24, 16);
    ASSERT_EQ(window.pictures(), 2u);
    EXPECT_EQ(window.layout.pictureBytes(), 24u * 16 * 3 / 2);
    for (int plane = 0; plane < 3; plane++)
    {
        // Chroma offsets are half the luma ones, so there the window begins at (20, 11) and its
        // last sample (11, 7) comes from (31, 18). Checking picture 1 makes a wrong picture offset
        // show as well.
        const int s = plane ? 2 : 1;
        EXPECT_EQ(sample(window, 1, plane, 0, 0), sample(video, 1, plane, 40 / s, 22 / s));
        EXPECT_EQ(sample(window, 1, plane, 23 / s, 15 / s), sample(video, 1, plane, 40 / s + 23 / s, 22 / s + 15 / s));
    }
}

TEST(ClipVideo, ShiftGrowsWithThePictureAndRepeatsTheEdge)
{
    RawVideo video;
    ASSERT_TRUE(readY4mVideo(kClip, 3, video));
    RawVideo shifted = shiftVideo(video, 32, -24);
    ASSERT_EQ(shifted.pictures(), 3u);
    // Picture 0 stays; picture 2 moves by (64, -48): chroma by (32, -24).
    EXPECT_TRUE(std::equal(video.samples.begin(), video.samples.begin() + video.layout.pictureBytes(), shifted.samples.begin()));
    // A shifted sample comes from its position minus the shift: (100 - 64, 10 + 48) is (36, 58),
    // and in chroma (50 - 32, 5 + 24) is (18, 29).
    EXPECT_EQ(sample(shifted, 2, 0, 100, 10), sample(video, 2, 0, 36, 58));
    EXPECT_EQ(sample(shifted, 2, 2, 50, 5), sample(video, 2, 2, 18, 29));
    // Uncovered at the left: the first column; at the bottom: the last row.
    EXPECT_EQ(sample(shifted, 2, 0, 10, 20), sample(video, 2, 0, 0, 68));
    // The source row 140 + 48 = 188 lies below the picture and is held at 143, while the column
    // 120 - 64 = 56 needs no such limit.
    EXPECT_EQ(sample(shifted, 2, 0, 120, 140), sample(video, 2, 0, 56, 143));
}

} // namespace
