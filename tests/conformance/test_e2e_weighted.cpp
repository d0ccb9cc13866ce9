// End-to-end cases of weighted prediction on fades, a cross-fade and a flash made from the bundled clip: each
// encodes with ovra, decodes with the reference decoder and checks the decoded pictures against
// the reconstruction, the picture count and every picture's hash SEI. Then the streams must not
// depend on the number of frame encoders.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const char* const kClipName = "foreman_qcif_176x144_30fps_30f.y4m";

// Factors from `first` to `last` in `pictures` even steps.
std::vector<double> ramp(double first, double last, int pictures)
{
    std::vector<double> factors;
    for (int t = 0; t < pictures; t++)
        factors.push_back(first + (last - first) * t / (pictures - 1));
    return factors;
}

RawVideo bundledClip(int pictures)
{
    RawVideo video;
    readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + kClipName, pictures, video);
    return video;
}

VideoSource faded(int towards, const std::vector<double>& factors)
{
    const int pictures = (int)factors.size();
    return rawVideoSource(fadeVideo(bundledClip(pictures), towards, factors), pictures, kClipName);
}

VideoSource fadeToBlack(int pictures) { return faded(0, ramp(1.0, 0.2, pictures)); }
VideoSource fadeFromWhite(int pictures) { return faded(255, ramp(0.2, 1.0, pictures)); }
// The bundled clip dissolving into its mirror image.
VideoSource crossFade(int pictures)
{
    const RawVideo clip = bundledClip(pictures);
    return rawVideoSource(crossFadeVideo(clip, mirrorVideo(clip), ramp(0.0, 1.0, pictures)), pictures, kClipName);
}

// One picture half way to white among unchanged ones.
VideoSource flash() { return faded(255, { 1, 1, 1, 0.5, 1, 1 }); }
// A fade that holds for one picture: the held picture's reference is alike, so it weights
// nothing between two pictures that do.
VideoSource fadeWithHold() { return faded(0, { 1.0, 0.6, 0.6, 0.3 }); }

// Luma in 8x8 blocks of mean +- amplitude, each picture's luma three times the one before (or a
// third of it), chroma flat: an exact 3:1 activity ratio with an offset of 0. Its weight at the
// first denominator tried, 192 of 64, is one past the coded delta range (127): the analysis must
// step down to 96 of 32.
VideoSource exactContrastSteps()
{
    const int width = 64, height = 64;
    const struct { int mean, amplitude; } steps[] = { { 20, 5 }, { 60, 15 }, { 180, 45 }, { 60, 15 } };
    RawVideo video{ YuvLayout{ width, height }, {} };
    for (const auto& step : steps)
    {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                video.samples.push_back((uint8_t)(step.mean + (((x / 8 + y / 8) % 2) ? step.amplitude : -step.amplitude)));
        video.samples.insert(video.samples.end(), width * height / 2, 128);
    }
    return rawVideoSource(video, 4, "exact contrast steps");
}

ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    const int pictures = source.pictures;
    return ConformanceCase{ name, std::move(source), std::move(args), pictures, hash };
}

std::vector<std::string> wp(std::vector<std::string> args)
{
    args.insert(args.begin(), "--weightp");
    return args;
}

std::vector<std::string> wbp(std::vector<std::string> args)
{
    args.insert(args.begin(), { "--weightp", "--weightbp", "--bframes", "3" });
    return args;
}

const ConformanceCase kWeightedCases[] = {
    make("p_fade_to_black", fadeToBlack(5), wp({}), 1),
    make("p_fade_from_white", fadeFromWhite(5), wp({}), 2),
    make("p_flash", flash(), wp({}), 3),
    make("p_exact_contrast_steps", exactContrastSteps(), wp({}), 1),
    make("p_fade_with_hold", fadeWithHold(), wp({}), 1),
    // Pictures without any change: nothing is weighted in the whole stream.
    make("p_unchanged", faded(0, { 1, 1, 1 }), wp({}), 2),
    make("p_fade_to_black_frame_threads3", fadeToBlack(5), wp({ "--frame-threads", "3" }), 3),
    make("b_fade_to_black", fadeToBlack(6), wbp({}), 1),
    make("b_fade_from_white_frame_threads3", fadeFromWhite(6), wbp({ "--frame-threads", "3" }), 2),
    make("b_flash", flash(), wbp({}), 3),
    make("p_cross_fade", crossFade(6), wp({}), 2),
    make("b_cross_fade", crossFade(7), wbp({}), 1),
    // Weighted P pictures with B pictures that average without weights.
    make("b_weightp_only", fadeToBlack(6), { "--weightp", "--bframes", "3" }, 1),
};

INSTANTIATE_TEST_SUITE_P(E2EWeighted, Conformance, testing::ValuesIn(kWeightedCases), caseName);

// Argument lists whose streams must be identical for one weighted source.
struct WeightedThreadCase
{
    const char* name;
    VideoSource source;
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> variants;
};

void PrintTo(const WeightedThreadCase& c, std::ostream* out) { *out << c.name; }

class WeightedThreadInvariance : public testing::TestWithParam<WeightedThreadCase>
{
};

TEST_P(WeightedThreadInvariance, StreamAndReconstructionAreIdentical)
{
    const WeightedThreadCase& t = GetParam();
    ConformanceCase c = make(t.name, t.source, t.args, 1);
    TempDir dir;
    std::vector<std::string> problems = judgeIdenticalVariants(kTools, c, t.variants, dir);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

const std::vector<std::vector<std::string>> kFrameThreads = { { "--frame-threads", "1" }, { "--frame-threads", "3" } };
// The portable, the SSE4.1 and the detected primitives weight alike.
const std::vector<std::vector<std::string>> kCpuLevels = { { "--cpuid", "1" }, { "--cpuid", "5" }, { "--cpuid", "0" } };

const WeightedThreadCase kThreadCases[] = {
    { "p_fade_with_hold", fadeWithHold(), wp({}), kFrameThreads },
    { "b_fade_from_white", fadeFromWhite(7), wbp({}), kFrameThreads },
    { "p_fade_to_black_cpuid", fadeToBlack(5), wp({}), kCpuLevels },
    { "b_cross_fade_cpuid", crossFade(7), wbp({}), kCpuLevels },
};

INSTANTIATE_TEST_SUITE_P(E2EWeighted, WeightedThreadInvariance, testing::ValuesIn(kThreadCases),
                         [](const testing::TestParamInfo<WeightedThreadCase>& param) { return std::string(param.param.name); });

} // namespace
