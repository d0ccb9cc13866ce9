// The library as a shared resource of one process: encoders in several threads, an encoder opened
// while another encodes, and a clean-up while an encoder is still open.
#include "ovra.h"
#include "TComRom.h"
#include "threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ovra;

namespace {

const int kSize = 64;

ovra_param_t libraryParam(int ctu)
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = kSize;
    param.sourceHeight = kSize;
    param.frameRate = 30;
    param.maxCUSize = ctu;
    param.poolThreads = 2;
    param.pictureHash = 1;
    param.logLevel = OVRA_LOG_NONE;
    return param;
}

// Encodes `pictures` moving gradients and flushes; returns the whole stream. `afterFirst` runs
// once the first picture has come out.
std::vector<uint8_t> encodeStream(ovra_t* encoder, int pictures, const std::function<void()>& afterFirst = {})
{
    std::vector<uint8_t> stream;
    ovra_nal_t* nals = nullptr;
    int count = 0;
    auto append = [&]()
    {
        for (int i = 0; i < count; i++)
            stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    };
    EXPECT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    append();
    std::vector<uint8_t> samples(kSize * kSize * 3 / 2);
    ovra_picture_t picture;
    picture.planes[0] = samples.data();
    picture.planes[1] = samples.data() + kSize * kSize;
    picture.planes[2] = samples.data() + kSize * kSize * 5 / 4;
    picture.stride[0] = kSize;
    picture.stride[1] = picture.stride[2] = kSize / 2;
    picture.bitDepth = 8;
    int out = 0;
    auto counted = [&](int completed)
    {
        EXPECT_GE(completed, 0);
        append();
        if (completed > 0 && out++ == 0 && afterFirst)
            afterFirst();
        return completed;
    };
    for (int p = 0; p < pictures; p++)
    {
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = (uint8_t)(i * 7 + p * 5 + (i >> 6) * 3);
        picture.poc = p;
        counted(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr));
    }
    while (counted(ovra_encoder_encode(encoder, &nals, &count, nullptr, nullptr)) > 0)
        ;
    EXPECT_EQ(out, pictures);
    return stream;
}

} // namespace

// A clean-up while an encoder is open waits for it: the encoder goes on using the tables, and a
// later encoder may choose another CTU size.
TEST(Library, CleanupWhileOpenIsDeferredAndFreesTheGeometry)
{
    ovra_param_t param = libraryParam(64);
    ovra_t* first = ovra_encoder_open(&param);
    ASSERT_NE(first, nullptr);
    ovra_cleanup();
    ASSERT_NE(g_sigLastScan[0][0], nullptr);
    EXPECT_FALSE(encodeStream(first, 3).empty());
    ovra_encoder_close(first, nullptr);
    EXPECT_EQ(g_sigLastScan[0][0], nullptr); // the deferred clean-up ran at the last close

    param = libraryParam(32);
    ovra_t* second = ovra_encoder_open(&param);
    ASSERT_NE(second, nullptr) << "a new CTU size after a clean-up";
    EXPECT_EQ(g_maxCUWidth, 32u);
    EXPECT_FALSE(encodeStream(second, 2).empty());

    // While it is open, another size is refused.
    ovra_param_t other = libraryParam(64);
    EXPECT_EQ(ovra_encoder_open(&other), nullptr);
    ovra_encoder_close(second, nullptr);
    ovra_cleanup();
}

// Two encoders in two threads, the second opened while the first encodes: the same settings give
// the same bytes as one encoder alone.
TEST(Library, EncodersInTwoThreadsGiveTheBytesOfOne)
{
    ovra_param_t param = libraryParam(32);
    ovra_t* alone = ovra_encoder_open(&param);
    ASSERT_NE(alone, nullptr);
    const std::vector<uint8_t> expected = encodeStream(alone, 4);
    ovra_encoder_close(alone, nullptr);
    ovra_cleanup();

    std::vector<uint8_t> streams[2];
    std::atomic<bool> firstOut{false};
    std::thread first([&]
    {
        ovra_param_t p = libraryParam(32);
        ovra_t* encoder = ovra_encoder_open(&p);
        ASSERT_NE(encoder, nullptr);
        streams[0] = encodeStream(encoder, 4, [&] { firstOut = true; });
        ovra_encoder_close(encoder, nullptr);
        ovra_cleanup();
    });
    std::thread second([&]
    {
        while (!firstOut)
            std::this_thread::yield();
        ovra_param_t p = libraryParam(32);
        ovra_t* encoder = ovra_encoder_open(&p);
        ASSERT_NE(encoder, nullptr);
        streams[1] = encodeStream(encoder, 4);
        ovra_encoder_close(encoder, nullptr);
        ovra_cleanup();
    });
    first.join();
    second.join();
    EXPECT_TRUE(streams[0] == expected);
    EXPECT_TRUE(streams[1] == expected);
}

