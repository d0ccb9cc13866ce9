// End-to-end cases of P and B pictures, one small case per inter setting: each encodes with ovra,
// decodes with the reference decoder and checks the decoded pictures against the reconstruction,
// the picture count and every picture's hash SEI. Then streams of P and B structures that must
// not depend on the thread counts or the processor level that produce them.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const char* const kClipName = "foreman_qcif_176x144_30fps_30f.y4m";

VideoSource clip(int pictures) { return VideoSource{ kClipName, Pattern::Flat, 176, 144, pictures }; }
VideoSource generated(Pattern p, int width, int height, int pictures) { return VideoSource{ "", p, width, height, pictures }; }

RawVideo bundledClip(int pictures)
{
    RawVideo video;
    readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + kClipName, pictures, video);
    return video;
}

VideoSource clipWindow(int left, int top, int width, int height, int pictures)
{
    RawVideo video = bundledClip(pictures);
    return rawVideoSource(video.pictures() ? cropVideo(video, left, top, width, height) : video, pictures, kClipName);
}

// Fast motion: every picture moved by (dx, dy) from the one before, so that good vectors point
// far outside the reference picture.
VideoSource shiftedClip(int dx, int dy, int pictures)
{
    return rawVideoSource(shiftVideo(bundledClip(pictures), dx, dy), pictures, kClipName);
}

// The encoder's defaults (P structure, deblocking and SAO on) with `args` added.
ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    const int pictures = source.pictures;
    return ConformanceCase{ name, std::move(source), std::move(args), pictures, hash };
}

// The B structure with `args` added.
std::vector<std::string> b(std::vector<std::string> args)
{
    args.insert(args.begin(), { "--bframes", "3" });
    return args;
}

