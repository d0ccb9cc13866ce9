// An allocation that fails on a pool worker (a CTU row job or the frame filter) ends the run as
// any other allocation failure: status 1, an error naming it, and a stream of the pictures coded
// before it that decodes to the reconstruction. The failure is injected by the test build's
// fault points (OVRA_FAULT_POINT=name:passage).
#include "ConformanceRunner.h"
#include "Process.h"
#include "YuvPictures.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

struct WorkerFault
{
    const char* point;   // fault point, passage
    std::vector<std::string> args;
};

} // namespace

TEST(E2E, OutOfMemoryOnAPoolWorkerEndsWithTheEncodedPictures)
{
    const int pictures = 12;
    // 176x144 in CTUs of 32: 5 rows of 6 CTUs per picture, so the passages below fall part-way.
    const WorkerFault faults[] = {
        { "ctu-row:140", { "--frame-threads", "1", "--bframes", "0" } },
        // Coded in the order 0 1 3 2 5 4: the sixth fails, and POC 4 is missing before POC 5.
        { "ctu-row:155", { "--frame-threads", "1", "--bframes", "3" } },
        { "ctu-row:200", { "--frame-threads", "3", "--bframes", "3" } },
        { "filter-row:22", { "--frame-threads", "1", "--bframes", "3" } },
        { "filter-row:33", { "--frame-threads", "3", "--bframes", "0", "--ref-wait-lines" } },
    };
    for (const WorkerFault& fault : faults)
    {
        ConformanceCase c{ "worker_fault", VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures },
                           { "--ctu", "32", "--threads", "4", "--log", "1" }, 0, 1 };
        c.args.insert(c.args.end(), fault.args.begin(), fault.args.end());
        SCOPED_TRACE(std::string("OVRA_FAULT_POINT=") + fault.point + " " + commandLine(c.args));
        TempDir dir;
        setenv("OVRA_FAULT_POINT", fault.point, 1);
        EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
        unsetenv("OVRA_FAULT_POINT");
        ASSERT_EQ(encoded.exitStatus, 1) << encoded.encoderErr;
        EXPECT_NE(encoded.encoderErr.find("ovra [error]: out of memory coding picture"), std::string::npos)
            << encoded.encoderErr;
        int reported = -1;
        const size_t at = encoded.encoderErr.rfind("\nencoded ");
        ASSERT_NE(at, std::string::npos) << encoded.encoderErr;
        ASSERT_EQ(sscanf(encoded.encoderErr.c_str() + at, "\nencoded %d frames", &reported), 1);
        EXPECT_GT(reported, 0);
        EXPECT_LT(reported, pictures);

        // The status is the expected one: judge the files it left like any other encode.
        encoded.problems.clear();
        ASSERT_TRUE(readFile(dir.file(c.name + ".hevc"), encoded.stream));
        ASSERT_TRUE(readFile(dir.file(c.name + "-recon.yuv"), encoded.recon));
        c.expectedPictures = reported;
        EXPECT_EQ(pictureCount(encoded.recon, YuvLayout{ 176, 144 }), size_t(reported));
        const std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}
