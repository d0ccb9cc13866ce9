// End-to-end cases: each encodes with ovra, decodes with the reference decoder and checks the
// decoded pictures against the reconstruction, the picture count and every picture's hash.
// Registered as E2E/*; ctest runs them only when configured with OVRA_CONFORMANCE_E2E.
#include "ConformanceRunner.h"
#include "NalUnits.h"
#include "YuvPictures.h"

#include <algorithm>
#include <fstream>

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

// One case per setting, on one or two small pictures: the set every test run goes through.
const ConformanceCase kCases[] = {
    // Hash kinds.
    make("hash_md5", clip(2), {}, 1),
    make("hash_crc", clip(2), {}, 2),
    make("hash_checksum", clip(2), {}, 3),
    // CTU sizes.
    make("ctu16", clip(1), { "--ctu", "16" }, 1),
    make("ctu32", clip(1), { "--ctu", "32" }, 2),
    make("ctu64", clip(1), { "--ctu", "64" }, 3),
    // Picture sizes: partial CTUs, tiny, exactly one CTU wide or high.
    make("size_200x136_gradient_h", generated(Pattern::GradientHorizontal, 200, 136, 1), {}, 1),
    make("size_72x40_diagonal", generated(Pattern::DiagonalEdge, 72, 40, 2), {}, 2),
    make("size_64x136_one_ctu_wide", generated(Pattern::GradientVertical, 64, 136, 2), { "--ctu", "64" }, 3),
    make("size_16x72_one_ctu_wide_wpp", generated(Pattern::Noise, 16, 72, 2), { "--ctu", "16", "--wpp", "--threads", "3" }, 1),
    make("size_32x72_two_ctus_wide_wpp", generated(Pattern::DiagonalEdge, 32, 72, 2), { "--ctu", "16", "--wpp", "--threads", "3" }, 2),
    make("size_200x32_one_ctu_high", generated(Pattern::Noise, 200, 32, 2), { "--ctu", "32" }, 1),
    make("size_16x16_single_ctu", generated(Pattern::MovingPattern, 16, 16, 2), { "--ctu", "16" }, 2),
    // Quantiser range.
    make("qp0", generated(Pattern::Noise, 72, 40, 1), { "--qp", "0" }, 3),
    make("qp22", clip(1), { "--qp", "22" }, 2),
    make("qp37", clip(1), { "--qp", "37" }, 3),
    make("qp51", clip(1), { "--qp", "51" }, 1),
    // Coding tools.
    make("no_rdoq", clip(1), { "--no-rdoq" }, 1),
    make("no_signhide", clip(1), { "--no-signhide" }, 2),
    make("no_tskip", clip(1), { "--no-tskip" }, 3),
    make("tskip_fast", clip(1), { "--tskip-fast" }, 1),
    make("no_tskip_fast", clip(1), { "--no-tskip-fast" }, 2),
    make("no_strong_intra_smoothing", clip(1), { "--no-strong-intra-smoothing" }, 3),
    make("constrained_intra", clip(1), { "--constrained-intra" }, 1),
    make("cbqpoffs_minus12", clip(1), { "--cbqpoffs", "-12" }, 2),
    make("cbqpoffs_12", clip(1), { "--cbqpoffs", "12" }, 3),
    make("crqpoffs_minus12", clip(1), { "--crqpoffs", "-12" }, 1),
    make("crqpoffs_12", clip(1), { "--crqpoffs", "12" }, 2),
    make("tu_intra_depth1", clip(1), { "--tu-intra-depth", "1" }, 3),
    make("tu_intra_depth4", clip(1), { "--tu-intra-depth", "4" }, 1),
    make("rdpenalty1", clip(1), { "--rdpenalty", "1" }, 2),
    make("rdpenalty2", clip(1), { "--rdpenalty", "2" }, 3),
    make("no_rdo", clip(1), { "--no-rdo" }, 1),
    // Parallelism.
    make("wpp", clip(2), { "--wpp", "--threads", "4" }, 2),
    make("no_wpp", clip(2), { "--no-wpp", "--threads", "4" }, 3),
    make("threads1", clip(2), { "--threads", "1" }, 1),
    make("threads2", clip(2), { "--threads", "2" }, 2),
    make("threads4", clip(2), { "--threads", "4" }, 3),
};

// P pictures (intra coded for now) from three frame encoders at once with a lookahead; a later
// --keyint in `args` overrides the one here.
ConformanceCase makePictureTypes(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    std::vector<std::string> all = { "--keyint", "4", "--no-lft", "--no-sao", "--frame-threads", "3", "--rc-lookahead", "10" };
    all.insert(all.end(), args.begin(), args.end());
    return ConformanceCase{ name, source, all, source.pictures, hash };
}

