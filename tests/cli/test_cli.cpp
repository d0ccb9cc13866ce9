// The ovra program: option parsing, front-end messages, summary and statistics log.
#include "CLIOptions.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

using namespace ovra;

namespace {

// 30 pictures of 176x144 at 30 Hz. Several expected numbers below rest on this, such as 5 pictures
// left after skipping 25, or 176 * 144 * 30 = 760320 luma samples per second in the level 1
// refusal, so another clip means new figures there.
const std::string s_clip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

// Builds the name and creates nothing. The same name gives the same path throughout the process,
// which lets a test rebuild a path inside a case table instead of keeping a variable for it.
std::string tempPath(const std::string& name)
{
    // The process id keeps test runs of several build trees at once apart.
    return testing::TempDir() + "ovra_cli_" + std::to_string(getpid()) + "_" + name;
}

// What one run of the program left behind, as the tests judge it.
struct ProgramRun
{
    // The exit code, or -1 if the pipe could not be opened or the command did not exit normally.
    // No test expects -1, so a crash cannot pass for a refusal, which is exit code 1.
    int status;
    std::string output; // standard output and standard error together
};

// Runs the command through popen, so a shell splits and interprets the arguments. Parentheses,
// semicolons and spaces inside a value need quotes in the caller's string.
ProgramRun runOvra(const std::string& arguments)
{
    // Messages and regular output end up in one string, so a test can search it without knowing
    // which stream carried the text.
    std::string command = std::string(OVRA_BINARY) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // Start from the failure value, so the early return below needs no extra handling.
    ProgramRun run { -1, "" };
    if (!pipe)
        return run;
    // A chunk size, not a limit: the loop reads until the program closes its end. The count is
    // passed to append because fread leaves no terminating null.
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, got);
    // Closing the pipe waits for the command to end and returns a wait status, not the exit code
    // itself. WEXITSTATUS is meaningful once WIFEXITED holds, hence the check.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Replaces a file that is already there. Binary mode keeps the sample bytes exact, which matters
// to the tests that count them.
void writeFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, destroyed at the end of this statement. The data is therefore
    // flushed and the file closed before the caller starts a program that reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty list. Callers assert the number of lines before they
// index, so a log that was not written fails there instead of reading out of bounds.
std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream ifs(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(ifs, line);)
        lines.push_back(line);
    return lines;
}

// Calls parse on a command line given as words; returns its result.
bool parseWords(CLIOptions& cli, ovra_param_t& param, std::vector<std::string> words)
{
    // The option parser expects the program name first, as in a real main. The list is taken by
    // value, so the caller's words stay as they were.
    words.insert(words.begin(), "ovra");
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers. The list must not grow or change from here
    // on, and the pointers are valid only until this function returns.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // The null that ends a real argv. The count passed to parse comes from words, so it leaves
    // this entry out. Callers treat a false result as success and go on to look at the record.
    argv.push_back(nullptr);
    return cli.parse((int)words.size(), argv.data(), &param);
}

} // namespace

// Checks what the informational options print, how the help text shows defaults, and that the
// manual page keeps pace with the help.
TEST(CommandLine, HelpAndVersionExitZero)
{
    for (const char* args : { "--help", "-h", "" })
    {
        ProgramRun run = runOvra(args);
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_NE(run.output.find("\nSyntax: ovra [options] infile [-o] outfile\n"), std::string::npos) << args;
        EXPECT_NE(run.output.find("\nSEI options:\n   --hash                \tDecoded Picture Hash SEI 0: disabled, "
                                  "1: MD5, 2: CRC, 3: Checksum \n\t\t\t\tDefault: 0\n"), std::string::npos) << args;
    }

    // The help prints the current values, not fixed text: the 7 given before --help shows up as
    // the default of --frames. The order on the command line matters here.
    ProgramRun help = runOvra("--frames 7 --help");
    EXPECT_NE(help.output.find("-f/--frames              \tNumber of frames to be encoded (0 implies all)\n"
                               "\t\t\t\tDefault: 7\n"), std::string::npos);
    // The default of a pair follows its positive half only.
    EXPECT_NE(help.output.find("   --no-sao              \tDisable Sample Adaptive Offset\n"
                               "   --sao                 \tEnable Sample Adaptive Offset\n"
                               "\t\t\t\tDefault: Enabled\n"), std::string::npos);
    // A switch that is off prints Disabled, the counterpart of the Enabled checked above for
    // --sao.
    EXPECT_NE(help.output.find("   --fast-cbf            \tEnable Cbf fast mode\n\t\t\t\tDefault: Disabled\n"),
              std::string::npos);

    ProgramRun version = runOvra("-V");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find("ovra [info]: HEVC encoder version "), std::string::npos);
    EXPECT_NE(version.output.find("ovra [info]: build info ["), std::string::npos);
    // The version output must not bring the help text along with it.
    EXPECT_EQ(version.output.find("Syntax:"), std::string::npos);

    // --version: standard output only, with the library's line and the build.
    ProgramRun longVersion = runOvra("--version 2>/dev/null");
    EXPECT_EQ(longVersion.status, 0);
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this text. The same idiom is used throughout this file.
    EXPECT_EQ(longVersion.output.rfind(std::string(ovra_version()) + "\nbuild: ", 0), 0u) << longVersion.output;
    const std::string line = ovra_version();
    EXPECT_EQ(line.rfind(std::string("ovra ") + OVRA_VERSION + ", commit ", 0), 0u) << line;
    EXPECT_NE(line.find(", API " + std::to_string(OVRA_API_VERSION)), std::string::npos) << line;
    // 9 is the length of ", commit ", so this is where the commit text starts. The API part has to
    // begin further on; if both positions were equal, the commit would be empty.
    const size_t commit = line.find(", commit ") + 9;
    EXPECT_GT(line.find(", API"), commit) << "no commit in " << line;

    // The manual page lists every option of the help text.
    ProgramRun man = runOvra("--man-page");
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.output.rfind(".TH OVRA 1 ", 0), 0u);
    // In the manual source each hyphen of an option is written with a backslash, and each
    // backslash is doubled again for C++. The entries sample a section heading, an option without
    // a value and one with a value and a default.
    for (const char* entry : { ".SS Stream and VUI options\n", "\\fB\\-\\-repeat\\-headers\\fR\n",
                               "\\fB\\-q\\fR, \\fB\\-\\-qp\\fR \\fIvalue\\fR\nBase QP for CQP mode\n.br\nDefault: 32\n" })
        EXPECT_NE(man.output.find(entry), std::string::npos) << entry;
    // In the help an option name follows a slash, as in -f/--frames, or a space, as in the
    // indented --sao. Descriptions that mention an option after a space are counted too, so
    // helpOptions is an upper bound, not an exact number.
    size_t helpOptions = 0, manOptions = 0;
    for (size_t at = 0; (at = help.output.find("--", at)) != std::string::npos; at += 2)
        helpOptions += at > 0 && (help.output[at - 1] == '/' || help.output[at - 1] == ' ') && help.output[at - 2] != '-';
    // Each .TP macro starts one tagged paragraph, which makes it the mark of one option entry.
    for (size_t at = 0; (at = man.output.find(".TP\n", at)) != std::string::npos; at++)
        manOptions++;
    // The lower bound catches a page that came out nearly empty, which the upper bound on the next
    // line would accept.
    EXPECT_GT(manOptions, 80u);
    EXPECT_LE(manOptions, helpOptions);
}

