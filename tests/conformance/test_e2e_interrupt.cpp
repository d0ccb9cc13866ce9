// SIGINT at random points of a long encode with three frame encoders: the program ends within a
// few seconds and the stream it wrote decodes to exactly the pictures it reports, which are the
// reconstruction it wrote.
#include "ConformanceRunner.h"
#include "YuvPictures.h"

#include <chrono>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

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

} // namespace
