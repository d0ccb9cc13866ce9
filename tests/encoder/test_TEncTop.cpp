// The encoder top through the library interface: pipeline order over several frame encoders,
// stream headers, byte-identical output for any frame-encoder count, closing with pictures in
// flight, and the multiplier table.
#include "BitReader.h"
#include "HeaderParser.h"
#include "TEncTop.h"
#include "encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ovra;

namespace {

// The process-wide CTU size is the default 64 for every encoder a test process opens: one CTU
// wide and two rows, small enough to be quick.
const int WIDTH = 64;
const int HEIGHT = 128;

ovra_param_t pipelineParam(int frameThreads)
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = WIDTH;
    param.sourceHeight = HEIGHT;
    param.frameRate = 30;
    param.logLevel = OVRA_LOG_NONE;
    param.frameNumThreads = frameThreads;
    param.lookaheadLength = 10;
    param.keyframeMax = 250;
    param.loopFilter = 0;
    param.sao = 0;
    param.pictureHash = 1;
    param.poolThreads = 2;
    return param;
}

// Distinct pictures: a pattern that moves with the picture number.
struct PictureSource
{
    std::vector<uint8_t> samples = std::vector<uint8_t>(WIDTH * HEIGHT * 3 / 2);
    ovra_picture_t picture;

    ovra_picture_t* make(int n)
    {
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                samples[y * WIDTH + x] = (uint8_t)((x * 5 + y * 3 + n * 7) ^ (x * y + n));
        for (size_t i = WIDTH * HEIGHT; i < samples.size(); i++)
            samples[i] = (uint8_t)(128 + ((i + n) % 17));
        picture.planes[0] = samples.data();
        picture.planes[1] = samples.data() + WIDTH * HEIGHT;
        picture.planes[2] = samples.data() + WIDTH * HEIGHT * 5 / 4;
        picture.stride[0] = WIDTH;
        picture.stride[1] = picture.stride[2] = WIDTH / 2;
        picture.bitDepth = 8;
        picture.poc = 0;
        return &picture;
    }
};

struct CallResult
{
    int completed;
    int poc;
    uint32_t firstNalType;
};

// Runs `pictures` input pictures and the flush calls; returns one entry per call and the
// stream (headers, then every returned unit).
std::vector<CallResult> encodeAll(ovra_param_t param, int pictures, std::vector<uint8_t>& stream)
{
    std::vector<CallResult> calls;
    ovra_t* encoder = ovra_encoder_open(&param);
    EXPECT_NE(encoder, nullptr);
    if (!encoder)
        return calls;
    ovra_nal_t* nals;
    int count;
    EXPECT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    for (int i = 0; i < count; i++)
        stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);

    PictureSource source;
    for (int call = 0;; call++)
    {
        ovra_picture_t out;
        out.poc = -1;
        int completed = ovra_encoder_encode(encoder, &nals, &count, call < pictures ? source.make(call) : nullptr, &out);
        calls.push_back({ completed, completed ? out.poc : -1, count ? nals[0].type : 0u });
        for (int i = 0; i < count; i++)
            stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        if (call >= pictures && !completed)
            break;
    }
    ovra_encoder_close(encoder, nullptr);
    return calls;
}

} // namespace

TEST(EncoderTop, PicturesLeaveInCodingOrderOneCallPerFrameEncoderLater)
{
    const int pictures = 20;
    std::vector<uint8_t> stream;
    std::vector<CallResult> calls = encodeAll(pipelineParam(3), pictures, stream);
    ASSERT_EQ(calls.size(), (size_t)(pictures + 13));

    // The lookahead releases POC 0 at call 10; three frame encoders later, call 13 returns it.
    for (int call = 1; call <= 12; call++)
        EXPECT_EQ(calls[call - 1].completed, 0) << "call " << call;
    for (int call = 13; call <= pictures + 12; call++)
    {
        EXPECT_EQ(calls[call - 1].completed, 1) << "call " << call;
        EXPECT_EQ(calls[call - 1].poc, call - 13) << "call " << call;
    }
    EXPECT_EQ(calls.back().completed, 0);

    // POC 0 is an IDR picture, the others P pictures coded after it.
    EXPECT_EQ(calls[12].firstNalType, (uint32_t)NAL_UNIT_CODED_SLICE_IDR_W_RADL);
    for (int call = 14; call <= pictures + 12; call++)
        EXPECT_EQ(calls[call - 1].firstNalType, (uint32_t)NAL_UNIT_CODED_SLICE_TRAIL_R) << "call " << call;
}