// Each bad command line must end with exit code 1 and its message, and must leave the output file
// alone.
TEST(CommandLine, FrontEndRefusalsExitOne)
{
    const std::string out = tempPath("refused.hevc");
    const std::string raw = tempPath("two.yuv");
    // 16 * 16 * 3 = 768 bytes hold two 8-bit 4:2:0 pictures of 384 bytes each. Read as 10-bit,
    // with two bytes per sample, the same file holds one picture.
    writeFile(raw, std::string(16 * 16 * 3, 'x'));
    writeFile(tempPath("bad.y4m"), "YUV4MPEG2 W176 C420\n");
    // A 10-bit picture of 16x16 takes 768 bytes: one short is an odd count of bytes.
    writeFile(tempPath("odd10.y4m"), "YUV4MPEG2 W16 H16 F30:1 C420p10\nFRAME\n" + std::string(767, '\x01'));

    // The message is a part of the expected output, not all of it. Some cases give a short
    // fragment because another case already covers the full wording.
    struct Case { std::string args; std::string message; };
    // Some refusals come from combinations or limits. --no-sao alone fails because the loop filter
    // stays on and both must agree, which is why later tests pair it with --no-lft. Level 1 fails
    // because 760320 samples per second exceed 552960, and level 7 is reported as idc 7 * 30 =
    // 210. A raw file needs a size and a rate, while the clip brings both in its header.
    const Case cases[] =
    {
        { s_clip + " " + out + " third", "ovra [warning]: extra unused command arguments given <third>\n" },
        { "--qp 30", "ovra [error]: input or output file not specified, try --help\n" },
        { raw + " " + out, "ovra [error]: YUV input requires source width, height, and rate to be specified\n" },
        { raw + " " + out + " --input-res 16", "ovra [error]: option --input-res expects <width>x<height> above 0, got <16>\n" },
        { raw + " " + out + " --input-res 0x16", "option --input-res expects" },
        { s_clip + " " + out + " --no-sao", "ovra [error]: Loopfilter and SAO must be same value\n" },
        { tempPath("absent.y4m") + " " + out, "ovra [error]: unable to open input file <" },
        { tempPath("bad.y4m") + " " + out, "invalid input file <" + tempPath("bad.y4m") + ">: stream header has no height (H)\n" },
        { s_clip + " /nonexistent-dir/out.hevc", "ovra [error]: failed to open bitstream file </nonexistent-dir/out.hevc> for writing: No such file or directory\n" },
        { raw + " " + out + " --input-res 16x16 --fps 30 --input-depth 12", "ovra [error]: option --input-depth expects 8 or 10, got 12\n" },
        { s_clip + " " + out + " --output-depth 9", "ovra [error]: option --output-depth expects 8 or 10, got 9\n" },
        { s_clip + " " + out + " --recon-depth 16", "ovra [error]: option --recon-depth expects 8 or 10, got 16\n" },
        { s_clip + " " + out + " --profile main12", "ovra [error]: option --profile expects main, main10 or mainstillpicture, got <main12>\n" },
        { s_clip + " " + out + " --profile main --output-depth 10", "ovra [error]: profile main codes 8-bit samples: --output-depth 10 needs --profile main10\n" },
        { tempPath("odd10.y4m") + " " + out, "picture 0 is truncated (767 of 768 bytes)" },
        { raw + " " + out + " --input-res 16x16 --input-depth 10", "ovra [error]: Frame rate must be more than 1\n" },
        { raw + " " + out + " --input-res 16x16", "ovra [error]: Frame rate must be more than 1\n" },
        { s_clip + " " + out + " --ctu 48", "ovra [error]: Width should be 2^n\n" },
        { s_clip + " " + out + " -F 4 --keyint 2", "Frame Parallelism Threads must be less or equal" },
        { s_clip + " " + out + " --qp abc", "ovra [error]: option --qp expects a whole number, got <abc>\n" },
        { s_clip + " " + out + " -q 5x", "ovra [error]: option --qp expects a whole number, got <5x>\n" },
        { s_clip + " " + out + " --bitrate 5M", "ovra [error]: option --bitrate expects a whole number, got <5M>\n" },
        { s_clip + " " + out + " --frames 99999999999", "option --frames expects a whole number, got <99999999999>\n" },
        { s_clip + " " + out + " --frame-skip -2", "ovra [error]: option --frame-skip cannot be negative\n" },
        { s_clip + " " + out + " --rc-mode 0 --bitrate 0", "ovra [error]: Target bitrate (--bitrate) must be more than 0 kbps for ABR\n" },
        { s_clip + " " + out + " --rc-mode 0 --bitrate -300", "Target bitrate (--bitrate) must be more than 0 kbps for ABR" },
        { raw + " " + out + " --input-res 16x16 --fps 0", "ovra [error]: option --fps expects a rate above 0 (30, 29.97 or 30000/1001), got <0>\n" },
        { raw + " " + out + " --input-res 16x16 --fps -25", "option --fps expects a rate above 0" },
        { raw + " " + out + " --input-res 16x16 --fps 30000/0", "option --fps expects a rate above 0" },
        { raw + " " + out + " --input-res 16x16 --fps 30/", "option --fps expects a rate above 0" },
        { raw + " " + out + " --input-res 16x16 --fps 29.97fps", "option --fps expects a rate above 0" },
        { raw + " " + out + " --input-res 16x16 --fps 0.5", "ovra [error]: Frame rate must be more than 1\n" },
        { s_clip + " " + out + " -w", "option -w is not supported\n" },
        { s_clip + " " + out + " --sar 4", "ovra [error]: option --sar expects <width>:<height>, both 1 to 65535 (or 0:0), got <4>\n" },
        { s_clip + " " + out + " --sar 0:3", "option --sar expects" },
        { s_clip + " " + out + " --sar 70000:1", "option --sar expects" },
        { s_clip + " " + out + " --range tv", "ovra [error]: option --range expects limited or full, got <tv>\n" },
        { s_clip + " " + out + " --colorprim bt601", "ovra [error]: option --colorprim expects one of bt709, undef, bt470m," },
        { s_clip + " " + out + " --transfer 3", "option --transfer expects one of" },  // reserved code
        { s_clip + " " + out + " --colormatrix 99", "option --colormatrix expects one of" },
        { s_clip + " " + out + " --chromaloc 6", "ovra [error]: Chroma sample location (--chromaloc) must be 0 to 5\n" },
        { s_clip + " " + out + " --level 1", "ovra [error]: level 1 refused: 760320 luma samples per second, the level allows 552960\n" },
        { s_clip + " " + out + " --level 7", "ovra [error]: level idc 210 is not an HEVC level" },
        { s_clip + " " + out + " --level high", "ovra [error]: option --level expects a level such as 3.1 or 31, got <high>\n" },
        { s_clip + " " + out + " --no-such-option", "" },
    };
    // Every refusal comes before the output is opened: an existing file keeps its contents.
    for (const Case& c : cases)
    {
        // Written anew for each case, so one case that damages the file does not make the
        // following ones fail as well.
        writeFile(out, "kept");
        ProgramRun run = runOvra(c.args);
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
        // The file is read back whole and compared, so truncating it, appending to it or replacing
        // it would all be noticed.
        std::ifstream kept(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept") << c.args;
    }
}

// A bit rate given in a mode that does not use it is no error: the run still succeeds, but the
// warning has to name the option to add.
TEST(CommandLine, BitrateOutsideAbrModeWarnsWhatToAdd)
{
    const std::string out = tempPath("bitrate.hevc");
    struct Case { std::string options; std::string warning; };
    // The first two cases differ in the mode the warning names, constant QP or CRF. The last two
    // must stay quiet: one does ask for the average bit rate mode, the other gives no bit rate.
    const Case cases[] = {
        { "--bitrate 300", "ovra [warning]: --bitrate 300 is ignored in constant-QP mode: add --rc-mode 0 to encode at that average bit rate\n" },
        { "--crf 30 --bitrate 300", "ovra [warning]: --bitrate 300 is ignored in CRF mode: add --rc-mode 0" },
        { "--rc-mode 0 --bitrate 300", "" },
        { "--qp 30", "" },
    };
    for (const Case& c : cases)
    {
        ProgramRun run = runOvra(s_clip + " " + out + " --frames 1 --no-progress " + c.options);
        EXPECT_EQ(run.status, 0) << c.options << "\n" << run.output;
        // Without a warning to expect, the option's name must not occur anywhere in the output,
        // which also catches a warning with different wording.
        if (c.warning.empty())
            EXPECT_EQ(run.output.find("--bitrate"), std::string::npos) << c.options << "\n" << run.output;
        else
            EXPECT_NE(run.output.find(c.warning), std::string::npos) << c.options << "\n" << run.output;
    }
}

// Calls parse inside the test process, so the filled record can be checked field by field without
// encoding anything.
TEST(CommandLine, ParseFillsTheRecordFromOptionsAndFile)
{
    CLIOptions cli;
    ovra_param_t param;
    std::string out = tempPath("parse.hevc");
    // Mixes the accepted forms on purpose: --name=value, a short option, a negated switch, a
    // negative number as its own word, and the output given with -o instead of by position.
    ASSERT_FALSE(parseWords(cli, param, { "--log", "1", "--qp=27", "-s", "32", "--no-rdoq", "--open-gop",
                                          "--bframe-bias", "-5", "--frames", "10", "--frame-skip", "25", "--me", "1",
                                          s_clip, "-o", out }));
    EXPECT_EQ(param.qp, 27);
    EXPECT_EQ(param.maxCUSize, 32);
    EXPECT_EQ(param.rdoq, 0);
    EXPECT_EQ(param.openGop, 1);
    EXPECT_EQ(param.bframeBias, -5);
    EXPECT_EQ(param.meMethod, 1);
    // One option sets two places, the record and the front end's own m_logLevel, and they have to
    // agree.
    EXPECT_EQ(param.logLevel, 1);
    EXPECT_EQ(cli.m_logLevel, 1);
    // The size and rate were not given as options here; they come from the stream header of the
    // clip.
    EXPECT_EQ(param.sourceWidth, 176);
    EXPECT_EQ(param.sourceHeight, 144);
    EXPECT_EQ(param.frameRate, 30);
    EXPECT_EQ(cli.m_frameSkip, 25);
    EXPECT_EQ(cli.m_framesToBeEncoded, 5u); // 30 pictures, 25 skipped

    // Abbreviations and the second parse in one process.
    CLIOptions again;
    // --bitr is a shortened --bitrate. The record is the one the first parse filled, so values
    // left over from it would show up in the checks below.
    ASSERT_FALSE(parseWords(again, param, { "--bitr", "800", "--fps", "25", s_clip, out }));
    EXPECT_EQ(param.bitrate, 800);
    // The first parse set 27. Getting 32 shows that parse puts the defaults back into the record
    // before it applies the options.
    EXPECT_EQ(param.qp, 32);
    EXPECT_EQ(param.frameRate, 30); // the file's rate wins
    // Without --frames and --frame-skip, every picture of the file is to be encoded.
    EXPECT_EQ(again.m_framesToBeEncoded, 30u);

    // Without a rate in the stream header the --fps value stays.
    std::string noRate = tempPath("norate.y4m");
    // The header has no F tag. One 4:2:0 picture of 16x16 follows, 16 * 16 * 3 / 2 = 384 bytes.
    writeFile(noRate, "YUV4MPEG2 W16 H16\nFRAME\n" + std::string(16 * 16 * 3 / 2, 'x'));
    CLIOptions third;
    ASSERT_FALSE(parseWords(third, param, { "--fps", "24", noRate, out }));
    EXPECT_EQ(param.frameRate, 24);
    EXPECT_EQ(param.sourceWidth, 16);
}

// The record keeps a rate as a truncated whole number, as an exact value and, where there is one,
// as a ratio. This test checks that the three forms agree.
TEST(CommandLine, FractionalFrameRatesKeepTheirExactValue)
{
    const std::string out = tempPath("rates.hevc");
    const std::string raw = tempPath("rates.yuv");
    writeFile(raw, std::string(16 * 16 * 3 / 2, 'x'));
    // whole is the rate cut down, not rounded: 30000/1001 is about 29.97 and gives 29.
    struct Case { std::string fps; int whole; double exact; };
    const Case cases[] = { { "25", 25, 25 }, { "29.97", 29, 29.97 }, { "30000/1001", 29, 30000.0 / 1001 }, { "24000/1001", 23, 24000.0 / 1001 } };
    for (const Case& c : cases)
    {
        CLIOptions cli;
        ovra_param_t param;
        ASSERT_FALSE(parseWords(cli, param, { raw, out, "--input-res", "16x16", "--fps", c.fps })) << c.fps;
        EXPECT_EQ(param.frameRate, c.whole) << c.fps;
        // ovra_frame_rate must return the exact value, not the whole number checked one line
        // above.
        EXPECT_DOUBLE_EQ(ovra_frame_rate(&param), c.exact) << c.fps;
    }
    // A stream header's ratio, as the clips of 29.97 pictures per second carry it.
    const std::string ntsc = tempPath("ntsc.y4m");
    // The header writes the ratio with a colon, where --fps takes a slash. Both have to give the
    // same fields.
    writeFile(ntsc, "YUV4MPEG2 W16 H16 F30000:1001\nFRAME\n" + std::string(16 * 16 * 3 / 2, 'x'));
    CLIOptions cli;
    ovra_param_t param;
    ASSERT_FALSE(parseWords(cli, param, { ntsc, out }));
    EXPECT_EQ(param.frameRate, 29);
    EXPECT_DOUBLE_EQ(param.frameRateExact, 30000.0 / 1001);
    EXPECT_EQ(param.fpsNum, 30000);
    EXPECT_EQ(param.fpsDenom, 1001);
    // A ratio of whole numbers is kept exactly for the stream's timing; other forms leave it to the encoder.
    for (const auto& [fps, num, denom] : { std::tuple<const char*, int, int>{ "30000/1001", 30000, 1001 },
                                           { "25", 25, 1 }, { "29.97", 0, 0 } })
    {
        // The same record is used for all three forms. The decimal one comes last and expects 0/0,
        // so the 25/1 left by the case before it must have been cleared.
        CLIOptions ratio;
        ASSERT_FALSE(parseWords(ratio, param, { raw, out, "--input-res", "16x16", "--fps", fps })) << fps;
        EXPECT_EQ(param.fpsNum, num) << fps;
        EXPECT_EQ(param.fpsDenom, denom) << fps;
    }
    // A record filled without the exact rate falls back to the whole one.
    ovra_param_default(&param);
    // The last parse left 29.97 as the exact rate. The defaults have to clear it, or the fallback
    // to the whole number would not be reached.
    param.frameRate = 30;
    EXPECT_EQ(ovra_frame_rate(&param), 30);
}

// Covers the optional tags of the stream header, the options that override them, and the
// signalling options that go straight into the record.
TEST(CommandLine, StreamHeaderTagsAndSignalOptions)
{
    const std::string out = tempPath("signal.hevc");
    const std::string picture = "FRAME\n" + std::string(16 * 16 * 3 / 2, 'x');
    // A stream header and options, with the values the record must then hold. A header without
    // tags and the ratio 0:0 both expect 0 and 0 for the sample aspect ratio.
    struct Case
    {
        std::string header;
        std::vector<std::string> options;
        int sarWidth, sarHeight, fullRange;
        // Ip marks progressive material and gives no warning, while It and Ib name a field order
        // and do.
        bool interlacedWarning;
    };
    const Case cases[] = {
        { "YUV4MPEG2 W16 H16 F25:1", {}, 0, 0, 0, false },
        { "YUV4MPEG2 W16 H16 F25:1 A16:11 XCOLORRANGE=FULL Ip", {}, 16, 11, 1, false },
        { "YUV4MPEG2 W16 H16 F25:1 A0:0 XCOLORRANGE=LIMITED It", {}, 0, 0, 0, true },
        { "YUV4MPEG2 W16 H16 F25:1 Ib", {}, 0, 0, 0, true },
        // options win over the stream header
        { "YUV4MPEG2 W16 H16 F25:1 A16:11 XCOLORRANGE=FULL", { "--sar", "1:1", "--range", "limited" }, 1, 1, 0, false },
    };
    for (const Case& c : cases)
    {
        // Each round overwrites the same file, so the input always matches the header of the
        // current case.
        const std::string input = tempPath("signal.y4m");
        writeFile(input, c.header + "\n" + picture);
        CLIOptions cli;
        ovra_param_t param;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), { input, out });
        // parse writes its messages to this process's standard error. The capture is ended right
        // after the call, before any check can print.
        testing::internal::CaptureStderr();
        ASSERT_FALSE(parseWords(cli, param, words)) << c.header;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(param.sarWidth, c.sarWidth) << c.header;
        EXPECT_EQ(param.sarHeight, c.sarHeight) << c.header;
        EXPECT_EQ(param.fullRange, c.fullRange) << c.header;
        // Compares two truth values, so a missing warning fails as well as an unwanted one.
        EXPECT_EQ(err.find("coded as one progressive picture") != std::string::npos, c.interlacedWarning) << c.header << err;
        EXPECT_EQ(param.totalFrames, 1) << c.header;
    }

    const std::string bad = tempPath("badsar.y4m");
    // A4 has no colon and second number. Unlike an unknown level or range, this fault is in the
    // file, so the message must quote the tag.
    writeFile(bad, "YUV4MPEG2 W16 H16 F25:1 A4\n" + picture);
    ProgramRun run = runOvra(bad + " " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("invalid sample aspect ratio A4"), std::string::npos) << run.output;

    CLIOptions cli;
    ovra_param_t param;
    // Names and plain numbers are both accepted for the colour codes: bt2020 becomes 9, while 16
    // is taken as it is. --no-vui switches the VUI off, yet the colour fields still hold what was
    // asked.
    ASSERT_FALSE(parseWords(cli, param, { "--colorprim", "bt2020", "--transfer", "16", "--colormatrix", "bt2020nc",
                                          "--chromaloc", "2", "--level", "4.1", "--no-vui", "--repeat-headers", "--aud",
                                          s_clip, out }));
    EXPECT_EQ(param.colorPrimaries, 9);
    EXPECT_EQ(param.transfer, 16);
    EXPECT_EQ(param.colorMatrix, 9);
    EXPECT_EQ(param.chromaLocation, 2);
    // The record holds the level as thirty times its number, so 4.1 becomes 123.
    EXPECT_EQ(param.level, 123);
    EXPECT_EQ(param.vui, 0);
    EXPECT_EQ(param.repeatHeaders, 1);
    EXPECT_EQ(param.aud, 1);
    // The dot may be left out: 31 means 3.1 and gives 93, while a single digit is a whole level,
    // so 3 gives 90. 0 stays 0.
    for (const auto& [text, idc] : { std::pair<const char*, int>{ "31", 93 }, { "3", 90 }, { "6.2", 186 }, { "0", 0 } })
    {
        CLIOptions level;
        ASSERT_FALSE(parseWords(level, param, { "--level", text, s_clip, out })) << text;
        EXPECT_EQ(param.level, idc) << text;
    }
}

