// End-to-end cases of the average-bit-rate mode: each stream must decode to the reconstruction
// with matching hashes, and the run must report its achieved rate against the target. Then ABR
// streams that must not depend on the pool's thread count or on the run, and rate-factor streams
// that must not depend on the frame encoders' count.
#include "ConformanceRunner.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

struct AbrCase
{
    const char* name;
    int kbps;
    bool bStructure;
    int frameThreads;
    int pictures;
};

const AbrCase kAbrCases[] = {
    { "p_100_frame_threads1", 100, false, 1, 6 },
    { "p_300_frame_threads3", 300, false, 3, 6 },
    { "p_1000_frame_threads1", 1000, false, 1, 4 },
    { "b_100_frame_threads3", 100, true, 3, 7 },
    { "b_300_frame_threads1", 300, true, 1, 7 },
    { "b_1000_frame_threads3", 1000, true, 3, 7 },
    // Far below what QP 51 reaches on this clip.
    { "p_2_frame_threads1", 2, false, 1, 4 },
};

ConformanceCase makeCase(const AbrCase& c, int hash)
{
    std::vector<std::string> args = { "--rc-mode", "0", "--bitrate", std::to_string(c.kbps), "--frame-threads",
                                      std::to_string(c.frameThreads) };
    if (c.bStructure)
        args.insert(args.end(), { "--bframes", "3" });
    VideoSource source{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, c.pictures };
    return ConformanceCase{ c.name, std::move(source), std::move(args), c.pictures, hash };
}

class AbrConformance : public testing::TestWithParam<AbrCase>
{
};

TEST_P(AbrConformance, DecodesAndReportsTheRateAgainstTheTarget)
{
    const AbrCase& abr = GetParam();
    ConformanceCase c = makeCase(abr, 1 + abr.kbps % 3);
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    const std::string report = "ovra [info]: ABR: target " + std::to_string(abr.kbps) + " kb/s, achieved ";
    if (encoded.encoderErr.find(report) == std::string::npos)
        problems.push_back("no line <" + report + "...> in the encoder's report");
    const bool warned = encoded.encoderErr.find("is below what QP 51 reaches") != std::string::npos;
    if (warned != (abr.kbps == 2))
        problems.push_back(std::string(warned ? "unexpected" : "missing") + " warning of a target below QP 51");
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << encoded.command << "\n"
                                  << encoded.encoderErr << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2EAbr, AbrConformance, testing::ValuesIn(kAbrCases),
                         [](const testing::TestParamInfo<AbrCase>& param) { return std::string(param.param.name); });

// The same settings give the same ABR stream for any pool size and in every run.
TEST(E2EAbrInvariance, StreamDoesNotDependOnPoolThreadsOrRun)
{
    for (bool b : { false, true })
    {
        const AbrCase abr = { b ? "abr_threads_b" : "abr_threads_p", 200, b, b ? 3 : 2, b ? 7 : 5 };
        ConformanceCase c = makeCase(abr, 1);
        TempDir dir;
        std::vector<std::string> problems = judgeIdenticalVariants(
            kTools, c, { { "--wpp", "--threads", "2" }, { "--wpp", "--threads", "4" }, { "--wpp", "--threads", "4" } }, dir);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << abr.name << ": files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

// Rate-factor mode at several factors, P and B structures: the stream decodes exactly and is the
// same for one and three frame encoders (its QPs come from the source alone).
TEST(E2ECrf, DecodesAndDoesNotDependOnFrameThreads)
{
    const struct { const char* crf; bool b; int pictures; } cases[] = {
        { "18", false, 5 }, { "27.5", true, 9 }, { "40", false, 5 }, { "33.25", true, 7 },
    };
    for (const auto& crf : cases)
    {
        std::vector<std::string> args = { "--crf", crf.crf };
        if (crf.b)
            args.insert(args.end(), { "--bframes", "3" });
        VideoSource source{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, crf.pictures };
        ConformanceCase c{ std::string("crf_") + crf.crf + (crf.b ? "_b" : "_p"), std::move(source), std::move(args),
                           crf.pictures, 1 };
        TempDir dir;
        std::vector<std::string> problems =
            judgeIdenticalVariants(kTools, c, { { "--frame-threads", "1" }, { "--frame-threads", "3" } }, dir);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << c.name << ": files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

} // namespace
