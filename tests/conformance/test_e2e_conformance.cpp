// End-to-end cases: each encodes with ovra, decodes with the reference decoder and checks the
// decoded pictures against the reconstruction, the picture count and every picture's hash.
// Registered as E2E/*; ctest runs them only when configured with OVRA_CONFORMANCE_E2E.
#include "ConformanceRunner.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace conformance {
void PrintTo(const ConformanceCase& c, std::ostream* out) { *out << c.name; }
} // namespace conformance

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// Intra only, without in-loop filters, until the rest of the pipeline lands.
std::vector<std::string> withBase(std::vector<std::string> args)
{
    std::vector<std::string> all = { "--keyint", "1", "--no-lft", "--no-sao" };
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

VideoSource clip(int pictures) { return VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures }; }
VideoSource generated(Pattern p, int width, int height, int pictures) { return VideoSource{ "", p, width, height, pictures }; }

ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    return ConformanceCase{ name, source, withBase(std::move(args)), source.pictures, hash };
}

const ConformanceCase kCases[] = {
    // Hash kinds.
    make("hash_md5", clip(3), {}, 1),
    make("hash_crc", clip(3), {}, 2),
    make("hash_checksum", clip(3), {}, 3),
    // CTU sizes.
    make("ctu16", clip(2), { "--ctu", "16" }, 1),
    make("ctu32", clip(2), { "--ctu", "32" }, 2),
    make("ctu64", clip(2), { "--ctu", "64" }, 3),
    // Picture sizes: partial CTUs, tiny, exactly one CTU wide or high.
    make("size_200x136_gradient_h", generated(Pattern::GradientHorizontal, 200, 136, 2), {}, 1),
    make("size_72x40_diagonal", generated(Pattern::DiagonalEdge, 72, 40, 2), {}, 2),
    make("size_64x136_one_ctu_wide", generated(Pattern::GradientVertical, 64, 136, 2), { "--ctu", "64" }, 3),
    make("size_200x32_one_ctu_high", generated(Pattern::Noise, 200, 32, 2), { "--ctu", "32" }, 1),
    make("size_16x16_single_ctu", generated(Pattern::MovingPattern, 16, 16, 3), { "--ctu", "16" }, 2),
    // Generated content.
    make("flat", generated(Pattern::Flat, 72, 40, 2), {}, 3),
    make("noise_qp22", generated(Pattern::Noise, 72, 40, 2), { "--qp", "22" }, 1),
    make("moving_200x136", generated(Pattern::MovingPattern, 200, 136, 3), {}, 1),
    // Quantiser range.
    make("qp0", clip(2), { "--qp", "0" }, 1),
    make("qp22", clip(2), { "--qp", "22" }, 2),
    make("qp37", clip(2), { "--qp", "37" }, 3),
    make("qp51", clip(2), { "--qp", "51" }, 1),
    make("qp0_noise", generated(Pattern::Noise, 72, 40, 2), { "--qp", "0" }, 3),
    // Coding tools.
    make("no_rdoq", clip(2), { "--no-rdoq" }, 1),
    make("no_signhide", clip(2), { "--no-signhide" }, 2),
    make("no_tskip", clip(2), { "--no-tskip" }, 3),
    make("tskip_fast", clip(2), { "--tskip-fast" }, 1),
    make("no_tskip_fast", clip(2), { "--no-tskip-fast" }, 2),
    make("no_strong_intra_smoothing", clip(2), { "--no-strong-intra-smoothing" }, 3),
    make("constrained_intra", clip(2), { "--constrained-intra" }, 1),
    make("cbqpoffs_minus12", clip(2), { "--cbqpoffs", "-12" }, 2),
    make("cbqpoffs_12", clip(2), { "--cbqpoffs", "12" }, 3),
    make("crqpoffs_minus12", clip(2), { "--crqpoffs", "-12" }, 1),
    make("crqpoffs_12", clip(2), { "--crqpoffs", "12" }, 2),
    make("tu_intra_depth1", clip(2), { "--tu-intra-depth", "1" }, 3),
    make("tu_intra_depth4", clip(2), { "--tu-intra-depth", "4" }, 1),
    make("rdpenalty1", clip(2), { "--rdpenalty", "1" }, 2),
    make("rdpenalty2", clip(2), { "--rdpenalty", "2" }, 3),
    make("no_rdo", clip(2), { "--no-rdo" }, 1),
    // Parallelism.
    make("wpp", clip(2), { "--wpp", "--threads", "4" }, 2),
    make("no_wpp", clip(2), { "--no-wpp", "--threads", "4" }, 3),
    make("threads1", clip(2), { "--threads", "1" }, 1),
    make("threads2", clip(2), { "--threads", "2" }, 2),
    make("threads4", clip(2), { "--threads", "4" }, 3),
};

class Conformance : public testing::TestWithParam<ConformanceCase>
{
};

TEST_P(Conformance, DecodesToReconstructionWithMatchingHashes)
{
    const ConformanceCase& c = GetParam();
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2E, Conformance, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConformanceCase>& param) { return param.param.name; });

// Settings whose streams must not depend on how many threads produce them.
struct ThreadGroup
{
    std::string name;
    std::vector<std::vector<std::string>> variants;
};

const ThreadGroup kThreadGroups[] = {
    { "pool_without_wpp", { { "--threads", "1", "--no-wpp" }, { "--threads", "2", "--no-wpp" }, { "--threads", "4", "--no-wpp" } } },
    // A single pool thread turns wavefront off, so only 2 and more threads belong here.
    { "pool_with_wpp", { { "--threads", "2", "--wpp" }, { "--threads", "4", "--wpp" } } },
    { "frame_threads", { { "--threads", "4", "--frame-threads", "1" }, { "--threads", "4", "--frame-threads", "2" } } },
};

void PrintTo(const ThreadGroup& group, std::ostream* out) { *out << group.name; }

class ThreadInvariance : public testing::TestWithParam<ThreadGroup>
{
};

TEST_P(ThreadInvariance, StreamAndReconstructionAreIdentical)
{
    const ThreadGroup& group = GetParam();
    ConformanceCase c = make("threads", clip(4), {}, 1);
    TempDir dir;
    std::vector<EncodeOutcome> outcomes;
    for (size_t i = 0; i < group.variants.size(); i++)
        outcomes.push_back(encodeCase(kTools, c, dir, "run" + std::to_string(i), group.variants[i]));

    std::vector<std::string> problems = judgeEncoding(kTools, c, outcomes[0], dir, "run0");
    for (size_t i = 1; i < outcomes.size(); i++)
    {
        std::string variant = commandLine(group.variants[i]) + " against " + commandLine(group.variants[0]);
        problems.insert(problems.end(), outcomes[i].problems.begin(), outcomes[i].problems.end());
        if (outcomes[i].stream != outcomes[0].stream)
            problems.push_back("stream differs: " + variant);
        if (outcomes[i].recon != outcomes[0].recon)
            problems.push_back("reconstruction differs: " + variant);
    }
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2E, ThreadInvariance, testing::ValuesIn(kThreadGroups),
                         [](const testing::TestParamInfo<ThreadGroup>& param) { return param.param.name; });

} // namespace
