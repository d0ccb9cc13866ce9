// The end-to-end runner driven by stand-in encoders: the command line it builds, and the
// faults it must report when the stream or the reconstruction is wrong.
#include "ConformanceRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace conformance;

namespace {

bool hasProblem(const std::vector<std::string>& problems, const std::string& start)
{
    for (const std::string& p : problems)
        if (p.rfind(start, 0) == 0)
            return true;
    return false;
}

// A shell script standing in for ovra: records its arguments, writes `streamBytes` of noise
// as the stream and `reconBytes` zero bytes as the reconstruction, prints twelve numbered
// complaints on standard error and exits with `status`.
std::string fakeEncoder(const TempDir& dir, int streamBytes, int reconBytes, int status)
{
    std::string path = dir.file("fake-encoder.sh");
    std::string script = "#!/bin/sh\necho \"$@\" > " + dir.file("args.txt") +
                         "\nwhile [ $# -gt 0 ]; do case \"$1\" in -o) out=$2; shift;; --recon) rec=$2; shift;; esac; shift; done\n"
                         "head -c " + std::to_string(streamBytes) + " /dev/urandom > \"$out\"\n"
                         "head -c " + std::to_string(reconBytes) + " /dev/zero > \"$rec\"\n"
                         "seq -f 'complaint %g' 12 >&2\nexit " + std::to_string(status) + "\n";
    writeFile(path, std::vector<uint8_t>(script.begin(), script.end()));
    chmod(path.c_str(), 0755);
    return path;
}

const ConformanceCase kSmall = { "small", { "", Pattern::Noise, 16, 16, 2 }, { "--qp", "30" }, 2, 3 };

TEST(ConformanceRunner, BuildsTheEncoderCommandForGeneratedInput)
{
    TempDir dir;
    ConformanceTools tools{ fakeEncoder(dir, 10, 768, 0), OVRA_DECODER, OVRA_CLIP_DIR };
    EncodeOutcome outcome = encodeCase(tools, kSmall, dir, "case", { "--threads", "2" });
    EXPECT_TRUE(outcome.problems.empty()) << joinLines(outcome.problems);
    EXPECT_EQ(outcome.stream.size(), 10u);
    EXPECT_EQ(outcome.recon.size(), 768u);

    std::vector<uint8_t> args;
    ASSERT_TRUE(readFile(dir.file("args.txt"), args));
    std::string expected = dir.file("case-input.yuv") + " --input-res 16x16 --fps 30 -o " + dir.file("case.hevc") +
                           " --recon " + dir.file("case-recon.yuv") +
                           " --hash 3 --frames 2 --no-progress --qp 30 --threads 2\n";
    EXPECT_EQ(std::string(args.begin(), args.end()), expected);
    std::vector<uint8_t> input;
    ASSERT_TRUE(readFile(dir.file("case-input.yuv"), input));
    EXPECT_EQ(input, makeSyntheticVideo(Pattern::Noise, 16, 16, 2));
}

TEST(ConformanceRunner, ReportsAFailingEncoder)
{
    TempDir dir;
    ConformanceTools tools{ fakeEncoder(dir, 10, 768, 1), OVRA_DECODER, OVRA_CLIP_DIR };
    EncodeOutcome outcome = encodeCase(tools, kSmall, dir, "case");
    std::vector<std::string> problems = judgeEncoding(tools, kSmall, outcome, dir, "case");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(hasProblem(problems, "encoder exit status 1: ")) << problems[0];
    // The message ends with the last ten lines of the encoder's complaints.
    EXPECT_NE(problems[0].find("\ncomplaint 3\n"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("complaint 2\n"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].substr(problems[0].size() - 13), "complaint 12\n");
}

TEST(ConformanceRunner, ReportsAStreamTheDecoderCannotUse)
{
    TempDir dir;
    ConformanceTools tools{ fakeEncoder(dir, 300, 768 + 100, 0), OVRA_DECODER, OVRA_CLIP_DIR };
    EncodeOutcome outcome = encodeCase(tools, kSmall, dir, "case");
    std::vector<std::string> problems = judgeEncoding(tools, kSmall, outcome, dir, "case");
    const char* const expected[] = {
        "decoded pictures: 0, expected 2",
        "reconstructed file of 868 bytes is no whole number of pictures",
        "decoded pictures differ from the reconstruction: lengths differ from picture 0 on",
        "stream has no SPS",
    };
    for (const char* start : expected)
        EXPECT_TRUE(hasProblem(problems, start)) << start << "\n in:\n" << joinLines(problems);
}

} // namespace
