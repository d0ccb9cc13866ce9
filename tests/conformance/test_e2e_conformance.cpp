// End-to-end cases: each encodes with ovra, decodes with the reference decoder and checks the
// decoded pictures against the reconstruction, the picture count and every picture's hash.
// Registered as E2E/*; ctest runs them only when configured with OVRA_CONFORMANCE_E2E.
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"
#include "NalUnits.h"
#include "StreamIndex.h"
#include "YuvPictures.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include <csignal>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// The coding-tool table: intra only and without in-loop filters, so that a fault in the coding
// tools shows apart from the filters (which have their own tables below).
std::vector<std::string> withBase(std::vector<std::string> args)
{
    std::vector<std::string> all = { "--keyint", "1", "--no-lft", "--no-sao" };
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

VideoSource clip(int pictures) { return VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures }; }
VideoSource generated(Pattern p, int width, int height, int pictures) { return VideoSource{ "", p, width, height, pictures }; }

ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    return ConformanceCase{ name, source, withBase(std::move(args)), source.pictures, hash };
}

// Intra only with the default in-loop filters on: deblocking and SAO (decided per CTU row unless
// the arguments say otherwise).
ConformanceCase makeDeblocked(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    std::vector<std::string> all = { "--keyint", "1", "--lft", "--sao" };
    all.insert(all.end(), args.begin(), args.end());
    return ConformanceCase{ name, source, all, source.pictures, hash };
}