// Pictures waiting in the lookahead hold no coding data: the sets allocated follow the pictures
// being encoded or referenced, not the depth of the lookahead, and are handed on when pictures
// are recycled.
TEST(EncoderTop, CodingDataComesWithEncodingNotWithTheLookahead)
{
    for (int frameThreads : { 1, 3 })
    {
        ovra_param_t param = pipelineParam(frameThreads);
        param.lookaheadLength = 30;
        // The quickest decisions: this is about the pictures' memory, not the coding.
        param.rdo = param.rdoq = param.amp = param.rect = param.tskip = 0;
        param.meMethod = 0;
        param.maxNumMergeCand = 1;
        ovra_t* encoder = ovra_encoder_open(&param);
        ASSERT_NE(encoder, nullptr);
        PictureSource source;
        ovra_nal_t* nals;
        int count, out = 0;
        for (int n = 0; n < 40; n++)
            out += ovra_encoder_encode(encoder, &nals, &count, source.make(n), nullptr);
        while (int completed = ovra_encoder_encode(encoder, &nals, &count, nullptr, nullptr))
            out += completed;
        EXPECT_EQ(out, 40);
        const int bound = frameThreads + (int)encoder->m_maxDecPicBuffering[0] + 2;
        EXPECT_GE(encoder->codingDataCreated(), 1);
        EXPECT_LE(encoder->codingDataCreated(), bound) << frameThreads << " frame threads";
        ovra_encoder_close(encoder, nullptr);
    }
}

TEST(EncoderTop, FlushingUntilNothingComesGivesEveryPictureOfAShortInput)
{
    // Fewer pictures than the lookahead holds: nothing is in flight at the first flush.
    for (int frameThreads : { 1, 3 })
    {
        std::vector<uint8_t> stream;
        std::vector<CallResult> calls = encodeAll(pipelineParam(frameThreads), 6, stream);
        std::vector<int> pocs;
        for (const CallResult& call : calls)
            if (call.completed)
                pocs.push_back(call.poc);
        EXPECT_EQ(pocs, std::vector<int>({ 0, 1, 2, 3, 4, 5 })) << frameThreads << " frame encoders";
    }
}

TEST(EncoderTop, StreamDoesNotDependOnTheNumberOfFrameEncoders)
{
    std::vector<uint8_t> one, two, three;
    std::vector<CallResult> calls = encodeAll(pipelineParam(1), 6, one);
    encodeAll(pipelineParam(2), 6, two);
    encodeAll(pipelineParam(3), 6, three);
    int completed = 0;
    for (const CallResult& call : calls)
        completed += call.completed;
    EXPECT_EQ(completed, 6);
    EXPECT_TRUE(one == two);
    EXPECT_TRUE(one == three);
}

TEST(EncoderTop, HeadersAreVpsSpsAndPpsOfTheSettings)
{
    ovra_param_t param = pipelineParam(1);
    param.enableWavefront = 1;
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    ovra_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    ASSERT_EQ(count, 3);
    const uint32_t types[3] = { NAL_UNIT_VPS, NAL_UNIT_SPS, NAL_UNIT_PPS };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(nals[i].type, types[i]);
        const uint8_t startCode[4] = { 0, 0, 0, 1 };
        EXPECT_TRUE(std::equal(startCode, startCode + 4, nals[i].payload)) << i;
        EXPECT_EQ(nals[i].payload[4] >> 1, (int)types[i]) << i;
    }
    // The SPS and PPS bodies without their emulation prevention bytes.
    auto rbsp = [](const ovra_nal_t& nal)
    {
        std::vector<uint8_t> bytes;
        for (int i = 6; i < nal.sizeBytes; i++)
        {
            size_t n = bytes.size();
            if (nal.payload[i] == 3 && n >= 2 && !bytes[n - 1] && !bytes[n - 2])
                continue;
            bytes.push_back(nal.payload[i]);
        }
        return bytes;
    };
    BitReader sps(rbsp(nals[1]));
    Fields spsFields = parseSPS(sps);
    EXPECT_EQ(spsFields["pic_width_in_luma_samples"], WIDTH);
    EXPECT_EQ(spsFields["pic_height_in_luma_samples"], HEIGHT);
    BitReader pps(rbsp(nals[2]));
    Fields ppsFields = parsePPS(pps);
    EXPECT_EQ(ppsFields["entropy_coding_sync_enabled_flag"], param.enableWavefront);
    ovra_encoder_close(encoder, nullptr);
}

TEST(EncoderTop, ClosingWithPicturesInFlightFinishesCleanly)
{
    // Pictures in the lookahead, on all three frame encoders and finished but not collected.
    for (int pictures : { 3, 12, 14 })
    {
        ovra_param_t param = pipelineParam(3);
        ovra_t* encoder = ovra_encoder_open(&param);
        ASSERT_NE(encoder, nullptr);
        PictureSource source;
        int completed = 0;
        for (int i = 0; i < pictures; i++)
            completed += ovra_encoder_encode(encoder, nullptr, nullptr, source.make(i), nullptr);
        EXPECT_EQ(completed, std::max(0, pictures - 12));
        double psnr = -1;
        ovra_encoder_close(encoder, &psnr);
        EXPECT_EQ(psnr > 0, completed > 0);
    }
}

TEST(EncoderTop, MultipliersGrowGeometricallyUpToQp51)
{
    EXPECT_EQ(ovra_lambda2_tab[22] >> 8, 13);
    EXPECT_EQ(ovra_lambda2_tab[37] >> 8, 600);
    const double step = std::cbrt(2.0);
    EXPECT_NEAR(ovra_lambda2_tab[50] / (double)ovra_lambda2_tab[49], step, 1e-6);
    EXPECT_NEAR(ovra_lambda2_tab[51] / (double)ovra_lambda2_tab[50], step, 1e-6);
}
