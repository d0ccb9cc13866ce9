// Splitting, unescaping, bit reading and the header, SEI and POC parsers on hand-built streams.
#include "BitReader.h"
#include "HeaderParser.h"
#include "StreamBuilder.h"
#include "StreamIndex.h"

#include <gtest/gtest.h>

using namespace conformance;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Unescape, DropsEveryThreeAfterTwoZeros)
{
    struct Case { const char* name; Bytes escaped, rbsp; };
    // An escape byte is a 3 that directly follows two zeros, and removing it restarts the count of
    // zeros. So in 0 0 3 3 the second 3 is data, and in 0 0 3 0 3 the last 3 stays because only
    // one zero has come since the removal.
    const Case cases[] = {
        { "plain", { 1, 2, 3 }, { 1, 2, 3 } },
        { "one zero then three", { 0, 3, 1 }, { 0, 3, 1 } },
        { "guarded start code", { 0, 0, 3, 1 }, { 0, 0, 1 } },
        { "guarded zero run", { 0, 0, 3, 0, 0, 3, 0 }, { 0, 0, 0, 0, 0 } },
        { "three after removed three stays", { 0, 0, 3, 3 }, { 0, 0, 3 } },
        { "zeros restart counting after a removal", { 0, 0, 3, 0, 3 }, { 0, 0, 0, 3 } },
        { "payload ending in a cabac_zero_word", { 0x80, 0, 0, 3 }, { 0x80, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescapeRbsp(c.escaped), c.rbsp) << c.name;
}

TEST(Unescape, UndoesEscapingOfEveryByteTriple)
{
    // The values 0 to 3 are the ones that must be escaped after two zeros, and 4 is the first that
    // needs no escape, so five values cover both sides of the limit in each position.
    for (int a = 0; a < 5; a++)
        for (int b = 0; b < 5; b++)
            for (int c = 0; c < 5; c++)
            {
                // Both a and b come right after two zeros, and c follows b so that runs can join:
                // with all three at 0 there are nine zeros in a row. The closing 0 0 1 would read
                // as a start code if the escaping left it alone.
                Bytes rbsp = { 0, 0, uint8_t(a), 0, 0, uint8_t(b), uint8_t(c), 0, 0, 1 };
                EXPECT_EQ(unescapeRbsp(escapeRbsp(rbsp)), rbsp) << a << b << c;
            }
}

TEST(NalSplitting, HandlesThreeAndFourByteStartCodesAndTrailingZeros)
{
    // The NAL type is the six bits after the top bit of the first header byte, so 0x40 gives 32,
    // 0x42 gives 33, 0x28 gives 20 and 0x50 gives 40. The low three bits of the second byte hold
    // the temporal id plus one, so 0x03 means id 2.
    Bytes stream = { 0xff, 0x12,                          // leading junk
                     0, 0, 0, 1, 0x40, 0x01, 0xaa, 0, 0, 3, 0,    // VPS, 4-byte start code, escaped payload
                     0, 0, 1, 0x42, 0x01, 0xbb, 0xcc,       // SPS, 3-byte start code
                     0, 0, 0, 0, 1, 0x28, 0x03, 0xdd, 0, 0, // IDR, zeros before start code, temporal id 2
                     0, 0, 1, 0x50, 0x01, 0x80 };           // suffix SEI, last unit of the stream
    std::vector<NalUnit> units = splitNalUnits(stream);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].type, NAL_VPS);
    // The payload starts after the two header bytes and is still escaped, so it has to go through
    // unescapeRbsp before its bits are read. The zero after the 3 belongs to the gap before the
    // next start code.
    EXPECT_EQ(units[0].payload, (Bytes{ 0xaa, 0, 0, 3 })); // zeros cut, escaping kept
    EXPECT_EQ(units[1].type, NAL_SPS);
    EXPECT_EQ(units[1].payload, (Bytes{ 0xbb, 0xcc }));
    EXPECT_EQ(units[2].type, NAL_IDR_N_LP);
    EXPECT_EQ(units[2].temporalId, 2);
    EXPECT_EQ(units[2].payload, (Bytes{ 0xdd }));
    EXPECT_EQ(units[3].type, NAL_SUFFIX_SEI);
    EXPECT_EQ(units[3].payload, (Bytes{ 0x80 }));
}

TEST(NalSplitting, StreamWithoutStartCodeHasNoUnits)
{
    // Bytes ahead of the first start code belong to no unit, so input without one gives an empty
    // list and not one unit of junk.
    EXPECT_TRUE(splitNalUnits(Bytes{ 1, 2, 3, 0, 0 }).empty());
    EXPECT_TRUE(splitNalUnits(Bytes{}).empty());
}