// One case per setting, on one or two small pictures: the set every test run goes through.
const ConformanceCase kCases[] = {
    // Hash kinds.
    make("hash_md5", clip(2), {}, 1),
    make("hash_crc", clip(2), {}, 2),
    make("hash_checksum", clip(2), {}, 3),
    // CTU sizes.
    make("ctu16", clip(1), { "--ctu", "16" }, 1),
    make("ctu32", clip(1), { "--ctu", "32" }, 2),
    make("ctu64", clip(1), { "--ctu", "64" }, 3),
    // Picture sizes: partial CTUs, tiny, exactly one CTU wide or high.
    make("size_200x136_gradient_h", generated(Pattern::GradientHorizontal, 200, 136, 1), {}, 1),
    make("size_72x40_diagonal", generated(Pattern::DiagonalEdge, 72, 40, 2), {}, 2),
    make("size_64x136_one_ctu_wide", generated(Pattern::GradientVertical, 64, 136, 2), { "--ctu", "64" }, 3),
    make("size_16x72_one_ctu_wide_wpp", generated(Pattern::Noise, 16, 72, 2), { "--ctu", "16", "--wpp", "--threads", "3" }, 1),
    make("size_32x72_two_ctus_wide_wpp", generated(Pattern::DiagonalEdge, 32, 72, 2), { "--ctu", "16", "--wpp", "--threads", "3" }, 2),
    make("size_200x32_one_ctu_high", generated(Pattern::Noise, 200, 32, 2), { "--ctu", "32" }, 1),
    make("size_16x16_single_ctu", generated(Pattern::MovingPattern, 16, 16, 2), { "--ctu", "16" }, 2),
    // Quantiser range.
    make("qp0", generated(Pattern::Noise, 72, 40, 1), { "--qp", "0" }, 3),
    make("qp22", clip(1), { "--qp", "22" }, 2),
    make("qp37", clip(1), { "--qp", "37" }, 3),
    make("qp51", clip(1), { "--qp", "51" }, 1),
    // Coding tools.
    make("no_rdoq", clip(1), { "--no-rdoq" }, 1),
    make("no_signhide", clip(1), { "--no-signhide" }, 2),
    make("no_tskip", clip(1), { "--no-tskip" }, 3),
    make("tskip_fast", clip(1), { "--tskip-fast" }, 1),
    make("no_tskip_fast", clip(1), { "--no-tskip-fast" }, 2),
    make("no_strong_intra_smoothing", clip(1), { "--no-strong-intra-smoothing" }, 3),
    make("constrained_intra", clip(1), { "--constrained-intra" }, 1),
    make("cbqpoffs_minus12", clip(1), { "--cbqpoffs", "-12" }, 2),
    make("cbqpoffs_12", clip(1), { "--cbqpoffs", "12" }, 3),
    make("crqpoffs_minus12", clip(1), { "--crqpoffs", "-12" }, 1),
    make("crqpoffs_12", clip(1), { "--crqpoffs", "12" }, 2),
    make("tu_intra_depth1", clip(1), { "--tu-intra-depth", "1" }, 3),
    make("tu_intra_depth4", clip(1), { "--tu-intra-depth", "4" }, 1),
    make("rdpenalty1", clip(1), { "--rdpenalty", "1" }, 2),
    make("rdpenalty2", clip(1), { "--rdpenalty", "2" }, 3),
    make("no_rdo", clip(1), { "--no-rdo" }, 1),
    // Parallelism.
    make("wpp", clip(2), { "--wpp", "--threads", "4" }, 2),
    make("no_wpp", clip(2), { "--no-wpp", "--threads", "4" }, 3),
    make("threads1", clip(2), { "--threads", "1" }, 1),
    make("threads2", clip(2), { "--threads", "2" }, 2),
    make("threads4", clip(2), { "--threads", "4" }, 3),
    // Deblocking on: CTU sizes and picture sizes that are no multiple of the CTU, one CTU wide or high.
    makeDeblocked("deblock_ctu16", clip(2), { "--ctu", "16" }, 1),
    makeDeblocked("deblock_ctu32", clip(2), { "--ctu", "32" }, 2),
    makeDeblocked("deblock_ctu64", clip(2), { "--ctu", "64" }, 3),
    makeDeblocked("deblock_size_200x136_moving", generated(Pattern::MovingPattern, 200, 136, 2), {}, 1),
    makeDeblocked("deblock_size_72x40_diagonal_ctu16", generated(Pattern::DiagonalEdge, 72, 40, 2), { "--ctu", "16" }, 2),
    makeDeblocked("deblock_size_64x136_one_ctu_wide", generated(Pattern::GradientVertical, 64, 136, 2), { "--ctu", "64" }, 3),
    makeDeblocked("deblock_size_200x32_one_ctu_high", generated(Pattern::Noise, 200, 32, 2), { "--ctu", "32", "--qp", "40" }, 1),
    makeDeblocked("deblock_size_16x16_single_ctu", generated(Pattern::MovingPattern, 16, 16, 2), { "--ctu", "16" }, 2),
    // Quantiser range: beta and tC 0 at the bottom, the tops of both tables at 51.
    makeDeblocked("deblock_qp15", clip(1), { "--qp", "15" }, 3),
    makeDeblocked("deblock_qp22", clip(1), { "--qp", "22" }, 1),
    makeDeblocked("deblock_qp30_ctu16", clip(1), { "--qp", "30", "--ctu", "16" }, 2),
    makeDeblocked("deblock_qp37", clip(1), { "--qp", "37" }, 3),
    makeDeblocked("deblock_qp45_ctu32", clip(1), { "--qp", "45", "--ctu", "32" }, 1),
    makeDeblocked("deblock_qp51", clip(1), { "--qp", "51" }, 2),
    makeDeblocked("deblock_qp51_gradient_ctu16", generated(Pattern::GradientHorizontal, 200, 136, 1), { "--qp", "51", "--ctu", "16" }, 3),
    // Chroma QP offsets: the chroma tC follows the PPS offsets, up to qPi 63.
    makeDeblocked("deblock_cbqpoffs_minus12_qp40", clip(1), { "--cbqpoffs", "-12", "--qp", "40" }, 1),
    makeDeblocked("deblock_crqpoffs_12_qp40", clip(1), { "--crqpoffs", "12", "--qp", "40" }, 2),
    makeDeblocked("deblock_chroma_offsets_12_qp51", clip(1), { "--cbqpoffs", "12", "--crqpoffs", "12", "--qp", "51" }, 3),
    makeDeblocked("deblock_chroma_offsets_mixed_qp30", clip(1), { "--cbqpoffs", "12", "--crqpoffs", "-12", "--qp", "30" }, 1),
    makeDeblocked("deblock_constrained_intra", clip(2), { "--constrained-intra", "--qp", "33" }, 2),
    // Rows filtered behind the wavefront, one or two rows behind, and in order without it.
    makeDeblocked("deblock_wpp_threads4_ctu16", clip(2), { "--wpp", "--threads", "4", "--ctu", "16" }, 3),
    makeDeblocked("deblock_wpp_lag2", clip(2), { "--wpp", "--threads", "4", "--ctu", "16", "--sao-lcu-bounds", "1" }, 1),
    makeDeblocked("deblock_no_wpp_threads4", clip(2), { "--no-wpp", "--threads", "4" }, 2),
    makeDeblocked("deblock_threads1", clip(2), { "--threads", "1", "--ctu", "32" }, 3),
};