// Checks that well-formed values reach the record unchanged, and that bad ones are refused for the
// right reason, either their form or their range.
TEST(CommandLine, HdrMetadataOptions)
{
    const std::string out = tempPath("hdr.hevc");
    // The primaries are kept in the order in which the text gives them: green, blue, red. The
    // luminances are unsigned because they may use all 32 bits.
    struct Good
    {
        const char* display;
        int primaries[3][2], white[2];
        uint32_t maxLuminance, minLuminance;
    };
    // The second entry sits on the limits: chromaticities of 0 and 50000, and a maximum luminance
    // of 4294967295, the largest 32-bit value, with the minimum just one below it.
    const Good goods[] = {
        { "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)",
          { { 13250, 34500 }, { 7500, 3000 }, { 34000, 16000 } }, { 15635, 16450 }, 10000000, 1 },
        { "G(0,50000)B(50000,0)R(1,2)WP(3,4)L(4294967295,4294967294)",
          { { 0, 50000 }, { 50000, 0 }, { 1, 2 } }, { 3, 4 }, 4294967295u, 4294967294u },
    };
    for (const Good& g : goods)
    {
        CLIOptions cli;
        ovra_param_t param;
        // 65535,0 does the same for the light levels, putting one at each end of the allowed
        // range.
        ASSERT_FALSE(parseWords(cli, param, { "--master-display", g.display, "--max-cll", "65535,0", s_clip, out })) << g.display;
        EXPECT_EQ(param.masterDisplay, 1);
        for (int c = 0; c < 3; c++)
        {
            // The first index is the colour in the order above, the second is 0 for x and 1 for y.
            EXPECT_EQ(param.displayPrimaries[c][0], g.primaries[c][0]) << g.display << " primary " << c;
            EXPECT_EQ(param.displayPrimaries[c][1], g.primaries[c][1]) << g.display << " primary " << c;
        }
        EXPECT_EQ(param.whitePoint[0], g.white[0]);
        EXPECT_EQ(param.whitePoint[1], g.white[1]);
        EXPECT_EQ(param.maxDisplayLuminance, g.maxLuminance);
        EXPECT_EQ(param.minDisplayLuminance, g.minLuminance);
        EXPECT_EQ(param.contentLightLevel, 1);
        EXPECT_EQ(param.maxContentLightLevel, 65535);
        EXPECT_EQ(param.maxFrameAverageLightLevel, 0);
    }
    CLIOptions plain;
    // A local record without initial values, so the zeros expected below have to be written by
    // parse itself.
    ovra_param_t param;
    ASSERT_FALSE(parseWords(plain, param, { s_clip, out }));
    EXPECT_EQ(param.masterDisplay, 0);
    EXPECT_EQ(param.contentLightLevel, 0);

    // Used where the text cannot be read: parts missing or out of order, a space, a sign, a tail,
    // or a number that does not fit into 32 bits.
    const std::string form = "ovra [error]: option --master-display expects G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)";
    // Stops at the opening bracket because the quoted value differs from case to case.
    const std::string cllForm = "ovra [error]: option --max-cll expects <MaxCLL>,<MaxFALL>, whole numbers 0 to 65535, got <";
    // Used where the text reads well but a value is out of range. 4294967295 as a chromaticity
    // still fits into 32 bits, so it gets this message, while 4294967296 as a luminance already
    // fails on form.
    const std::string chroma = "ovra [error]: Mastering display chromaticities (--master-display) must be 0 to 50000\n";
    // Equal luminances are refused too, as the L(5,5) case shows: the maximum has to be strictly
    // greater.
    const std::string order = "ovra [error]: Mastering display luminance (--master-display L(max,min)) must have max above min\n";
    const std::string cllRange = "ovra [error]: Content light levels (--max-cll) must be 0 to 65535\n";
    // Quoted for the shell that runs the program.
    const std::pair<std::string, std::string> bads[] = {
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)'", form },                    // no luminance
        { "--master-display 'R(5,6)B(3,4)G(1,2)WP(7,8)L(2,1)'", form },              // out of order
        { "--master-display 'G(1, 2)B(3,4)R(5,6)WP(7,8)L(2,1)'", form },           // a space
        { "--master-display 'G(-1,2)B(3,4)R(5,6)WP(7,8)L(2,1)'", form },             // a sign
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)L(2,1)x'", form },             // a tail
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)L(4294967296,1)'", form },     // above 32 bits
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)L(,1)'", form },
        { "--master-display 'G(1,50001)B(3,4)R(5,6)WP(7,8)L(2,1)'", chroma },
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(4294967295,8)L(2,1)'", chroma },
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)L(5,5)'", order },
        { "--master-display 'G(1,2)B(3,4)R(5,6)WP(7,8)L(1,5)'", order },
        { "--max-cll '1000'", cllForm },
        { "--max-cll '1000,400,3'", cllForm },
        { "--max-cll ',400'", cllForm },
        { "--max-cll '1000;400'", cllForm },
        { "--max-cll '65536,400'", cllRange },
        { "--max-cll '1000,4294967295'", cllRange },
    };
    for (const auto& [options, message] : bads)
    {
        ProgramRun run = runOvra(s_clip + " " + out + " " + options);
        EXPECT_EQ(run.status, 1) << options << "\n" << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << options << "\n" << run.output;
    }
}