TEST(BitReader, ReadsFixedAndExpGolombCodes)
{
    // 1 | 010 | 011 | 00100 | 00101 | 101 | 0000001000000 ...
    BitWriter w;
    w.u(1, 1);
    w.ue(1);
    w.ue(2);
    // Signed values map to unsigned codes in turn: a positive v becomes 2v - 1 and the others
    // become -2v, so 2 is sent as 3 and -2 as 4.
    w.se(2);  // ue(3)
    w.se(-2); // ue(4) = 00101
    w.u(5, 3);
    w.ue(63);
    // This becomes code 200000. The value written is 200001, which has 18 bits, so 17 zeros go
    // before it and the code takes 35 bits, longer than one 32-bit word.
    w.se(-100000);
    // The codes before this one add up to 68 bits, so the full 32-bit field starts in the middle
    // of a byte and spreads over five bytes.
    w.u(0xdeadbeef, 32);
    BitReader r(w.bytes());
    // The codes carry no lengths or tags, so the reads must repeat the order and widths of the
    // writes; one wrong width would shift every value after it.
    EXPECT_EQ(r.u(1), 1u);
    EXPECT_EQ(r.ue(), 1u);
    EXPECT_EQ(r.ue(), 2u);
    EXPECT_EQ(r.se(), 2);
    EXPECT_EQ(r.se(), -2);
    EXPECT_EQ(r.u(3), 5u);
    EXPECT_EQ(r.ue(), 63u);
    EXPECT_EQ(r.se(), -100000);
    EXPECT_EQ(r.u(32), 0xdeadbeefu);
    EXPECT_FALSE(r.overrun());
}

TEST(BitReader, KnownBitPatternsAndOverrun)
{
    Bytes bits = { 0x28, 0x80 }; // 00101 000 1...: ue = 4, then three zeros, then ue = 0
    BitReader r(bits);
    EXPECT_EQ(r.ue(), 4u);
    EXPECT_EQ(r.u(3), 0u);
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_FALSE(r.overrun());
    // Nine of the 16 bits are used by now. Seven more end exactly at the last bit, which is not
    // yet an overrun; the flag is raised only by the read of a bit beyond it.
    r.u(7);
    EXPECT_FALSE(r.overrun());
    r.u(1);
    EXPECT_TRUE(r.overrun());

    // Forty zero bits never supply the 1 that ends an Exp-Golomb prefix. The reader has to stop at
    // the end of the data, return 0 and raise the flag, not keep counting.
    Bytes zeros = { 0, 0, 0, 0, 0 };
    BitReader endless(zeros);
    EXPECT_EQ(endless.ue(), 0u);
    EXPECT_TRUE(endless.overrun());
}

TEST(HeaderParser, SpsGivesCroppedSizeAndPocLsbLength)
{
    // With more than one sub-layer the profile and level part of the SPS grows by extra flags and
    // fields. A parser that skipped too few bits there would read a wrong picture size, so both
    // forms must give the same result.
    for (int subLayers : { 0, 2 })
    {
        SpsFields f;
        f.maxSubLayersMinus1 = subLayers;
        f.width = 208;
        f.height = 144;
        // In 4:2:0 the window offsets count units of two luma samples, so 208 - 2 * 4 gives 200
        // and 144 - 2 * 4 gives 136.
        f.cropRight = 4;  // 8 luma samples
        f.cropBottom = 4;
        f.log2MaxPocLsbMinus4 = 2;
        SpsInfo sps;
        std::string error;
        ASSERT_TRUE(parseSps(buildSps(f), sps, error)) << error;
        EXPECT_EQ(sps.width, 200) << subLayers;
        EXPECT_EQ(sps.height, 136) << subLayers;
        EXPECT_EQ(sps.log2MaxPocLsb, 6) << subLayers;
    }
    SpsInfo sps;
    std::string error;
    Bytes truncated = buildSps(SpsFields());
    // Twelve bytes end inside the profile and level fields, before the picture size, so the parser
    // must report the cut and not return a size made of missing bits.
    truncated.resize(12);
    EXPECT_FALSE(parseSps(truncated, sps, error));
    EXPECT_EQ(error, "SPS: truncated");
}

