// --preset on the command line: applied before every other option, wherever it stands.
#include "CLIOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ovra;

namespace {

const std::string s_clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

// Parses clip, output and `words`; false when parse fails.
bool parseWords(ovra_param_t& param, std::vector<std::string> words)
{
    // `words` is a copy, so the caller's table stays as it is. The insertion must come before argv
    // is built, because it moves the strings that argv points into.
    words.insert(words.begin(), { "ovra", s_clip, testing::TempDir() + "ovra_preset_out.hevc", "--log", "-1" });
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // Ends the list as main() would get it; the null is not counted in the size passed below.
    argv.push_back(nullptr);
    CLIOptions cli;
    // parse() returns true on failure, hence the negation.
    return !cli.parse((int)words.size(), argv.data(), &param);
}

// Pointers to members let one table check different int fields. Checking `kept` as well shows that
// the preset really took effect, since an ignored preset could still leave `given` right.
struct OverrideCase
{
    std::vector<std::string> words;
    int ovra_param_t::*given;   // the field the option sets
    int givenValue;
    int ovra_param_t::*kept;    // a field the preset alone sets
    int keptValue;
};

} // namespace

TEST(PresetOptions, OptionsOverrideThePresetBeforeOrAfterIt)
{
    // The first two rows hold the same words in both orders and expect the same result: meMethod 1
    // from the option, meRange 32 from the preset.
    const OverrideCase cases[] = {
        { { "--preset", "ultrafast", "--me", "1" }, &ovra_param_t::meMethod, 1, &ovra_param_t::meRange, 32 },
        { { "--me", "1", "--preset", "ultrafast" }, &ovra_param_t::meMethod, 1, &ovra_param_t::meRange, 32 },
        { { "--rect", "-p", "ultrafast" }, &ovra_param_t::rect, 1, &ovra_param_t::amp, 0 },
        { { "--preset=ultrafast", "--no-fast-split" }, &ovra_param_t::fastSplit, 0, &ovra_param_t::rdo, 0 },
        { { "--bframes", "3", "--preset", "medium" }, &ovra_param_t::bframes, 3, &ovra_param_t::meRange, 32 },
        { { "--preset", "faster", "--ctu", "32", "--intra-cand", "0" }, &ovra_param_t::intraCandidates, 0, &ovra_param_t::rect, 0 },
        // The last preset given is the one applied.
        { { "--preset", "ultrafast", "--preset", "placebo", "--merange", "20" }, &ovra_param_t::meRange, 20, &ovra_param_t::quadtreeTUMaxDepthInter, 4 },
    };
    for (const OverrideCase& c : cases)
    {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        ovra_param_t param;
        ASSERT_TRUE(parseWords(param, c.words)) << line;
        EXPECT_EQ(param.*c.given, c.givenValue) << line;
        EXPECT_EQ(param.*c.kept, c.keptValue) << line;
    }
}

TEST(PresetOptions, UnknownPresetFails)
{
    // An empty name counts as an unknown preset, not as a missing option, and is reported as <>.
    for (const char* name : { "turbo", "" })
    {
        ovra_param_t param;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parseWords(param, { "--qp", "30", "--preset", name }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ovra [error]: unknown preset <") + name + ">"), std::string::npos) << err;
    }
}
