// The weight tables of a whole encoded stream, read back from its slice headers: the picture
// parameter set keeps its weighting flag, and a picture that gains nothing from weights codes a
// table without any between pictures that carry weights.
#include "HeaderParser.h"
#include "NalUnits.h"
#include "ovra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Encodes four synthetic pictures through the public encoder calls, joins the NAL units into one
// byte stream and parses that stream again with the conformance helpers. Parameter sets are kept
// as they come and handed to the slice header parser, so they must stand before the slices in the
// stream. The weight flags gathered from the slices are then compared with the fade between
// neighbouring pictures.
const int W = 64;
const int H = 64;

// A textured picture faded toward black by `factor`, chroma toward 128.
std::vector<uint8_t> fadedPicture(double factor, int t)
{
    std::vector<uint8_t> samples(W * H * 3 / 2);
    for (int i = 0; i < W * H; i++)
    {
        const int x = i % W + t, y = i / W;
        // The value stays between 38 and 218, so with a factor from 0 to 1 the rounded sample fits
        // 8 bits without clipping.
        const double v = 128 + 90 * std::sin(0.3 * x) * std::cos(0.2 * y);
        samples[i] = (uint8_t)std::lround(v * factor);
    }
    for (int i = W * H; i < W * H * 3 / 2; i++)
        samples[i] = (uint8_t)std::lround(128 + ((int)(i % 23) - 11) * factor);
    return samples;
}

// Copies the bytes at once, because the payload pointers lead into the encoder's own packet
// buffer. Start codes are part of the payload, so plain appending gives a stream that can be split
// again.
void collect(ovra_nal_t* nals, int count, std::vector<uint8_t>& stream)
{
    for (int i = 0; i < count; i++)
        stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
}

TEST(WeightedStream, PictureWithoutGainCodesAnEmptyTableUnderTheStreamFlag)
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = W;
    param.sourceHeight = H;
    param.frameRate = 30;
    param.logLevel = OVRA_LOG_NONE;
    param.weightp = 1;
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);

    // Picture 2 repeats the fade level of picture 1; pictures 1 and 3 fade.
    const double factors[] = { 1.0, 0.6, 0.6, 0.3 };
    std::vector<uint8_t> stream;
    ovra_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GE(ovra_encoder_headers(encoder, &nals, &count), 0);
    collect(nals, count, stream);
    for (int t = 0; t < 4; t++)
    {
        std::vector<uint8_t> samples = fadedPicture(factors[t], 0);
        ovra_picture_t picture;
        picture.planes[0] = samples.data();
        picture.planes[1] = samples.data() + W * H;
        picture.planes[2] = samples.data() + W * H * 5 / 4;
        picture.stride[0] = W;
        picture.stride[1] = picture.stride[2] = W / 2;
        picture.bitDepth = 8;
        picture.poc = t;
        ASSERT_GE(ovra_encoder_encode(encoder, &nals, &count, &picture, nullptr), 0);
        collect(nals, count, stream);
    }
    while (ovra_encoder_encode(encoder, &nals, &count, nullptr, nullptr) > 0)
        collect(nals, count, stream);
    ovra_encoder_close(encoder, nullptr);

    Fields sps, pps;
    int ppsCount = 0;
    std::vector<int> lumaFlags;
    for (const conformance::NalUnit& nal : conformance::splitNalUnits(stream))
    {
        BitReader r(conformance::unescapeRbsp(nal.payload));
        if (nal.type == conformance::NAL_SPS)
            sps = parseSPS(r);
        else if (nal.type == conformance::NAL_PPS)
        {
            pps = parsePPS(r);
            ppsCount++;
            EXPECT_EQ(pps["weighted_pred_flag"], 1);
        }
        else if (nal.type < 32)
        {
            Fields slice = parseSliceHeader(r, nal.type, sps, pps);
            // The flag is found only in slices that carry a weight table. The first picture has no
            // earlier one to be predicted from, so four pictures leave three entries.
            if (slice.count("luma_weight_l0_flag[0]"))
            {
                lumaFlags.push_back((int)slice["luma_weight_l0_flag[0]"]);
                EXPECT_EQ(slice["chroma_weight_l0_flag[0]"], slice["luma_weight_l0_flag[0]"]);
            }
        }
    }
    EXPECT_GE(ppsCount, 1);
    // Against the picture before, the luma scale is 0.6 / 1.0 = 0.6, then 0.6 / 0.6 = 1, then 0.3
    // / 0.6 = 0.5; just the middle one gains nothing from a weight.
    EXPECT_EQ(lumaFlags, (std::vector<int>{ 1, 0, 1 }));
}

} // namespace
