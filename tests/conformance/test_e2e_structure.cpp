// End-to-end cases of the lookahead's coding structure (--b-pyramid, --ref, --b-adapt,
// --scenecut): each is judged by the decoder like every other case. Then the structure's own
// promises: streams that do not depend on the frame encoders, a key picture at a scene cut, and
// a stream whose top temporal sub-layer can be dropped.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"
#include "NalUnits.h"
#include "Process.h"
#include "StreamIndex.h"
#include "SyntheticVideo.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const char* const kClipName = "foreman_qcif_176x144_30fps_30f.y4m";

VideoSource clip(int pictures) { return VideoSource{ kClipName, Pattern::Flat, 176, 144, pictures }; }

RawVideo bundledClip(int pictures)
{
    RawVideo video;
    readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + kClipName, pictures, video);
    return video;
}

// The bundled clip for `before` pictures, then a generated scene of `after` pictures.
VideoSource clipWithCut(int before, int after)
{
    RawVideo video = bundledClip(before);
    const std::vector<uint8_t> scene = makeSyntheticVideo(Pattern::MovingPattern, 176, 144, after);
    video.samples.insert(video.samples.end(), scene.begin(), scene.end());
    return rawVideoSource(video, before + after, kClipName);
}

VideoSource fadeToBlack(int pictures)
{
    std::vector<double> factors;
    for (int i = 0; i < pictures; i++)
        factors.push_back(1.0 - 0.8 * i / (pictures - 1));
    return rawVideoSource(fadeVideo(bundledClip(pictures), 0, factors), pictures, kClipName);
}

ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash)
{
    const int pictures = source.pictures;
    return ConformanceCase{ name, std::move(source), std::move(args), pictures, hash };
}

// A hierarchy of `bframes` B pictures with fixed runs and `refs` references, `args` added.
std::vector<std::string> pyramid(int bframes, int refs, std::vector<std::string> args = {})
{
    args.insert(args.begin(), { "--b-pyramid", "--bframes", std::to_string(bframes), "--ref", std::to_string(refs),
                                "--b-adapt", "0" });
    return args;
}

const ConformanceCase kStructureCases[] = {
    // Every run length's hierarchy, each with one more picture than the run: the last anchor's run.
    make("pyramid_b1", clip(4), pyramid(1, 1), 1),
    make("pyramid_b2", clip(5), pyramid(2, 1), 2),
    make("pyramid_b3", clip(6), pyramid(3, 1), 3),
    make("pyramid_b4", clip(7), pyramid(4, 1), 1),
    make("pyramid_b5", clip(8), pyramid(5, 2), 2),
    make("pyramid_b6", clip(9), pyramid(6, 2), 3),
    make("pyramid_b7", clip(10), pyramid(7, 2), 1),
    make("pyramid_b8", clip(11), pyramid(8, 2), 2),
    make("pyramid_b11", clip(14), pyramid(11, 1), 3),
    make("pyramid_b15", clip(18), pyramid(15, 1, { "--rc-lookahead", "16" }), 1),
    make("pyramid_b16", clip(19), pyramid(16, 3, { "--rc-lookahead", "17" }), 2),
    // Unreferenced B pictures between the anchors (no pyramid), and P pictures only.
    make("flat_b3_ref2", clip(9), { "--bframes", "3", "--ref", "2", "--b-adapt", "0" }, 3),
    make("p_only_ref1", clip(4), { "--ref", "1" }, 1),
    // References per list.
    make("ref1", clip(10), pyramid(3, 1), 2),
    make("ref2", clip(10), pyramid(3, 2), 3),
    make("ref3", clip(10), pyramid(3, 3), 1),
    make("ref4", clip(10), pyramid(3, 4), 2),
    make("ref5", clip(12), pyramid(3, 5), 3),
    make("ref6", clip(12), pyramid(3, 6), 1),
    make("ref7", clip(12), pyramid(3, 7), 2),
    make("ref8", clip(12), pyramid(3, 8), 3),
    make("p_only_ref8", clip(10), { "--ref", "8" }, 1),
    // Run lengths from the lowres costs.
    make("b_adapt0", clip(12), pyramid(5, 2, { "--b-adapt", "0" }), 2),
    make("b_adapt1", clip(12), pyramid(5, 2, { "--b-adapt", "1" }), 3),
    make("b_adapt2", clip(12), pyramid(5, 2, { "--b-adapt", "2" }), 1),
    make("flat_b_adapt2", clip(12), { "--bframes", "4", "--ref", "1", "--b-adapt", "2" }, 2),
    // Key pictures: a CRA with leading pictures (open GOP), an IDR that closes the run before it
    // (closed GOP), an I picture that ends nothing, an interval that is no multiple of the run.
    make("cra_keyint5", clip(12), pyramid(3, 2, { "--keyint", "5", "--refresh", "1" }), 3),
    make("idr_keyint5", clip(12), pyramid(3, 2, { "--keyint", "5", "--refresh", "2" }), 1),
    make("i_keyint5", clip(12), pyramid(3, 2, { "--keyint", "5", "--refresh", "0" }), 2),
    make("cra_keyint7_b4_adapt2", clip(16), pyramid(4, 3, { "--keyint", "7", "--b-adapt", "2" }), 3),
    make("open_gop", clip(10), pyramid(3, 2, { "--open-gop" }), 1),
    make("scene_cut", clipWithCut(7, 5), pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "3", "--b-adapt", "1" }), 2),
    make("scene_cut_idr", clipWithCut(6, 5), pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "3", "--refresh", "2" }), 3),
    make("scene_cut_within_min_keyint", clipWithCut(6, 5), pyramid(3, 2, { "--scenecut", "40" }), 1),
    // Inputs that end inside a run.
    make("ends_inside_b7_after2", clip(3), pyramid(7, 2), 1),
    make("ends_inside_b7_after5", clip(14), pyramid(7, 2), 2),
    // Weighted prediction for every reference of both lists.
    make("weighted_fade", fadeToBlack(9), pyramid(3, 3, { "--weightp", "--weightbp" }), 3),
    // Frame encoders working on the pictures of one level at once; rate control.
    make("frame_threads4", clip(12), pyramid(7, 3, { "--frame-threads", "4" }), 1),
    make("abr", clip(10), pyramid(3, 2, { "--rc-mode", "0", "--bitrate", "80" }), 2),
};

