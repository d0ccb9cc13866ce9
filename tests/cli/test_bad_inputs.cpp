// The ovra program on damaged inputs, clashing file names, failing outputs and out-of-range
// options: each run says why on standard error, prints nothing on standard output and ends with
// the status of what happened. A refused run leaves the output file as it was; a damaged input
// that still gave pictures has them encoded, and the decoder must rebuild exactly the
// reconstruction from the stream.
#include "Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

using namespace conformance;

namespace {

// Runs the encoder program through the shell on small generated clips and compares its exit
// status, its messages and the files it leaves with what each case expects. The helpers build
// inputs in memory and write them to a temporary directory; the shell changes into it first, so
// the messages carry short relative names. Where pictures were encoded, a separate decoder process
// rebuilds them from the stream and the result is compared byte for byte with the reconstruction.
// The first two tests walk tables of command lines; the last two cap the address space with
// prlimit and are skipped without it or under a sanitizer.
const int kWidth = 32;
const int kHeight = 32;
// 1024 luma bytes and two chroma planes of 256 make 1536, the picture size quoted in the expected
// truncation messages.
const int kPictureBytes = kWidth * kHeight * 3 / 2;

// Single quotes stop the shell from splitting or expanding a path. The text itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// An unreadable file gives the text "<missing>" instead of ending the test, so a comparison with
// expected contents fails with a readable value. Two missing files compare equal, so a caller
// comparing two files needs a further check, such as the size.
std::string fileText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    return readFile(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("<missing>");
}

// Returns void because ASSERT_TRUE may only be used in such a function. A failure leaves this
// helper but not the test that called it, which runs on with the file missing.
void writeText(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(writeFile(path, std::vector<uint8_t>(text.begin(), text.end()))) << path;
}

// Picture `index` of a moving gradient, planar 4:2:0.
std::string picture(int index)
{
    std::string bytes(kPictureBytes, 0);
    // The gradient wraps every 32 samples, the picture width, and moves three samples left per
    // picture: the top left sample is 16 in picture 0 and 28 in picture 1. The largest value is 16
    // + 124 + 62 = 202, so luma does not overflow a byte.
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            bytes[y * kWidth + x] = (char)(16 + 4 * ((x + 3 * index) % 32) + 2 * y);
    // Both chroma planes are filled as one run of 512 bytes. The index shifts their level, up to
    // 96 + 24 + 6 = 126 for picture 3, the last one the tests use.
    for (int i = kWidth * kHeight; i < kPictureBytes; i++)
        bytes[i] = (char)(96 + 8 * index + i % 7);
    return bytes;
}

// Stream header of the Y4M files: size, 25 frames per second and 4:2:0 sampling. The newline ends
// it, so the first picture marker has to follow directly.
std::string y4mHeader()
{
    return "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 C420\n";
}

// The pictures 0 .. count-1, each behind the marker given for it ("FRAME" unless replaced).
std::string y4mBody(int count, int damagedAt = -1)
{
    // The default of -1 matches no index, so every marker is intact. The replacement has the same
    // length as the real marker, which leaves the later pictures at their usual offsets: only the
    // marker itself is wrong.
    std::string body;
    for (int i = 0; i < count; i++)
        body += std::string(i == damagedAt ? "FRAMX" : "FRAME") + "\n" + picture(i);
    return body;
}

// Raw input has neither header nor markers, so only its length tells how many pictures it holds:
// four give 6144 bytes.
std::string rawBody(int count)
{
    std::string body;
    for (int i = 0; i < count; i++)
        body += picture(i);
    return body;
}

// One row of the fault table. The loop below turns it into a command line, feed first when there
// is one, with the common -o and -r in front of the row's own options; a row that names its own
// output replaces the common one that way.
struct BadRun
{
    std::string input;    // input name and its options, relative to the fixture directory
    std::string options;  // after the common options
    // Exit status of the program. It is 1 for damaged input even when some pictures were encoded.
    int status;
    std::string message;  // a fragment of standard error
    int encoded;          // pictures decodable from the stream file; 0 when there is none to judge (a
                          // failed output, or the stream went to a device); -1 when the run is
                          // refused before any output
    std::string feed;     // a command whose output is piped into the program, when not empty
};

} // namespace

