// The ovra program between pipes: pictures from standard input, the stream on standard output.
// A pipe run through the shell must give the bytes of the same encoding between files, which
// the decoder judges, and standard output must carry nothing but the stream. Refused and failed
// runs end with status 1.
#include "ConformanceRunner.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const std::string kClip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Bytes of the clip's stream header and its first `pictures` pictures.
long y4mPrefixBytes(int pictures, int width, int height)
{
    std::ifstream in(kClip, std::ios::binary);
    std::string header;
    std::getline(in, header);
    return (long)header.size() + 1 + (long)pictures * (6 + width * height * 3 / 2);
}

ProcessResult runShell(const std::string& command)
{
    return runProcess({ "sh", "-c", command });
}

struct PipeCase
{
    const char* name;
    VideoSource source;
    std::vector<std::string> args;
};

void PrintTo(const PipeCase& p, std::ostream* out)
{
    *out << p.name;
}

class E2EPipes : public testing::TestWithParam<PipeCase>
{
};

// The pipe run reads to the end of its input, with no picture count given.
TEST_P(E2EPipes, PipeGivesTheFileStreamAndOnlyItOnStandardOutput)
{
    const PipeCase& p = GetParam();
    const ConformanceCase c{ p.name, p.source, p.args, p.source.pictures, 1 };
    TempDir dir;
    EncodeOutcome fileRun = encodeCase(kTools, c, dir, "file");
    std::vector<std::string> problems = judgeEncoding(kTools, c, fileRun, dir, "file");
    ASSERT_TRUE(problems.empty()) << joinLines(problems);

    const bool raw = p.source.clip.empty();
    std::string feed = raw ? "cat " + quoted(dir.file("file-input.yuv"))
                           : "head -c " + std::to_string(y4mPrefixBytes(p.source.pictures, p.source.width,
                                                                        p.source.height)) + " " + quoted(kClip);
    std::string command = feed + " | " + quoted(kTools.encoder) + " -";
    if (raw)
        command += " --input-res " + std::to_string(p.source.width) + "x" + std::to_string(p.source.height) + " --fps 30";
    command += " -o - --hash 1";
    for (const std::string& arg : p.args)
        command += " " + arg;

    ProcessResult pipeRun = runShell(command);
    ASSERT_TRUE(pipeRun.exited && pipeRun.exitStatus == 0) << pipeRun.describe() << ": " << command << "\n" << pipeRun.err;
    EXPECT_TRUE(std::string(fileRun.stream.begin(), fileRun.stream.end()) == pipeRun.out)
        << "standard output (" << pipeRun.out.size() << " bytes) differs from the file stream ("
        << fileRun.stream.size() << " bytes): " << command;
    EXPECT_NE(pipeRun.err.find("of unknown"), std::string::npos) << pipeRun.err;
    EXPECT_NE(pipeRun.err.find("encoded " + std::to_string(p.source.pictures) + " frames"), std::string::npos)
        << "the closing line belongs on standard error:\n" << pipeRun.err;
}

INSTANTIATE_TEST_SUITE_P(
    E2E, E2EPipes,
    testing::Values(PipeCase{ "y4m_p", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, 5 }, {} },
                    PipeCase{ "raw_b", VideoSource{ "", Pattern::MovingPattern, 96, 64, 6 }, { "--bframes", "3" } }),
    [](const testing::TestParamInfo<PipeCase>& tested) { return std::string(tested.param.name); });

// Each run must end with status 1, write nothing to standard output and say why on standard error.
TEST(E2E, PipeRefusalsAndFailedWritesExitOne)
{
    TempDir dir;
    const std::string ovra = quoted(kTools.encoder) + " " + quoted(kClip) + " --frames 3 --no-progress";
    const std::string status = quoted(dir.file("status"));
    struct Failure
    {
        const char* command;
        const char* message;
    };
    const Failure failures[] = {
        { " -o - --recon -", "--recon - cannot be used with -o -" },
        { " -o /dev/full", "failed to write the bitstream" },
        { " -o - >&-", "failed to write the bitstream" },
    };
    for (const Failure& f : failures)
    {
        std::string command = ovra + f.command;
        ProcessResult run = runShell(command);
        EXPECT_TRUE(run.exited && run.exitStatus == 1) << run.describe() << ": " << command;
        EXPECT_TRUE(run.out.empty()) << command;
        EXPECT_NE(run.err.find(f.message), std::string::npos) << command << "\n" << run.err;
    }

    // A reader that has gone: the write fails rather than a signal ending the program.
    std::string command = "(" + ovra + " -o - 2>" + quoted(dir.file("err")) + "; echo $? >" + status + ") | true";
    ProcessResult run = runShell(command);
    ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.describe() << ": " << command;
    std::vector<uint8_t> statusText, errText;
    ASSERT_TRUE(readFile(dir.file("status"), statusText) && readFile(dir.file("err"), errText));
    EXPECT_EQ("1\n", std::string(statusText.begin(), statusText.end()));
    EXPECT_NE(std::string(errText.begin(), errText.end()).find("failed to write the bitstream"), std::string::npos);
}

// With the stream in a file, standard output may carry the reconstruction (in display order, B
// pictures coming out of order) or the statistics log.
TEST(E2E, ReconstructionAndLogOnStandardOutput)
{
    TempDir dir;
    const int pictures = 6;
    const std::string command = quoted(kTools.encoder) + " " + quoted(kClip) + " --frames 6 --bframes 3 --hash 1" +
                                " --no-progress -o " + quoted(dir.file("piped.hevc")) + " --recon - | cat > " +
                                quoted(dir.file("recon.yuv"));
    ProcessResult run = runShell(command);
    ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.describe() << ": " << command << "\n" << run.err;
    ConformanceCase c{ "piped", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures },
                       {}, pictures, 1 };
    EncodeOutcome encoded;
    ASSERT_TRUE(readFile(dir.file("piped.hevc"), encoded.stream) && readFile(dir.file("recon.yuv"), encoded.recon));
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "piped");
    EXPECT_TRUE(problems.empty()) << joinLines(problems);

    const std::string logCommand = quoted(kTools.encoder) + " " + quoted(kClip) + " --frames 2 --no-progress -o " +
                                   quoted(dir.file("log.hevc")) + " --csv -";
    ProcessResult logRun = runShell(logCommand);
    ASSERT_TRUE(logRun.exited && logRun.exitStatus == 0) << logRun.describe() << "\n" << logRun.err;
    EXPECT_EQ(logRun.out.rfind("CLI arguments, date/time,", 0), 0u) << logRun.out;
    EXPECT_EQ(std::count(logRun.out.begin(), logRun.out.end(), '\n'), 2) << logRun.out;
}

// An input that never ends (a generator repeating the clip): a failed write must stop the run
// rather than leave it reading forever.
TEST(E2E, FailedWriteStopsAnEndlessPipe)
{
    const std::string generator = "(cat " + quoted(kClip) + " && while tail -n +2 " + quoted(kClip) + "; do :; done)";
    const std::string command = generator + " | " + quoted(kTools.encoder) + " - -o /dev/full --no-progress";
    ProcessResult run = runProcess({ "sh", "-c", command }, 60);
    EXPECT_FALSE(run.timedOut) << command;
    EXPECT_TRUE(run.exited && run.exitStatus == 1) << run.describe() << ": " << command;
    EXPECT_NE(run.err.find("failed to write the bitstream: No space left on device"), std::string::npos) << run.err;
}

} // namespace