// At constant QP the level is chosen before the rate is known; a stream above its rate says so.
TEST(CommandLine, ConstantQpRateAboveTheLevelIsReported)
{
    const std::string out = tempPath("level.hevc");
    // A very low QP with every picture intra coded drives the rate far above what the level
    // allows. The excess is reported, but the run still succeeds.
    ProgramRun high = runOvra(s_clip + " " + out + " --frames 2 --keyint 1 --qp 4 --level 2 --no-progress");
    EXPECT_EQ(high.status, 0) << high.output;
    EXPECT_NE(high.output.find(" kb/s exceeds the 1500 kb/s of level 2 (Main tier); raise --qp or ask for a higher --level\n"),
              std::string::npos) << high.output;
    // The same level at the default QP stays under the limit, so the message depends on the
    // measured rate and not on the level alone.
    ProgramRun low = runOvra(s_clip + " " + out + " --frames 2 --level 2 --no-progress");
    EXPECT_EQ(low.status, 0) << low.output;
    EXPECT_EQ(low.output.find("exceeds the"), std::string::npos) << low.output;
}

TEST(CommandLine, BitRatesUseTheExactFrameRate)
{
    // Eight pictures of 16x16 at 30000/1001: every kb/s figure scales by the exact rate.
    const std::string raw = tempPath("exact.yuv");
    // Each picture is one flat grey, from 40 for the first to 180 for the eighth, followed by 128
    // bytes of neutral chroma: two 8x8 planes.
    std::string samples;
    for (int i = 0; i < 8; i++)
        samples += std::string(16 * 16, (char)(40 + 20 * i)) + std::string(16 * 8, (char)128);
    writeFile(raw, samples);
    const std::string stream = tempPath("exact.hevc");
    ProgramRun run = runOvra(raw + " " + stream + " --input-res 16x16 --fps 30000/1001 --ctu 16 --no-progress");
    ASSERT_EQ(run.status, 0) << run.output;
    // Opened at the end, so the position is the size of the file.
    std::ifstream file(stream, std::ios::binary | std::ios::ate);
    const double fileBytes = (double)file.tellg();
    double kbps;
    // The search for the rate starts from the closing line, so an earlier line with a similar
    // ending cannot be read by mistake.
    size_t encoded = run.output.find("\nencoded 8 frames in ");
    ASSERT_NE(encoded, std::string::npos) << run.output;
    ASSERT_EQ(sscanf(run.output.c_str() + run.output.find("), ", encoded), "), %lf kb/s", &kbps), 1) << run.output;
    // Bytes times 8 give bits, divided by 8 pictures, times pictures per second, over 1000. The
    // tolerance leaves room for a printed figure rounded to two decimals.
    EXPECT_NEAR(kbps, fileBytes * 8 / 8 * (30000.0 / 1001) / 1000, 0.006);
}

