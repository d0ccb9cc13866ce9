// MP4 writer: frame rates as exact fractions, the 64-bit layout of large files (forced here by a
// lowered 32-bit limit) carrying the same NAL units as the encoder's Annex B stream, and parameter
// sets repeated or changed after the first picture.
#include "mp4output.h"
#include "NalUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ovra;

namespace {

// The input is a double that is itself rounded, so the fraction has to be recovered from it:
// 30000.0 / 1001 must give 30000/1001, while 29.97, which differs from it only in the fifth
// decimal place, must give 2997/100.
TEST(MP4Output, RatesBecomeTheirSimplestFractions)
{
    const struct { double rate; uint32_t numerator, denominator; } cases[] = {
        { 30, 30, 1 }, { 30000.0 / 1001, 30000, 1001 }, { 24000.0 / 1001, 24000, 1001 },
        { 60000.0 / 1001, 60000, 1001 }, { 25.5, 51, 2 }, { 29.97, 2997, 100 }, { 1e6, 1000000, 1 },
    };
    for (const auto& c : cases)
    {
        uint32_t numerator = 0, denominator = 0;
        EXPECT_TRUE(rateAsFraction(c.rate, numerator, denominator)) << c.rate;
        EXPECT_EQ(numerator, c.numerator) << c.rate;
        EXPECT_EQ(denominator, c.denominator) << c.rate;
    }
    uint32_t numerator, denominator;
    // Zero, negative and NaN rates must be refused. NaN needs its own case because ordered
    // comparisons with it are false, so a check for rate <= 0 would let it through.
    EXPECT_FALSE(rateAsFraction(0, numerator, denominator));
    EXPECT_FALSE(rateAsFraction(NAN, numerator, denominator));
    EXPECT_FALSE(rateAsFraction(-30, numerator, denominator));
}

// Shifts each byte in from the right, for numbers of up to eight bytes: 00 00 01 02 gives 258.
// at() throws past the end, so a wrong box offset fails the test instead of reading outside the
// file.
uint64_t readBE(const std::vector<uint8_t>& data, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | data.at(at + i);
    return v;
}

// Searches the raw bytes without walking the box tree, so it yields the first place where the four
// characters occur. A type found at byte 36 gives 32; an absent one gives npos, which the tests
// also use to show that a box is missing.
size_t findType(const std::vector<uint8_t>& data, const char* type)
{
    const std::string bytes(data.begin(), data.end());
    const size_t at = bytes.find(type);
    return at == std::string::npos ? at : at - 4; // the box starts at its size field
}

// One encoding in three forms. The two files stay on disk after encodeBoth() returns, and the test
// that asked for them unlinks them.
struct Encoded
{
    std::vector<uint8_t> annexB;
    std::string normalFile, wideFile;
};

// Eight textured pictures with B pictures, written as Annex B and to two MP4 writers.
Encoded encodeBoth()
{
    const int W = 64, H = 64;
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = W;
    param.sourceHeight = H;
    param.frameRate = 30;
    param.bframes = 3;
    param.logLevel = OVRA_LOG_NONE;
    Encoded out;
    const std::string base = testing::TempDir() + "ovra_mp4_" + std::to_string(getpid());
    out.normalFile = base + "_normal.mp4";
    out.wideFile = base + "_wide.mp4";
    MP4Output normal(out.normalFile.c_str(), 30);
    // A limit of 0 makes this small file take the 64-bit layout, which would otherwise need
    // gigabytes of media.
    MP4Output wide(out.wideFile.c_str(), 30, 0);

    ovra_t* encoder = ovra_encoder_open(&param);
    EXPECT_NE(encoder, nullptr);
    ovra_nal_t* nals = nullptr;
    int count = 0;
    // Reads nals and count by reference, so it hands on the result of the latest encoder call and
    // must run before the next call replaces them. Both writers and the Annex B copy get the same
    // units in the same order.
    auto take = [&](const ovra_picture_t* picture) {
        for (int i = 0; i < count; i++)
            out.annexB.insert(out.annexB.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        EXPECT_TRUE(normal.write(nals, count, picture)) << normal.error();
        EXPECT_TRUE(wide.write(nals, count, picture)) << wide.error();
    };
    EXPECT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    take(nullptr);
    std::vector<uint8_t> samples(W * H * 3 / 2);
    ovra_picture_t recon;
    // Nine calls for eight pictures: at t = 8 the encoder gets a null picture, which starts the
    // flush that the loop below finishes.
    for (int t = 0; t <= 8; t++)
    {
        // Values stay within 128 +- 90, so 38 to 218 fits a byte. The 2 * t term moves the pattern
        // two samples per picture, which gives inter prediction something to follow.
        for (int i = 0; i < W * H; i++)
            samples[i] = (uint8_t)(128 + 90 * std::sin(0.3 * (i % W + 2 * t)) * std::cos(0.2 * (i / W)));
        for (int i = W * H; i < W * H * 3 / 2; i++)
            samples[i] = (uint8_t)(128 + i % 17);
        // With 64x64 the planes start at 0, 4096 and 5120 of 6144 bytes. The buffer is refilled
        // for each t, so the loop relies on the encoder being done with it when the call returns.
        ovra_picture_t picture = { { samples.data(), samples.data() + W * H, samples.data() + W * H * 5 / 4 },
                                   { W, W / 2, W / 2 }, 8, t, 0 };
        // The reconstructed picture is passed on only when the call reports one, since reordering
        // for B pictures can delay output.
        const int done = ovra_encoder_encode(encoder, &nals, &count, t < 8 ? &picture : nullptr, &recon);
        take(done > 0 ? &recon : nullptr);
    }
    while (ovra_encoder_encode(encoder, &nals, &count, nullptr, &recon) > 0)
        take(&recon);
    ovra_encoder_close(encoder, nullptr);
    EXPECT_TRUE(normal.close()) << normal.error();
    EXPECT_TRUE(wide.close()) << wide.error();
    return out;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The NAL units the file carries: the parameter sets of its hvcC, then every sample's units in
// the order of the sample table (sizes from stsz, offsets from stco or co64).
std::vector<conformance::NalUnit> unitsOf(const std::vector<uint8_t>& file, bool wideOffsets)
{
    std::vector<conformance::NalUnit> units;
    // The type sits in bits 1 to 6 of the first header byte, so 0x26 gives 19. `size` counts the
    // two header bytes, which the stored payload leaves out.
    auto add = [&](size_t at, size_t size) {
        conformance::NalUnit unit;
        unit.type = file.at(at) >> 1 & 0x3F;
        unit.payload.assign(file.begin() + at + 2, file.begin() + at + size);
        units.push_back(unit);
    };
    // Skips the 8-byte box header and the 22 fixed bytes of the configuration record, to reach the
    // number of arrays.
    size_t at = findType(file, "hvcC") + 8 + 22;
    const int arrays = file.at(at++);
    for (int a = 0; a < arrays; a++)
    {
        // An array opens with one byte holding its type and flags, then a two-byte unit count;
        // each unit follows its own two-byte length.
        const int count = (int)readBE(file, at + 1, 2);
        at += 3;
        for (int n = 0; n < count; n++)
        {
            const size_t size = readBE(file, at, 2);
            add(at + 2, size);
            at += 2 + size;
        }
    }
    const size_t stsz = findType(file, "stsz");
    const size_t offsets = findType(file, wideOffsets ? "co64" : "stco");
    EXPECT_NE(offsets, std::string::npos);
    EXPECT_EQ(findType(file, wideOffsets ? "stco" : "co64"), std::string::npos);
    // stsz holds the sample count after the box header, version and flags, and a common size field
    // (8 + 4 + 4 = 16). The offset tables have no such field, so their count is at 12 and their
    // entries start at 16.
    const uint32_t samples = (uint32_t)readBE(file, stsz + 16, 4);
    // As many offsets as samples means one sample per chunk, which is why an offset can serve
    // below as the sample's position without reading the chunk map.
    EXPECT_EQ(readBE(file, offsets + 12, 4), samples);
    for (uint32_t s = 0; s < samples; s++)
    {
        const size_t size = readBE(file, stsz + 20 + 4 * s, 4);
        size_t pos = wideOffsets ? readBE(file, offsets + 16 + 8 * s, 8) : readBE(file, offsets + 16 + 4 * s, 4);
        // A sample is a run of units with four-byte lengths in place of start codes; the walk ends
        // once the lengths have used up the sample's size.
        for (const size_t end = pos + size; pos < end;)
        {
            const size_t length = readBE(file, pos, 4);
            add(pos + 4, length);
            pos += 4 + length;
        }
    }
    return units;
}

TEST(MP4Output, WideOffsetsAndMediaSizeCarryTheSameUnits)
{
    const Encoded encoded = encodeBoth();
    const std::vector<conformance::NalUnit> expected = conformance::splitNalUnits(encoded.annexB);
    // Three parameter sets and eight pictures make at least 11 units, so this also rules out a
    // comparison of two nearly empty lists.
    ASSERT_GT(expected.size(), 10u);

    for (bool wide : { false, true })
    {
        SCOPED_TRACE(wide ? "64-bit layout" : "32-bit layout");
        const std::vector<uint8_t> file = readFile(wide ? encoded.wideFile : encoded.normalFile);
        const size_t moov = findType(file, "moov");
        ASSERT_NE(moov, std::string::npos);
        // The movie box is the last one: its size reaches exactly to the end of the file.
        EXPECT_EQ(readBE(file, moov, 4), file.size() - moov);
        const size_t mdat = findType(file, "mdat");
        if (wide)
        {
            // size 1 and a 64-bit size in the free box's place, up to the movie box
            EXPECT_EQ(findType(file, "free"), std::string::npos);
            EXPECT_EQ(readBE(file, mdat, 4), 1u);
            EXPECT_EQ(readBE(file, mdat + 8, 8), moov - mdat);
        }
        else
        {
            // The free box is 8 bytes long and touches mdat. Together with mdat's own 8-byte
            // header it gives the 16 bytes that a 64-bit header takes, so widening leaves the
            // media where it is.
            EXPECT_EQ(findType(file, "free") + 8, mdat);
            EXPECT_EQ(readBE(file, mdat, 4), moov - mdat);
        }

        const std::vector<conformance::NalUnit> units = unitsOf(file, wide);
        ASSERT_EQ(units.size(), expected.size());
        for (size_t i = 0; i < units.size(); i++)
        {
            EXPECT_EQ(units[i].type, expected[i].type) << "unit " << i;
            EXPECT_EQ(units[i].payload, expected[i].payload) << "unit " << i;
        }
    }
    unlink(encoded.normalFile.c_str());
    unlink(encoded.wideFile.c_str());
}

// Units given as they would come from the encoder: start code, two header bytes, payload.
std::vector<uint8_t> unit(int type, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> bytes(6 + payload.size());
    bytes[3] = 1;
    // The type goes above the lowest bit, so 19 becomes 0x26. The second header byte, 1, means
    // layer 0 and temporal id 0, which is stored plus one.
    bytes[4] = (uint8_t)(type << 1);
    bytes[5] = 1;
    std::copy(payload.begin(), payload.end(), bytes.begin() + 6);
    return bytes;
}

TEST(MP4Output, RepeatedParameterSetsAreDroppedAndChangedOnesTravelInTheirSample)
{
    // The stream headers of a real encoder, so that the SPS is one the writer reads.
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = param.sourceHeight = 64;
    param.frameRate = 30;
    param.logLevel = OVRA_LOG_NONE;
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    ovra_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    ASSERT_EQ(count, 3);
    std::vector<std::vector<uint8_t>> headers;
    // Copied because the payloads belong to the encoder, which is closed before they are used.
    for (int i = 0; i < count; i++)
        headers.emplace_back(nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    ovra_encoder_close(encoder, nullptr);

    // One extra byte is enough to make this PPS differ from the first while its header still marks
    // it as a PPS.
    std::vector<uint8_t> changedPPS = headers[2];
    changedPPS.push_back(0x80);
    const std::vector<uint8_t> idr = unit(19, { 0xAF, 0x11 }), trail = unit(1, { 0xD0, 0x22 });
    const struct
    {
        const char* name;
        std::vector<std::vector<std::vector<uint8_t>>> pictures; // the units of each call after the headers
        // The sample entry type: hvc1 promises that the parameter sets are only in the hvcC, hev1
        // allows them in the samples too.
        const char* entry;
        std::vector<int> expectedTypes;  // parameter sets of the hvcC, then the samples' units
    } cases[] = {
        { "headers repeated at the key picture", { { headers[0], headers[1], headers[2], idr }, { trail } },
          "hvc1", { 32, 33, 34, 19, 1 } },
        { "a changed PPS, then the first again", { { idr }, { changedPPS, trail }, { headers[2], trail } },
          "hev1", { 32, 33, 34, 19, 34, 1, 34, 1 } },
    };
    // In the second case the hvcC gives 32, 33, 34 and the key picture 19. The changed PPS then
    // travels as 34 before its 1, and so does the first PPS when it returns: the hvcC still has
    // it, but a decoder would by then hold the changed one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = testing::TempDir() + "ovra_mp4_sets_" + std::to_string(getpid()) + ".mp4";
        MP4Output out(path.c_str(), 30);
        std::vector<ovra_nal_t> list;
        // The list entries only point into `headers`, which must stay alive and unmoved until
        // write() returns.
        for (const std::vector<uint8_t>& h : headers)
            list.push_back({ 0, (int32_t)h.size(), const_cast<uint8_t*>(h.data()) });
        ASSERT_TRUE(out.write(list.data(), (int)list.size(), nullptr)) << out.error();
        for (size_t p = 0; p < c.pictures.size(); p++)
        {
            list.clear();
            for (const std::vector<uint8_t>& u : c.pictures[p])
                list.push_back({ 0, (int32_t)u.size(), const_cast<uint8_t*>(u.data()) });
            ovra_picture_t picture = {};
            picture.poc = (int)p;
            ASSERT_TRUE(out.write(list.data(), (int)list.size(), &picture)) << out.error();
        }
        ASSERT_TRUE(out.close()) << out.error();

        const std::vector<uint8_t> file = readFile(path);
        EXPECT_NE(findType(file, c.entry), std::string::npos);
        std::vector<int> types;
        for (const conformance::NalUnit& u : unitsOf(file, false))
            types.push_back(u.type);
        EXPECT_EQ(types, c.expectedTypes);
        // array_completeness of the hvcC's arrays: set only when no set travels in the samples
        const size_t arrays = findType(file, "hvcC") + 8 + 22;
        // The byte at `arrays` is the number of arrays, so the next one opens the first array, and
        // its top bit is the flag.
        EXPECT_EQ(file.at(arrays + 1) & 0x80, !strcmp(c.entry, "hvc1") ? 0x80 : 0);
        unlink(path.c_str());
    }
}

} // namespace
