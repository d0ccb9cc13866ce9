// What tool chains read from a stream besides its pictures: entry points at key pictures with
// repeated parameter sets and delimiters, the timing and colour of the VUI as decoders and muxers
// see them, and the profile of intra-only streams.
#include "ConformanceRunner.h"
#include "NalUnits.h"
#include "YuvPictures.h"

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace conformance;

namespace {

// Runs the encoder on short clips and checks the resulting streams from the outside: their NAL
// unit layout, the fields in the decoder's header dump, and what ffmpeg and ffprobe make of them.
// The tests encode into a temporary directory under a tag, have the result judged, and then look
// at the property they are about, often by reopening the tagged .hevc file. Small text and byte
// scanners turn streams and tool output into values to compare. Checks that need ffmpeg or ffprobe
// are skipped when the tools are not installed.
const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const std::string kFfmpegDir = OVRA_FFMPEG_DIR;

// True only when both programs exist, since the MP4 test needs the pair. stat returns 0 on
// success, hence the negations.
bool haveFfmpeg()
{
    struct stat info;
    return !stat((kFfmpegDir + "/ffmpeg").c_str(), &info) && !stat((kFfmpegDir + "/ffprobe").c_str(), &info);
}

VideoSource clip(int pictures) { return VideoSource{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, pictures }; }

// Byte offset and type of every NAL unit (the offset of its start code, leading zero included).
struct UnitPosition
{
    size_t offset;
    int type;
    uint8_t firstPayloadByte;
};

// Searches for the three-byte start code 00 00 01, which emulation prevention keeps out of
// payloads. For 00 00 00 01 46 01 10 the match is at i = 1, the offset is 0, the type is (0x46 >>
// 1) & 63 = 35 and the first payload byte is 0x10.
std::vector<UnitPosition> unitPositions(const std::vector<uint8_t>& stream)
{
    std::vector<UnitPosition> units;
    // The bound guarantees that both bytes of the NAL unit header, i + 3 and i + 4, are inside the
    // stream. The payload byte at i + 5 may be absent and then reads as 0.
    for (size_t i = 0; i + 4 < stream.size(); i++)
    {
        if (stream[i] || stream[i + 1] || stream[i + 2] != 1)
            continue;
        // Taking in the zero before a four-byte start code lets a stream be cut at this offset
        // without leaving that zero on the part before.
        size_t start = i > 0 && !stream[i - 1] ? i - 1 : i;
        units.push_back({ start, (stream[i + 3] >> 1) & 63, i + 5 < stream.size() ? stream[i + 5] : (uint8_t)0 });
        // Together with the loop's own increment this steps over the three start code bytes.
        i += 2;
    }
    return units;
}

// "key : value" or "key = value" from a decoder's header dump; empty when the key is not there.
std::string dumpValue(const std::string& dump, const std::string& key)
{
    size_t at = dump.find(key);
    if (at == std::string::npos)
        return "";
    // Only the first separator after the key counts, so a value with a colon of its own, such as
    // 16:11, comes back whole.
    size_t sep = dump.find_first_of(":=", at + key.size());
    size_t end = dump.find('\n', sep);
    std::string value = dump.substr(sep + 1, end - sep - 1);
    value.erase(0, value.find_first_not_of(' '));
    // For an all-blank value the search gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    value.erase(value.find_last_not_of(" \r") + 1);
    return value;
}

// key=value lines of ffprobe -show_streams.
std::string probeValue(const std::string& text, const std::string& key)
{
    // The newline in front and the equals sign behind make the whole key match: "duration" does
    // not find "duration_ts". Callers put a newline before the text so that its first line can be
    // found too.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

// Checks the order of units in the stream first, then proves the entry points by decoding from
// each one. With ten pictures and a key interval of 4, the three cuts leave 10, 6 and 2 pictures.
TEST(E2E, RepeatedHeadersMakeEveryKeyPictureAnEntryPoint)
{
    TempDir dir;
    const int pictures = 10;
    const ConformanceCase whole{ "repeat_headers_aud", clip(pictures),
                                 { "--keyint", "4", "--repeat-headers", "--aud" }, pictures, 1 };
    EncodeOutcome encoded = encodeCase(kTools, whole, dir, "whole");
    std::vector<std::string> problems = judgeEncoding(kTools, whole, encoded, dir, "whole");
    ASSERT_TRUE(problems.empty()) << joinLines(problems);

    // Every access unit opens with a delimiter that admits its slices; the parameter sets follow
    // the delimiters of the key pictures (0, 4 and 8) and no others.
    const std::vector<UnitPosition> units = unitPositions(encoded.stream);
    std::vector<size_t> keyStarts;
    int delimiters = 0, parameterSetGroups = 0;
    for (size_t i = 0; i < units.size(); i++)
    {
        if (units[i].type == NAL_VPS)
            parameterSetGroups++;
        // Type 35 is the access unit delimiter.
        if (units[i].type != 35)
            continue;
        delimiters++;
        ASSERT_LT(i + 1, units.size());
        // A VPS right after the delimiter marks a key picture; the first slice found below must
        // agree by being of a random-access type.
        const bool key = units[i + 1].type == NAL_VPS;
        size_t slice = i + 1;
        while (slice < units.size() && !isVcl(units[slice].type))
            slice++;
        ASSERT_LT(slice, units.size());
        EXPECT_EQ(key, isIrap(units[slice].type)) << "access unit " << delimiters - 1;
        EXPECT_EQ(units[i].firstPayloadByte >> 5, key ? 0 : 1) << "pic_type of access unit " << delimiters - 1;
        if (key)
            keyStarts.push_back(units[i].offset);
    }
    EXPECT_EQ(delimiters, pictures);
    // Three VPS units in the whole stream and three found directly behind delimiters mean that
    // none sits anywhere else.
    EXPECT_EQ(parameterSetGroups, 3);
    ASSERT_EQ(keyStarts.size(), 3u);

    // Cut at each key picture, the rest decodes (with both decoders) to the reconstruction's remaining pictures.
    const YuvLayout layout{ whole.source.width, whole.source.height };
    for (size_t k = 0; k < keyStarts.size(); k++)
    {
        const int first = 4 * (int)k;
        ConformanceCase cut = whole;
        cut.expectedPictures = pictures - first;
        // Stands in for an encoder run: the stream from the key picture on, and the reconstruction
        // without the pictures before it. For k = 1 that drops 4 pictures of 176 * 144 * 3 / 2 =
        // 38016 bytes.
        EncodeOutcome tail;
        tail.stream.assign(encoded.stream.begin() + (long)keyStarts[k], encoded.stream.end());
        tail.recon.assign(encoded.recon.begin() + (long)(first * layout.pictureBytes()), encoded.recon.end());
        const std::string tag = "cut" + std::to_string(k);
        // encodeCase leaves a .hevc file named after its tag; a cut stream never went through it,
        // so the test writes the file itself.
        ASSERT_TRUE(writeFile(dir.file(tag + ".hevc"), tail.stream));
        problems = judgeEncoding(kTools, cut, tail, dir, tag);
        EXPECT_TRUE(problems.empty()) << "cut at picture " << first << ":\n" << joinLines(problems);
    }
}

// Follows each option to its coded number in the decoder's dump, then to the name ffprobe gives
// it. Primaries, transfer and matrix get different codes (1, 6 and 5), so fields written in the
// wrong order would show.
TEST(E2E, VuiFieldsReachTheDecoder)
{
    TempDir dir;
    const ConformanceCase c{ "vui_fields", clip(2),
                             { "--sar", "16:11", "--range", "full", "--colorprim", "bt709", "--transfer", "smpte170m",
                               "--colormatrix", "bt470bg", "--chromaloc", "1" }, 2, 1 };
    EncodeOutcome encoded = encodeCase(kTools, c, dir, "vui");
    std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "vui");
    ASSERT_TRUE(problems.empty()) << joinLines(problems);

    ProcessResult dump = runProcess({ kTools.decoder, "-q", "-d", dir.file("vui.hevc") });
    ASSERT_TRUE(dump.exited && dump.exitStatus == 0) << dump.err;
    const std::string text = dump.out + dump.err;
    const std::pair<const char*, const char*> expected[] = {
        { "sample aspect ratio", "16:11" }, { "video_full_range_flag", "1" }, { "colour_description_present_flag", "1" },
        { "colour_primaries", "1" }, { "transfer_characteristics", "6" }, { "matrix_coeffs", "5" },
        { "chroma_loc_info_present_flag", "1" }, { "vui_num_units_in_tick", "1" }, { "vui_time_scale", "30" },
        { "vps_num_units_in_tick", "1" }, { "vps_time_scale", "30" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(dumpValue(text, key), value) << key;

    // Skipping here leaves the decoder checks above in force; only the ffprobe half is left out.
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffprobe in " << kFfmpegDir;
    ProcessResult probe = runProcess({ kFfmpegDir + "/ffprobe", "-v", "error", "-show_streams", dir.file("vui.hevc") });
    ASSERT_TRUE(probe.exited && probe.exitStatus == 0) << probe.err;
    const std::pair<const char*, const char*> probed[] = {
        { "sample_aspect_ratio", "16:11" }, { "color_range", "pc" }, { "color_primaries", "bt709" },
        { "color_transfer", "smpte170m" }, { "color_space", "bt470bg" }, { "chroma_location", "center" },
        { "r_frame_rate", "30/1" }, { "profile", "Main" },
    };
    for (const auto& [key, value] : probed)
        EXPECT_EQ(probeValue("\n" + probe.out, key), value) << key;
}

// A raw stream copied into MP4 keeps every picture at the stream's own rate.
TEST(E2E, TimingCarriesIntoMp4)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg in " << kFfmpegDir;
    const int pictures = 12;
    // Expected durations are 12 / 30 = 0.4 s and 12 * 1001 / 30000 = 0.4004 s. They lie closer
    // together than the tolerance below, so it is the exact ratio string that tells the two rates
    // apart.
    const struct { const char* rate; const char* ratio; double seconds; } rates[] = {
        { "30", "30/1", pictures / 30.0 },
        { "30000/1001", "30000/1001", pictures * 1001.0 / 30000.0 },
    };
    for (const auto& r : rates)
    {
        TempDir dir;
        const VideoSource raw{ "", Pattern::MovingPattern, 64, 64, pictures };
        const ConformanceCase c{ std::string("mp4_") + r.ratio, raw, { "--fps", r.rate }, pictures, 1 };
        EncodeOutcome encoded = encodeCase(kTools, c, dir, "raw");
        std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "raw");
        ASSERT_TRUE(problems.empty()) << joinLines(problems);

        const std::string mp4 = dir.file("copy.mp4");
        // Stream copy does not encode again, so the pictures in the MP4 are the encoder's own
        // coded data.
        ProcessResult mux = runProcess({ kFfmpegDir + "/ffmpeg", "-v", "error", "-i", dir.file("raw.hevc"), "-c", "copy", mp4 });
        ASSERT_TRUE(mux.exited && mux.exitStatus == 0) << mux.err;
        // With -count_frames ffprobe decodes the file and reports nb_read_frames, the pictures
        // really read rather than a number from the container.
        ProcessResult probe = runProcess({ kFfmpegDir + "/ffprobe", "-v", "error", "-count_frames", "-show_streams", mp4 });
        ASSERT_TRUE(probe.exited && probe.exitStatus == 0) << probe.err;
        const std::string text = "\n" + probe.out;
        EXPECT_EQ(probeValue(text, "r_frame_rate"), r.ratio) << r.rate;
        EXPECT_EQ(probeValue(text, "nb_read_frames"), std::to_string(pictures)) << r.rate;
        // A missing duration gives an empty string, which atof turns into 0, and the check fails.
        EXPECT_NEAR(atof(probeValue(text, "duration").c_str()), r.seconds, 0.002) << r.rate;

        const std::string decoded = dir.file("mp4.yuv");
        ProcessResult run = runProcess({ kFfmpegDir + "/ffmpeg", "-v", "error", "-i", mp4, "-f", "rawvideo", "-pix_fmt",
                                         "yuv420p", decoded });
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.err;
        // Byte equality with the reconstruction covers picture order and content as well as the
        // count. The message divides by 6144, the bytes of one 64 x 64 picture in 4:2:0.
        EXPECT_TRUE(readFile(decoded, pixels) && pixels == encoded.recon)
            << r.rate << ": " << pixels.size() / (64 * 64 * 3 / 2) << " pictures decoded from MP4";
    }
}

// Main Still Picture only for a stream of one picture, and then with the Main compatibility
// flags; intra-only streams of more pictures are Main.
TEST(E2E, IntraOnlyProfileFollowsThePictureCount)
{
    // The flags are listed from index 0, so the fourth digit is the Main Still Picture flag, the
    // only one that differs between the cases.
    const struct { int pictures; const char* profile; const char* flags; } cases[] = {
        { 1, "MainStillPicture", "0,1,1,1,0" },
        { 3, "Main", "0,1,1,0,0" },
    };
    for (const auto& p : cases)
    {
        TempDir dir;
        const ConformanceCase c{ "intra_profile", clip(p.pictures), { "--keyint", "1" }, p.pictures, 1 };
        EncodeOutcome encoded = encodeCase(kTools, c, dir, "intra");
        std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, "intra");
        ASSERT_TRUE(problems.empty()) << joinLines(problems);
        ProcessResult dump = runProcess({ kTools.decoder, "-q", "-d", dir.file("intra.hevc") });
        const std::string text = dump.out + dump.err;
        EXPECT_EQ(dumpValue(text, "general_profile_idc"), p.profile) << p.pictures;
        // Nine characters hold the first five flags with their four commas; the rest of the list
        // is not compared.
        EXPECT_EQ(dumpValue(text, "general_profile_compatibility_flags").substr(0, 9), p.flags) << p.pictures;
    }
}

// Delimiters and repeated parameter sets come from the caller's thread in output order: the
// bytes do not depend on the frame threads.
TEST(E2E, RepeatedHeadersDoNotDependOnFrameThreads)
{
    TempDir dir;
    const ConformanceCase c{ "repeat_headers_b", clip(9), { "--keyint", "4", "--bframes", "3", "--repeat-headers", "--aud" }, 9, 2 };
    std::vector<std::string> problems =
        judgeIdenticalVariants(kTools, c, { { "--frame-threads", "1" }, { "--frame-threads", "3", "--threads", "4" } }, dir);
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
}
