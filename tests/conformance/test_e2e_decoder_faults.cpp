// Streams made to meet the known faults of the second decoder (SecondDecoderFaults.h). Each must
// decode exactly with the first decoder, hashes included, while the second decoder differs from
// the reconstruction only as its fault does; without the second decoder they are plain cases.
#include "ConformanceRunner.h"
#include "SecondDecoderFaults.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// Samples of 100 .. 156 from xorshift32: picture after picture without any motion to find, so
// the encoder mixes intra and inter blocks.
std::vector<uint8_t> midRangeNoise(uint32_t seed, int width, int height, int pictures)
{
    std::vector<uint8_t> samples(size_t(width) * height * 3 / 2 * size_t(pictures));
    uint32_t state = seed;
    for (uint8_t& sample : samples)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = uint8_t(100 + (state >> 8) % 57);
    }
    return samples;
}

struct FaultCase
{
    ConformanceCase c;
    SecondDecoderFault fault;
};

void PrintTo(const FaultCase& f, std::ostream* out) { *out << f.c.name; }

class SecondDecoderFaults : public testing::TestWithParam<FaultCase>
{
};

TEST_P(SecondDecoderFaults, FirstDecoderMatchesAndSecondShowsOnlyItsFault)
{
    const FaultCase& f = GetParam();
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, f.c, dir, f.c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, f.c, encoded, dir, f.c.name, &f.fault);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << encoded.command << "\nfiles kept in " << dir.path() << "\n" << joinLines(problems);
}

const FaultCase kFaultCases[] = {
    { { "sao_ctu16_chroma_corner",
        { "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, 1 },
        { "--qp", "22", "--cbqpoffs", "9", "--crqpoffs", "-5", "--ctu", "16" },
        1,
        1 },
      saoChromaCornerFault(true) },
    { { "constrained_intra_right_edge",
        { "", Pattern::Flat, 152, 232, 2, midRangeNoise(1, 152, 232, 2) },
        { "--constrained-intra", "--no-lft", "--no-sao" },
        2,
        1 },
      constrainedIntraRightEdgeFault(true) },
};

std::string faultCaseName(const testing::TestParamInfo<FaultCase>& param) { return param.param.c.name; }

INSTANTIATE_TEST_SUITE_P(E2E, SecondDecoderFaults, testing::ValuesIn(kFaultCases), faultCaseName);

} // namespace
