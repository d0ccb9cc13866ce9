// End-to-end cases of per-CU QPs (adaptive quantisation, propagation): every stream decodes exactly with
// libde265, and with ffmpeg where the shared tools are beside the checkout; the bytes do not depend
// on the number of frame encoders. The cases cross the modes with the CTU sizes (quantisation
// groups below and equal to the CTU), wavefronts on and off (QP prediction across CTU row starts),
// B pictures, chroma QP offsets, extreme QPs, and the rate-factor and average-bit-rate modes.
#include "ClipVideo.h"
#include "ConformanceRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const std::string kFfmpeg = std::string(OVRA_MEDIA_DIR) + "/../tools/ffmpeg/ffmpeg";

struct AqCase
{
    const char* name;
    std::vector<std::string> args;
    int pictures;
    bool frameThreadInvariant;  // not ABR, whose QPs follow the bits already output
    Pattern pattern = Pattern::Flat;  // with Flat the bundled clip, otherwise this generated video
};

const AqCase kCases[] = {
    { "mode1", { "--aq-mode", "1" }, 4, true },
    { "mode2_b", { "--aq-mode", "2", "--bframes", "3" }, 9, true },
    { "mode1_strong_ctu16_nowpp", { "--aq-mode", "1", "--aq-strength", "2.5", "--ctu", "16", "--no-wpp" }, 4, true },
    { "mode2_ctu32_chroma", { "--aq-mode", "2", "--ctu", "32", "--cbqpoffs", "-6", "--crqpoffs", "9" }, 4, true },
    { "mode1_qp_extremes", { "--aq-mode", "1", "--aq-strength", "3", "--qp", "3" }, 3, true },
    { "mode2_qp50_fast", { "--aq-mode", "2", "--aq-strength", "3", "--qp", "50", "--no-rdo", "--no-rdoq" }, 4, true },
    { "mode2_crf_b", { "--aq-mode", "2", "--crf", "26.5", "--bframes", "3" }, 9, true },
    { "mode1_abr_b", { "--aq-mode", "1", "--rc-mode", "0", "--bitrate", "150", "--bframes", "3" }, 9, false },
    { "cutree", { "--cutree" }, 8, true },
    { "cutree_b_lookahead5", { "--cutree", "--bframes", "3", "--rc-lookahead", "5" }, 9, true },
    { "cutree_aq2_crf", { "--cutree", "--aq-mode", "2", "--crf", "30", "--ctu", "32" }, 6, true },
    // Flat areas with textured parts: 64x64 CUs over four groups whose first residual is not in
    // their first transform block, so the delta must be predicted for the CU, not for the block.
    { "mode1_moving_intra", { "--aq-mode", "1", "--keyint", "1" }, 3, true, Pattern::MovingPattern },
    { "mode2_diagonal", { "--aq-mode", "2", "--aq-strength", "2" }, 3, true, Pattern::DiagonalEdge },
};

// A picture that has such a CU: the bundled clip's eighth picture, shifted by (119, -112).
VideoSource shiftedPicture()
{
    RawVideo clip, picture;
    readY4mVideo(std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m", 8, clip);
    RawVideo shifted = shiftVideo(clip, 17, -16);
    const size_t bytes = shifted.layout.pictureBytes();
    picture.layout = shifted.layout;
    if (shifted.samples.size() >= 8 * bytes)
        picture.samples.assign(shifted.samples.begin() + 7 * bytes, shifted.samples.begin() + 8 * bytes);
    return rawVideoSource(picture, 1, "foreman_qcif_176x144_30fps_30f.y4m");
}

bool exists(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The second decoder's reading of the stream, against the reconstruction.
std::vector<std::string> ffmpegProblems(const EncodeOutcome& encoded, const TempDir& dir)
{
    if (!exists(kFfmpeg))
        return {};
    const std::string stream = dir.file("ffmpeg-in.hevc"), decoded = dir.file("ffmpeg-out.yuv");
    writeFile(stream, encoded.stream);
    ProcessResult run = runProcess({ kFfmpeg, "-v", "error", "-y", "-i", stream, "-f", "rawvideo", "-pix_fmt", "yuv420p", decoded });
    std::vector<uint8_t> pictures;
    if (!run.exited || run.exitStatus != 0 || !run.err.empty())
        return { "ffmpeg: " + run.describe() + " " + run.err };
    if (!readFile(decoded, pictures) || pictures != encoded.recon)
        return { "ffmpeg's decoding differs from the reconstruction" };
    return {};
}

class AqConformance : public testing::TestWithParam<AqCase>
{
};

TEST_P(AqConformance, DecodesExactlyAndDoesNotDependOnFrameThreads)
{
    const AqCase& aq = GetParam();
    VideoSource source{ aq.pattern == Pattern::Flat ? "foreman_qcif_176x144_30fps_30f.y4m" : "", aq.pattern, 176, 144,
                        aq.pictures };
    ConformanceCase c{ aq.name, std::move(source), aq.args, aq.pictures, 1 };
    TempDir dir;
    EncodeOutcome one = encodeCase(kTools, c, dir, "f1", { "--frame-threads", "1" });
    std::vector<std::string> problems = judgeEncoding(kTools, c, one, dir, "f1");
    for (const std::string& p : ffmpegProblems(one, dir))
        problems.push_back(p);
    if (aq.frameThreadInvariant)
    {
        EncodeOutcome three = encodeCase(kTools, c, dir, "f3", { "--frame-threads", "3" });
        problems.insert(problems.end(), three.problems.begin(), three.problems.end());
        if (three.stream != one.stream)
            problems.push_back("the stream of --frame-threads 3 differs from that of --frame-threads 1");
    }
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << one.command << "\n" << joinLines(problems);
}

TEST(E2EAqGroups, DeltaOfACuOverFourGroupsIsPredictedForTheCu)
{
    ConformanceCase c{ "aq_cu_over_groups", shiftedPicture(), { "--aq-mode", "1", "--keyint", "1", "--no-wpp" }, 1, 2 };
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << encoded.command << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2EAq, AqConformance, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AqCase>& param) { return std::string(param.param.name); });

} // namespace
