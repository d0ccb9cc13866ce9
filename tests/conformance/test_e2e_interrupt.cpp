// SIGINT at random points of a long encode with three frame encoders: the program ends within a
// few seconds and the stream it wrote decodes to exactly the pictures it reports, which are the
// reconstruction it wrote.
#include "ConformanceRunner.h"
#include "YuvPictures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// A 128x96 window of the bundled clip, repeated to `pictures` pictures.
VideoSource loopedClip(int pictures)
{
    const std::string name = "foreman_qcif_176x144_30fps_30f.y4m";
    RawVideo whole;
    if (!readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + name, 0, whole) || whole.pictures() == 0)
        return rawVideoSource(whole, pictures, name);
    const RawVideo clip = cropVideo(whole, 24, 24, 128, 96);
    RawVideo looped{ clip.layout, {} };
    while (looped.pictures() < size_t(pictures))
        looped.samples.insert(looped.samples.end(), clip.samples.begin(), clip.samples.end());
    return rawVideoSource(looped, pictures, name);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

TEST(E2E, InterruptAtRandomPointsWithFrameThreads)
{
    const int pictures = 64;
    const VideoSource source = loopedClip(pictures);
    const unsigned seed = 20261225;
    std::mt19937 random(seed);
    // Interrupt once this many pictures have been logged as finished (the first is logged after
    // the handler is in place); the program may have read up to the whole input by then.
    std::uniform_int_distribution<int> finishedBeforeInterrupt(1, pictures - 8);
    const std::vector<std::string> structures[] = { {}, { "--bframes", "3" } };
    for (int run = 0; run < 6; run++)
    {
        const int finished = finishedBeforeInterrupt(random);
        ConformanceCase c{ "interrupt", source, { "--frame-threads", "3", "--log", "3", "--ctu", "32" }, 0, 1 };
        c.args.insert(c.args.end(), structures[run % 2].begin(), structures[run % 2].end());
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": SIGINT after " +
                     std::to_string(finished) + " pictures, " + commandLine(c.args));

        using Clock = std::chrono::steady_clock;
        Clock::time_point interruptedAt;
        bool interrupted = false;
        auto interruptWhen = [&](const std::string& err)
        {
            if (countOf(err, "POC ") < size_t(finished))
                return false;
            interruptedAt = Clock::now();
            interrupted = true;
            return true;
        };
        TempDir dir;
        EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name, {}, interruptWhen);
        const double exitSeconds = std::chrono::duration<double>(Clock::now() - interruptedAt).count();
        ASSERT_TRUE(encoded.problems.empty()) << joinLines(encoded.problems);
        if (!interrupted)
            continue; // the whole input was coded before the trigger came; nothing to judge here
        EXPECT_LT(exitSeconds, 5.0);

        const size_t reportAt = encoded.encoderErr.find("aborted at input frame ");
        int framesIn = 0, framesOut = 0;
        if (reportAt == std::string::npos ||
            sscanf(encoded.encoderErr.c_str() + reportAt, "aborted at input frame %d, output frame %d", &framesIn,
                   &framesOut) != 2)
        {
            // The signal came after the last picture was read and coded: a complete encode.
            EXPECT_EQ(countOf(encoded.encoderErr, "POC "), size_t(pictures)) << encoded.encoderErr;
            c.expectedPictures = pictures;
        }
        else
        {
            EXPECT_EQ(encoded.exitStatus, 130);
            c.expectedPictures = framesOut;
            EXPECT_GE(c.expectedPictures, finished);
            EXPECT_LE(c.expectedPictures, framesIn);
        }
        // Every picture the program reports is in the reconstruction, the log and the stream.
        EXPECT_EQ(pictureCount(encoded.recon, YuvLayout{ source.width, source.height }), size_t(c.expectedPictures));
        EXPECT_EQ(countOf(encoded.encoderErr, "POC "), size_t(c.expectedPictures));
        std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// An input that stalls after some pictures (its writer stays open while the encoder lives): the