INSTANTIATE_TEST_SUITE_P(E2EStructure, Conformance, testing::ValuesIn(kStructureCases), caseName);

TEST(E2EStructureThreads, StreamsDoNotDependOnFrameOrPoolThreads)
{
    ConformanceCase c = make("threads_pyramid", clip(13), pyramid(5, 3, { "--b-adapt", "2" }), 1);
    const std::vector<std::vector<std::string>> variants = {
        { "--frame-threads", "1", "--threads", "2", "--wpp" }, { "--frame-threads", "2", "--threads", "3", "--wpp" },
        { "--frame-threads", "3", "--threads", "6", "--wpp" }, { "--frame-threads", "4", "--threads", "8", "--wpp" },
    };
    TempDir dir;
    std::vector<std::string> problems = judgeIdenticalVariants(kTools, c, variants, dir);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

// The POCs of the random-access pictures of a stream.
std::vector<int> keyPictures(const std::vector<uint8_t>& stream)
{
    std::vector<int> pocs;
    for (const CodedPicture& p : indexStream(stream).pictures)
        if (isIrap(p.nalType))
            pocs.push_back(p.poc);
    return pocs;
}

TEST(E2EStructureSceneCut, KeyPictureStartsTheNewScene)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> keys;
    };
    // The cut is at picture 7; the IDR resets the picture order count.
    const Case cases[] = {
        { "cra", pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "5" }), { 0, 7 } },
        { "cra_adaptive_runs", pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "5", "--b-adapt", "2" }), { 0, 7 } },
        { "idr", pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "5", "--refresh", "2" }), { 0, 0 } },
        { "off", pyramid(3, 2, { "--scenecut", "0", "--min-keyint", "5" }), { 0 } },
        // Too soon after the first key picture: an I picture that starts no random-access period.
        { "within_min_keyint", pyramid(3, 2, { "--scenecut", "40", "--min-keyint", "8" }), { 0 } },
    };
    for (const Case& t : cases)
    {
        ConformanceCase c = make(t.name, clipWithCut(7, 6), t.args, 1);
        TempDir dir;
        EncodeOutcome encoded = encodeCase(kTools, c, dir, t.name);
        std::vector<std::string> problems = encoded.problems;
        if (problems.empty())
            problems = judgeEncoding(kTools, c, encoded, dir, t.name);
        EXPECT_TRUE(problems.empty()) << t.name << ": " << joinLines(problems);
        EXPECT_EQ(keyPictures(encoded.stream), t.keys) << t.name;
    }
}

TEST(E2EStructureLayers, DecoderPlaysTheStreamWithoutItsTopSubLayer)
{
    // Run of three: anchor, the middle B (level 1, referenced), two unreferenced B pictures on top.
    ConformanceCase c = make("layers", clip(9), pyramid(3, 2), 1);
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, c, dir, "layers");
    ASSERT_TRUE(encoded.problems.empty()) << joinLines(encoded.problems);
    ASSERT_TRUE(judgeEncoding(kTools, c, encoded, dir, "layers").empty());

    int top = 0;
    for (const NalUnit& nal : splitNalUnits(encoded.stream))
        top = std::max(top, nal.temporalId);
    ASSERT_EQ(top, 2);

    // Keep every unit below the top sub-layer; the top one holds only unreferenced pictures.
    std::vector<uint8_t> kept;
    int keptPictures = 0;
    for (const NalUnit& nal : splitNalUnits(encoded.stream))
    {
        if (nal.temporalId == top)
        {
            EXPECT_TRUE(nal.type == 0 || nal.type == 8 || nal.type == NAL_SUFFIX_SEI) << "type " << nal.type;
            continue;
        }
        keptPictures += isVcl(nal.type);
        const uint8_t header[] = { 0, 0, 0, 1, (uint8_t)((nal.type << 1) | (nal.layerId >> 5)),
                                   (uint8_t)(((nal.layerId & 31) << 3) | (nal.temporalId + 1)) };
        kept.insert(kept.end(), header, header + 6);
        kept.insert(kept.end(), nal.payload.begin(), nal.payload.end());
    }
    EXPECT_EQ(keptPictures, 5);  // POCs 0, 4, 2, 8, 6

    const std::string path = dir.file("layers-base.hevc"), decodedPath = dir.file("layers-base.yuv");
    ASSERT_TRUE(writeFile(path, kept));
    ProcessResult run = runProcess({ kTools.decoder, "-q", path, "-o", decodedPath });
    ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.err;
    EXPECT_TRUE(decoderComplaints(run.err).empty()) << run.err;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(readFile(decodedPath, decoded));

    // The decoder's pictures are the reconstruction's pictures 0, 2, 4, 6 and 8.
    const YuvLayout layout{ 176, 144 };
    ASSERT_EQ(pictureCount(decoded, layout), 5u);
    const size_t bytes = layout.pictureBytes();
    for (size_t i = 0; i < 5; i++)
        EXPECT_TRUE(std::equal(decoded.begin() + i * bytes, decoded.begin() + (i + 1) * bytes,
                               encoded.recon.begin() + 2 * i * bytes))
            << "picture " << 2 * i;
}

} // namespace