const ConformanceCase kInterCases[] = {
    // Picture structures and frame encoders working on several pictures at once.
    make("p_default", clip(4), {}, 1),
    make("b_bframes3", clip(6), b({}), 2),
    make("p_frame_threads1", clip(4), { "--frame-threads", "1" }, 3),
    make("p_frame_threads2", clip(4), { "--frame-threads", "2" }, 1),
    make("p_frame_threads3", clip(5), { "--frame-threads", "3" }, 2),
    make("b_frame_threads3", clip(6), b({ "--frame-threads", "3" }), 3),
    // Pictures that wait only for the reference lines their motion reaches: rows finished in
    // two parts behind SAO per row (also with the margins counted before deblocking), without the
    // in-loop filters and with SAO per picture, and vectors pointing far down.
    make("p_ref_wait_lines_frame_threads1", clip(4), { "--ref-wait-lines", "--frame-threads", "1" }, 1),
    make("p_ref_wait_lines_frame_threads3_ctu16", clip(5), { "--ref-wait-lines", "--frame-threads", "3", "--ctu", "16" }, 2),
    make("b_ref_wait_lines_frame_threads3", clip(6), b({ "--ref-wait-lines", "--frame-threads", "3" }), 3),
    make("ref_wait_lines_sao_bounds_frame_threads3", clip(5),
         { "--ref-wait-lines", "--frame-threads", "3", "--sao-lcu-bounds", "1", "--ctu", "32" }, 1),
    make("ref_wait_lines_no_lft_no_sao_frame_threads3", clip(5), { "--ref-wait-lines", "--frame-threads", "3", "--no-lft", "--no-sao" }, 2),
    make("ref_wait_lines_sao_picture_frame_threads2", clip(4), { "--ref-wait-lines", "--frame-threads", "2", "--sao-lcu-opt", "0" }, 3),
    make("ref_wait_lines_fast_motion_up_frame_threads3", shiftedClip(6, -28, 5),
         { "--ref-wait-lines", "--frame-threads", "3", "--ctu", "32" }, 1),
    // Rows whose upper part is filtered before the row below is compressed: P and B, one and
    // three frame encoders, a last row of 16 lines (144 = 2 x 64 + 16), motion pointing far down
    // onto the lines held back, and the settings it leaves to the usual split (SAO margins
    // counted before deblocking, no in-loop filters).
    make("p_early_ref_rows_frame_threads1", clip(4), { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "1" }, 1),
    make("p_early_ref_rows_frame_threads3_ctu16", clip(5),
         { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3", "--ctu", "16" }, 2),
    make("b_early_ref_rows_frame_threads3", clip(6), b({ "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3" }), 3),
    make("early_ref_rows_fast_motion_down_frame_threads3_ctu32", shiftedClip(-6, 28, 5),
         { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3", "--ctu", "32" }, 1),
    make("early_ref_rows_no_wpp", clip(4), { "--ref-wait-lines", "--early-ref-rows", "--no-wpp", "--frame-threads", "3" }, 2),
    make("early_ref_rows_sao_bounds_frame_threads3", clip(5),
         { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3", "--sao-lcu-bounds", "1", "--ctu", "32" }, 3),
    make("early_ref_rows_no_lft_no_sao_frame_threads3", clip(5),
         { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3", "--no-lft", "--no-sao" }, 1),
    // Motion search methods and ranges; a zero range leaves only the predictors.
    make("me_dia", clip(3), { "--me", "0" }, 1),
    make("me_hex", clip(3), { "--me", "1" }, 2),
    make("me_umh", clip(3), { "--me", "2" }, 3),
    make("me_star", clip(3), { "--me", "3" }, 1),
    make("me_full_merange16", clip(3), { "--me", "4", "--merange", "16" }, 2),
    make("b_me_umh", clip(5), b({ "--me", "2" }), 3),
    make("merange0", clip(3), { "--merange", "0" }, 1),
    make("merange3", clip(3), { "--merange", "3" }, 2),
    make("b_bpredrange0", clip(5), b({ "--bpredrange", "0" }), 3),
    // Merge candidates and partitions.
    make("max_merge1", clip(3), { "--max-merge", "1" }, 1),
    make("max_merge5", clip(3), { "--max-merge", "5" }, 2),
    make("b_max_merge1", clip(5), b({ "--max-merge", "1" }), 3),
    make("no_amp", clip(3), { "--no-amp" }, 1),
    make("no_rect", clip(3), { "--no-rect" }, 2),
    // Mode decision shortcuts and the residual tree.
    make("early_skip", clip(3), { "--early-skip" }, 3),
    make("fast_cbf", clip(3), { "--fast-cbf" }, 1),
    make("no_rdo", clip(3), { "--no-rdo" }, 2),
    make("b_no_rdo", clip(5), b({ "--no-rdo" }), 3),
    // Decision levels: the best one, two or three candidates by estimate coded in full, with one
    // and three frame encoders; with early skip and AMP the estimate path's own shortcuts.
    make("rd_level0", clip(4), { "--rd-level", "0", "--frame-threads", "1" }, 1),
    make("rd_level0_frame_threads3", clip(5), { "--rd-level", "0", "--frame-threads", "3" }, 2),
    make("b_rd_level0", clip(6), b({ "--rd-level", "0", "--frame-threads", "1" }), 3),
    make("b_rd_level0_frame_threads3", clip(6), b({ "--rd-level", "0", "--frame-threads", "3" }), 1),
    make("rd_level1_early_skip", clip(4), { "--rd-level", "1", "--early-skip", "--frame-threads", "3" }, 2),
    make("b_rd_level1", clip(6), b({ "--rd-level", "1", "--frame-threads", "1" }), 3),
    make("rd_level2_no_amp", clip(4), { "--rd-level", "2", "--no-amp", "--frame-threads", "1" }, 1),
    make("b_rd_level2_early_skip", clip(6), b({ "--rd-level", "2", "--early-skip", "--frame-threads", "3" }), 2),
    make("rd_level0_ctu16_intra_only", clip(2), { "--rd-level", "0", "--ctu", "16", "--keyint", "1" }, 3),
    make("b_rd_level0_fast_motion", shiftedClip(-24, 32, 5), b({ "--rd-level", "0", "--me", "1" }), 1),
    // CU depths limited by the neighbours' and the co-located CU's, at the full level and below.
    make("fast_depth", clip(5), { "--fast-depth", "--frame-threads", "3" }, 2),
    make("b_fast_depth_rd_level1", clip(6), b({ "--fast-depth", "--rd-level", "1", "--frame-threads", "1" }), 3),
    make("fast_depth_ctu32_partial", clipWindow(4, 4, 168, 136, 4), { "--fast-depth", "--rd-level", "0", "--ctu", "32" }, 1),
    // Search shortcuts: bi-prediction searched only where the uni-predictions cost about the
    // same, intra modes by a rough pass (intra CUs of P and B pictures, and intra pictures with
    // the 64 x 64 estimate at reduced size and 4 x 4 PUs).
    make("b_fast_bipred10", clip(6), b({ "--fast-bipred", "10", "--frame-threads", "1" }), 2),
    make("b_fast_bipred1_rd_level0_frame_threads3", clip(6), b({ "--fast-bipred", "1", "--rd-level", "0", "--frame-threads", "3" }), 3),
    make("fast_intra", clip(4), { "--fast-intra", "--frame-threads", "1" }, 1),
    make("fast_intra_rd_level0_frame_threads3", clip(5), { "--fast-intra", "--rd-level", "0", "--fast-intra-inter", "--frame-threads", "3" }, 2),
    make("b_fast_intra_fast_bipred5_frame_threads3", clip(6), b({ "--fast-intra", "--fast-bipred", "5", "--frame-threads", "3" }), 3),
    make("b_fast_intra_frame_threads1", clip(6), b({ "--fast-intra", "--intra-cand", "2", "--frame-threads", "1" }), 1),
    make("fast_intra_keyint1", clip(2), { "--fast-intra", "--keyint", "1" }, 2),
    // Motion searches started from the neighbours' vectors, and from the lookahead's ones where
    // rate control has it estimate the pictures; with fast motion, vectors reach past the picture.
    make("me_start", clip(4), { "--me-start", "--frame-threads", "1" }, 3),
    make("me_start_abr_frame_threads3", clip(5), { "--me-start", "--rc-mode", "0", "--bitrate", "200", "--frame-threads", "3" }, 1),
    make("b_me_start_abr", clip(6), b({ "--me-start", "--rc-mode", "0", "--bitrate", "200", "--frame-threads", "1" }), 2),
    make("b_me_start_frame_threads3_hex", clip(6), b({ "--me-start", "--me", "1", "--merange", "16", "--frame-threads", "3" }), 3),
    make("me_start_abr_fast_motion_ctu32", shiftedClip(-28, 36, 4), { "--me-start", "--rc-mode", "0", "--bitrate", "300", "--me", "2", "--ctu", "32" }, 1),
    make("tu_inter_depth1", clip(3), { "--tu-inter-depth", "1" }, 1),
    make("tu_inter_depth4", clip(3), { "--tu-inter-depth", "4" }, 2),
    // Intra CUs of P pictures with the largest transform barred by the 32 x 32 penalty.
    make("rdpenalty2_tu_intra_depth1", clip(3), { "--rdpenalty", "2", "--tu-intra-depth", "1" }, 3),
    // Key pictures: open GOP, no refresh, CDR and IDR with a short interval.
    make("open_gop", clip(5), { "--open-gop" }, 3),
    make("b_open_gop", clip(6), b({ "--open-gop" }), 1),
    make("refresh0_keyint2", clip(5), { "--refresh", "0", "--keyint", "2" }, 2),
    make("refresh1_keyint2", clip(5), { "--refresh", "1", "--keyint", "2" }, 3),
    make("refresh2_keyint2", clip(5), { "--refresh", "2", "--keyint", "2", "--frame-threads", "2" }, 1),
    // In-loop filters off (deblocking and SAO only go off together).
    make("no_lft_no_sao", clip(3), { "--no-lft", "--no-sao" }, 2),
    make("b_no_lft_no_sao", clip(5), b({ "--no-lft", "--no-sao" }), 3),
    // CTU and picture sizes: partial CTUs at the right and bottom, a single CTU.
    make("ctu16", clip(3), { "--ctu", "16" }, 2),
    make("ctu32", clip(3), { "--ctu", "32" }, 3),
    make("size_168x136_ctu32", clipWindow(4, 4, 168, 136, 3), { "--ctu", "32" }, 1),
    make("size_200x136_moving", generated(Pattern::MovingPattern, 200, 136, 3), {}, 2),
    make("b_size_168x136_ctu16", clipWindow(8, 2, 168, 136, 5), b({ "--ctu", "16" }), 3),
    make("size_64x64_one_ctu", clipWindow(56, 40, 64, 64, 4), { "--ctu", "64" }, 1),
    make("size_16x16_one_ctu", clipWindow(80, 60, 16, 16, 4), { "--ctu", "16" }, 2),
    make("b_size_32x32_one_ctu", clipWindow(72, 56, 32, 32, 5), b({ "--ctu", "32" }), 3),
    // Quantiser range.
    make("qp0", clip(2), { "--qp", "0" }, 1),
    make("qp51", clip(3), { "--qp", "51" }, 2),
    make("b_qp51", clip(5), b({ "--qp", "51" }), 3),
    // Fast motion: vectors far outside the picture.
    make("fast_motion_32_minus24", shiftedClip(32, -24, 4), {}, 1),
    make("fast_motion_minus40_36_ctu16", shiftedClip(-40, 36, 4), { "--ctu", "16" }, 2),
    make("b_fast_motion_24_40", shiftedClip(24, 40, 5), b({}), 3),
    make("fast_motion_full_merange64", shiftedClip(36, 28, 3), { "--me", "4", "--merange", "64", "--ctu", "32" }, 1),
};

INSTANTIATE_TEST_SUITE_P(E2EInter, Conformance, testing::ValuesIn(kInterCases), caseName);

// Argument lists whose streams must be identical, for the P and for the B structure.
struct InterThreadGroup
{
    std::string name;
    std::vector<std::vector<std::string>> variants;
};

const InterThreadGroup kInterThreadGroups[] = {
    { "wpp_threads2_4_8", { { "--wpp", "--threads", "2" }, { "--wpp", "--threads", "4" }, { "--wpp", "--threads", "8" } } },
    // A single pool thread turns wavefront off: it must give the stream of --no-wpp.
    { "no_wpp_threads1_4_8", { { "--threads", "1" }, { "--no-wpp", "--threads", "4" }, { "--no-wpp", "--threads", "8" } } },
    { "frame_threads1_2_3", { { "--frame-threads", "1" }, { "--frame-threads", "2" }, { "--frame-threads", "3" } } },
    { "ref_wait_lines_threads_and_frame_threads",
      { { "--ref-wait-lines", "--frame-threads", "1", "--threads", "2" }, { "--ref-wait-lines", "--frame-threads", "3", "--threads", "3" },
        { "--ref-wait-lines", "--frame-threads", "2", "--threads", "8" } } },
    { "early_ref_rows_threads_and_frame_threads",
      { { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "1", "--threads", "2" },
        { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "3", "--threads", "3" },
        { "--ref-wait-lines", "--early-ref-rows", "--frame-threads", "2", "--threads", "8", "--ctu", "64" } } },
    { "cpuid_portable_sse41_and_detected",
      { { "--cpuid", "1", "--frame-threads", "2" }, { "--cpuid", "5", "--frame-threads", "2" }, { "--cpuid", "0", "--frame-threads", "2" } } },
    // The estimate-ranked decision at its lowest level with depths from the neighbours (which
    // read the co-located CTU of a picture still being coded), over thread counts and processor levels.
    { "rd_level0_fast_depth_threads_frame_threads_cpuid",
      { { "--rd-level", "0", "--fast-depth", "--threads", "2", "--frame-threads", "1", "--cpuid", "1" },
        { "--rd-level", "0", "--fast-depth", "--threads", "8", "--frame-threads", "3" },
        { "--rd-level", "0", "--fast-depth", "--threads", "4", "--frame-threads", "2", "--cpuid", "5" } } },
    { "fast_bipred_fast_intra_threads_frame_threads_cpuid",
      { { "--fast-bipred", "10", "--fast-intra", "--threads", "2", "--frame-threads", "1", "--cpuid", "1" },
        { "--fast-bipred", "10", "--fast-intra", "--threads", "8", "--frame-threads", "3" },
        { "--fast-bipred", "10", "--fast-intra", "--threads", "4", "--frame-threads", "2", "--cpuid", "5" } } },
    // The lookahead's vectors, written for each picture before it is coded, read while other
    // pictures are coded and estimated. Rate control reacts to the pictures finished so far, so
    // its streams depend on the number of frame encoders: that stays at 3.
    { "me_start_abr_threads_cpuid",
      { { "--me-start", "--rc-mode", "0", "--bitrate", "200", "--threads", "2", "--frame-threads", "3", "--cpuid", "1" },
        { "--me-start", "--rc-mode", "0", "--bitrate", "200", "--threads", "8", "--frame-threads", "3" },
        { "--me-start", "--rc-mode", "0", "--bitrate", "200", "--threads", "4", "--frame-threads", "3", "--cpuid", "5" } } },
    { "me_start_threads_frame_threads_cpuid",
      { { "--me-start", "--threads", "2", "--frame-threads", "1", "--cpuid", "1" },
        { "--me-start", "--threads", "8", "--frame-threads", "3" },
        { "--me-start", "--threads", "4", "--frame-threads", "2", "--cpuid", "5" } } },
};

struct InterThreadCase
{
    InterThreadGroup group;
    bool bStructure;
};

void PrintTo(const InterThreadCase& c, std::ostream* out) { *out << c.group.name; }

std::vector<InterThreadCase> interThreadCases()
{
    std::vector<InterThreadCase> cases;
    for (bool b : { false, true })
        for (const InterThreadGroup& group : kInterThreadGroups)
            cases.push_back({ group, b });
    return cases;
}

class InterThreadInvariance : public testing::TestWithParam<InterThreadCase>
{
};

TEST_P(InterThreadInvariance, StreamAndReconstructionAreIdentical)
{
    const InterThreadCase& t = GetParam();
    ConformanceCase c = t.bStructure ? make("threads_b", clip(7), b({}), 1) : make("threads_p", clip(5), {}, 1);
    TempDir dir;
    std::vector<std::string> problems = judgeIdenticalVariants(kTools, c, t.group.variants, dir);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2E, InterThreadInvariance, testing::ValuesIn(interThreadCases()),
                         [](const testing::TestParamInfo<InterThreadCase>& param) {
                             return std::string(param.param.bStructure ? "b_" : "p_") + param.param.group.name;
                         });

} // namespace
