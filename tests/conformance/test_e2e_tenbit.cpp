// End-to-end cases of 10-bit video: Main10 streams judged by the decoders at 16-bit samples (the
// reconstruction, the picture count, every picture's hash SEI over two bytes a sample), 8-bit
// sources coded at 10 bits and 10-bit sources coded at 8, and 10-bit streams that must not depend
// on the thread counts or the processor level that produce them; the HDR10 metadata SEI.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "ConformanceSuite.h"
#include "NalUnits.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const char* const kClipName = "foreman_qcif_176x144_30fps_30f.y4m";

RawVideo bundledClip(int pictures)
{
    RawVideo video;
    readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + kClipName, pictures, video);
    return video;
}

// The 8-bit pictures shifted up by 2, the two new low bits a fixed dither of position and picture
// so that they are not all zero; little-endian 16-bit samples.
VideoSource tenBit(const RawVideo& video, int pictures, const char* name)
{
    VideoSource source = rawVideoSource(video, pictures, name);
    if (source.samples.empty())
        return source;
    const YuvLayout& layout = video.layout;
    std::vector<uint8_t> deep;
    deep.reserve(2 * source.samples.size());
    for (size_t i = 0; i < source.samples.size(); i++)
    {
        const size_t inPicture = i % layout.pictureBytes();
        const int x = int(inPicture % layout.width), y = int(inPicture / layout.width), picture = int(i / layout.pictureBytes());
        const int value = (source.samples[i] << 2) | ((x * 3 + y * 5 + picture) & 3);
        deep.push_back(uint8_t(value & 0xff));
        deep.push_back(uint8_t(value >> 8));
    }
    source.samples = std::move(deep);
    source.depth = 10;
    return source;
}

VideoSource tenBitClip(int pictures) { return tenBit(bundledClip(pictures), pictures, kClipName); }

// The clip fading to black over its pictures: what weighted prediction is for.
VideoSource tenBitFade(int pictures)
{
    std::vector<double> factors;
    for (int t = 0; t < pictures; t++)
        factors.push_back(1.0 - 0.8 * t / (pictures - 1));
    return tenBit(fadeVideo(bundledClip(pictures), 0, factors), pictures, kClipName);
}

ConformanceCase make(const char* name, VideoSource source, std::vector<std::string> args, int hash, int codedDepth = 10)
{
    const int pictures = source.pictures;
    return ConformanceCase{ name, std::move(source), std::move(args), pictures, hash, codedDepth };
}

std::vector<std::string> b(std::vector<std::string> args)
{
    args.insert(args.begin(), { "--bframes", "3" });
    return args;
}

const ConformanceCase kTenBitCases[] = {
    // Picture types and the hash types over 16-bit samples.
    make("intra", tenBitClip(3), { "--keyint", "1" }, 1),
    make("p", tenBitClip(4), {}, 2),
    make("b", tenBitClip(5), b({}), 3),
    make("b_pyramid", tenBitClip(7), b({ "--b-pyramid" }), 1),
    // The in-loop filters off, and each alone.
    make("p_no_filters", tenBitClip(4), { "--no-lft", "--no-sao" }, 1),
    make("b_no_filters", tenBitClip(5), b({ "--no-lft", "--no-sao" }), 2),
    make("p_sao_picture", tenBitClip(3), { "--sao-lcu-opt", "0" }, 3),
    // Weighted prediction: offsets coded in 8-bit units, applied at 10 bits.
    make("p_weighted_fade", tenBitFade(5), { "--weightp" }, 1),
    make("b_weighted_fade", tenBitFade(6), b({ "--weightp", "--weightbp" }), 2),
    // Rate control: average bit rate, constant rate factor.
    make("p_abr", tenBitClip(5), { "--rc-mode", "0", "--bitrate", "300" }, 3),
    make("b_crf", tenBitClip(5), b({ "--rc-mode", "2", "--crf", "30" }), 1),
    make("p_aq", tenBitClip(4), { "--aq-mode", "2" }, 2),
    // Presets.
    make("preset_ultrafast", tenBitClip(4), { "--preset", "ultrafast" }, 1),
    make("preset_slow", tenBitClip(3), { "--preset", "slow" }, 2),
    // The ends of the QP range at 10 bits, and small blocks.
    make("qp_minus12", tenBitClip(2), { "--qp", "-12" }, 3),
    make("qp_51", tenBitClip(3), { "--qp", "51" }, 1),
    make("ctu16_frame_threads3", tenBitClip(5), { "--ctu", "16", "--frame-threads", "3" }, 2),
    // Depth conversions: 8-bit source coded at 10 bits, 10-bit source coded at 8.
    make("eight_bit_source_at_10", VideoSource{ kClipName, Pattern::Flat, 176, 144, 4 }, b({}), 1),
    make("ten_bit_source_at_8", tenBitClip(4), b({}), 2, 8),
};

INSTANTIATE_TEST_SUITE_P(E2ETenBit, Conformance, testing::ValuesIn(kTenBitCases), caseName);