// Frame encoders are set up side by side on threads of their own. Whichever thread start fails
// (a pool worker, a set-up thread or a frame encoder's own thread), the open either fails or
// gives an encoder that codes every picture; with enough starts it succeeds.
TEST(Library, FailedThreadStartsWhileOpeningFailTheOpenOrLeaveAWorkingEncoder)
{
    int opened = 0, refused = 0;
    for (int allowed = 0; allowed <= 8; allowed++)
    {
        ovra_param_t param = libraryParam(32);
        param.frameNumThreads = 3;
        Thread::failStartsAfter(allowed);
        ovra_t* encoder = ovra_encoder_open(&param);
        Thread::failStartsAfter(-1);
        if (!encoder)
        {
            refused++;
            continue;
        }
        opened++;
        encodeStream(encoder, 3);
        ovra_encoder_close(encoder, nullptr);
        ovra_cleanup();
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

TEST(Library, NullArgumentsAreRefused)
{
    EXPECT_EQ(ovra_param_default(nullptr), -1);
    EXPECT_EQ(ovra_param_default_preset(nullptr, "fast"), -1);
    EXPECT_EQ(ovra_param_apply_profile(nullptr, "main"), -1);
    EXPECT_EQ(ovra_check_params(nullptr), -1);
    EXPECT_EQ(ovra_set_globals(nullptr), -1);
    ovra_print_params(nullptr);
    ovra_setup_primitives(nullptr, 0);
    EXPECT_EQ(ovra_encoder_open(nullptr), nullptr);
    ovra_nal_t* nals = nullptr;
    int count = -1;
    EXPECT_EQ(ovra_encoder_headers(nullptr, &nals, &count), -1);
    EXPECT_EQ(ovra_encoder_encode(nullptr, &nals, &count, nullptr, nullptr), -1);
    EXPECT_EQ(count, 0);
    ovra_encoder_close(nullptr, nullptr); // a no-op

    ovra_param_t param = libraryParam(32);
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(ovra_encoder_headers(encoder, nullptr, &count), -1);
    EXPECT_EQ(ovra_encoder_headers(encoder, &nals, nullptr), -1);
    std::vector<uint8_t> samples(kSize * kSize * 3 / 2, 128);
    ovra_picture_t picture = { { samples.data(), nullptr, samples.data() }, { kSize, kSize / 2, kSize / 2 }, 8, 0, 0 };
    EXPECT_EQ(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr), -1);
    ovra_encoder_close(encoder, nullptr);
    ovra_cleanup();
}

// Closing without a flush drops the queued pictures, and says so.
TEST(Library, CloseWithoutFlushWarnsOfTheDroppedPictures)
{
    ovra_param_t param = libraryParam(32);
    param.logLevel = OVRA_LOG_WARNING;
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    std::vector<uint8_t> samples(kSize * kSize * 3 / 2, 128);
    ovra_picture_t picture = { { samples.data(), samples.data() + kSize * kSize, samples.data() + kSize * kSize * 5 / 4 },
                               { kSize, kSize / 2, kSize / 2 }, 8, 0, 0 };
    ovra_nal_t* nals = nullptr;
    int count = 0;
    for (int p = 0; p < 2; p++)
    {
        picture.poc = p;
        EXPECT_EQ(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr), 0); // held by the lookahead
    }
    testing::internal::CaptureStderr();
    ovra_encoder_close(encoder, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ovra [warning]: encoder closed without a flush: 2 pictures not output are dropped"),
              std::string::npos) << err;
    ovra_cleanup();
}