TEST(HeaderParser, SliceHeaderPocLsbAndOutputFlag)
{
    SpsFields spsFields;
    // POC LSBs of four bits limit the values in the table to 0..15; the trailing P case uses the
    // largest.
    spsFields.log2MaxPocLsbMinus4 = 0;
    std::map<int, SpsInfo> spsById;
    std::map<int, PpsInfo> ppsById;
    std::string error;
    ASSERT_TRUE(parseSps(buildSps(spsFields), spsById[0], error));

    struct Case { const char* name; int nalType; PpsFields pps; SliceFields slice; int pocLsb; bool output; };
    // The PPS fields steer how the slice header is read: the last number is the count of extra
    // bits ahead of the slice type, and the second flag says whether an output flag is present.
    // Without that flag a picture counts as output. The IDR case asks for POC 9 but expects 0,
    // because an IDR header has no field for it.
    const Case cases[] = {
        { "IDR carries no POC", NAL_IDR_W_RADL, {}, { true, 2, true, 9 }, 0, true },
        { "CRA", NAL_CRA, {}, { true, 2, true, 9 }, 9, true },
        { "trailing P", 1, {}, { true, 1, true, 15 }, 15, true },
        { "extra header bits", 1, { false, false, 5 }, { true, 0, true, 6 }, 6, true },
        { "output flag off", 1, { true, true, 2 }, { true, 0, false, 3 }, 3, false },
    };
    for (const Case& c : cases)
    {
        // Each case replaces PPS 0 before its slice is parsed, since the slice header can only be
        // read with the PPS it was built for.
        ASSERT_TRUE(parsePps(buildPps(c.pps), ppsById[0], error)) << c.name;
        SliceHeaderInfo slice;
        ASSERT_TRUE(parseSliceHeader(buildSlice(c.nalType, spsFields, c.pps, c.slice), c.nalType, ppsById, spsById,
                                     slice, error)) << c.name << ": " << error;
        EXPECT_TRUE(slice.firstSliceSegmentInPic) << c.name;
        EXPECT_EQ(slice.sliceType, c.slice.sliceType) << c.name;
        EXPECT_EQ(slice.pocLsb, c.pocLsb) << c.name;
        EXPECT_EQ(slice.picOutputFlag, c.output) << c.name;
    }

    SliceHeaderInfo slice;
    PpsFields dependent{ true, false, 0 };
    SliceFields later;
    later.firstSegment = false;
    ASSERT_TRUE(parseSliceHeader(buildSlice(1, spsFields, dependent, later), 1, ppsById, spsById, slice, error));
    EXPECT_FALSE(slice.firstSliceSegmentInPic);

    // The layout of a slice header depends on its PPS, so an unknown id has to end the parse, with
    // the id named in the error.
    std::map<int, PpsInfo> noPps;
    EXPECT_FALSE(parseSliceHeader(buildSlice(1, spsFields, {}, {}), 1, noPps, spsById, slice, error));
    EXPECT_EQ(error, "slice refers to missing PPS 0");
}

TEST(HeaderParser, SeiHashesOfEachKind)
{
    Bytes md5(16), crc = { 0xab, 0xcd }, sum = { 1, 2, 3, 4 };
    for (int i = 0; i < 16; i++)
        md5[i] = uint8_t(0xf0 + i);
    struct Case { int type; Bytes digest; size_t rbspBytes; };
    // The sizes are two header bytes (type and size), the payload, and one byte of trailing bits.
    // The payload is one hash type byte plus three digests: 1 + 3 * 16 = 49 for MD5, 1 + 3 * 2 = 7
    // for CRC and 1 + 3 * 4 = 13 for the checksum.
    const Case cases[] = { { 0, md5, 2 + 49 + 1 }, { 1, crc, 2 + 7 + 1 }, { 2, sum, 2 + 13 + 1 } };
    for (const Case& c : cases)
    {
        Bytes rbsp = buildHashSei(c.type, { c.digest, c.digest, c.digest });
        ASSERT_EQ(rbsp.size(), c.rbspBytes);
        std::vector<PictureHashSei> hashes;
        std::string error;
        ASSERT_TRUE(parseSeiHashes(rbsp, hashes, error)) << error;
        ASSERT_EQ(hashes.size(), 1u);
        EXPECT_EQ(int(hashes[0].type), c.type);
        for (int plane = 0; plane < 3; plane++)
            EXPECT_EQ(hashes[0].planes[plane], c.digest) << c.type << " plane " << plane;
    }
}