// Thread counts, frame threads and the processor level change no byte of a 10-bit stream.
TEST(E2ETenBitInvariance, StreamAndReconstructionAreIdentical)
{
    const ConformanceCase c = make("threads", tenBitClip(6), b({ "--b-pyramid" }), 1);
    TempDir dir;
    std::vector<std::string> problems = judgeIdenticalVariants(
        kTools, c,
        { { "--threads", "2", "--frame-threads", "1" },
          { "--threads", "8", "--frame-threads", "3" },
          { "--threads", "4", "--frame-threads", "2", "--cpuid", "1" } },
        dir);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

// The payloads of the messages of one SEI RBSP by payload type.
std::map<uint32_t, std::vector<uint8_t>> seiPayloads(const std::vector<uint8_t>& rbsp)
{
    std::map<uint32_t, std::vector<uint8_t>> payloads;
    size_t pos = 0;
    auto readCoded = [&] { // 0xFF bytes add 255 each, the last byte ends it
        uint32_t value = 0;
        while (pos < rbsp.size() && rbsp[pos] == 0xff)
            value += rbsp[pos++];
        return pos < rbsp.size() ? value + rbsp[pos++] : value;
    };
    // Messages up to the trailing bits, the last byte 0x80.
    while (pos + 1 < rbsp.size())
    {
        const uint32_t type = readCoded();
        const size_t size = readCoded();
        const size_t end = std::min(rbsp.size(), pos + size);
        payloads[type].assign(rbsp.begin() + long(pos), rbsp.begin() + long(end));
        pos = end;
    }
    return payloads;
}

void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value, int byteCount)
{
    for (int i = byteCount - 1; i >= 0; i--)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

// A Main10 stream with two key pictures carries the mastering display and content light level
// SEI asked for in both of their access units and in no other; both decoders reproduce the
// reconstruction, and ffprobe reports the metadata as the pictures' side data.
TEST(E2E, TenBitHdrMetadataSeiOpensEveryKeyPicture)
{
    const ConformanceCase c = make("hdr10", tenBitClip(5),
                                   { "--keyint", "3", "--colorprim", "bt2020", "--transfer", "smpte2084",
                                     "--colormatrix", "bt2020nc", "--master-display",
                                     "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)",
                                     "--max-cll", "1000,400" },
                                   2);
    TempDir dir;
    const EncodeOutcome encoded = encodeCase(kTools, c, dir, "hdr10");
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "hdr10");
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);

    std::vector<uint8_t> display, light;
    for (uint32_t value : { 13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450 })
        appendBigEndian(display, value, 2);
    appendBigEndian(display, 10000000, 4);
    appendBigEndian(display, 50, 4);
    appendBigEndian(light, 1000, 2);
    appendBigEndian(light, 400, 2);

    const int kPrefixSei = 39;
    std::map<uint32_t, std::vector<uint8_t>> pending; // the prefix SEI of the access unit so far
    int keyPictures = 0, pictures = 0;
    for (const NalUnit& nal : splitNalUnits(encoded.stream))
    {
        if (nal.type == kPrefixSei)
            for (auto& [type, payload] : seiPayloads(unescapeRbsp(nal.payload)))
                pending[type] = payload;
        if (!isVcl(nal.type))
            continue;
        const bool key = isIrap(nal.type);
        keyPictures += key;
        EXPECT_EQ(pending.count(137), key ? 1u : 0u) << "picture " << pictures;
        EXPECT_EQ(pending.count(144), key ? 1u : 0u) << "picture " << pictures;
        if (key)
        {
            EXPECT_EQ(pending[137], display) << "picture " << pictures;
            EXPECT_EQ(pending[144], light) << "picture " << pictures;
        }
        pending.clear();
        pictures++;
    }
    EXPECT_EQ(keyPictures, 2);
    EXPECT_EQ(pictures, 5);

    std::string probe = secondDecoderProgram();
    if (probe.size() < 6 || probe.compare(probe.size() - 6, 6, "ffmpeg"))
        GTEST_SKIP() << "no ffprobe beside the second decoder";
    probe.replace(probe.size() - 6, 6, "ffprobe");
    if (access(probe.c_str(), X_OK))
        GTEST_SKIP() << "no ffprobe at " << probe;
    const std::string streamPath = dir.file("hdr10_probe.hevc");
    ASSERT_TRUE(writeFile(streamPath, encoded.stream));
    const ProcessResult run = runProcess({ probe, "-v", "error", "-show_frames", streamPath });
    ASSERT_EQ(run.exitStatus, 0) << run.describe() << "\n" << run.err;
    for (const char* line : { "side_data_type=Mastering display metadata", "red_x=34000/50000", "red_y=16000/50000",
                              "green_x=13250/50000", "blue_y=3000/50000", "white_point_x=15635/50000",
                              "max_luminance=10000000/10000", "min_luminance=50/10000",
                              "side_data_type=Content light level metadata", "max_content=1000", "max_average=400" })
        EXPECT_NE(run.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << run.out;
}

} // namespace
