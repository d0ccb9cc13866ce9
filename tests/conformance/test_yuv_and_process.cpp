// Picture splitting and comparison of raw files, the generated inputs, process running
// and the decoder's complaint filter.
#include "ConformanceRunner.h"
#include "SyntheticVideo.h"
#include "YuvPictures.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace conformance;

namespace {

// Checks the helpers that the conformance tests depend on, using small inputs whose right answers
// can be worked out by hand. The picture tests build raw planar buffers, change or cut them at
// known offsets and expect compareYuv to name the first difference. The process tests run real
// shell commands, so they need sh, head and sleep on the path. The last test feeds fixed text to
// the complaint filter. No state is shared between the tests, so they can run in any order.
TEST(YuvPictures, PlanesOfSecondPicture)
{
    YuvLayout layout{ 4, 2 }; // 8 + 2 + 2 bytes a picture
    // The five extra bytes are less than a picture, so they must not raise the count above 2.
    std::vector<uint8_t> file(2 * 12 + 5);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = uint8_t(i);
    EXPECT_EQ(layout.pictureBytes(), 12u);
    EXPECT_EQ(pictureCount(file, layout), 2u);
    // Picture 1 starts at byte 12, and 8 luma plus 2 Cb bytes come before its Cr plane, so Cr
    // starts at 22. Each byte holds its own index, which makes the sample value prove the offset.
    PlaneView cr = planeOf(file, layout, 1, 2);
    EXPECT_EQ(cr.data[0], 22);
    EXPECT_EQ(cr.width, 2);
    EXPECT_EQ(cr.height, 1);
}

TEST(YuvPictures, CompareReportsFirstDifferingPicturePlaneAndPosition)
{
    YuvLayout layout{ 8, 4 }; // Y 32, Cb 8, Cr 8
    std::vector<uint8_t> expected = makeSyntheticVideo(Pattern::Noise, 8, 4, 3);
    EXPECT_EQ(compareYuv(expected, expected, layout).kind, YuvMismatch::None);

    struct Case { const char* name; size_t offset; size_t picture; int plane, x, y; };
    // A picture takes 48 bytes. Offset 9 is row 1, column 1 of the 8-wide luma plane. In the
    // 4-wide chroma planes, index 5 is (1, 1), and the last Cr sample is index 7, at (3, 1).
    const Case cases[] = {
        { "luma of the first picture", 9, 0, 0, 1, 1 },
        { "Cb of the second picture", 48 + 32 + 5, 1, 1, 1, 1 },
        { "last Cr sample", 3 * 48 - 1, 2, 2, 3, 1 },
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> actual = expected;
        actual[c.offset] ^= 0x40;
        actual.back() ^= 1; // a later difference must not hide the first
        // When the case already targets the last byte, the second flip cancels the first and
        // leaves only the 0x40 change.
        if (c.offset == actual.size() - 1)
            actual.back() ^= 1;
        YuvMismatch m = compareYuv(expected, actual, layout);
        ASSERT_EQ(m.kind, YuvMismatch::Sample) << c.name;
        EXPECT_EQ(m.picture, c.picture) << c.name;
        EXPECT_EQ(m.plane, c.plane) << c.name;
        EXPECT_EQ(m.x, c.x) << c.name;
        EXPECT_EQ(m.y, c.y) << c.name;
        EXPECT_EQ(m.expected, expected[c.offset]) << c.name;
        EXPECT_EQ(m.actual, actual[c.offset]) << c.name;
    }
    std::vector<uint8_t> changed = expected;
    // Noise samples have no known value, so both sides get fixed ones to make the message
    // predictable.
    changed[48 + 32 + 5] = 7;
    expected[48 + 32 + 5] = 200;
    EXPECT_EQ(compareYuv(expected, changed, layout).describe(), "picture 1 plane Cb at (1, 1): expected 200, got 7");
}

TEST(YuvPictures, CompareReportsMissingPictures)
{
    YuvLayout layout{ 8, 4 };
    std::vector<uint8_t> expected = makeSyntheticVideo(Pattern::GradientHorizontal, 8, 4, 3);
    // The two remaining pictures match exactly, so only the length can differ, and the report
    // names picture 2, the first one missing.
    std::vector<uint8_t> shorter(expected.begin(), expected.begin() + 2 * 48);
    YuvMismatch m = compareYuv(expected, shorter, layout);
    EXPECT_EQ(m.kind, YuvMismatch::Length);
    EXPECT_EQ(m.picture, 2u);
    EXPECT_EQ(m.describe(), "lengths differ from picture 2 on: expected 144 bytes, got 96");
    EXPECT_EQ(compareYuv(expected, {}, layout).kind, YuvMismatch::Length);
}

TEST(SyntheticVideo, PatternsHaveTheirShapeAndSize)
{
    const int w = 16, h = 8;
    for (Pattern p : { Pattern::Flat, Pattern::GradientHorizontal, Pattern::GradientVertical, Pattern::DiagonalEdge,
                       Pattern::Noise, Pattern::MovingPattern })
        EXPECT_EQ(makeSyntheticVideo(p, w, h, 3).size(), size_t(3 * w * h * 3 / 2)) << patternName(p);

    std::vector<uint8_t> hor = makeSyntheticVideo(Pattern::GradientHorizontal, w, h, 1);
    EXPECT_EQ(hor[0], 0);
    EXPECT_EQ(hor[w - 1], 255);
    EXPECT_EQ(hor[w], 0); // every row alike
    std::vector<uint8_t> ver = makeSyntheticVideo(Pattern::GradientVertical, w, h, 1);
    EXPECT_EQ(ver[w - 1], 0);
    EXPECT_EQ(ver[(h - 1) * w], 255);
    std::vector<uint8_t> edge = makeSyntheticVideo(Pattern::DiagonalEdge, w, h, 1);
    // The top right and bottom left corners must fall on opposite sides of the edge.
    EXPECT_NE(edge[w - 1], edge[(h - 1) * w]);

    YuvLayout layout{ w, h };
    std::vector<uint8_t> moving = makeSyntheticVideo(Pattern::MovingPattern, w, h, 2);
    // One 16x8 picture takes 192 bytes, so this compares the first picture with the second and
    // fails if nothing moved.
    EXPECT_NE(compareYuv(std::vector<uint8_t>(moving.begin(), moving.begin() + 192),
                         std::vector<uint8_t>(moving.begin() + 192, moving.end()), layout).kind,
              YuvMismatch::None);
    // Noise has to be repeatable from call to call, or a failure could not be reproduced.
    EXPECT_EQ(makeSyntheticVideo(Pattern::Noise, w, h, 2), makeSyntheticVideo(Pattern::Noise, w, h, 2));
}

TEST(Process, CapturesOutputErrorAndStatus)
{
    ProcessResult r = runProcess({ "sh", "-c", "echo out; echo err >&2; exit 3" });
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    // Far more than a pipe holds on both streams at once must not stall the child.
    ProcessResult big = runProcess({ "sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2" });
    EXPECT_EQ(big.out.size(), 300000u);
    EXPECT_EQ(big.err.size(), 300000u);

    // A program that cannot be found shows up as a normal exit with status 127, the shell's
    // convention, not as a death by signal.
    ProcessResult missing = runProcess({ "ovra-no-such-program" });
    EXPECT_TRUE(missing.exited);
    EXPECT_EQ(missing.exitStatus, 127);

    // The shell expands $$ to its own process id, so the child that is being waited for is the one
    // that dies.
    ProcessResult signalled = runProcess({ "sh", "-c", "kill -SEGV $$" });
    EXPECT_FALSE(signalled.exited);
    EXPECT_EQ(signalled.describe(), "killed by signal 11");
}

TEST(Process, KillsProgramPastItsTimeLimit)
{
    ProcessResult r = runProcess({ "sleep", "30" }, 1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.describe(), "timed out");
}

TEST(Process, TempDirIsRemovedUnlessKept)
{
    // The paths are declared outside the blocks because they are checked after the TempDir
    // destructors have run.
    std::string removed, kept;
    {
        TempDir dir;
        removed = dir.path();
        // The file leaves the directory non-empty, so removing it must also remove its contents.
        ASSERT_TRUE(writeFile(dir.file("a.bin"), { 1, 2, 3 }));
        std::vector<uint8_t> back;
        ASSERT_TRUE(readFile(dir.file("a.bin"), back));
        EXPECT_EQ(back, (std::vector<uint8_t>{ 1, 2, 3 }));
    }
    {
        TempDir dir;
        kept = dir.path();
        dir.keep();
    }
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(std::filesystem::exists(kept));
    // Nothing else deletes a kept directory, so the test cleans up after itself.
    std::filesystem::remove_all(kept);
}

TEST(DecoderComplaints, OnlyTheFrameCountSummaryIsAccepted)
{
    EXPECT_TRUE(decoderComplaints("nFrames decoded: 3 (176x144 @ 20.00 fps)\n").empty());
    EXPECT_TRUE(decoderComplaints("").empty());
    std::vector<std::string> complaints =
        decoderComplaints("decoding error: coded parameter out of range (code=8)\nnFrames decoded: 0 (0x0 @  0.00 fps)\n");
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0], "decoding error: coded parameter out of range (code=8)");
}

} // namespace