TEST(HeaderParser, SeiSkipsOtherMessagesWithLongTypeAndSizeCodes)
{
    // payload type 300 (0xFF, 45) of 256 bytes (0xFF, 1), then a CRC hash message.
    Bytes rbsp = { 0xff, 45, 0xff, 1 };
    // Each 0xFF adds 255 and the first smaller byte ends the number, giving 255 + 45 and 255 + 1.
    // Messages follow each other directly, so trailing bits come only after the hash message.
    rbsp.insert(rbsp.end(), 256, 0x11);
    Bytes hash = buildHashSei(1, { { 1, 2 }, { 3, 4 }, { 5, 6 } });
    rbsp.insert(rbsp.end(), hash.begin(), hash.end());
    std::vector<PictureHashSei> hashes;
    std::string error;
    ASSERT_TRUE(parseSeiHashes(rbsp, hashes, error)) << error;
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].planes[2], (Bytes{ 5, 6 }));
}

TEST(HeaderParser, SeiFaults)
{
    struct Case { const char* name; Bytes rbsp; const char* error; };
    // One digest byte is missing, so the payload is 1 + 16 + 16 + 15 = 48 bytes where MD5 needs
    // 49. The message itself is well formed, so only a check against the hash type can find this.
    Bytes shortMd5 = buildHashSei(0, { Bytes(16), Bytes(16), Bytes(15) });
    Bytes noTrailing = buildHashSei(2, { Bytes(4), Bytes(4), Bytes(4) });
    noTrailing.pop_back();
    const Case cases[] = {
        { "hash size disagrees with its type", shortMd5, "SEI: MD5 hash payload of 48 bytes" },
        { "payload overruns", { 132, 49, 0, 1, 2, 0x80 }, "SEI: payload of 49 bytes overruns the NAL unit" },
        { "unknown hash type", { 132, 1, 3, 0x80 }, "SEI: bad decoded picture hash type" },
        { "no trailing bits", noTrailing, "SEI: missing rbsp trailing bits" },
        { "truncated header", { 0xff, 0xff }, "SEI: truncated message header" },
    };
    for (const Case& c : cases)
    {
        std::vector<PictureHashSei> hashes;
        std::string error;
        EXPECT_FALSE(parseSeiHashes(c.rbsp, hashes, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// A stream of the given pictures (NAL type, POC) with a CRC hash SEI after each, whose first
// digest byte is the picture's position in decoding order.
struct PictureFields { int nalType; int poc; int temporalId = 0; int sliceType = 2; };

// The parameter sets go first because slice headers cannot be read without them, and each hash
// follows its slice because a suffix SEI describes the picture before it.
Bytes buildStream(const std::vector<PictureFields>& pictures, int log2MaxPocLsbMinus4)
{
    SpsFields sps;
    sps.log2MaxPocLsbMinus4 = log2MaxPocLsbMinus4;
    Bytes stream;
    appendNal(stream, NAL_SPS, buildSps(sps));
    appendNal(stream, NAL_PPS, buildPps({}));
    for (size_t i = 0; i < pictures.size(); i++)
    {
        SliceFields slice;
        // Only the low bits of the POC are sent: with four bits, POC 18 is written as 2, and the
        // index has to work out the missing 16 from earlier pictures.
        slice.pocLsb = pictures[i].poc & ((1 << (log2MaxPocLsbMinus4 + 4)) - 1);
        slice.sliceType = pictures[i].sliceType;
        appendNal(stream, pictures[i].nalType, buildSlice(pictures[i].nalType, sps, {}, slice), pictures[i].temporalId);
        appendNal(stream, NAL_SUFFIX_SEI, buildHashSei(1, { { uint8_t(i), 0 }, { 0, 0 }, { 0, 0 } }));
    }
    return stream;
}

TEST(StreamIndex, PocFollowsLsbWrapAcrossManyPictures)
{
    std::vector<PictureFields> pictures = { { NAL_IDR_W_RADL, 0 } };
    for (int poc = 1; poc < 70; poc++)
        pictures.push_back({ 1, poc, 0, poc % 3 }); // B, P and I slices in turn
    StreamIndex index = indexStream(buildStream(pictures, 0)); // 16 LSB values: wraps four times
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(index.errors.empty()) << index.errors.front();
    ASSERT_EQ(index.pictures.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); i++)
    {
        EXPECT_EQ(index.pictures[i].poc, pictures[i].poc) << i;
        EXPECT_EQ(index.pictures[i].sliceType, pictures[i].sliceType) << i;
        ASSERT_TRUE(index.pictures[i].hash) << i;
        EXPECT_EQ(index.pictures[i].hash->planes[0][0], uint8_t(i));
    }
}

TEST(StreamIndex, OutputOrderFollowsPocWithinEachSequence)
{
    // Coding order of a B-pyramid over a wrap of 16 LSBs, with non-reference pictures (type 0)
    // that must not become the wrap anchor (13 would turn the following 26 into 10), then an
    // IDR that restarts POC.
    std::vector<PictureFields> pictures = {
        { NAL_IDR_W_RADL, 0 }, { 1, 6 }, { 1, 4 }, { 0, 5 }, { 1, 12 }, { 1, 10 }, { 0, 11 }, { 1, 18 }, { 0, 13 },
        { 1, 26 }, { NAL_IDR_N_LP, 0 }, { 1, 2 }, { 0, 1, 1 }, { 1, 3 },
    };
    // An LSB exactly half the range below its anchor counts as a wrap: after POC 10, LSB 2 is 8
    // lower and becomes 18. Exactly half above does not step back: after 18, whose LSB is 2, LSB
    // 10 becomes 26.
    StreamIndex index = indexStream(buildStream(pictures, 0));
    ASSERT_TRUE(index.errors.empty()) << index.errors.front();
    std::vector<CodedPicture> shown = index.outputOrder();
    const int expectedPoc[] = { 0, 4, 5, 6, 10, 11, 12, 13, 18, 26, 0, 1, 2, 3 };
    const int expectedSequence[] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 };
    // The digest byte set by buildStream shows that each hash stayed with its picture through the
    // sorting; POC 6, for example, was decoded second and is shown fourth.
    const int decodingPosition[] = { 0, 2, 3, 1, 5, 6, 4, 8, 7, 9, 10, 12, 11, 13 };
    ASSERT_EQ(shown.size(), 14u);
    for (size_t i = 0; i < shown.size(); i++)
    {
        EXPECT_EQ(shown[i].poc, expectedPoc[i]) << i;
        EXPECT_EQ(shown[i].sequence, expectedSequence[i]) << i;
        EXPECT_EQ(shown[i].hash->planes[0][0], decodingPosition[i]) << i;
    }
}

TEST(StreamIndex, RaslOfTheOpeningCraIsNotOutput)
{
    std::vector<PictureFields> pictures = { { NAL_CRA, 8 }, { NAL_RASL_N, 6 }, { 1, 9 }, { NAL_CRA, 16 }, { NAL_RASL_R, 14 } };
    // Eight LSB bits hold every POC used here, so no wrap takes part in the result.
    StreamIndex index = indexStream(buildStream(pictures, 4));
    ASSERT_TRUE(index.errors.empty()) << index.errors.front();
    std::vector<CodedPicture> shown = index.outputOrder();
    // The RASL picture at POC 6 may refer to pictures from before the CRA that opens the stream.
    // Those were never decoded, so it is left out and four of the five pictures remain.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].poc, 8);
    EXPECT_EQ(shown[1].poc, 9);
    EXPECT_EQ(shown[2].poc, 14); // a later CRA's leading pictures are decodable and shown
    EXPECT_EQ(shown[3].poc, 16);
}

TEST(StreamIndex, ReportsMisplacedAndDuplicateHashes)
{
    Bytes stream;
    SpsFields sps;
    appendNal(stream, NAL_SUFFIX_SEI, buildHashSei(1, { { 0, 0 }, { 0, 0 }, { 0, 0 } }));
    appendNal(stream, NAL_SPS, buildSps(sps));
    appendNal(stream, NAL_PPS, buildPps({}));
    appendNal(stream, NAL_IDR_W_RADL, buildSlice(NAL_IDR_W_RADL, sps, {}, {}));
    appendNal(stream, NAL_SUFFIX_SEI, buildHashSei(1, { { 0, 0 }, { 0, 0 }, { 0, 0 } }));
    appendNal(stream, NAL_SUFFIX_SEI, buildHashSei(1, { { 0, 0 }, { 0, 0 }, { 0, 0 } }));
    appendNal(stream, 1, buildSlice(1, sps, {}, { true, 1, true, 1 }));
    StreamIndex index = indexStream(stream);
    // Faults are collected and indexing goes on, so both pictures are still listed. The number in
    // each message is how many pictures had been seen by then.
    ASSERT_EQ(index.errors.size(), 2u);
    EXPECT_EQ(index.errors[0], "NAL unit type 40 after picture 0: picture hash before any picture");
    EXPECT_EQ(index.errors[1], "NAL unit type 40 after picture 1: more than one picture hash for one picture");
    ASSERT_EQ(index.pictures.size(), 2u);
    EXPECT_TRUE(index.pictures[0].hash);
    // A picture without a hash adds no error; the empty hash field is the only sign, so a caller
    // that needs every hash must test for it.
    EXPECT_FALSE(index.pictures[1].hash);
}

} // namespace
