// The rate cap: a buffer checker of its own reads the stream's picture sizes (every byte of each
// access unit, start codes included, parameter sets with the first picture) and runs the leaky
// bucket of the command line's cap and buffer. The capped streams decode exactly and never empty
// the buffer; the same encodes without the cap do, so the checker can see an underflow.
#include "ConformanceRunner.h"
#include "NalUnits.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// Bits of each picture in decoding order: a picture's VCL unit with the units before it since the
// previous picture, and the suffix units after it.
std::vector<double> pictureBits(const std::vector<uint8_t>& stream)
{
    std::vector<double> bits;
    double pending = 0;
    for (const NalUnit& nal : splitNalUnits(stream))
    {
        const double unitBits = 8.0 * (4 + 2 + nal.payload.size());
        if (nal.type < 32)
        {
            bits.push_back(pending + unitBits);
            pending = 0;
        }
        else if (nal.type == NAL_SUFFIX_SEI && !bits.empty())
            bits.back() += unitBits;
        else
            pending += unitBits;
    }
    return bits;
}

struct BufferRun
{
    int underflows = 0;
    double lowestFill = 0;  // bits, right after a picture left
};

// Fill starts at init x size; each picture takes its bits out (an underflow when it finds fewer),
// then one picture time of the cap comes in, up to the size.
BufferRun checkBuffer(const std::vector<double>& bits, double kbps, double kbits, double init, double fps)
{
    const double size = kbits * 1000, refill = kbps * 1000 / fps;
    double fill = init * size;
    BufferRun run;
    run.lowestFill = fill;
    for (double b : bits)
    {
        if (b > fill)
            run.underflows++;
        run.lowestFill = std::min(run.lowestFill, fill - b);
        fill = std::min(size, fill - b + refill);
    }
    return run;
}

struct VbvCase
{
    const char* name;
    std::vector<std::string> rateArgs;
    int kbps, kbits;
    int pictures;
};

// Caps about a third of what the rate settings spend, buffers of half a second.
const VbvCase kCases[] = {
    { "crf_p", { "--crf", "20" }, 100, 50, 12 },
    { "crf_b", { "--crf", "22", "--bframes", "3" }, 70, 35, 12 },
    { "abr_p", { "--rc-mode", "0", "--bitrate", "250" }, 90, 45, 12 },
    { "abr_b", { "--rc-mode", "0", "--bitrate", "200", "--bframes", "3" }, 70, 35, 12 },
};

class VbvConformance : public testing::TestWithParam<VbvCase>
{
};

TEST_P(VbvConformance, CappedStreamNeverEmptiesTheBufferAndTheUncappedOneDoes)
{
    const VbvCase& v = GetParam();
    const std::vector<std::string> cap = { "--vbv-maxrate", std::to_string(v.kbps), "--vbv-bufsize",
                                           std::to_string(v.kbits), "--vbv-init", "0.9" };
    VideoSource source{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, v.pictures };
    std::vector<std::string> args = v.rateArgs;
    args.insert(args.end(), cap.begin(), cap.end());
    ConformanceCase c{ v.name, source, args, v.pictures, 1 };
    TempDir dir;
    std::vector<std::string> problems;
    std::vector<uint8_t> firstStream;
    for (const char* threads : { "1", "3" })
    {
        const std::string tag = std::string("f") + threads;
        EncodeOutcome encoded = encodeCase(kTools, c, dir, tag, { "--frame-threads", threads });
        for (const std::string& p : judgeEncoding(kTools, c, encoded, dir, tag))
            problems.push_back(tag + ": " + p);
        const std::vector<double> bits = pictureBits(encoded.stream);
        EXPECT_EQ(bits.size(), (size_t)v.pictures) << tag;
        const BufferRun run = checkBuffer(bits, v.kbps, v.kbits, 0.9, 30);
        EXPECT_EQ(run.underflows, 0) << tag << ": lowest fill " << run.lowestFill << " bits\n" << encoded.command;
    }

    // The same rate settings without the cap overrun the same buffer.
    ConformanceCase uncapped{ std::string(v.name) + "_uncapped", source, v.rateArgs, v.pictures, 1 };
    EncodeOutcome free = encodeCase(kTools, uncapped, dir, "uncapped");
    ASSERT_TRUE(free.problems.empty()) << joinLines(free.problems);
    EXPECT_GT(checkBuffer(pictureBits(free.stream), v.kbps, v.kbits, 0.9, 30).underflows, 0) << free.command;

    if (!problems.empty() || HasFailure())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2EVbv, VbvConformance, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VbvCase>& param) { return std::string(param.param.name); });

TEST(VbvChecker, CountsUnderflowsOfTheLeakyBucket)
{
    // 30 kbit/s at 30 pictures per second: 1000 bits come in per picture into a 4000-bit buffer.
    const struct { std::vector<double> bits; double init; int underflows; double lowest; } cases[] = {
        { { 3600, 1000, 1000, 1000 }, 0.9, 0, 0 },
        { { 3601 }, 0.9, 1, -1 },
        { { 2000, 2000, 2000 }, 1.0, 0, 0 },      // 4000, 3000 and 2000 before each: 0 left at the end
        { { 0, 0, 0, 4000 }, 0.0, 1, -1000 },     // 3000 when the last comes
        { { 0, 0, 0, 0, 0, 0, 4000 }, 0.0, 0, 0 }, // the fill stops at the size
    };
    for (const auto& c : cases)
    {
        BufferRun run = checkBuffer(c.bits, 30, 4, c.init, 30);
        EXPECT_EQ(run.underflows, c.underflows);
        EXPECT_DOUBLE_EQ(run.lowestFill, c.lowest);
    }
}

} // namespace