// P pictures (intra coded for now) from three frame encoders at once with a lookahead; a later
// --keyint in `args` overrides the one here.
ConformanceCase makePictureTypes(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    std::vector<std::string> all = { "--keyint", "4", "--no-lft", "--no-sao", "--frame-threads", "3", "--rc-lookahead", "10" };
    all.insert(all.end(), args.begin(), args.end());
    return ConformanceCase{ name, source, all, source.pictures, hash };
}

// More pictures and the settings crossed with each other: label "long".
const ConformanceCase kLongCases[] = {
    make("clip8_ctu16_md5", clip(8), { "--ctu", "16" }, 1),
    make("clip8_ctu32_crc", clip(8), { "--ctu", "32" }, 2),
    make("clip8_ctu64_checksum", clip(8), { "--ctu", "64" }, 3),
    make("clip6_qp0", clip(6), { "--qp", "0" }, 1),
    make("clip6_qp51_ctu16", clip(6), { "--qp", "51", "--ctu", "16" }, 2),
    make("moving_200x136_ctu16_wpp", generated(Pattern::MovingPattern, 200, 136, 6), { "--ctu", "16", "--wpp" }, 3),
    make("noise_72x40_qp22_ctu16", generated(Pattern::Noise, 72, 40, 6), { "--qp", "22", "--ctu", "16" }, 1),
    make("flat_200x136_no_rdo_no_rdoq", generated(Pattern::Flat, 200, 136, 4), { "--no-rdo", "--no-rdoq" }, 2),
    make("clip6_tools_off", clip(6), { "--no-tskip", "--no-signhide", "--no-strong-intra-smoothing", "--constrained-intra" }, 3),
    make("clip6_chroma_offsets", clip(6), { "--cbqpoffs", "-12", "--crqpoffs", "12", "--tu-intra-depth", "4" }, 1),
    make("size_64x136_ctu16_wpp_threads2", generated(Pattern::GradientVertical, 64, 136, 4), { "--ctu", "16", "--threads", "2" }, 2),
    makePictureTypes("p_pictures_frame_threads3", clip(12), {}, 1),
    makePictureTypes("p_pictures_frame_threads3_no_wpp", clip(12), { "--no-wpp" }, 2),
    // B pictures: coding order differs from output order.
    makePictureTypes("b_pictures_frame_threads3", clip(12), { "--bframes", "3", "--keyint", "8" }, 3),
    // Intra CUs in P and B slices with the 32x32 TU penalty where the TU depth limit leaves
    // 32x32 as the only TU size of 64x64 and 32x32 CUs.
    makePictureTypes("p_pictures_rdpenalty2_tu_intra_depth1", clip(3), { "--rdpenalty", "2", "--tu-intra-depth", "1" }, 1),
    makePictureTypes("p_pictures_rdpenalty2_tu_intra_depth2", clip(3), { "--rdpenalty", "2", "--tu-intra-depth", "2" }, 2),
    makePictureTypes("p_pictures_rdpenalty2_tu_intra_depth1_72x40", generated(Pattern::MovingPattern, 72, 40, 3),
                     { "--rdpenalty", "2", "--tu-intra-depth", "1" }, 3),
    makePictureTypes("b_pictures_rdpenalty2_tu_intra_depth1", clip(6), { "--rdpenalty", "2", "--tu-intra-depth", "1", "--bframes", "3", "--keyint", "8" }, 1),
    makePictureTypes("b_pictures_rdpenalty2_tu_intra_depth2", clip(6), { "--rdpenalty", "2", "--tu-intra-depth", "2", "--bframes", "3", "--keyint", "8" }, 2),
    makeDeblocked("deblock_clip8_ctu16_qp37", clip(8), { "--ctu", "16", "--qp", "37" }, 1),
    makeDeblocked("deblock_clip8_ctu64_qp27", clip(8), { "--ctu", "64", "--qp", "27" }, 2),
    makeDeblocked("deblock_moving_200x136_qp45_wpp", generated(Pattern::MovingPattern, 200, 136, 6), { "--qp", "45", "--wpp", "--ctu", "32" }, 3),
};