// More pictures and the settings crossed with each other: label "long".
const ConformanceCase kLongCases[] = {
    make("clip8_ctu16_md5", clip(8), { "--ctu", "16" }, 1),
    make("clip8_ctu32_crc", clip(8), { "--ctu", "32" }, 2),
    make("clip8_ctu64_checksum", clip(8), { "--ctu", "64" }, 3),
    make("clip6_qp0", clip(6), { "--qp", "0" }, 1),
    make("clip6_qp51_ctu16", clip(6), { "--qp", "51", "--ctu", "16" }, 2),
    make("moving_200x136_ctu16_wpp", generated(Pattern::MovingPattern, 200, 136, 6), { "--ctu", "16", "--wpp" }, 3),
    make("noise_72x40_qp22_ctu16", generated(Pattern::Noise, 72, 40, 6), { "--qp", "22", "--ctu", "16" }, 1),
    make("flat_200x136_no_rdo_no_rdoq", generated(Pattern::Flat, 200, 136, 4), { "--no-rdo", "--no-rdoq" }, 2),
    make("clip6_tools_off", clip(6), { "--no-tskip", "--no-signhide", "--no-strong-intra-smoothing", "--constrained-intra" }, 3),
    make("clip6_chroma_offsets", clip(6), { "--cbqpoffs", "-12", "--crqpoffs", "12", "--tu-intra-depth", "4" }, 1),
    make("size_64x136_ctu16_wpp_threads2", generated(Pattern::GradientVertical, 64, 136, 4), { "--ctu", "16", "--threads", "2" }, 2),
    makePictureTypes("p_pictures_frame_threads3", clip(12), {}, 1),
    makePictureTypes("p_pictures_frame_threads3_no_wpp", clip(12), { "--no-wpp" }, 2),
    // B pictures: coding order differs from output order.
    makePictureTypes("b_pictures_frame_threads3", clip(12), { "--bframes", "3", "--keyint", "8" }, 3),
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

auto caseName = [](const testing::TestParamInfo<ConformanceCase>& param) { return param.param.name; };
INSTANTIATE_TEST_SUITE_P(E2E, Conformance, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(E2ELong, Conformance, testing::ValuesIn(kLongCases), caseName);

// Settings whose streams must not depend on how many threads produce them.
struct ThreadGroup
{
    std::string name;
    std::vector<std::vector<std::string>> variants;
    bool pictureTypes = false; // P pictures from several frame encoders, not intra only
};

const ThreadGroup kThreadGroups[] = {
    // A single pool thread turns wavefront off: it must give the stream of --no-wpp.
    { "no_wpp_and_one_thread", { { "--no-wpp" }, { "--threads", "1" }, { "--threads", "4", "--no-wpp" } } },
    { "wpp_threads2_and_8", { { "--threads", "2", "--wpp" }, { "--threads", "8", "--wpp" } } },
    // Intra-only settings allow one frame encoder; P pictures allow several.
    { "frame_threads_p_pictures", { { "--frame-threads", "1" }, { "--frame-threads", "3" } }, true },
};

void PrintTo(const ThreadGroup& group, std::ostream* out) { *out << group.name; }

class ThreadInvariance : public testing::TestWithParam<ThreadGroup>
{
};

TEST_P(ThreadInvariance, StreamAndReconstructionAreIdentical)
{
    const ThreadGroup& group = GetParam();
    ConformanceCase c = group.pictureTypes ? makePictureTypes("threads", clip(6), {}, 1) : make("threads", clip(3), {}, 1);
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

// The command line writes the stream headers first, each once, with four-byte start codes.
TEST(E2E, StreamStartsWithItsParameterSets)
{
    ConformanceCase c = make("headers", clip(2), {}, 1);
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    std::vector<NalUnit> units = splitNalUnits(encoded.stream);
    ASSERT_GE(units.size(), 5u) << joinLines(problems);
    EXPECT_EQ(units[0].type, NAL_VPS);
    EXPECT_EQ(units[1].type, NAL_SPS);
    EXPECT_EQ(units[2].type, NAL_PPS);
    EXPECT_TRUE(isVcl(units[3].type));
    const uint8_t startCode[4] = { 0, 0, 0, 1 };
    EXPECT_TRUE(std::equal(startCode, startCode + 4, encoded.stream.begin()));
    int parameterSets = 0;
    for (const NalUnit& unit : units)
        parameterSets += unit.type >= NAL_VPS && unit.type <= NAL_PPS;
    EXPECT_EQ(parameterSets, 3);
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}

// An interrupt while pictures are in flight: the encoder ends normally and what it wrote up to
// then is a whole, decodable stream whose pictures are the reconstruction it wrote.
TEST(E2E, InterruptedEncodingLeavesADecodableStream)
{
    ConformanceCase c = makePictureTypes("interrupted", generated(Pattern::MovingPattern, 200, 136, 40),
                                         { "--ctu", "16", "--log", "3" }, 1);
    TempDir dir;
    // Once two pictures are out: each prints its line at debug level.
    auto interruptWhen = [](const std::string& err)
    {
        size_t first = err.find("POC ");
        return first != std::string::npos && err.find("POC ", first + 1) != std::string::npos;
    };
    const std::string csv = dir.file("stats.csv");
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name, { "--csv", csv }, interruptWhen);
    ASSERT_TRUE(encoded.problems.empty()) << joinLines(encoded.problems);
    YuvLayout layout{ c.source.width, c.source.height };
    c.expectedPictures = (int)pictureCount(encoded.recon, layout);
    EXPECT_GT(c.expectedPictures, 0);
    EXPECT_NE(encoded.encoderErr.find("aborted at input frame"), std::string::npos) << encoded.encoderErr;
    EXPECT_LT(c.expectedPictures, c.source.pictures);

    // The logged rate is that of the pictures written (30 per second), not of those read.
    std::ifstream log(csv);
    std::string header, line;
    ASSERT_TRUE(std::getline(log, header) && std::getline(log, line));
    size_t kbpsEnd = line.rfind(',');
    size_t kbpsStart = line.rfind(',', kbpsEnd - 1);
    ASSERT_NE(kbpsStart, std::string::npos) << line;
    double loggedKbps = std::stod(line.substr(kbpsStart + 1, kbpsEnd - kbpsStart - 1));
    double writtenKbps = encoded.stream.size() * 0.008 / (c.expectedPictures / 30.0);
    EXPECT_NEAR(loggedKbps, writtenKbps, 0.01) << line;
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

} // namespace