// An output that cannot be opened refuses the run before any other output is truncated or
// created, and names the system's reason.
TEST(BadInputs, FailedOpenLeavesTheOtherOutputsAsTheyWere)
{
    TempDir dir;
    writeText(dir.file("clip.y4m"), y4mHeader() + y4mBody(2));
    // Each row has one output in a directory that does not exist, while its other outputs could be
    // opened. The bad one is in turn the stream, the log and the reconstruction; new.csv stands
    // for an output that did not exist before the run, once as the log and once as the stream.
    const struct { const char* options; const char* message; } cases[] = {
        { "-o folder/none/out.hevc -r recon.yuv --csv log.csv", "failed to open bitstream file <folder/none/out.hevc> for writing: No such file or directory" },
        { "-o out.hevc -r recon.yuv --csv folder/none/log.csv", "failed to open statistics log <folder/none/log.csv> for writing: No such file or directory" },
        { "-o out.hevc -r folder/none/recon.y4m --csv new.csv", "unable to write reconstruction file <folder/none/recon.y4m>: No such file or directory" },
        { "-o new.csv -r folder/none/recon.y4m", "unable to write reconstruction file <folder/none/recon.y4m>: No such file or directory" },
    };
    for (const auto& c : cases)
    {
        // Rewritten for every row, so a file truncated by one run cannot make the next row fail as
        // well.
        writeText(dir.file("out.hevc"), "stream kept");
        writeText(dir.file("recon.yuv"), "recon kept");
        writeText(dir.file("log.csv"), "log kept\n");
        // Has to be absent before the run, or finding it afterwards would not prove that the run
        // created it.
        std::remove(dir.file("new.csv").c_str());
        // The cd makes the names in the options relative, as the expected messages quote them. It
        // also means that a relative path to the program would be resolved from the temporary
        // directory.
        const std::string command = "cd " + quoted(dir.path()) + " && " + quoted(OVRA_BINARY) + " clip.y4m --no-progress " + c.options;
        ProcessResult run = runProcess({ "sh", "-c", command });
        EXPECT_TRUE(run.exited && run.exitStatus == 1) << run.describe() << ": " << c.options;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options << "\n" << run.err;
        EXPECT_EQ(fileText(dir.file("out.hevc")), "stream kept") << c.options;
        EXPECT_EQ(fileText(dir.file("recon.yuv")), "recon kept") << c.options;
        EXPECT_EQ(fileText(dir.file("log.csv")), "log kept\n") << c.options;
        struct stat info;
        // stat has to fail here: an output opened before the bad one was found must not stay
        // behind as a new empty file.
        EXPECT_NE(stat(dir.file("new.csv").c_str(), &info), 0) << "a file created by the check stays: " << c.options;
    }
}