TEST(CommandLine, RawInputPicturesCountedWithPartialPictureDropped)
{
    std::string raw = tempPath("partial.yuv");
    // Four pictures of 384 bytes and 100 bytes more. The rest is no whole picture, so 4 are
    // counted and the message ends at picture 3.
    writeFile(raw, std::string(16 * 16 * 3 / 2 * 4 + 100, 'x'));
    CLIOptions cli;
    ovra_param_t param;
    testing::internal::CaptureStderr();
    ASSERT_FALSE(parseWords(cli, param, { raw, tempPath("partial.hevc"), "--input-res", "16x16", "--fps", "25" }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cli.m_framesToBeEncoded, 4u);
    EXPECT_NE(err.find("yuv  [info]: 16x16 25Hz, frames 0 - 3 of 4\n"), std::string::npos) << err;
}

// Runs the same command twice on one log: the second run must add its row without repeating the
// header.
TEST(CommandLine, StatisticsLogGetsOneHeaderAndOneLinePerRun)
{
    std::string csv = tempPath("runs.csv");
    // Runs append to the log, so a file left from before would spoil the line count.
    std::remove(csv.c_str());
    std::string args = s_clip + " -o " + tempPath("runs.hevc") + " --frames 2 --no-progress --csv " + csv;
    for (int i = 0; i < 2; i++)
    {
        ProgramRun run = runOvra(args);
        ASSERT_EQ(run.status, 0) << run.output;
        // The progress display rewrites its line with carriage returns. With --no-progress none
        // may appear.
        EXPECT_EQ(run.output.find('\r'), std::string::npos); // no progress line, no clearing line
        // Below debug level no picture lines, while the summary still counts the pictures.
        EXPECT_EQ(run.output.find("POC "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("ovra [info]: frame I:1 "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("ovra [info]: frame P:1 "), std::string::npos) << run.output;
    }
    std::vector<std::string> lines = readLines(csv);
    // One header and two rows.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "CLI arguments, date/time, elapsed time, fps, bitrate, global PSNR, average QP, min QP, max QP, target bitrate, global SSIM, global SSIM dB");
    for (int i = 1; i < 3; i++)
        EXPECT_EQ(lines[i].rfind(" " + args + ", ", 0), 0u) << lines[i]; // arguments as typed
}

// A comma in an argument (a file name) must not split the row: the field is quoted.
TEST(CommandLine, StatisticsLogQuotesAFieldWithAComma)
{
    // The comma is in the name of the stream, not of the log, because the arguments are what the
    // first field records.
    std::string csv = tempPath("quoted.csv");
    std::remove(csv.c_str());
    std::string stream = tempPath("a,b.hevc");
    ProgramRun run = runOvra(s_clip + " -o " + stream + " --frames 1 --no-progress --csv " + csv);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines = readLines(csv);
    ASSERT_EQ(lines.size(), 2u);
    // The quotes enclose the whole argument field, including its leading space, and the usual
    // separator follows the closing quote.
    EXPECT_EQ(lines[1].rfind("\" " + s_clip + " -o " + stream + " --frames 1 --no-progress --csv " + csv + "\", ", 0), 0u)
        << lines[1];
    std::remove(stream.c_str());
}

// Both helpers divide, by a duration or by a rate, so a run without pictures or without measured
// time must give 0 instead of infinity.
TEST(CommandLine, RatesGuardAgainstEmptyRuns)
{
    EXPECT_EQ(bitrateKbps(1000, 0, 30), 0);
    EXPECT_EQ(bitrateKbps(1000, 10, 0), 0);
    // 1000 bytes are 8 kilobits. Ten pictures at 30 Hz last a third of a second, which makes 24
    // kb/s.
    EXPECT_DOUBLE_EQ(bitrateKbps(1000, 10, 30), 1000 * 0.008 / (10.0 / 30));
    EXPECT_EQ(picturesPerSecond(10, 0), 0);
    EXPECT_DOUBLE_EQ(picturesPerSecond(10, 2), 5);
}

namespace {

// The figures of one picture line that the test below adds up. The qp here is the one printed
// after QP, not the nQP before it.
struct PictureLine
{
    char type;
    int qp;
    double bits, y, u, v;
};

// The per-picture lines of a run at debug level.
std::vector<PictureLine> pictureLines(const std::string& output)
{
    std::vector<PictureLine> lines;
    // Continues one character after each match, so every occurrence is tried once.
    for (size_t pos = output.find("POC "); pos != std::string::npos; pos = output.find("POC ", pos + 1))
    {
        PictureLine line;
        // Read only to get past them: sscanf cannot reach the later fields without converting
        // these.
        int poc, nqp, depth;
        // A line counts only if all nine values were read. Others are dropped without an error, so
        // the caller has to check how many lines it got.
        if (sscanf(output.c_str() + pos, "POC %d ( %c-SLICE, nQP %d QP %d Depth %d) %lf bits [Y:%lf U:%lf V:%lf]", &poc,
                   &line.type, &nqp, &line.qp, &depth, &line.bits, &line.y, &line.u, &line.v) == 9)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

// Adds up the picture lines and compares the totals with the summary, the closing line, the
// statistics log and the size of the file, so the places that report one figure cannot drift
// apart.
TEST(CommandLine, SummaryAndStatisticsLogAgreeWithThePictureLines)
{
    std::string csv = tempPath("figures.csv");
    std::string stream = tempPath("figures.hevc");
    std::remove(csv.c_str());
    // Must match --frames in the command and the rate of the clip, as the expected bit rates are
    // worked out from them.
    const int frames = 4, fps = 30;
    // --log 3 brings out the picture lines, and --hash 2 adds data to the file that they do not
    // count. With --keyint 2, two of the four pictures are intra coded.
    ProgramRun run = runOvra(s_clip + " -o " + stream + " --frames 4 --keyint 2 --no-lft --no-sao --no-progress" +
                             " --log 3 --hash 2 --csv " + csv);
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<PictureLine> pictures = pictureLines(run.output);
    ASSERT_EQ(pictures.size(), (size_t)frames) << run.output;
    double bits = 0, y = 0, u = 0, v = 0, qpSum = 0;
    // Start values outside the QPs to be expected, so the first picture replaces both.
    int intra = 0, qpMin = 99, qpMax = -1;
    for (const PictureLine& p : pictures)
    {
        qpSum += p.qp;
        qpMin = std::min(qpMin, p.qp);
        qpMax = std::max(qpMax, p.qp);
        bits += p.bits;
        y += p.y;
        u += p.u;
        v += p.v;
        intra += p.type == 'I';
    }
    EXPECT_EQ(intra, 2);

    // With a single QP throughout, the checks of minimum and maximum below would prove little, so
    // the run has to contain at least two.
    EXPECT_LT(qpMin, qpMax); // the P pictures' GOP offset
    double kbps, my, mu, mv, meanQp;
    int summaryQpMin, summaryQpMax;
    size_t global = run.output.find("ovra [info]: global:        kb/s: ");
    ASSERT_NE(global, std::string::npos) << run.output;
    // A space in the format matches any run of blanks, so the column padding of the summary does
    // not matter here, though it does in the search above.
    ASSERT_EQ(sscanf(run.output.c_str() + global, "ovra [info]: global: kb/s: %lf PSNR Mean: Y:%lf U:%lf V:%lf QP: %lf [%d..%d]",
                     &kbps, &my, &mu, &mv, &meanQp, &summaryQpMin, &summaryQpMax), 7);
    EXPECT_NEAR(meanQp, qpSum / frames, 0.006);
    EXPECT_EQ(summaryQpMin, qpMin);
    EXPECT_EQ(summaryQpMax, qpMax);
    char qpText[64];
    // The closing line is compared as text, so the mean has to be rounded to two decimals just as
    // the program prints it.
    snprintf(qpText, sizeof(qpText), ", QP %.2f [%d..%d]\n", qpSum / frames, qpMin, qpMax);
    EXPECT_NE(run.output.find(qpText), std::string::npos) << run.output; // the closing line
    EXPECT_EQ(run.output.find("target"), std::string::npos) << run.output; // constant QP
    // The picture lines print two decimals, the summary three.
    EXPECT_NEAR(kbps, bits / frames * fps / 1000, 0.01);
    // The summary's PSNR is the plain average of the pictures' values, not one computed from
    // pooled errors.
    EXPECT_NEAR(my, y / frames, 0.006);
    EXPECT_NEAR(mu, u / frames, 0.006);
    EXPECT_NEAR(mv, v / frames, 0.006);
    int count;
    size_t intraLine = run.output.find("ovra [info]: frame I:");
    ASSERT_NE(intraLine, std::string::npos) << run.output;
    ASSERT_EQ(sscanf(run.output.c_str() + intraLine, "ovra [info]: frame I:%d", &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_NE(run.output.find("ovra [info]: time split: analysis "), std::string::npos) << run.output;

    // The log's rate counts every byte written, its PSNR weighs luma six times each chroma plane.
    std::vector<std::string> lines = readLines(csv);
    ASSERT_EQ(lines.size(), 2u);
    double elapsed, rate, csvKbps, csvPsnr, csvQp;
    int csvQpMin, csvQpMax, target;
    // Steps back from the last separator to the eighth from the end, where the elapsed time
    // starts. Counting from the end avoids the argument and date fields at the front, whose text
    // varies from run to run.
    size_t fields = lines[1].rfind(", ");
    for (int i = 0; i < 7; i++)
        fields = lines[1].rfind(", ", fields - 1);
    ASSERT_EQ(sscanf(lines[1].c_str() + fields, ", %lf, %lf, %lf, %lf, %lf, %d, %d, %d", &elapsed, &rate, &csvKbps,
                     &csvPsnr, &csvQp, &csvQpMin, &csvQpMax, &target), 8)
        << lines[1];
    EXPECT_NEAR(csvQp, qpSum / frames, 0.006);
    EXPECT_EQ(csvQpMin, qpMin);
    EXPECT_EQ(csvQpMax, qpMax);
    // A run at constant QP has no target bit rate, and the log shows 0 for it.
    EXPECT_EQ(target, 0);
    std::ifstream file(stream, std::ios::binary | std::ios::ate);
    double fileBytes = (double)file.tellg();
    // The log's rate follows from the file size: bytes times 8, over 4 pictures, times 30, over
    // 1000.
    EXPECT_NEAR(csvKbps, fileBytes * 8 / frames * fps / 1000, 0.006);
    EXPECT_GT(csvKbps, kbps); // headers, start codes and hash SEIs are in the file only
    EXPECT_NEAR(csvPsnr, (6 * my + mu + mv) / 8, 0.006);
}

// Follows the SSIM from the picture lines through the summary to the last two columns of the log.
TEST(CommandLine, SsimOfThePicturesReachesTheSummaryAndTheStatisticsLog)
{
    std::string csv = tempPath("ssim.csv");
    std::remove(csv.c_str());
    ProgramRun run = runOvra(s_clip + " -o " + tempPath("ssim.hevc") + " --frames 3 --no-progress --log 3 --ssim --csv " + csv);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<double> ssims;
    for (size_t pos = run.output.find("[SSIM Y:"); pos != std::string::npos; pos = run.output.find("[SSIM Y:", pos + 1))
    {
        double ssim, db;
        ASSERT_EQ(sscanf(run.output.c_str() + pos, "[SSIM Y:%lf (%lfdB)]", &ssim, &db), 2) << run.output;
        EXPECT_GT(ssim, 0.5);
        EXPECT_LT(ssim, 1.0);
        // Decibels of the distance from a perfect 1: an SSIM of 0.99 gives 20 dB. The bounds
        // checked above keep the logarithm's argument positive.
        EXPECT_NEAR(db, -10 * log10(1 - ssim), 0.002);
        ssims.push_back(ssim);
    }
    // One value per encoded picture; this also protects the indexing on the next line.
    ASSERT_EQ(ssims.size(), 3u) << run.output;
    const double mean = (ssims[0] + ssims[1] + ssims[2]) / 3;

    const size_t global = run.output.find("ovra [info]: global: ");
    ASSERT_NE(global, std::string::npos) << run.output;
    double summarySsim, summaryDb;
    // Searched from the summary line on, to leave out whatever was printed for the pictures before
    // it.
    const size_t line = run.output.find("SSIM Mean: Y:", global);
    ASSERT_NE(line, std::string::npos) << run.output;
    ASSERT_EQ(sscanf(run.output.c_str() + line, "SSIM Mean: Y:%lf (%lf dB)", &summarySsim, &summaryDb), 2);
    EXPECT_NEAR(summarySsim, mean, 2e-6);
    EXPECT_NE(run.output.find("ovra [info]: global PSNR (all pictures pooled): Y:"), std::string::npos) << run.output;

    std::vector<std::string> lines = readLines(csv);
    ASSERT_EQ(lines.size(), 2u);
    double csvSsim, csvDb;
    // The inner search finds the last separator and the outer one the separator before it, so the
    // scan starts at the last two fields.
    const size_t fields = lines[1].rfind(", ", lines[1].rfind(", ") - 1);
    ASSERT_EQ(sscanf(lines[1].c_str() + fields, ", %lf, %lf", &csvSsim, &csvDb), 2) << lines[1];
    EXPECT_NEAR(csvSsim, mean, 2e-6);
    // Compared with the summary's own figure, because averaging the pictures' decibels would in
    // general give another result than converting the mean.
    EXPECT_NEAR(csvDb, summaryDb, 0.001);
}

TEST(CommandLine, PictureLinesShowCodingOrderTypesAndHierarchyDepths)
{
    // Nine pictures are the first intra picture and one full GOP of eight, so the whole hierarchy
    // appears once.
    ProgramRun run = runOvra(s_clip + " -o " + tempPath("hierarchy.hevc") +
                             " --frames 9 --bframes 3 --no-lft --no-sao --no-progress --log 3");
    ASSERT_EQ(run.status, 0) << run.output;
    // A GOP of eight: the odd positions are P pictures, the even ones non-reference B pictures
    // (lower case) one level up the hierarchy per halving of their distance; the GOP's last
    // picture has nothing to follow it and is coded as an unreferenced P picture.
    const struct { int poc; char type; int depth; } expected[] = {
        { 0, 'I', 0 }, { 1, 'P', 3 }, { 3, 'P', 3 }, { 2, 'b', 2 }, { 5, 'P', 3 },
        { 4, 'b', 1 }, { 7, 'P', 3 }, { 6, 'b', 2 }, { 8, 'p', 0 },
    };
    // Moves forward through the output, so the table checks the order of the lines as well as
    // their contents. Picture 3 is listed before 2 because it is coded first.
    size_t pos = 0;
    for (const auto& e : expected)
    {
        pos = run.output.find("POC ", pos);
        ASSERT_NE(pos, std::string::npos) << run.output;
        int poc, nqp, qp, depth;
        char type;
        ASSERT_EQ(sscanf(run.output.c_str() + pos, "POC %d ( %c-SLICE, nQP %d QP %d Depth %d)", &poc, &type, &nqp, &qp,
                         &depth), 5);
        EXPECT_EQ(poc, e.poc);
        EXPECT_EQ(type, e.type) << "POC " << poc;
        EXPECT_EQ(depth, e.depth) << "POC " << poc;
        // The nominal QP stays at the default of 32 for each picture, whatever its type or depth.
        EXPECT_EQ(nqp, 32);
        // Steps off the current match, or the next search would find the same line again.
        pos++;
    }
}