// SAO settings: decided per picture (--sao-lcu-opt 0) instead of per CTU row, margin statistics
// taken before deblocking (--sao-lcu-bounds 1) instead of skipped.
const std::vector<std::string> kPictureSao = { "--sao-lcu-opt", "0" };
const std::vector<std::string> kBoundsSao = { "--sao-lcu-bounds", "1" };
const std::vector<std::string> kPictureBoundsSao = { "--sao-lcu-opt", "0", "--sao-lcu-bounds", "1" };

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const ConformanceCase kFilterCases[] = {
    // The four SAO modes.
    makeDeblocked("sao_ctu", clip(2), {}, 1),
    makeDeblocked("sao_ctu_bounds", clip(2), kBoundsSao, 2),
    makeDeblocked("sao_picture", clip(2), kPictureSao, 3),
    makeDeblocked("sao_picture_bounds", clip(2), kPictureBoundsSao, 1),
    // CTU sizes.
    makeDeblocked("sao_ctu16", clip(1), { "--ctu", "16" }, 2),
    makeDeblocked("sao_ctu16_bounds", clip(1), kBoundsSao + std::vector<std::string>{ "--ctu", "16" }, 3),
    makeDeblocked("sao_ctu16_picture", clip(1), kPictureSao + std::vector<std::string>{ "--ctu", "16" }, 1),
    makeDeblocked("sao_ctu32_picture_bounds", clip(1), kPictureBoundsSao + std::vector<std::string>{ "--ctu", "32" }, 2),
    makeDeblocked("sao_ctu64_bounds", clip(1), kBoundsSao + std::vector<std::string>{ "--ctu", "64" }, 3),
    makeDeblocked("sao_ctu64_picture", clip(1), kPictureSao + std::vector<std::string>{ "--ctu", "64" }, 1),
    // Sizes that are not a multiple of the CTU; one CTU wide or high; a single CTU.
    makeDeblocked("sao_200x136_noise", generated(Pattern::Noise, 200, 136, 1), {}, 2),
    makeDeblocked("sao_200x136_noise_bounds", generated(Pattern::Noise, 200, 136, 1), kBoundsSao, 3),
    makeDeblocked("sao_200x136_gradient_picture", generated(Pattern::GradientHorizontal, 200, 136, 1), kPictureSao, 1),
    makeDeblocked("sao_72x40_diagonal_ctu16_bounds", generated(Pattern::DiagonalEdge, 72, 40, 2), kBoundsSao + std::vector<std::string>{ "--ctu", "16" }, 2),
    makeDeblocked("sao_72x40_moving_ctu16_picture", generated(Pattern::MovingPattern, 72, 40, 2), kPictureSao + std::vector<std::string>{ "--ctu", "16" }, 3),
    makeDeblocked("sao_200x32_one_ctu_high_picture", generated(Pattern::Noise, 200, 32, 2), kPictureSao + std::vector<std::string>{ "--ctu", "32" }, 1),
    makeDeblocked("sao_200x32_one_ctu_high_bounds", generated(Pattern::Noise, 200, 32, 1), kBoundsSao + std::vector<std::string>{ "--ctu", "32" }, 2),
    makeDeblocked("sao_16x72_one_ctu_wide_wpp_bounds", generated(Pattern::Noise, 16, 72, 2), kBoundsSao + std::vector<std::string>{ "--ctu", "16", "--wpp", "--threads", "3" }, 3),
    makeDeblocked("sao_16x16_single_ctu_picture", generated(Pattern::MovingPattern, 16, 16, 2), kPictureSao + std::vector<std::string>{ "--ctu", "16" }, 1),
    // Picture quadtrees of the full depth (16 x 16 CTUs) and of depth 3 (11 x 9 CTUs).
    makeDeblocked("sao_256x256_ctu16_picture_quadtree_depth4", generated(Pattern::MovingPattern, 256, 256, 1), kPictureSao + std::vector<std::string>{ "--ctu", "16", "--qp", "42" }, 2),
    makeDeblocked("sao_clip_ctu16_picture_quadtree_depth3", clip(1), kPictureSao + std::vector<std::string>{ "--ctu", "16", "--qp", "45" }, 3),
    // Quantiser range: SAO has the most to do at high QP.
    makeDeblocked("sao_qp15", clip(1), { "--qp", "15" }, 2),
    makeDeblocked("sao_qp15_picture_bounds", clip(1), kPictureBoundsSao + std::vector<std::string>{ "--qp", "15" }, 3),
    makeDeblocked("sao_qp27_bounds", clip(1), kBoundsSao + std::vector<std::string>{ "--qp", "27" }, 1),
    makeDeblocked("sao_qp37_picture", clip(1), kPictureSao + std::vector<std::string>{ "--qp", "37" }, 2),
    makeDeblocked("sao_qp45", clip(1), { "--qp", "45" }, 3),
    makeDeblocked("sao_qp51_bounds", clip(1), kBoundsSao + std::vector<std::string>{ "--qp", "51" }, 1),
    makeDeblocked("sao_qp51_picture", clip(1), kPictureSao + std::vector<std::string>{ "--qp", "51" }, 2),
    // Chroma QP offsets.
    makeDeblocked("sao_cbqpoffs_minus12", clip(1), { "--cbqpoffs", "-12" }, 3),
    makeDeblocked("sao_crqpoffs_12_bounds", clip(1), kBoundsSao + std::vector<std::string>{ "--crqpoffs", "12" }, 1),
    makeDeblocked("sao_chroma_offsets_picture", clip(1), kPictureSao + std::vector<std::string>{ "--cbqpoffs", "12", "--crqpoffs", "-12" }, 2),
    // Threads: wavefront rows with the filter two rows behind; without wavefront.
    makeDeblocked("sao_wpp_threads4_bounds", clip(2), kBoundsSao + std::vector<std::string>{ "--wpp", "--threads", "4" }, 3),
    makeDeblocked("sao_no_wpp_picture", clip(2), kPictureSao + std::vector<std::string>{ "--no-wpp" }, 1),
};