// Writes the input files once, then runs the program for each row of the table. The rows share
// these inputs, so no run may change them; same.y4m, which several rows also name as an output, is
// compared with its first contents after every run.
TEST(BadInputs, EveryFaultIsReportedWithItsStatus)
{
    TempDir dir;
    // Raw files carry no header, so their size and rate come from the command line.
    const std::string raw = " --input-res 32x32 --fps 25";
    writeText(dir.file("clip.y4m"), y4mHeader() + y4mBody(4));
    writeText(dir.file("same.y4m"), y4mHeader() + y4mBody(4));
    // With the first marker damaged there is no picture to save, so this input is refused. With
    // the third one damaged, pictures 0 and 1 are still encoded and the two from there on are
    // counted as lost, though their samples are intact.
    writeText(dir.file("marker0.y4m"), y4mHeader() + y4mBody(4, 0));
    writeText(dir.file("marker2.y4m"), y4mHeader() + y4mBody(4, 2));
    // Three whole pictures, then a valid marker with only 100 of the 1536 bytes behind it.
    writeText(dir.file("trunc.y4m"), y4mHeader() + y4mBody(3) + "FRAME\n" + std::string(100, 'x'));
    // The last marker line has no newline: the file ends inside the frame header, before any
    // sample.
    writeText(dir.file("cut.y4m"), y4mHeader() + y4mBody(3) + "FRAME Ixy");
    writeText(dir.file("clip.yuv"), rawBody(4));
    // 3 x 1536 + 100 = 4708 bytes, so the fourth picture is the incomplete one; the messages count
    // from 0 and call it picture 3.
    writeText(dir.file("partial.yuv"), rawBody(3) + std::string(100, 'x'));
    writeText(dir.file("short.yuv"), std::string(100, 'x'));
    writeText(dir.file("empty.yuv"), "");
    // Exists as a directory but holds no "none", which gives two different reasons: "Is a
    // directory" for the folder itself and "No such file or directory" for paths below
    // folder/none.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // Every write to /dev/full fails with "No space left on device". The link gives that device a
    // name ending in .mp4.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.mp4").c_str()), 0);
    const std::string same = fileText(dir.file("same.y4m"));

    // The status and the encoded count are independent: trunc.y4m ends with 1 yet leaves three
    // decodable pictures, while two /dev/null outputs end with 0 and leave nothing to decode.
    // Through a pipe the total is unknown, so the message speaks of the rest of the input instead
    // of a number of lost pictures. Two sizes of large number test different checks: 2147483647
    // still fits a 32-bit int and reaches the range check of its option, 99999999999 does not fit
    // and is refused as unreadable.
    const BadRun runs[] = {
        // Damaged and truncated inputs: what they still give is encoded, the loss is reported.
        { "trunc.y4m", "", 1, "input file damaged: picture 3 is truncated (100 of 1536 bytes); 3 pictures read and encoded, 1 picture lost", 3, "" },
        { "cut.y4m", "", 1, "picture 3 is truncated in its frame header; 3 pictures read and encoded, 1 picture lost", 3, "" },
        { "marker2.y4m", "", 1, "input file damaged: picture 2 has no FRAME marker; 2 pictures read and encoded, 2 pictures lost", 2, "" },
        { "partial.yuv" + raw, "", 1, "picture 3 is truncated (100 of 1536 bytes); 3 pictures read and encoded, 1 picture lost", 3, "" },
        { "-" + raw, "", 1, "picture 3 is truncated (100 of 1536 bytes); 3 pictures read and encoded, the rest of the input lost", 3, "cat partial.yuv" },
        { "marker2.y4m", "--frames 2", 0, "encoded 2 frames", 2, "" },         // the damage lies beyond the pictures asked for
        { "clip.y4m", "--frames 10", 0, "encoded 4 frames", 4, "" },           // more asked for than the file holds
        { "-" + raw, "", 0, "encoded 4 frames", 4, "cat clip.yuv" },
        { "clip.y4m", "--threads 2147483647", 0, "--threads 2147483647 is above ", 4, "" },
        // Inputs with no picture to encode, refused before the output is opened.
        { "marker0.y4m", "", 1, "input file damaged: picture 0 has no FRAME marker; no picture to encode", -1, "" },
        { "short.yuv" + raw, "", 1, "input file damaged: picture 0 is truncated (100 of 1536 bytes); no picture to encode", -1, "" },
        { "empty.yuv" + raw, "", 1, "input file holds no picture", -1, "" },
        { "-" + raw, "", 1, "input file holds no picture", -1, "cat empty.yuv" },
        { "clip.y4m", "--frame-skip 4", 1, "option --frame-skip 4 skips past the end of the input (4 pictures)", -1, "" },
        { "clip.yuv" + raw, "--frame-skip 9", 1, "option --frame-skip 9 skips past the end of the input (4 pictures)", -1, "" },
        { "-", "--frame-skip 4", 1, "option --frame-skip 4 skips past the end of the input", -1, "cat clip.y4m" },
        { "folder" + raw, "", 1, "input file <folder> is a directory", -1, "" },
        // One file in two roles.
        { "same.y4m", "-o same.y4m", 1, "input file <same.y4m> and output file <same.y4m> are the same file", -1, "" },
        { "same.y4m", "-r ./same.y4m", 1, "input file <same.y4m> and --recon file <./same.y4m> are the same file", -1, "" },
        { "same.y4m", "--csv same.y4m", 1, "input file <same.y4m> and --csv file <same.y4m> are the same file", -1, "" },
        { "clip.y4m", "-r out.hevc", 1, "output file <out.hevc> and --recon file <out.hevc> are the same file", -1, "" },
        { "clip.y4m", "-o /dev/null -r /dev/null", 0, "encoded 4 frames", 0, "" }, // devices are not truncated
        // Outputs that cannot be opened or written.
        { "clip.y4m", "--csv folder/none/log.csv", 1, "failed to open statistics log <folder/none/log.csv> for writing: No such file or directory", -1, "" },
        { "clip.y4m", "-r folder/none/recon.yuv", 1, "unable to write reconstruction file <folder/none/recon.yuv>: No such file or directory", -1, "" },
        { "clip.y4m", "-r folder", 1, "unable to write reconstruction file <folder>: Is a directory", -1, "" },
        { "clip.y4m", "-o folder/none/x.MP4", 1, "failed to open bitstream file <folder/none/x.MP4> for writing: No such file or directory", -1, "" },
        // Standard output carries one thing at a time.
        { "clip.y4m", "--csv - -r -", 1, "--csv - needs standard output to itself", -1, "" },
        { "clip.y4m", "-r /dev/full", 1, "failed to write the reconstruction: No space left on device", 0, "" },
        { "clip.y4m", "-o full.mp4", 1, "failed to open bitstream file <full.mp4> for writing: No space left on device", 0, "" },
        { "clip.y4m", "--csv /dev/full", 1, "failed to write the statistics log </dev/full>", 0, "" },
        // Sizes beyond every HEVC level, refused before a picture buffer is sized from them.
        { "clip.yuv --input-res 100000x100000 --fps 25", "", 1, "Picture size exceeds the largest HEVC level", -1, "" },
        { "clip.yuv --input-res 16896x16 --fps 25", "", 1, "Picture size exceeds the largest HEVC level", -1, "" },
        { "clip.yuv --input-res 99999999999x16 --fps 25", "", 1, "option --input-res expects <width>x<height> above 0, got <99999999999x16>", -1, "" },
        // Option values out of their range, and numbers too large to be read.
        { "clip.y4m", "--tu-intra-depth 2147483647", 1, "QuadtreeTUMaxDepthIntra must be less than or equal to", -1, "" },
        { "clip.y4m", "--tu-inter-depth 2147483647", 1, "QuadtreeTUMaxDepthInter must be less than or equal to", -1, "" },
        { "clip.y4m", "--keyint 2147483647", 1, "Keyframe interval (--keyint) must be 1000000 or less", -1, "" },
        { "clip.y4m", "--keyint 99999999999", 1, "option --keyint expects a whole number, got <99999999999>", -1, "" },
        { "clip.y4m", "--hash 4", 1, "Decoded picture hash (--hash) must be 0 (none), 1 (MD5), 2 (CRC) or 3 (checksum)", -1, "" },
        { "clip.y4m", "--rd-level 4", 1, "Decision level (--rd-level) must be 0 to 3", -1, "" },
        { "clip.y4m", "--fast-bipred 101", 1, "Fast bi-prediction (--fast-bipred) must be 0 to 100 percent", -1, "" },
        { "clip.y4m", "--fast-bipred -1", 1, "Fast bi-prediction (--fast-bipred) must be 0 to 100 percent", -1, "" },
        { "clip.y4m", "--refresh -1", 1, "Intra refresh type (--refresh) must be 0 (none), 1 (CDR) or 2 (IDR)", -1, "" },
        { "clip.y4m", "--rdpenalty 3", 1, "RD penalty (--rdpenalty) must be 0, 1 or 2", -1, "" },
        { "clip.y4m", "--sao-lcu-opt 2", 1, "SAO optimisation mode (--sao-lcu-opt) must be 0 or 1", -1, "" },
        { "clip.y4m", "--sao-lcu-bounds -1", 1, "SAO boundary mode (--sao-lcu-bounds) must be 0 or 1", -1, "" },
        { "clip.y4m", "--early-ref-rows", 1, "--early-ref-rows needs --ref-wait-lines", -1, "" },
        { "clip.y4m", "--preset medium --no-ref-wait-lines --early-ref-rows", 1, "--early-ref-rows needs --ref-wait-lines", -1, "" },
        { "clip.y4m", "--cpuid 9", 1, "option --cpuid expects 0 (detect) to 8, got 9", -1, "" },
        { "clip.y4m", "--log 4", 1, "option --log expects -1 (none) to 3 (debug), got 4", -1, "" },
        { "clip.y4m", "--log -2", 1, "option --log expects -1 (none) to 3 (debug), got -2", -1, "" },
        { "clip.y4m", "--frames -1", 1, "option --frames cannot be negative", -1, "" },
        { "clip.y4m", "--threads -1", 1, "Thread pool size (--threads) cannot be negative", -1, "" },
        { "clip.y4m", "-F 17", 1, "frameNumThreads (--frame-threads) must be 16 or lower", -1, "" },
        { "clip.y4m", "--rc-lookahead 251", 1, "Lookahead depth (--rc-lookahead) must be 0 to 250", -1, "" },
        { "clip.y4m", "--bframe-bias -120", 1, "B frame bias (--bframe-bias) must be -90 to 100", -1, "" },
        { "clip.y4m", "--ref 9", 1, "References per list (--ref) must be 0 to 8", -1, "" },
        { "clip.y4m", "--ref -1", 1, "References per list (--ref) must be 0 to 8", -1, "" },
        { "clip.y4m", "--b-pyramid --bframes 17", 1, "B frames (--bframes) must be 0 to 16 with --b-pyramid or --ref", -1, "" },
        { "clip.y4m", "--b-adapt 3", 1, "B adaptation (--b-adapt) must be 0, 1 or 2", -1, "" },
        { "clip.y4m", "--scenecut 101", 1, "Scene-cut sensitivity (--scenecut) must be 0 to 100", -1, "" },
        { "clip.y4m", "--min-keyint -1", 1, "Minimum keyframe interval (--min-keyint) cannot be negative", -1, "" },
        { "clip.y4m", "--bpredrange 32768", 1, "Bi-prediction search range (--bpredrange) must be less than 32768", -1, "" },
        { "clip.y4m", "--rc-mode 3", 1, "option --rc-mode expects 0 (ABR), 1 (constant QP) or 2 (CRF), got 3", -1, "" },
        { "clip.y4m", "--crf 51.5", 1, "option --crf expects a number from 0 to 51, got <51.5>", -1, "" },
        { "clip.y4m", "--crf -1", 1, "option --crf expects a number from 0 to 51, got <-1>", -1, "" },
        { "clip.y4m", "--crf 2x", 1, "option --crf expects a number from 0 to 51, got <2x>", -1, "" },
        { "clip.y4m", "--crf nan", 1, "option --crf expects a number from 0 to 51, got <nan>", -1, "" },
        { "clip.y4m", "--qcomp 1.5", 1, "option --qcomp expects a number from 0 to 1, got <1.5>", -1, "" },
        { "clip.y4m", "--ipratio 0", 1, "option --ipratio expects a number from 0.01 to 100, got <0>", -1, "" },
        { "clip.y4m", "--pbratio inf", 1, "option --pbratio expects a number from 0.01 to 100, got <inf>", -1, "" },
        { "clip.y4m", "--aq-mode 3", 1, "Adaptive quantisation mode (--aq-mode) must be 0, 1 or 2", -1, "" },
        { "clip.y4m", "--aq-strength 3.5", 1, "option --aq-strength expects a number from 0 to 3, got <3.5>", -1, "" },
        { "clip.y4m", "--crf 25 --vbv-maxrate 100", 1, "VBV needs both --vbv-maxrate and --vbv-bufsize", -1, "" },
        { "clip.y4m", "--vbv-maxrate 100 --vbv-bufsize 100", 1, "VBV needs a rate control mode: add --crf or --rc-mode 0", -1, "" },
        { "clip.y4m", "--crf 25 --vbv-maxrate 100 --vbv-bufsize -5", 1, "VBV rate and buffer (--vbv-maxrate, --vbv-bufsize) cannot be negative", -1, "" },
        { "clip.y4m", "--crf 25 --vbv-maxrate 100 --vbv-bufsize 100 --vbv-init 150", 1, "VBV initial fill (--vbv-init) must be a fraction 0..1 or kbit up to --vbv-bufsize", -1, "" },
        { "clip.y4m", "--rc-mode 0 --bitrate 0", 1, "Target bitrate (--bitrate) must be more than 0 kbps for ABR", -1, "" },
        { "clip.y4m", "--rc-mode 0 --qp 10", 0, "option --qp 10 is ignored: in ABR mode (--rc-mode 0) the rate control chooses the QP", 4, "" },
        { "clip.y4m", "--bframes -1", 1, "Consecutive B frames (--bframes) cannot be negative", -1, "" },
    };

    for (const BadRun& r : runs)
    {
        // The command in short form, attached to each check so that a failure names its row.
        const std::string label = (r.feed.empty() ? "" : r.feed + " | ") + "ovra " + r.input + " " + r.options;
        // Known contents show whether a refused run touched the stream file. The old
        // reconstruction is removed so that one left by the previous row cannot be taken for this
        // run's.
        writeText(dir.file("out.hevc"), "kept");
        std::remove(dir.file("recon.yuv").c_str());
        // The shell binds | tighter than &&, so the cd comes first and both the feed and the
        // program run in the temporary directory. The status of a pipeline is that of its last
        // command, here the program and not the feed. The row's options must stay last: "-r
        // out.hevc" replaces recon.yuv and so clashes with the common -o.
        std::string command = "cd " + quoted(dir.path()) + " && " + (r.feed.empty() ? "" : r.feed + " | ") +
                              quoted(OVRA_BINARY) + " " + r.input + " -o out.hevc -r recon.yuv --no-progress " +
                              r.options;
        ProcessResult run = runProcess({ "sh", "-c", command });
        // Without a normal exit there is no status to compare. If the program itself dies from a
        // signal, the shell reports a status above 128, which fails the next check.
        ASSERT_TRUE(run.exited) << run.describe() << ": " << label;
        EXPECT_EQ(run.exitStatus, r.status) << label << "\n" << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << label << "\n" << run.err;
        EXPECT_EQ(run.out, "") << label; // standard output carries the stream only, and only with -o -
        EXPECT_EQ(fileText(dir.file("same.y4m")), same) << label;

        // Refused before any output: the stream file still has its old text, and there is nothing
        // to decode.
        if (r.encoded < 0)
        {
            EXPECT_EQ(fileText(dir.file("out.hevc")), "kept") << label;
            continue;
        }
        // The stream went to a device or an output failed, so out.hevc is not judged.
        if (r.encoded == 0)
            continue;
        // The final count is checked apart from the row's message, which may be about the damage
        // or an ignored option instead.
        EXPECT_NE(run.err.find("encoded " + std::to_string(r.encoded) + " frames"), std::string::npos)
            << label << "\n" << run.err;
        // Nothing is compared unless the decoder accepts the whole stream with status 0.
        ProcessResult decode = runProcess({ OVRA_DECODER, "-q", "-o", dir.file("decoded.yuv"), dir.file("out.hevc") });
        ASSERT_TRUE(decode.exited && decode.exitStatus == 0) << decode.describe() << ": " << label << "\n" << decode.err;
        const std::string decoded = fileText(dir.file("decoded.yuv"));
        // Three pictures must give 4608 bytes. This also catches a decoded file that is missing,
        // which the comparison below would accept if the reconstruction were missing too.
        EXPECT_EQ(decoded.size(), (size_t)r.encoded * kPictureBytes) << label;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the raw samples of both files
        // on a mismatch.
        EXPECT_TRUE(decoded == fileText(dir.file("recon.yuv"))) << "decoded pictures differ from the reconstruction: " << label;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature. That query needs an
// #if of its own inside the #elif, because a compiler without __has_feature could not parse the
// call on the same line.
#define OVRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVRA_SANITIZED 1
#endif
#endif

// Address-space limits halved between one that encodes every picture and one that encodes none,
// until one stops the encode part-way: each run either encodes every picture (status 0) or names
// the allocation that failed and ends with status 1 and a decodable stream of the pictures it
// reports, which the reconstruction holds without holes, also when B pictures were coded after
// their later reference (ultrafast codes a B pyramid); never a crash, and never a success with
// pictures missing. The limit is searched for because the room between the two edges depends on
// the machine's allocator.
TEST(BadInputs, MemoryLimitEndsWithStatusOneAndTheEncodedPictures)
{
#ifdef OVRA_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limits allow";
#endif
    // "command -v" ends with a non-zero status when the shell finds no such program.
    if (runProcess({ "sh", "-c", "command -v prlimit" }).exitStatus != 0)
        GTEST_SKIP() << "prlimit is not installed";
    TempDir dir;
    const int width = 1280, height = 720, pictures = 12;
    // One picture is 1,382,400 bytes, so the twelve make about 16.6 million. The cast comes first
    // so that the product is computed in size_t.
    const size_t pictureBytes = (size_t)width * height * 3 / 2;
    std::string input(pictureBytes * pictures, 0);
    // The sum is cut to its low eight bits, giving a wrapping gradient that differs from picture
    // to picture. Chroma is filled by the same formula, as if its bytes were further rows of 1280.
    for (size_t i = 0; i < input.size(); i++)
        input[i] = (char)((i % width) * 3 + (i / width) * 2 + (i / pictureBytes) * 5);
    writeText(dir.file("hd.yuv"), input);

    bool limitedPartWay = false;
    // The search keeps a limit taken to be enough for all pictures and one taken to be too small
    // for any. Neither starting value is run itself; only the midpoints are.
    int ample = 256, tight = 64; // MB
    // The first run gets (256 + 64) / 2 = 160 MB. Six halvings narrow the 192 MB between the edges
    // to 3 MB, which bounds the number of encodes.
    for (int step = 0; step < 6 && !limitedPartWay; step++)
    {
        const int megabytes = (ample + tight) / 2;
        const std::string label = "--as " + std::to_string(megabytes) + " MB";
        // A run that fails early must not leave the stream of the previous step to be decoded.
        std::remove(dir.file("out.hevc").c_str());
        // prlimit takes bytes, so the shift turns 160 MB into 167772160. The limit applies to the
        // encoder that prlimit starts, not to the shell or to the decoder run later. The test also
        // relies on the closing "encoded" line being printed at --log 0.
        const std::string command = "cd " + quoted(dir.path()) + " && prlimit --as=" +
                                    std::to_string((long)megabytes << 20) + " " + quoted(OVRA_BINARY) +
                                    " hd.yuv --input-res 1280x720 --fps 30 -o out.hevc -r recon.yuv --preset ultrafast"
                                    " --threads 1 --no-progress --log 0";
        ProcessResult run = runProcess({ "sh", "-c", command });
        ASSERT_TRUE(run.exited) << run.describe() << ": " << label;
        int encoded = -1;
        // The leading newline ties the match to the start of a line, so "read and encoded" inside
        // another message is not taken for the summary; rfind takes the last such line.
        const size_t at = run.err.rfind("\nencoded ");
        ASSERT_NE(at, std::string::npos) << label << "\n" << run.err;
        ASSERT_EQ(sscanf(run.err.c_str() + at, "\nencoded %d frames", &encoded), 1) << label;
        // Success is only accepted with all twelve pictures, and then the upper edge comes down to
        // this limit.
        if (run.exitStatus == 0)
        {
            EXPECT_EQ(encoded, pictures) << label;
            ample = megabytes;
        }
        else
        {
            EXPECT_EQ(run.exitStatus, 1) << label << "\n" << run.err;
            EXPECT_NE(run.err.find("ovra [error]: out of memory"), std::string::npos) << label << "\n" << run.err;
            EXPECT_LT(encoded, pictures) << label;
            // Only a run without any picture raises the lower edge. A run stopped part-way moves
            // neither edge, as it is the one searched for and ends the loop.
            if (encoded <= 0)
                tight = megabytes;
        }
        // Without a picture there is no stream to check, so the search goes on with the next
        // limit.
        if (encoded <= 0)
            continue;
        // Successful runs are decoded and compared too, but only a failed one with pictures ends
        // the search. The checks below still run for it before the loop condition is read again.
        limitedPartWay = run.exitStatus == 1;
        ProcessResult decode = runProcess({ OVRA_DECODER, "-q", "-o", dir.file("decoded.yuv"), dir.file("out.hevc") });
        ASSERT_TRUE(decode.exited && decode.exitStatus == 0) << decode.describe() << ": " << label << "\n" << decode.err;
        const std::string decoded = fileText(dir.file("decoded.yuv"));
        // The stream must hold exactly the pictures reported: for five that is 6,912,000 bytes.
        EXPECT_EQ(decoded.size(), (size_t)encoded * pictureBytes) << label;
        EXPECT_TRUE(decoded == fileText(dir.file("recon.yuv"))) << "decoded pictures differ from the reconstruction: " << label;
    }
    // Without this check the test would pass even if no limit had ever interrupted an encode. The
    // message gives the edges reached, which show where the starting values no longer fit.
    EXPECT_TRUE(limitedPartWay) << "no limit between " << tight << " and " << ample << " MB stopped the encode part-way";
}

// Settings whose pictures cannot fit the memory the process may use are warned about at the
// start; the same settings under no limit are not.
TEST(BadInputs, LookaheadBeyondTheMemoryLimitIsWarnedAbout)
{
#ifdef OVRA_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limits allow";
#endif
    if (runProcess({ "sh", "-c", "command -v prlimit" }).exitStatus != 0)
        GTEST_SKIP() << "prlimit is not installed";
    TempDir dir;
    const int width = 1280, height = 720;
    // The file holds a single picture, so the warning has to come from the settings and not from
    // the length of the input. At 250 pictures of 1,382,400 bytes the samples alone take about 329
    // MB, more than the 300 MB allowed below.
    writeText(dir.file("hd.yuv"), std::string((size_t)width * height * 3 / 2, 'x'));
    // Both runs share this command, so the address-space limit is the only difference between
    // them.
    const std::string encode = quoted(OVRA_BINARY) + " hd.yuv --input-res 1280x720 --fps 30 -o out.hevc --preset ultrafast"
                               " --threads 1 --no-progress --rc-lookahead 250";
    // Ends before the estimated amount, which the test leaves open.
    const std::string warning = "ovra [warning]: the pictures of these settings need about ";
    // 300 shifted by 20 is 314572800 bytes, which the warning must report back as 300 MB.
    ProcessResult limited = runProcess({ "sh", "-c", "cd " + quoted(dir.path()) + " && prlimit --as=" +
                                                         std::to_string(300L << 20) + " " + encode });
    ASSERT_TRUE(limited.exited) << limited.describe();
    EXPECT_EQ(limited.exitStatus, 0) << limited.err; // one picture still fits
    EXPECT_NE(limited.err.find(warning), std::string::npos) << limited.err;
    EXPECT_NE(limited.err.find("(--rc-lookahead 250, 1 frame threads), more than the 300 MB this process may use"),
              std::string::npos) << limited.err;

    // Runs without prlimit, but a limit the test process itself has would be inherited here and
    // could bring the warning back.
    ProcessResult plain = runProcess({ "sh", "-c", "cd " + quoted(dir.path()) + " && " + encode });
    EXPECT_TRUE(plain.exited && plain.exitStatus == 0) << plain.describe() << "\n" << plain.err;
    EXPECT_EQ(plain.err.find(warning), std::string::npos) << plain.err;
}
