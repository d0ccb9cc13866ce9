// Raw and YUV4MPEG2 readers and writers.
#include "input.h"
#include "output.h"
#include "y4moutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

using namespace ovra;

namespace {

// The same name gives the same path within a process, so a test can write a file under a name and
// open it again; the process id keeps test runs in parallel apart.
std::string tempPath(const std::string& name)
{
    return testing::TempDir() + "ovra_video_" + std::to_string(getpid()) + "_" + name;
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before a reader opens it. An existing file is replaced.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream ifs(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

// A width x height 4:2:0 picture of 'value' samples whose rows are 'padding' samples longer.
struct Picture
{
    // The planes of `record` point into `samples`, so the record can be used only while this
    // object lives, and a copy of the object would still point to the original's samples.
    std::vector<uint8_t> samples;
    ovra_picture_t record;

    Picture(int width, int height, uint8_t value, int poc, int padding = 0)
    {
        // Width 8, height 4 and padding 8 give 64 luma samples out of 96, chroma planes at 64 and
        // 80, and strides of 16, 8 and 8.
        int luma = (width + padding) * height;
        samples.assign(luma * 3 / 2, value);
        record.planes[0] = samples.data();
        record.planes[1] = samples.data() + luma;
        record.planes[2] = samples.data() + luma + luma / 4;
        record.stride[0] = width + padding;
        record.stride[1] = record.stride[2] = (width + padding) / 2;
        record.bitDepth = 8;
        record.poc = poc;
    }
};

// Raw picture bytes of a w x h picture with samples 'value'.
std::string rawPicture(int width, int height, char value)
{
    return std::string(width * height * 3 / 2, value);
}

} // namespace

TEST(VideoFiles, ReaderAndWriterChosenByCaseSensitiveExtension)
{
    std::string lower = tempPath("pick.y4m");
    std::string upper = tempPath("pick.Y4M");
    writeFile(lower, "YUV4MPEG2 W8 H8 F25:1\n");
    writeFile(upper, "YUV4MPEG2 W8 H8 F25:1\n");

    Input* y4m = Input::open(lower.c_str());
    // This file also holds a valid Y4M header, yet it must be opened as raw: the name decides, not
    // the content. A raw file tells nothing about itself, so width and rate stay 0.
    Input* raw = Input::open(upper.c_str());
    EXPECT_STREQ(y4m->getName(), "y4m");
    EXPECT_STREQ(raw->getName(), "yuv");
    EXPECT_EQ(raw->getWidth(), 0);
    EXPECT_EQ(raw->getRate(), 0);
    y4m->release();
    raw->release();

    EXPECT_TRUE(isY4MFileName("a.b.y4m"));
    // Only the end of the name counts, and it needs its dot: neither .y4m in the middle nor a bare
    // "y4m" is enough.
    EXPECT_FALSE(isY4MFileName("a.y4m.yuv"));
    EXPECT_FALSE(isY4MFileName("a.y4mx"));
    EXPECT_FALSE(isY4MFileName("y4m"));
}

TEST(VideoFiles, RawReaderSplitsPlanesCountsSkipsAndDropsPartialPicture)
{
    const int w = 16, h = 8;
    std::string path = tempPath("three.yuv");
    std::string bytes = rawPicture(w, h, 'a') + rawPicture(w, h, 'b') + rawPicture(w, h, 'c');
    // One picture takes 192 bytes, with Cb at 128 and Cr at 160. The two marks show that each
    // plane pointer lands on the first sample of its plane.
    bytes[w * h] = 'U';            // first Cb sample of picture 0
    bytes[w * h * 5 / 4] = 'V';    // first Cr sample of picture 0
    writeFile(path, bytes + std::string(100, 'x')); // a partial fourth picture

    Input* input = Input::open(path.c_str());
    ASSERT_FALSE(input->isFail());
    input->setDimensions(w, h);
    input->setBitDepth(8);
    // The file has 3 * 192 + 100 = 676 bytes, and the 100 left over are not counted as a picture.
    EXPECT_EQ(input->guessFrameCount(), 3);

    ovra_picture_t pic;
    ASSERT_TRUE(input->readPicture(pic));
    EXPECT_EQ(pic.stride[0], 16);
    EXPECT_EQ(pic.stride[1], 8);
    EXPECT_EQ(pic.stride[2], 8);
    EXPECT_EQ(pic.bitDepth, 8);
    EXPECT_EQ(pic.planes[0][0], 'a');
    EXPECT_EQ(pic.planes[1][0], 'U');
    EXPECT_EQ(pic.planes[2][0], 'V');
    EXPECT_EQ(input->guessFrameCount(), 2); // counted from the current position

    // Passes over 'b', so the next read must return 'c'.
    input->skipFrames(1);
    ASSERT_TRUE(input->readPicture(pic));
    EXPECT_EQ(pic.planes[0][0], 'c');
    EXPECT_EQ(input->getError(), nullptr);
    EXPECT_FALSE(input->readPicture(pic)); // the partial picture is not a picture, and says so
    EXPECT_TRUE(input->isEof());
    ASSERT_NE(input->getError(), nullptr);
    // Pictures are numbered from 0 and skipped ones count: two were read and one skipped, so the
    // partial one is picture 3.
    EXPECT_STREQ(input->getError(), "picture 3 is truncated (100 of 192 bytes)");
    input->release();

    // A file that ends after a whole picture ends cleanly.
    writeFile(path, bytes);
    input = Input::open(path.c_str());
    input->setDimensions(w, h);
    // Leaves just the last picture, so the second read below meets the end exactly at a picture
    // boundary: it fails, but without an error text.
    input->skipFrames(2);
    ASSERT_TRUE(input->readPicture(pic));
    EXPECT_FALSE(input->readPicture(pic));
    EXPECT_EQ(input->getError(), nullptr);
    input->release();
}

TEST(VideoFiles, RawReaderSizesWithoutAByteCountReadNothing)
{
    std::string path = tempPath("huge.yuv");
    writeFile(path, rawPicture(2, 2, 'a') + rawPicture(2, 2, 'b'));
    for (int depth : { 8, 10 })
    {
        Input* input = Input::open(path.c_str());
        // A picture of this size takes about 6.9e18 bytes at 8 bits, and about 1.4e19 with two
        // bytes per sample, which is more than a signed 64-bit integer holds. In both cases the
        // count must be 0 and the read must fail.
        input->setDimensions(2147483647, 2147483647);
        input->setBitDepth(depth);
        EXPECT_EQ(input->guessFrameCount(), 0) << depth;
        ovra_picture_t pic;
        EXPECT_FALSE(input->readPicture(pic)) << depth;
        input->release();
    }

    // A skip whose byte count does not fit stops at the end of the file.
    Input* input = Input::open(path.c_str());
    input->setDimensions(65536, 65536);
    input->setBitDepth(8);
    // 65536 * 65536 * 3 / 2 is about 6.4e9 bytes per picture; times 2147483647 that is about
    // 1.4e19, again beyond a signed 64-bit offset.
    input->skipFrames(2147483647);
    input->setDimensions(2, 2);
    // At 2x2 a picture is 6 bytes, so the 12-byte file would count 2 from its start. A count of 0
    // shows that the position is at the end.
    EXPECT_EQ(input->guessFrameCount(), 0);
    // Reaching the end by skipping does not yet report it; in the test above isEof() is true after
    // a read has failed.
    EXPECT_FALSE(input->isEof());
    input->release();
}

TEST(VideoFiles, MissingInputFileFails)
{
    for (const char* name : { "missing.yuv", "missing.y4m" })
    {
        // open() returns an object even when the file is missing, so failure is asked through
        // isFail() and the object still has to be released.
        Input* input = Input::open(tempPath(name).c_str());
        EXPECT_TRUE(input->isFail()) << name;
        // A missing file fails without a text, unlike a bad header, which gives a reason.
        EXPECT_EQ(input->getError(), nullptr) << name;
        ovra_picture_t pic;
        input->setDimensions(8, 8);
        // Calls after the failure must stay harmless: no picture, and a count of 0.
        EXPECT_FALSE(input->readPicture(pic)) << name;
        EXPECT_EQ(input->guessFrameCount(), 0) << name;
        input->release();
    }
}

TEST(VideoFiles, Y4MHeaderTags)
{
    struct Case { const char* header; int width, height; double rate; };
    const Case cases[] =
    {
        { "YUV4MPEG2 W416 H240 F30000:1001 It A1:1 C420jpeg", 416, 240, 30000.0 / 1001 },
        { "YUV4MPEG2 W16 H8 F25.5", 16, 8, 25.5 },
        { "YUV4MPEG2 H8 W16 F24 XYSCSS=420JPEG", 16, 8, 24 },
        { "YUV4MPEG2 W16 H8 C420", 16, 8, 0 },
        { "YUV4MPEG2 W16 H8 F30:0 C420paldv", 16, 8, 0 },
        { "YUV4MPEG2 W16 H8 F30:1 C420mpeg2", 16, 8, 30 },
    };
    for (const Case& c : cases)
    {
        std::string path = tempPath("tags.y4m");
        writeFile(path, std::string(c.header) + "\n");
        Input* input = Input::open(path.c_str());
        EXPECT_FALSE(input->isFail()) << c.header << ": " << (input->getError() ? input->getError() : "");
        EXPECT_EQ(input->getWidth(), c.width) << c.header;
        EXPECT_EQ(input->getHeight(), c.height) << c.header;
        EXPECT_DOUBLE_EQ(input->getRate(), c.rate) << c.header;
        input->setDimensions(2, 2); // ignored: the header decides
        EXPECT_EQ(input->getWidth(), c.width) << c.header;
        input->release();
    }
}

TEST(VideoFiles, Y4MHeaderFaultsAreReportedWithReason)
{
    struct Case { const char* header; const char* reason; };
    // Most rows break one tag of an otherwise readable header. W60000 H60000 fails on the product,
    // 3.6e9 luma samples, though each side alone is a plausible number. A header without its
    // closing newline is treated like an empty file: no header at all.
    const Case cases[] =
    {
        { "YUV4MPEG2 H8 F25:1\n", "no width" },
        { "YUV4MPEG2 W16 F25:1\n", "no height" },
        { "YUV4MPEG2 W0 H8\n", "invalid width W0" },
        { "YUV4MPEG2 W-16 H8\n", "invalid width W-16" },
        { "YUV4MPEG2 W16 H8x\n", "invalid height H8x" },
        { "YUV4MPEG2 W99999999999 H8\n", "invalid width" },
        { "YUV4MPEG2 W16 H8 C444\n", "colour space C444" },
        { "YUV4MPEG2 W16 H8 C420p12\n", "colour space C420p12" },
        { "YUV4MPEG2 W16 H8 Fabc\n", "invalid frame rate Fabc" },
        { "YUV4MPEG2 W16 H8 F29.9700000000\n", "invalid frame rate F29.9700000000" }, // fraction too long
        { "YUV4MPEG2 W60000 H60000\n", "too large" },
        { "RIFF W16 H8\n", "signature" },
        { "YUV4MPEG2 W16 H8", "no YUV4MPEG2 stream header" },
        { "", "no YUV4MPEG2 stream header" },
    };
    for (const Case& c : cases)
    {
        std::string path = tempPath("bad.y4m");
        writeFile(path, c.header);
        Input* input = Input::open(path.c_str());
        EXPECT_TRUE(input->isFail()) << c.header;
        ASSERT_NE(input->getError(), nullptr) << c.header;
        // The table holds only the telling part of the message, so it is searched for instead of
        // compared whole.
        EXPECT_NE(std::string(input->getError()).find(c.reason), std::string::npos) << input->getError();
        ovra_picture_t pic;
        EXPECT_FALSE(input->readPicture(pic));
        input->release();
    }
}

TEST(VideoFiles, Y4MPicturesWithFrameParametersCountAndSkip)
{
    const int w = 8, h = 4;
    std::string path = tempPath("frames.y4m");
    // A picture takes 6 + 48 = 54 bytes, but the third one 11 + 48 = 59, so the fourth does not
    // start at a multiple of 54 after the stream header. The reader has to find where each frame
    // header ends.
    std::string body = "YUV4MPEG2 W8 H4 F25:1 Ip\n";
    body += "FRAME\n" + rawPicture(w, h, 'a');
    body += "FRAME\n" + rawPicture(w, h, 'b');
    body += "FRAME Ixyz\n" + rawPicture(w, h, 'c'); // parameters after the marker
    body += "FRAME\n" + rawPicture(w, h, 'd');
    body += "FRAME\n" + std::string(10, 'e');       // partial last picture
    writeFile(path, body);

    Input* input = Input::open(path.c_str());
    ASSERT_FALSE(input->isFail());
    // The fifth picture has 10 of its 48 bytes and is not counted.
    EXPECT_EQ(input->guessFrameCount(), 4);
    ovra_picture_t pic;
    input->skipFrames(2);
    ASSERT_TRUE(input->readPicture(pic));
    EXPECT_EQ(pic.planes[0][0], 'c');
    // The last Cr sample, index 7, shows that the plane is filled to its end with this picture's
    // bytes.
    EXPECT_EQ(pic.planes[2][w * h / 4 - 1], 'c');
    EXPECT_EQ(pic.stride[0], 8);
    EXPECT_EQ(pic.stride[1], 4);
    ASSERT_TRUE(input->readPicture(pic));
    EXPECT_EQ(pic.planes[0][0], 'd');
    EXPECT_EQ(input->getError(), nullptr);
    EXPECT_FALSE(input->readPicture(pic));
    ASSERT_NE(input->getError(), nullptr);
    EXPECT_STREQ(input->getError(), "picture 4 is truncated (10 of 48 bytes)");
    EXPECT_FALSE(input->readPicture(pic)); // reading stays stopped
    input->release();

    // A damaged marker stops reading with its picture named; a whole last picture ends cleanly.
    struct Case { std::string body; const char* error; };
    const std::string header = "YUV4MPEG2 W8 H4\n";
    // Each body starts with one whole picture, so the first read succeeds and the second meets the
    // ending under test. "FRA" is too short to be a marker, while "FRAME Ixyz" has the marker but
    // no newline to end its parameters.
    const Case cases[] = {
        { header + "FRAME\n" + rawPicture(w, h, 'a') + "FRAMX\n" + rawPicture(w, h, 'b'), "picture 1 has no FRAME marker" },
        { header + "FRAME\n" + rawPicture(w, h, 'a') + "FRA", "picture 1 has no FRAME marker" },
        { header + "FRAME\n" + rawPicture(w, h, 'a') + "FRAME Ixyz", "picture 1 is truncated in its frame header" },
        { header + "FRAME\n" + rawPicture(w, h, 'a'), nullptr },
    };
    for (const Case& c : cases)
    {
        writeFile(path, c.body);
        input = Input::open(path.c_str());
        ASSERT_TRUE(input->readPicture(pic));
        EXPECT_FALSE(input->readPicture(pic));
        if (c.error)
            EXPECT_STREQ(input->getError(), c.error);
        else
            EXPECT_EQ(input->getError(), nullptr);
        input->release();
    }
}

// The header keeps the input's rate exactly: NTSC rates as 30000:1001, not rounded down to 29:1.
TEST(VideoFiles, Y4MWriterKeepsTheExactRate)
{
    const struct { double rate; const char* text; } cases[] = {
        { 30, "30:1" }, { 30000.0 / 1001, "30000:1001" }, { 24000.0 / 1001, "24000:1001" }, { 12.5, "25:2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Y4MOutput::rateText(c.rate), c.text) << c.rate;

    const std::string path = tempPath("ntsc.y4m");
    // No picture is written, so the file must hold the stream header alone once release() returns.
    Output* output = Output::open(path.c_str(), 8, 4, 8, 30000.0 / 1001);
    output->release();
    EXPECT_EQ(readFile(path), "YUV4MPEG2 W8 H4 F30000:1001 Ip C420\n");
}

TEST(VideoFiles, WritersPlacePicturesAtTheirDisplayPositions)
{
    const int w = 8, h = 4;
    const int pictureBytes = w * h * 3 / 2;
    for (const char* name : { "recon.yuv", "recon.y4m" })
    {
        std::string path = tempPath(name);
        Output* output = Output::open(path.c_str(), w, h, 8, 30);
        ASSERT_FALSE(output->isFail()) << name;
        // Coding order with B pictures: 0, 2, 1; rows padded to show strides are honoured.
        for (int poc : { 0, 2, 1 })
        {
            // Picture 2 arrives before picture 1, so its place has to be computed from the poc:
            // byte 2 * 48 = 96 in the raw file, and 30 + 2 * 54 = 138 in the Y4M file, after its
            // 30-byte header.
            Picture picture(w, h, (uint8_t)('A' + poc), poc, 8);
            EXPECT_TRUE(output->writePicture(picture.record)) << name;
        }
        output->release();

        std::string bytes = readFile(path);
        bool y4m = std::string(name).find("y4m") != std::string::npos;
        std::string header = y4m ? "YUV4MPEG2 W8 H4 F30:1 Ip C420\n" : "";
        std::string expected = header;
        for (int poc = 0; poc < 3; poc++)
            expected += (y4m ? "FRAME\n" : "") + rawPicture(w, h, (char)('A' + poc));
        EXPECT_EQ(bytes, expected) << name;
        // 3 * 48 = 144 bytes for the raw file; 30 + 3 * 54 = 192 for Y4M, where each picture has a
        // 6-byte marker line.
        EXPECT_EQ(bytes.size(), header.size() + 3 * (pictureBytes + (y4m ? 6 : 0)));
    }
}

TEST(VideoFiles, WritersRefuseUnsupportedDepthsAndUnwritableFiles)
{
    // The depth is refused when the file is opened, before there is a picture to write.
    for (int depth : { 9, 12, 16 })
    {
        Output* deep = Output::open(tempPath("deep.yuv").c_str(), 8, 4, depth, 30);
        EXPECT_TRUE(deep->isFail()) << depth;
        deep->release();
    }

    // As with inputs, a file that cannot be created still yields an object, which must be
    // released.
    Output* nowhere = Output::open("/nonexistent-dir/recon.y4m", 8, 4, 8, 30);
    EXPECT_TRUE(nowhere->isFail());
    nowhere->release();

    Output* output = Output::open(tempPath("depth.yuv").c_str(), 8, 4, 8, 30);
    Picture picture(8, 4, 1, 0);
    // The file itself is good here; it is the picture's own depth that must make the write fail.
    picture.record.bitDepth = 17;
    EXPECT_FALSE(output->writePicture(picture.record));
    output->release();
}

// Pictures are written at the file's depth: 10-bit samples rounded down to 8 bits (clipped at 255),
// 8-bit ones shifted up into little-endian 16-bit words under a C420p10 header.
TEST(VideoFiles, WritersConvertPicturesToTheFileDepth)
{
    const int w = 8, h = 4, samples = w * h * 3 / 2;
    std::vector<uint8_t> deep(2 * samples);
    // The expected bytes follow (v + 2) >> 2 with a limit of 255: 513 gives 515 >> 2 = 128, 514
    // gives 516 >> 2 = 129, and 1022 gives 256, which is clipped to 255.
    const int values[] = { 0, 1, 2, 513, 514, 1021, 1022, 1023 }; // 8 bits: 0 0 1 128 129 255 255 255
    for (int i = 0; i < samples; i++)
    {
        // Low byte first: 513 is 0x0201 and is stored as 01 02.
        deep[2 * i] = (uint8_t)(values[i % 8] & 0xff);
        deep[2 * i + 1] = (uint8_t)(values[i % 8] >> 8);
    }
    ovra_picture_t record = {};
    // Offsets and strides are in bytes, two per sample: Cb at 64, Cr at 80, luma rows of 16 and
    // chroma rows of 8.
    record.planes[0] = deep.data();
    record.planes[1] = deep.data() + 2 * w * h;
    record.planes[2] = deep.data() + 2 * w * h * 5 / 4;
    record.stride[0] = 2 * w;
    record.stride[1] = record.stride[2] = w;
    record.bitDepth = 10;
    Output* narrow = Output::open(tempPath("narrow.yuv").c_str(), w, h, 8, 30);
    ASSERT_TRUE(narrow->writePicture(record));
    // close() is called on its own so that its result can be checked; release() still has to
    // follow.
    ASSERT_TRUE(narrow->close());
    narrow->release();
    const std::string written = readFile(tempPath("narrow.yuv"));
    ASSERT_EQ(written.size(), (size_t)samples);
    const uint8_t rounded[] = { 0, 0, 1, 128, 129, 255, 255, 255 };
    for (int i = 0; i < samples; i++)
        ASSERT_EQ((uint8_t)written[i], rounded[i % 8]) << i;

    Picture picture(w, h, 200, 0);
    Output* wide = Output::open(tempPath("wide.y4m").c_str(), w, h, 10, 30);
    ASSERT_TRUE(wide->writePicture(picture.record));
    ASSERT_TRUE(wide->close());
    wide->release();
    // 800 is 0x0320, so each of the 48 samples must appear as the bytes 20 03.
    std::string expected = "YUV4MPEG2 W8 H4 F30:1 Ip C420p10\nFRAME\n";
    for (int i = 0; i < samples; i++)
        expected += std::string("\x20\x03", 2); // 200 << 2 = 800
    EXPECT_EQ(readFile(tempPath("wide.y4m")), expected);
}

// C420p10 pictures are read as little-endian 16-bit words: strides in bytes, the depth in the record.
TEST(VideoFiles, Y4MReadsTenBitPictures)
{
    const int w = 4, h = 2, samples = w * h * 3 / 2;
    std::string body;
    // The high byte is at most 3, which keeps each word within 10 bits; i = 1 gives 25 01, the
    // value 0x125 = 293. The low bytes differ for all 12 samples, so swapped bytes or misplaced
    // planes would show.
    for (int i = 0; i < samples; i++)
        body += std::string(1, (char)(i * 37 & 0xff)) + std::string(1, (char)(i & 3));
    const std::string path = tempPath("ten.y4m");
    // Dropping the first byte of the second picture leaves 23 of its 24 bytes.
    writeFile(path, "YUV4MPEG2 W4 H2 F25:1 C420p10\nFRAME\n" + body + "FRAME\n" + body.substr(1));
    Input* input = Input::open(path.c_str());
    ASSERT_FALSE(input->isFail()) << input->getError();
    EXPECT_EQ(input->getBitDepth(), 10);
    EXPECT_EQ(input->guessFrameCount(), 1); // the second picture is one byte short
    ovra_picture_t picture;
    ASSERT_TRUE(input->readPicture(picture));
    EXPECT_EQ(picture.bitDepth, 10);
    EXPECT_EQ(picture.stride[0], 2 * w);
    EXPECT_EQ(picture.stride[1], w);
    // The comparison is on bytes as stored: luma fills the first 16, and Cr the 4 that start at
    // byte 20.
    EXPECT_EQ(std::string((const char*)picture.planes[0], 2 * w * h), body.substr(0, 2 * w * h));
    EXPECT_EQ(std::string((const char*)picture.planes[2], w * h / 2), body.substr(2 * w * h * 5 / 4, w * h / 2));
    EXPECT_FALSE(input->readPicture(picture));
    ASSERT_NE(input->getError(), nullptr);
    EXPECT_NE(std::string(input->getError()).find("picture 1 is truncated (23 of 24 bytes)"), std::string::npos)
        << input->getError();
    input->release();
}