// P pictures from three frame encoders with picture-based SAO: a reference is read only once its
// SAO is applied and its borders extended.
ConformanceCase makeFilteredPictureTypes(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    std::vector<std::string> all = { "--keyint", "4", "--frame-threads", "3", "--rc-lookahead", "10" };
    all.insert(all.end(), args.begin(), args.end());
    return ConformanceCase{ name, source, all, source.pictures, hash };
}

// More pictures and the SAO settings crossed with each other: label "long".
const ConformanceCase kLongFilterCases[] = {
    makeDeblocked("sao_clip6_ctu16_bounds", clip(6), kBoundsSao + std::vector<std::string>{ "--ctu", "16" }, 1),
    makeDeblocked("sao_clip6_ctu32_picture", clip(6), kPictureSao + std::vector<std::string>{ "--ctu", "32", "--qp", "40" }, 2),
    makeDeblocked("sao_moving_200x136_ctu16_picture_bounds", generated(Pattern::MovingPattern, 200, 136, 4), kPictureBoundsSao + std::vector<std::string>{ "--ctu", "16", "--wpp" }, 3),
    makeDeblocked("sao_noise_72x40_qp22_ctu16", generated(Pattern::Noise, 72, 40, 4), { "--qp", "22", "--ctu", "16" }, 1),
    makeFilteredPictureTypes("sao_p_pictures_picture", clip(12), kPictureSao, 2),
    makeFilteredPictureTypes("sao_p_pictures_ctu_bounds", clip(12), kBoundsSao, 3),
    makeFilteredPictureTypes("sao_b_pictures", clip(12), { "--bframes", "3", "--keyint", "8" }, 1),
    makeFilteredPictureTypes("sao_b_pictures_picture", clip(12), kPictureSao + std::vector<std::string>{ "--bframes", "3", "--keyint", "8" }, 2),
};

