// End-to-end cases of the speed presets, each with the P and the B structure, judged by the
// decoder; then intra-only and keyframe-less streams that must not depend on the frame encoders.
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// The size must match the clip's own 176x144; the pattern only fills its slot, since generated
// sources are those with an empty clip name.
VideoSource clip(int pictures) { return VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures }; }

const char* const kPresets[] = { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                 "medium",    "slow",      "slower",   "veryslow", "placebo" };

std::vector<ConformanceCase> presetCases()
{
    std::vector<ConformanceCase> cases;
    int hash = 0;
    for (const char* preset : kPresets)
    {
        // P pictures only with one frame encoder; the preset's own B pyramid with three, over a
        // whole run of 8 and a shorter one cut by the end of the input.
        cases.push_back({ std::string(preset) + "_p", clip(3), { "--preset", preset, "--bframes", "0", "--frame-threads", "1" }, 3, hash++ % 3 + 1 });
        cases.push_back({ std::string(preset) + "_b", clip(12), { "--preset", preset, "--frame-threads", "3" }, 12, hash++ % 3 + 1 });
    }
    // Several frame encoders on keyframe-less and intra-only streams.
    cases.push_back({ "keyint0_frame_threads2", clip(5), { "--keyint", "0", "--frame-threads", "2" }, 5, 1 });
    cases.push_back({ "ultrafast_keyint1_frame_threads3", clip(4), { "--preset", "ultrafast", "--keyint", "1", "--frame-threads", "3" }, 4, 2 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(E2EPreset, Conformance, testing::ValuesIn(presetCases()), caseName);

// Each preset's own structure: the same bytes from any pool size (wavefront kept on) and any
// number of frame encoders.
TEST(E2EPreset, StreamsDoNotDependOnPoolOrFrameThreads)
{
    for (const char* preset : kPresets)
    {
        ConformanceCase c{ std::string(preset) + "_threads", clip(10), { "--preset", preset }, 10, 2 };
        TempDir dir;
        std::vector<std::string> problems =
            judgeIdenticalVariants(kTools, c,
                                   { { "--threads", "2", "--wpp", "--frame-threads", "1" },
                                     { "--threads", "5", "--wpp", "--frame-threads", "3" } },
                                   dir);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << c.name << ": files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

TEST(E2EPreset, IntraOnlyAndKeyframelessStreamsDoNotDependOnFrameThreads)
{
    const std::vector<std::string> intervals[] = { { "--keyint", "1" }, { "--keyint", "0" } };
    for (const std::vector<std::string>& interval : intervals)
    {
        // Element 1 is the interval's value, which gives the names keyint1 and keyint0.
        ConformanceCase c{ "keyint" + interval[1], clip(5), interval, 5, 1 };
        TempDir dir;
        // The variants differ only in frame encoders: one, fewer than the 5 pictures, and as many
        // as the pictures.
        std::vector<std::string> problems = judgeIdenticalVariants(
            kTools, c, { { "--frame-threads", "1" }, { "--frame-threads", "3" }, { "--frame-threads", "5" } }, dir);
        if (!problems.empty())
            dir.keep();
        // A non-fatal check, so a failure with interval 1 still lets interval 0 run.
        EXPECT_TRUE(problems.empty()) << c.name << ": files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

} // namespace
