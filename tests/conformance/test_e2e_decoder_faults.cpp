// Streams that the second decoder (ffmpeg 8.0.2) decodes wrongly. Each case must decode exactly
// with the first decoder, hashes included, and the second decoder must differ from the
// reconstruction in the planes its fault touches and nowhere else.
//
// SAO at 16x16 CTUs: ffmpeg's SAO of a CTU reads the first chroma column of the CTU to its right,
// next to a horizontal CTU edge, before it has deblocked that edge; SAO works on the completely
// deblocked picture, so only chroma goes wrong, by an offset.
// Constrained intra prediction: where the above-right references run past the picture's right
// edge, ffmpeg pads them from the last sample inside the picture even when that sample belongs to
// an inter-coded block, which constrained intra prediction must not read; those references are
// substituted from the nearest available one before them.
#include "ConformanceRunner.h"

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
      { "SAO reads a chroma sample before deblocking", { 1, 2 } } },
    { { "constrained_intra_right_edge",
        { "", Pattern::Flat, 152, 232, 2, midRangeNoise(1, 152, 232, 2) },
        { "--constrained-intra", "--no-lft", "--no-sao" },
        2,
        1 },
      { "references past the right edge padded from an inter sample", { 0 } } },
};

std::string faultCaseName(const testing::TestParamInfo<FaultCase>& param) { return param.param.c.name; }

INSTANTIATE_TEST_SUITE_P(E2E, SecondDecoderFaults, testing::ValuesIn(kFaultCases), faultCaseName);

} // namespace
