// SIGINT at random points of a long encode with three frame encoders: the program ends within a
// few seconds and the stream it wrote decodes to exactly the pictures it reports, which are the
// reconstruction it wrote.
#include "ConformanceRunner.h"
#include "YuvPictures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ProcessResult run = runProcess({ "sh", "-c", command }, 60, interruptWhen); // a sanitizer build on a loaded machine is slow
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

// Byte offsets where the access units of a stream of one slice per picture begin, and the
// stream's end.
std::vector<size_t> accessUnitStarts(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;
    bool codedSlice = false;
    for (size_t i = 0; i + 3 < stream.size(); i++)
    {
        if (stream[i] || stream[i + 1] || stream[i + 2] != 1)
            continue;
        const int type = (stream[i + 3] >> 1) & 0x3f;
        const bool startsUnit = type < 32 || (type >= 32 && type <= 35) || type == 39;
        if (startsUnit && (codedSlice || starts.empty()))
        {
            starts.push_back(i > 0 && !stream[i - 1] ? i - 1 : i);
            codedSlice = false;
        }
        codedSlice |= type < 32;
    }
    starts.push_back(stream.size());
    return starts;
}

// An output named by a named pipe whose reader (this test) takes in nothing until the encoder is
// gone, the pipe sized for two or three pictures: the first SIGINT ends the blocked write and the run ends
// with status 130. What the pipe then holds is the start of the stream that the same settings
// write to a file, and its whole pictures decode to the reconstruction (a picture cut by the
// interrupt may follow them).
TEST(E2E, InterruptEndsAStalledOutput)
{
    TempDir dir;
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
#ifdef F_SETPIPE_SZ
    fcntl(reader, F_SETPIPE_SZ, 32768);
    const int pipeSize = fcntl(reader, F_GETPIPE_SZ);
#else
    const int pipeSize = 65536;
#endif
    const std::string clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    auto encoderCommand = [&](const std::string& output)
    {
        return std::vector<std::string>{ OVRA_BINARY, clip, "-o", output, "-r", dir.file("recon.yuv"), "--hash", "1",
                                         "--qp", "4", "--bframes", "0", "--frames", "12", "--no-progress", "--log", "3" };
    };
    // The 12 pictures at QP 4 need several times what the pipe holds. The signal comes once three
    // pictures are out or the pipe is (nearly) full, whichever is first (a slow build may stall
    // on the third picture's write before logging it), when the encoder is stalled or still
    // coding: either way its writes stall and must end.
    auto interruptWhen = [&](const std::string& err)
    {
        int queued = 0;
        return countOf(err, "POC ") >= 3 || (ioctl(reader, FIONREAD, &queued) == 0 && queued >= pipeSize - 4096);
    };
    ProcessResult run = runProcess(encoderCommand(fifo), 90, interruptWhen);
    std::vector<uint8_t> received;
    uint8_t chunk[4096];
    for (ssize_t got; (got = read(reader, chunk, sizeof(chunk))) > 0;)
        received.insert(received.end(), chunk, chunk + got);
    close(reader);
    ASSERT_FALSE(run.timedOut) << "the interrupt did not end the stalled write: " << commandLine(encoderCommand(fifo)) << "\n" << run.err;
    EXPECT_TRUE(run.exited && run.exitStatus == 130) << run.describe() << "\n" << run.err;
    EXPECT_NE(run.err.find("ovra [error]: failed to write the bitstream"), std::string::npos) << run.err;

    ProcessResult whole = runProcess(encoderCommand(dir.file("whole.hevc")));
    ASSERT_TRUE(whole.exited && whole.exitStatus == 0) << whole.describe() << "\n" << whole.err;
    std::vector<uint8_t> stream, recon;
    ASSERT_TRUE(readFile(dir.file("whole.hevc"), stream) && readFile(dir.file("recon.yuv"), recon));
    ASSERT_LE(received.size(), stream.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), stream.begin())) << "the pipe got other bytes than the stream's";
    const std::vector<size_t> starts = accessUnitStarts(stream);
    ASSERT_EQ(starts.size(), 13u); // 12 pictures, the first with the parameter sets
    int pictures = 0;
    while (pictures < 12 && starts[pictures + 1] <= received.size())
        pictures++;
    ASSERT_GE(pictures, 1) << received.size() << " bytes received";

    // The whole pictures are judged as any encode: both decoders, the reconstruction, the hashes.
    ConformanceCase c{ "stalled_out", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, 12 },
                       {}, pictures, 1 };
    EncodeOutcome encoded;
    encoded.stream.assign(stream.begin(), stream.begin() + starts[pictures]);
    encoded.recon.assign(recon.begin(), recon.begin() + (size_t)pictures * 176 * 144 * 3 / 2);
    ASSERT_TRUE(writeFile(dir.file("stalled_out.hevc"), encoded.stream));
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "stalled_out");
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}

// A write to a stalled pipe (a named pipe whose reader never reads), which the first interrupt
// leaves a moment to go on: a second SIGINT within it ends the program at once, with status 130.
TEST(E2E, SecondInterruptEndsTheProgramAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    // The reader (this test) takes in nothing, so the encoder's writes stall once the pipe is full.
    const int reader = open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
#ifdef F_GETPIPE_SZ
    const int pipeSize = fcntl(reader, F_GETPIPE_SZ);
#else
    const int pipeSize = 65536;
#endif
    const std::string clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    const std::string command = "exec " + quoted(OVRA_BINARY) + " " + quoted(clip) + " -o " + quoted(dir.file("out.fifo")) +
                                " --qp 1 --no-progress";
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int sent = 0;
    Clock::time_point lastSent;
    // The first signal once the pipe is (nearly) full and the encoder stalled, at the earliest
    // after 1.5 s (a slow build may take longer to fill it); the second half a second later.
    auto interruptWhen = [&](const std::string&)
    {
        const Clock::time_point now = Clock::now();
        int queued = 0;
        const bool stalled = ioctl(reader, FIONREAD, &queued) == 0 && queued >= pipeSize - 4096;
        const bool due = sent == 0 ? now - start > std::chrono::milliseconds(1500) && stalled
                                   : now - lastSent > std::chrono::milliseconds(500);
        if (due)
        {
            sent++;
            lastSent = now;
        }
        return due;
    };
    ProcessResult run = runProcess({ "sh", "-c", command }, 30, interruptWhen, { SIGINT, SIGINT });
    close(reader);
    EXPECT_FALSE(run.timedOut) << "the second interrupt did not end the program: " << command;
    EXPECT_TRUE(run.exited && run.exitStatus == 130) << run.describe() << "\n" << run.err;
    EXPECT_EQ(sent, 2);
}

} // namespace