TEST_P(Conformance, DecodesToReconstructionWithMatchingHashes)
{
    const ConformanceCase& c = GetParam();
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << encoded.command << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2E, Conformance, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(E2ELong, Conformance, testing::ValuesIn(kLongCases), caseName);
INSTANTIATE_TEST_SUITE_P(E2EFilters, Conformance, testing::ValuesIn(kFilterCases), caseName);
INSTANTIATE_TEST_SUITE_P(E2ELongFilters, Conformance, testing::ValuesIn(kLongFilterCases), caseName);

// Settings whose streams must not depend on how many threads produce them.
struct ThreadGroup
{
    std::string name;
    std::vector<std::vector<std::string>> variants;
    // Intra only without filters, P pictures from several frame encoders, intra deblocked (with
    // SAO), or P pictures with the filters.
    enum Stream { INTRA, PICTURE_TYPES, DEBLOCKED, FILTERED_PICTURE_TYPES } stream = INTRA;
};

const ThreadGroup kThreadGroups[] = {
    // A single pool thread turns wavefront off: it must give the stream of --no-wpp.
    { "no_wpp_and_one_thread", { { "--no-wpp" }, { "--threads", "1" }, { "--threads", "4", "--no-wpp" } } },
    { "wpp_threads2_and_8", { { "--threads", "2", "--wpp" }, { "--threads", "8", "--wpp" } } },
    // Intra-only settings allow one frame encoder; P pictures allow several.
    { "frame_threads_p_pictures", { { "--frame-threads", "1" }, { "--frame-threads", "3" } }, ThreadGroup::PICTURE_TYPES },
    { "deblock_no_wpp_and_one_thread", { { "--no-wpp" }, { "--threads", "1" }, { "--threads", "4", "--no-wpp" } }, ThreadGroup::DEBLOCKED },
    { "deblock_wpp_threads2_3_and_8", { { "--threads", "2", "--wpp" }, { "--threads", "3", "--wpp" }, { "--threads", "8", "--wpp" } }, ThreadGroup::DEBLOCKED },
    { "sao_bounds_wpp_threads2_and_8", { { "--threads", "2", "--wpp", "--sao-lcu-bounds", "1" },
                                         { "--threads", "8", "--wpp", "--sao-lcu-bounds", "1" } }, ThreadGroup::DEBLOCKED },
    { "sao_picture_no_wpp_and_one_thread", { { "--no-wpp", "--sao-lcu-opt", "0" }, { "--threads", "1", "--sao-lcu-opt", "0" } },
      ThreadGroup::DEBLOCKED },
    // SAO per CTU takes nothing from earlier pictures, SAO per picture announces rows late.
    { "sao_frame_threads_p_pictures", { { "--frame-threads", "1" }, { "--frame-threads", "2" }, { "--frame-threads", "3" } },
      ThreadGroup::FILTERED_PICTURE_TYPES },
    { "sao_bounds_frame_threads_p_pictures", { { "--frame-threads", "1", "--sao-lcu-bounds", "1" },
                                               { "--frame-threads", "3", "--sao-lcu-bounds", "1" } }, ThreadGroup::FILTERED_PICTURE_TYPES },
    { "sao_picture_frame_threads_p_pictures", { { "--frame-threads", "1", "--sao-lcu-opt", "0" },
                                                { "--frame-threads", "3", "--sao-lcu-opt", "0" } }, ThreadGroup::FILTERED_PICTURE_TYPES },
};

void PrintTo(const ThreadGroup& group, std::ostream* out) { *out << group.name; }

class ThreadInvariance : public testing::TestWithParam<ThreadGroup>
{
};

TEST_P(ThreadInvariance, StreamAndReconstructionAreIdentical)
{
    const ThreadGroup& group = GetParam();
    ConformanceCase c = group.stream == ThreadGroup::PICTURE_TYPES ? makePictureTypes("threads", clip(6), {}, 1)
                        : group.stream == ThreadGroup::DEBLOCKED ? makeDeblocked("threads", clip(3), { "--ctu", "16" }, 1)
                        : group.stream == ThreadGroup::FILTERED_PICTURE_TYPES ? makeFilteredPictureTypes("threads", clip(12), {}, 1)
                                                                 : make("threads", clip(3), {}, 1);
    TempDir dir;
    std::vector<std::string> problems = judgeIdenticalVariants(kTools, c, group.variants, dir);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2E, ThreadInvariance, testing::ValuesIn(kThreadGroups),
                         [](const testing::TestParamInfo<ThreadGroup>& param) { return param.param.name; });

// The command line writes the stream headers first, each once, with four-byte start codes.
TEST(E2E, StreamStartsWithItsParameterSets)
{
    ConformanceCase c = make("headers", clip(2), {}, 1);
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
    std::vector<NalUnit> units = splitNalUnits(encoded.stream);
    ASSERT_GE(units.size(), 5u) << joinLines(problems);
    EXPECT_EQ(units[0].type, NAL_VPS);
    EXPECT_EQ(units[1].type, NAL_SPS);
    EXPECT_EQ(units[2].type, NAL_PPS);
    EXPECT_TRUE(isVcl(units[3].type));
    const uint8_t startCode[4] = { 0, 0, 0, 1 };
    EXPECT_TRUE(std::equal(startCode, startCode + 4, encoded.stream.begin()));
    int parameterSets = 0;
    for (const NalUnit& unit : units)
        parameterSets += unit.type >= NAL_VPS && unit.type <= NAL_PPS;
    EXPECT_EQ(parameterSets, 3);
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}

// --keyint 1 codes every picture intra whatever --open-gop says (a one-picture GOP has nothing
// to open): IDR pictures with --refresh 2, CRA pictures with 1, intra TRAIL_R pictures with 0,
// each after the opening IDR.
TEST(E2E, IntraOnlyIntervalCodesEveryPictureIntra)
{
    const int keyPictureType[] = { NAL_TRAIL_R, NAL_CRA, NAL_IDR_W_RADL };
    for (bool openGop : { false, true })
        for (int refresh = 0; refresh <= 2; refresh++)
        {
            std::vector<std::string> args = { "--refresh", std::to_string(refresh) };
            if (openGop)
                args.push_back("--open-gop");
            ConformanceCase c = make("intra_only", clip(4), args, 1);
            SCOPED_TRACE(commandLine(c.args));
            TempDir dir;
            EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
            std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
            StreamIndex index = indexStream(encoded.stream);
            ASSERT_EQ(index.pictures.size(), 4u) << joinLines(problems);
            for (size_t i = 0; i < index.pictures.size(); i++)
            {
                EXPECT_EQ(index.pictures[i].sliceType, 2) << "picture " << i;
                EXPECT_EQ(index.pictures[i].nalType, i == 0 ? NAL_IDR_W_RADL : keyPictureType[refresh]) << "picture " << i;
            }
            if (!problems.empty())
                dir.keep();
            EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
        }
}

// An interrupt while pictures are in flight: the encoder ends normally and what it wrote up to
// then is a whole, decodable stream whose pictures are the reconstruction it wrote.
// SIGTERM and SIGHUP stop the encode as SIGINT does: status 130 and a stream of whole pictures.
TEST(E2E, InterruptedEncodingLeavesADecodableStream)
{
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE("signal " + std::to_string(signal));
        ConformanceCase c = makePictureTypes("interrupted", generated(Pattern::MovingPattern, 200, 136, 40),
                                             { "--ctu", "16", "--log", "3" }, 1);
        TempDir dir;
        // Once two pictures are out: each prints its line at debug level.
        auto interruptWhen = [](const std::string& err)
        {
            size_t first = err.find("POC ");
            return first != std::string::npos && err.find("POC ", first + 1) != std::string::npos;
        };
        const std::string csv = dir.file("stats.csv");
        EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name, { "--csv", csv }, interruptWhen, signal);
        ASSERT_TRUE(encoded.problems.empty()) << joinLines(encoded.problems);
        EXPECT_EQ(encoded.exitStatus, 130);
        YuvLayout layout{ c.source.width, c.source.height };
        c.expectedPictures = (int)pictureCount(encoded.recon, layout);
        EXPECT_GT(c.expectedPictures, 0);
        EXPECT_NE(encoded.encoderErr.find("aborted at input frame"), std::string::npos) << encoded.encoderErr;
        EXPECT_LT(c.expectedPictures, c.source.pictures);

        // The logged rate is that of the pictures written (30 per second), not of those read.
        std::ifstream log(csv);
        std::string header, line;
        ASSERT_TRUE(std::getline(log, header) && std::getline(log, line));
        // kb/s is followed by the PSNR, the mean QP, the QP range, the target and the SSIM (two fields).
        size_t kbpsEnd = line.size();
        for (int i = 0; i < 7; i++)
            kbpsEnd = line.rfind(',', kbpsEnd - 1);
        size_t kbpsStart = line.rfind(',', kbpsEnd - 1);
        ASSERT_NE(kbpsStart, std::string::npos) << line;
        double loggedKbps = std::stod(line.substr(kbpsStart + 1, kbpsEnd - kbpsStart - 1));
        double writtenKbps = encoded.stream.size() * 0.008 / (c.expectedPictures / 30.0);
        EXPECT_NEAR(loggedKbps, writtenKbps, 0.01) << line;
        std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
        if (!problems.empty())
            dir.keep();
        EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
    }
}

} // namespace
