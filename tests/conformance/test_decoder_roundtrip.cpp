// The whole judge on real streams: PCM-coded pictures, some out of display order, go through
// the reference decoder and must come back equal to their source with matching hashes;
// the same streams with one altered hash or sample must be caught, by the second decoder too
// when it is there.
#include "ConformanceRunner.h"
#include "PcmStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

struct RoundTrip
{
    ConformanceCase c;
    EncodeOutcome encoded;
};

RoundTrip pcmRoundTrip(Pattern pattern, int width, int height, const std::vector<int>& codingOrder, int hash)
{
    int pictures = int(codingOrder.size());
    RoundTrip r;
    r.c = ConformanceCase{ "pcm", { "", pattern, width, height, pictures }, {}, pictures, hash };
    r.encoded.recon = makeSyntheticVideo(pattern, width, height, pictures);
    r.encoded.stream = buildPcmStream(r.encoded.recon, YuvLayout{ width, height }, codingOrder, HashType(hash - 1));
    return r;
}

std::vector<std::string> judge(const RoundTrip& r)
{
    TempDir dir;
    writeFile(dir.file("pcm.hevc"), r.encoded.stream);
    return judgeEncoding(kTools, r.c, r.encoded, dir, "pcm");
}

// The problems the second decoder (when it is there) added, taken out of `problems`.
std::vector<std::string> takeSecondDecoderProblems(std::vector<std::string>& problems)
{
    std::vector<std::string> taken;
    const std::string second = secondDecoderProgram();
    if (second.empty())
        return taken;
    const std::string label = std::filesystem::path(second).filename().string();
    auto fromSecond = [&](const std::string& p) { return p.rfind(label, 0) == 0; };
    std::copy_if(problems.begin(), problems.end(), std::back_inserter(taken), fromSecond);
    problems.erase(std::remove_if(problems.begin(), problems.end(), fromSecond), problems.end());
    return taken;
}

TEST(DecoderRoundTrip, PcmStreamsPassForEveryHashKind)
{
    struct Case { Pattern pattern; int width, height; std::vector<int> order; int hash; };
    const Case cases[] = {
        { Pattern::Noise, 32, 16, { 0, 1, 2 }, 1 },
        { Pattern::MovingPattern, 48, 32, { 0, 2, 1, 4, 3 }, 2 },
        { Pattern::DiagonalEdge, 16, 48, { 0, 3, 1, 2 }, 3 },
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> problems = judge(pcmRoundTrip(c.pattern, c.width, c.height, c.order, c.hash));
        EXPECT_TRUE(problems.empty()) << patternName(c.pattern) << "\n" << joinLines(problems);
    }
}

TEST(DecoderRoundTrip, CatchesWrongHashSampleAndCount)
{
    RoundTrip good = pcmRoundTrip(Pattern::Noise, 32, 16, { 0, 2, 1 }, 1);

    // The hash SEIs are the only suffix SEI units; alter the Cr digest of the second one.
    RoundTrip badHash = good;
    std::vector<size_t> seiAt;
    for (size_t i = 0; i + 4 < badHash.encoded.stream.size(); i++)
        if (badHash.encoded.stream[i] == 0 && badHash.encoded.stream[i + 1] == 0 && badHash.encoded.stream[i + 2] == 1 &&
            badHash.encoded.stream[i + 3] == (NAL_SUFFIX_SEI << 1))
            seiAt.push_back(i + 5);
    ASSERT_EQ(seiAt.size(), 3u);
    badHash.encoded.stream[seiAt[1] + 3 + 32] ^= 0x10; // type, size, hash_type, then Y, Cb, Cr
    std::vector<std::string> problems = judge(badHash);
    // The second decoder checks MD5 hash SEI itself and must report the altered one.
    const bool hasSecond = !secondDecoderProgram().empty();
    std::string second = joinLines(takeSecondDecoderProblems(problems));
    if (hasSecond)
    {
        EXPECT_NE(second.find("POC 2: plane 0 - correct"), std::string::npos) << second;
        EXPECT_NE(second.find("mismatching checksum of plane 2"), std::string::npos) << second;
    }
    ASSERT_EQ(problems.size(), 1u) << joinLines(problems);
    EXPECT_EQ(problems[0].rfind("picture 2 (POC 2) plane Cr: SEI MD5 ", 0), 0u) << problems[0];

    RoundTrip badRecon = good;
    badRecon.encoded.recon[768 + 512 + 128 + 5] ^= 1; // picture 1, Cr at (5, 0)
    problems = judge(badRecon);
    second = joinLines(takeSecondDecoderProblems(problems));
    if (hasSecond)
    {
        EXPECT_NE(second.find("'s pictures differ from the reconstruction: picture 1 plane Cr at (5, 0)"),
                  std::string::npos)
            << second;
    }
    ASSERT_EQ(problems.size(), 1u) << joinLines(problems);
    EXPECT_EQ(problems[0], "decoded pictures differ from the reconstruction: picture 1 plane Cr at (5, 0): expected " +
                               std::to_string(badRecon.encoded.recon[768 + 512 + 128 + 5]) + ", got " +
                               std::to_string(good.encoded.recon[768 + 512 + 128 + 5]));

    RoundTrip wrongCount = good;
    wrongCount.c.expectedPictures = 4;
    problems = judge(wrongCount);
    EXPECT_EQ(problems, (std::vector<std::string>{ "decoded pictures: 3, expected 4", "reconstructed pictures: 3, expected 4" }));
}

// The decoder's own hash check covers the last picture of a stream: an independent check of
// the three hash functions, and proof that it does look (an altered digest must be caught).
TEST(DecoderRoundTrip, DecoderAgreesWithTheLastPictureHash)
{
    for (int hash : { 1, 2, 3 })
    {
        RoundTrip r = pcmRoundTrip(Pattern::Noise, 32, 32, { 0, 1 }, hash);
        TempDir dir;
        writeFile(dir.file("good.hevc"), r.encoded.stream);
        r.encoded.stream[r.encoded.stream.size() - 2] ^= 1; // last digest byte of the last SEI
        writeFile(dir.file("bad.hevc"), r.encoded.stream);
        ProcessResult good = runProcess({ kTools.decoder, "-q", "-c", dir.file("good.hevc") });
        ProcessResult bad = runProcess({ kTools.decoder, "-q", "-c", dir.file("bad.hevc") });
        EXPECT_TRUE(good.exited && good.exitStatus == 0) << hash << ": " << good.describe();
        EXPECT_TRUE(decoderComplaints(good.err).empty()) << hash << ": " << good.err;
        EXPECT_FALSE(decoderComplaints(bad.err).empty() && bad.exitStatus == 0) << hash << ": " << bad.err;
    }
}

} // namespace