// first SIGINT makes the blocked read return, and the run ends with status 130 and a stream of
// the pictures it reports.
TEST(E2E, InterruptEndsAStalledInput)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    const std::string clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    const int sent = 8;
    std::vector<uint8_t> header;
    ASSERT_TRUE(readFile(clip, header));
    const long headerBytes = long(std::find(header.begin(), header.end(), '\n') - header.begin()) + 1;
    const long prefix = headerBytes + sent * (6 + 176 * 144 * 3 / 2);
    // $$ is the encoder's process id once the shell has exec'd it.
    const std::string command = "(head -c " + std::to_string(prefix) + " " + quoted(clip) +
                                "; while kill -0 $$ 2>/dev/null; do sleep 0.1; done) 2>/dev/null > " +
                                quoted(dir.file("in.fifo")) + " & exec " + quoted(OVRA_BINARY) + " - -o " + quoted(dir.file("out.hevc")) + " -r " +
                                quoted(dir.file("recon.yuv")) + " --hash 1 --rc-lookahead 0 --no-progress --log 3 < " +
                                quoted(dir.file("in.fifo"));
    // The lookahead (at least a GOP of four) holds pictures while the input stalls; the rest are out.
    using Clock = std::chrono::steady_clock;
    Clock::time_point stalledAt;
    auto interruptWhen = [&](const std::string& err)
    {
        if (countOf(err, "POC ") < size_t(sent - 4))
            return false;
        if (stalledAt == Clock::time_point())
            stalledAt = Clock::now();
        return Clock::now() - stalledAt > std::chrono::milliseconds(300);
    };
    ProcessResult run = runProcess({ "sh", "-c", command }, 20, interruptWhen);
    ASSERT_FALSE(run.timedOut) << "the interrupt did not end the stalled read: " << command << "\n" << run.err;
    EXPECT_TRUE(run.exited && run.exitStatus == 130) << run.describe() << "\n" << run.err;
    const size_t reportAt = run.err.find("aborted at input frame ");
    int framesIn = 0, framesOut = 0;
    ASSERT_NE(reportAt, std::string::npos) << run.err;
    ASSERT_EQ(sscanf(run.err.c_str() + reportAt, "aborted at input frame %d, output frame %d", &framesIn, &framesOut), 2);
    EXPECT_EQ(framesIn, sent);
    EXPECT_GE(framesOut, sent - 4);

    ConformanceCase c{ "stalled", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, sent },
                       {}, framesOut, 1 };
    EncodeOutcome encoded;
    ASSERT_TRUE(readFile(dir.file("out.hevc"), encoded.stream) && readFile(dir.file("recon.yuv"), encoded.recon));
    ASSERT_EQ(rename(dir.file("out.hevc").c_str(), dir.file("stalled.hevc").c_str()), 0);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "stalled");
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}

