// Encoder interface: profile/level/tier choice, NAL framing and the call results.
#include "encoder.h"
#include "TComRom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovra;

namespace {

// Drives the encoder from inside, by calling the level choice and the NAL packing on an encoder
// that was never opened, and through the public open, headers, encode and close calls. All tests
// but the packing one start from the same small silent setting and change just what they check.
// Opening writes adjusted values back into the caller's struct, which several tests read
// afterwards. A test that opens an encoder also closes it.
ovra_param_t smallParam()
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = 64;
    param.sourceHeight = 64;
    param.frameRate = 30;
    param.logLevel = OVRA_LOG_NONE;
    return param;
}

struct LevelCase
{
    int width, height, rate, bitrate, keyint, frames;
    int idc, tier;
    const char* line;
};

} // namespace

TEST(Encoder, ProfileLevelAndTierFollowSizeRateAndBitrate)
{
    const LevelCase cases[] =
    {
        { 1920, 1080, 60, 500, 250, 0, 123, 0, "Main profile, Level-4.1 (Main tier)" },
        { 416, 240, 30, 500, 250, 0, 60, 0, "Main profile, Level-2 (Main tier)" },
        { 176, 144, 15, 100, 250, 0, 30, 0, "Main profile, Level-1 (Main tier)" },
        // a negative bitrate, never checked at constant QP, counts as none
        { 176, 144, 15, -5, 250, 0, 30, 0, "Main profile, Level-1 (Main tier)" },
        // 178 x 206 fits level 1, its coded picture of 184 x 208 does not
        { 178, 206, 15, 100, 250, 0, 60, 0, "Main profile, Level-2 (Main tier)" },
        // Main Still Picture is for one picture only; intra-only streams of more, or of an
        // unknown count, are Main
        { 416, 240, 30, 500, 1, 1, 60, 0, "Mainstillpicture profile, Level-2 (Main tier)" },
        { 416, 240, 30, 500, 1, 30, 60, 0, "Main profile, Level-2 (Main tier)" },
        { 416, 240, 30, 500, 1, 0, 60, 0, "Main profile, Level-2 (Main tier)" },
        { 416, 240, 30, 500, 250, 1, 60, 0, "Main profile, Level-2 (Main tier)" },
        { 1920, 1080, 60, 25000, 250, 0, 123, 1, "Main profile, Level-4.1 (High tier)" },
        { 1280, 720, 30, 9000, 250, 0, 93, 0, "Main profile, Level-3.1 (Main tier)" },
        // 8192 x 4320 x 240 does not fit 32 bits; the sample rate still puts it beyond every level
        { 8192, 4320, 240, 500, 250, 0, 186, 0, "Main profile, Level-6.2 (Main tier)" },
    };
    for (const LevelCase& c : cases)
    {
        ovra_param_t param = smallParam();
        param.logLevel = OVRA_LOG_INFO;
        param.sourceWidth = c.width;
        param.sourceHeight = c.height;
        param.frameRate = c.rate;
        param.bitrate = c.bitrate;
        param.keyframeMax = c.keyint;
        param.totalFrames = c.frames;
        ovra_t encoder;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(encoder.determineLevelAndProfile(&param));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(encoder.m_level, c.idc) << c.line;
        EXPECT_EQ(encoder.m_levelTier, c.tier) << c.line;
        EXPECT_EQ(encoder.m_profile, c.line[4] == 's' ? 3 : 1) << c.line;
        EXPECT_NE(err.find(std::string("ovra [info]: ") + c.line + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("out of scope") != std::string::npos, c.width == 8192) << err;
    }
}

TEST(Encoder, AskedLevelIsTakenOrRefused)
{
    struct Case
    {
        int width, height, rate, rcMode, bitrate, level;
        int idc;            // 0: refused
        const char* error;  // part of the refusal
    };
    const Case cases[] =
    {
        // a higher level than needed is written as asked
        { 416, 240, 30, 1, 500, 93, 93, nullptr },
        { 416, 240, 30, 1, 500, 60, 60, nullptr },
        // at constant QP the bit rate is not known up front and does not refuse the level
        { 176, 144, 15, 1, 5000, 30, 30, nullptr },
        { 1920, 1080, 30, 1, 500, 93, 0, "level 3.1 refused: the coded picture has 2073600 luma samples, the level allows 983040" },
        { 1280, 720, 60, 1, 500, 93, 0, "level 3.1 refused: 55296000 luma samples per second, the level allows 33177600" },
        { 416, 240, 30, 0, 2000, 60, 0, "level 2 refused: --bitrate 2000 kb/s, the level allows 1500" },
        { 416, 240, 30, 1, 500, 45, 0, "level idc 45 is not an HEVC level" },
    };
    for (const Case& c : cases)
    {
        ovra_param_t param = smallParam();
        param.logLevel = OVRA_LOG_ERROR;
        param.sourceWidth = c.width;
        param.sourceHeight = c.height;
        param.frameRate = c.rate;
        param.rcMode = c.rcMode;
        param.bitrate = c.bitrate;
        param.level = c.level;
        ovra_t encoder;
        testing::internal::CaptureStderr();
        const bool accepted = encoder.determineLevelAndProfile(&param);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(accepted, c.idc != 0) << c.level << " " << err;
        if (c.idc)
            EXPECT_EQ(encoder.m_level, c.idc);
        else
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST(Encoder, NalArrayCarriesStartCodesAndContiguousPayloads)
{
    ovra_t encoder;
    AccessUnit accessUnit;
    accessUnit.push_back({ 32, { 0x40, 0x01, 0x0c } });  // VPS
    accessUnit.push_back({ 33, { 0x42, 0x01, 0x01, 0x02 } }); // SPS
    accessUnit.push_back({ 34, { 0x44, 0x01 } });      // PPS
    accessUnit.push_back({ 39, std::vector<uint8_t>(5000, 0x4e) });       // SEI, makes the buffer grow

    encoder.extractNALs(accessUnit);
    EXPECT_TRUE(accessUnit.empty());
    ASSERT_EQ(encoder.m_nals.size(), 4u);

    const int expectedSizes[4] = { 4 + 3, 4 + 4, 4 + 2, 3 + 5000 };
    const uint32_t expectedTypes[4] = { 32, 33, 34, 39 };
    // Taken after the extraction, since a buffer that grows may move. Each payload must start
    // where the last one ended, so pointers stored before the growth would show up here.
    const uint8_t* cursor = encoder.m_packetData.data();
    for (int i = 0; i < 4; i++)
    {
        const ovra_nal_t& nal = encoder.m_nals[i];
        EXPECT_EQ(nal.type, expectedTypes[i]);
        EXPECT_EQ(nal.sizeBytes, expectedSizes[i]);
        EXPECT_EQ(nal.payload, cursor) << i;
        // The parameter sets get the start code 0 0 0 1, the SEI in the same unit the short form 0
        // 0 1, which is why its size is 3 + 5000.
        int zeros = i < 3 ? 3 : 2;
        for (int z = 0; z < zeros; z++)
            EXPECT_EQ(nal.payload[z], 0) << i;
        EXPECT_EQ(nal.payload[zeros], 1) << i;
        cursor += nal.sizeBytes;
    }
    EXPECT_EQ(encoder.m_nals[1].payload[4], 0x42);

    // A slice followed by its hash SEI: the first unit of every access unit has four bytes.
    accessUnit.push_back({ 1, { 0x02, 0x01 } });
    accessUnit.push_back({ 39, { 0x4e, 0x01 } });
    // The second call replaces the array of the first instead of adding to it: two entries, of 4 +
    // 2 = 6 and 3 + 2 = 5 bytes.
    encoder.extractNALs(accessUnit);
    ASSERT_EQ(encoder.m_nals.size(), 2u);
    EXPECT_EQ(encoder.m_nals[0].sizeBytes, 6);
    EXPECT_EQ(encoder.m_nals[1].sizeBytes, 5);
    EXPECT_EQ(encoder.m_nals[1].payload, encoder.m_nals[0].payload + 6);
}

TEST(Encoder, RefusesInvalidSettings)
{
    ovra_param_t param = smallParam();
    param.qp = 70;
    EXPECT_EQ(ovra_encoder_open(&param), nullptr);
}

TEST(Encoder, CallsOnAnOpenEncoder)
{
    ovra_param_t param = smallParam();
    param.poolThreads = 1;
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(param.enableWavefront, 0); // one pool thread leaves no room for wavefronts

    ovra_nal_t* nals = nullptr;
    int count = -1;
    EXPECT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    EXPECT_EQ(count, 3); // VPS, SPS, PPS

    // Nothing in flight: a flush completes nothing.
    count = -1;
    EXPECT_EQ(ovra_encoder_encode(encoder, &nals, &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ovra_encoder_encode(encoder, nullptr, nullptr, nullptr, nullptr), 0);

    std::vector<uint8_t> samples(64 * 64 * 3 / 2, 128);
    ovra_picture_t picture;
    picture.planes[0] = samples.data();
    picture.planes[1] = samples.data() + 64 * 64;
    picture.planes[2] = samples.data() + 64 * 64 * 5 / 4;
    picture.stride[0] = 64;
    picture.stride[1] = picture.stride[2] = 32;
    picture.bitDepth = 8;
    picture.poc = 0;
    EXPECT_GE(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr), 0);

    // 10-bit samples take two bytes: these strides are too short for them, and 17 bits are no depth.
    for (int depth : { 10, 17 })
    {
        picture.bitDepth = depth;
        count = -1;
        EXPECT_EQ(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr), -1) << depth;
        EXPECT_EQ(count, 0);
    }

    double psnr = -1;
    ovra_encoder_close(encoder, &psnr);
    EXPECT_EQ(psnr, 0.0); // no picture was output
}

TEST(Encoder, WavefrontNeedsTwoPoolThreads)
{
    ovra_param_t param = smallParam();
    param.logLevel = OVRA_LOG_INFO;
    param.enableWavefront = 0;
    param.poolThreads = 8;
    testing::internal::CaptureStderr();
    ovra_t* encoder = ovra_encoder_open(&param);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(encoder, nullptr);
    // With wavefronts off, opening lowers the 8 requested threads to 1 in the caller's own struct
    // and logs the fallback.
    EXPECT_EQ(param.poolThreads, 1);
    EXPECT_NE(err.find("ovra [info]: Parallelism disabled, single thread mode\n"), std::string::npos) << err;
    ovra_encoder_close(encoder, nullptr);
}

TEST(Encoder, OpenBuildsTheGOPStructureIntoItsSettings)
{
    ovra_param_t param = smallParam();
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->m_gopSize, 4);
    // The default interval of 250 is rounded up to a multiple of the GOP size 4: 63 x 4 = 252.
    // Both the encoder's copy and the caller's struct hold the new value.
    EXPECT_EQ(encoder->m_param.keyframeMax, 252);
    EXPECT_EQ(param.keyframeMax, 252);
    EXPECT_EQ(encoder->m_maxDecPicBuffering[0], 2u);
    ovra_encoder_close(encoder, nullptr);
}