// An output named by a named pipe whose reader stalls until the encoder is gone: the first SIGINT
// ends the blocked write within moments, the run ends with status 130, and what the reader then
// takes in decodes to the first pictures of the reconstruction (a picture cut by the interrupt
// may follow them).
TEST(E2E, InterruptEndsAStalledOutput)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    const std::string clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    // $$ is the encoder's process id once the shell has exec'd it; the reader opens the pipe at
    // once and reads only after the encoder has ended.
    const std::string command = "(exec 3< " + quoted(dir.file("out.fifo")) + "; while kill -0 $$ 2>/dev/null; do sleep 0.1; done; cat <&3 > " +
                                quoted(dir.file("got.hevc")) + "; touch " + quoted(dir.file("read")) + ") >/dev/null 2>&1 & exec " +
                                quoted(OVRA_BINARY) + " " + quoted(clip) + " -o " + quoted(dir.file("out.fifo")) + " -r " +
                                quoted(dir.file("recon.yuv")) + " --hash 1 --qp 4 --no-progress --log 3";
    // At QP 4 the pipe's buffer is full after a few pictures; the signal comes once no picture
    // has been logged for half a second.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastPicture, interruptedAt;
    size_t pictures = 0;
    auto interruptWhen = [&](const std::string& err)
    {
        const size_t now = countOf(err, "POC ");
        if (now != pictures || now == 0)
        {
            pictures = now;
            lastPicture = Clock::now();
            return false;
        }
        if (Clock::now() - lastPicture < std::chrono::milliseconds(500))
            return false;
        interruptedAt = Clock::now();
        return true;
    };
    ProcessResult run = runProcess({ "sh", "-c", command }, 20, interruptWhen);
    ASSERT_FALSE(run.timedOut) << "the interrupt did not end the stalled write: " << command << "\n" << run.err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - interruptedAt).count(), 5.0);
    EXPECT_TRUE(run.exited && run.exitStatus == 130) << run.describe() << "\n" << run.err;
    EXPECT_NE(run.err.find("failed to write the bitstream"), std::string::npos) << run.err;

    struct stat status;
    for (int wait = 0; wait < 100 && stat(dir.file("read").c_str(), &status) != 0; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint8_t> stream, recon;
    ASSERT_TRUE(readFile(dir.file("got.hevc"), stream) && readFile(dir.file("recon.yuv"), recon));
    ProcessResult decode = runProcess({ OVRA_DECODER, "-q", "-o", dir.file("decoded.yuv"), dir.file("got.hevc") });
    ASSERT_TRUE(decode.exited && decode.exitStatus == 0) << decode.describe() << "\n" << decode.err;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(readFile(dir.file("decoded.yuv"), decoded));
    const YuvLayout layout{ 176, 144 };
    const size_t whole = pictureCount(decoded, layout);
    EXPECT_GE(whole, 1u);
    EXPECT_LE(whole, pictureCount(recon, layout));
    // The whole pictures are judged as any encode: both decoders, the reconstruction, the hashes.
    ConformanceCase c{ "stalled_out", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, 30 },
                       {}, int(whole), 1 };
    EncodeOutcome encoded;
    encoded.stream = stream;
    encoded.recon.assign(recon.begin(), recon.begin() + std::min(recon.size(), decoded.size()));
    ASSERT_EQ(rename(dir.file("got.hevc").c_str(), dir.file("stalled_out.hevc").c_str()), 0);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "stalled_out");
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}

// A write to a stalled pipe (a named pipe whose reader never reads), which the first interrupt
// leaves a moment to go on: a second SIGINT within it ends the program at once, with status 130.
TEST(E2E, SecondInterruptEndsTheProgramAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    const std::string clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    const std::string command = "sleep 30 < " + quoted(dir.file("out.fifo")) + " >/dev/null 2>&1 & exec " + quoted(OVRA_BINARY) + " " +
                                quoted(clip) + " -o " + quoted(dir.file("out.fifo")) + " --qp 1 --no-progress";
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int sent = 0;
    Clock::time_point lastSent;
    // The first signal once the pipe has had time to fill, the second half a second later.
    auto interruptWhen = [&](const std::string&)
    {
        const Clock::time_point now = Clock::now();
        const bool due = sent == 0 ? now - start > std::chrono::milliseconds(1500)
                                   : now - lastSent > std::chrono::milliseconds(500);
        if (due)
        {
            sent++;
            lastSent = now;
        }
        return due;
    };
    ProcessResult run = runProcess({ "sh", "-c", command }, 15, interruptWhen, { SIGINT, SIGINT });
    EXPECT_FALSE(run.timedOut) << "the second interrupt did not end the program: " << command;
    EXPECT_TRUE(run.exited && run.exitStatus == 130) << run.describe() << "\n" << run.err;
    EXPECT_EQ(sent, 2);
}

} // namespace
