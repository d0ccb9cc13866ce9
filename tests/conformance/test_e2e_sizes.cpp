// End-to-end cases of picture sizes off the 8 x 8 coding grid. The encoder pads such a picture
// by repeating its last column and row and crops the padding off with the conformance window.
// Each case encodes the picture twice: at its own size, and pre-padded to the coded size by the
// test. Apart from the SPS the two streams must be byte-identical; the padded stream is fully
// judged by the decoder (reconstruction, picture count, every hash SEI recomputed from whole
// decoded pictures), and the cropped stream must decode to exactly the crop of it, which must
// also be its reconstruction. Odd sizes cannot be cropped in 4:2:0 and are refused.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "NalUnits.h"
#include "StreamIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const char* const kClipName = "foreman_qcif_176x144_30fps_30f.y4m";

// Every picture resampled to `width` x `height`: sample (x, y) comes from (mapX(x), mapY(y)) of
// the source plane, mapping luma coordinates; chroma uses the same maps on its own size.
template <typename Map>
RawVideo remapVideo(const RawVideo& video, int width, int height, Map map)
{
    RawVideo out;
    out.layout = YuvLayout{ width, height };
    for (size_t pic = 0; pic < video.pictures(); pic++)
        for (int plane = 0; plane < 3; plane++)
        {
            PlaneView src = planeOf(video.samples, video.layout, pic, plane);
            for (int y = 0; y < out.layout.planeHeight(plane); y++)
                for (int x = 0; x < out.layout.planeWidth(plane); x++)
                    out.samples.push_back(src.data[map(y, src.height) * src.stride + map(x, src.width)]);
        }
    return out;
}

RawVideo tileVideo(const RawVideo& video, int width, int height)
{
    return remapVideo(video, width, height, [](int at, int size) { return at % size; });
}

RawVideo padVideo(const RawVideo& video, int width, int height)
{
    return remapVideo(video, width, height, [](int at, int size) { return std::min(at, size - 1); });
}

RawVideo cropped(const std::vector<uint8_t>& samples, const YuvLayout& layout, int width, int height)
{
    return cropVideo(RawVideo{ layout, samples }, 0, 0, width, height);
}

int roundUp8(int size) { return (size + 7) / 8 * 8; }

// Mean luma PSNR of the reconstruction against the source, both of `layout`, as the summary
// reports it: one PSNR per picture, 99.99 for a perfect one, averaged.
double meanLumaPsnr(const RawVideo& source, const std::vector<uint8_t>& recon, const YuvLayout& layout)
{
    double sum = 0;
    for (size_t pic = 0; pic < source.pictures(); pic++)
    {
        PlaneView a = planeOf(source.samples, layout, pic, 0), b = planeOf(recon, layout, pic, 0);
        double ssd = 0;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++)
            {
                const int d = a.data[y * a.stride + x] - b.data[y * b.stride + x];
                ssd += d * d;
            }
        sum += ssd ? 10.0 * std::log10(65025.0 * a.width * a.height / ssd) : 99.99;
    }
    return sum / (double)source.pictures();
}

// The global luma PSNR of the encoder's summary; -1 when it printed none.
double summaryLumaPsnr(const std::string& encoderErr)
{
    const size_t global = encoderErr.find("global:");
    const size_t y = global == std::string::npos ? global : encoderErr.find("Y:", global);
    return y == std::string::npos ? -1.0 : std::stod(encoderErr.substr(y + 2));
}

struct SizeCase
{
    const char* name;
    int width;
    int height;
    int pictures; // an I picture, then P pictures
    int hash;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PictureSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P(PictureSize, CroppedStreamIsThePaddedStreamWithAConformanceWindow)
{
    const SizeCase& s = GetParam();
    const int pictures = s.pictures;
    const int codedWidth = roundUp8(s.width), codedHeight = roundUp8(s.height);

    RawVideo clip;
    ASSERT_TRUE(readY4mVideo(std::string(OVRA_CLIP_DIR) + "/" + kClipName, pictures, clip));
    RawVideo source = tileVideo(clip, s.width, s.height);
    RawVideo padded = padVideo(source, codedWidth, codedHeight);
    const ConformanceCase croppedCase{ "cropped", rawVideoSource(source, pictures, kClipName), {}, pictures, s.hash };
    const ConformanceCase paddedCase{ "padded", rawVideoSource(padded, pictures, kClipName), {}, pictures, s.hash };

    TempDir dir;
    EncodeOutcome croppedRun = encodeCase(kTools, croppedCase, dir, "cropped");
    EncodeOutcome paddedRun = encodeCase(kTools, paddedCase, dir, "padded");
    std::vector<std::string> problems = croppedRun.problems;
    std::vector<std::string> paddedProblems = judgeEncoding(kTools, paddedCase, paddedRun, dir, "padded");
    problems.insert(problems.end(), paddedProblems.begin(), paddedProblems.end());
    if (problems.empty())
    {
        // Only the SPS may differ: it carries the window.
        std::vector<NalUnit> a = splitNalUnits(croppedRun.stream), b = splitNalUnits(paddedRun.stream);
        if (a.size() != b.size())
            problems.push_back("NAL unit counts " + std::to_string(a.size()) + " and " + std::to_string(b.size()));
        for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
            if (a[i].type != b[i].type || (a[i].type != NAL_SPS && a[i].payload != b[i].payload))
                problems.push_back("NAL unit " + std::to_string(i) + " (type " + std::to_string(a[i].type) +
                                   ") differs from the padded encode's");

        StreamIndex index = indexStream(croppedRun.stream);
        problems.insert(problems.end(), index.errors.begin(), index.errors.end());
        for (const SpsInfo& sps : index.spsList)
            if (sps.width != s.width || sps.height != s.height)
                problems.push_back("SPS crops to " + std::to_string(sps.width) + "x" + std::to_string(sps.height));

        const std::string decodedPath = dir.file("cropped-decoded.yuv");
        std::vector<std::string> argv = { kTools.decoder, "-q", "-o", decodedPath, dir.file("cropped.hevc") };
        ProcessResult run = runProcess(argv);
        if (!run.exited || run.exitStatus != 0)
            problems.push_back("decoder " + run.describe() + ": " + commandLine(argv));
        for (const std::string& complaint : decoderComplaints(run.err))
            problems.push_back("decoder: " + complaint);
        std::vector<uint8_t> decoded;
        readFile(decodedPath, decoded);

        const YuvLayout layout{ s.width, s.height }, codedLayout{ codedWidth, codedHeight };
        std::vector<uint8_t> paddedDecoded;
        readFile(dir.file("padded-decoded.yuv"), paddedDecoded);
        RawVideo expected = cropped(paddedDecoded, codedLayout, s.width, s.height);
        if (expected.pictures() != size_t(pictures) || pictureCount(decoded, layout) != size_t(pictures) ||
            pictureCount(croppedRun.recon, layout) != size_t(pictures))
            problems.push_back("picture counts: padded decoded " + std::to_string(expected.pictures()) +
                               ", cropped decoded " + std::to_string(pictureCount(decoded, layout)) +
                               ", cropped reconstruction " + std::to_string(pictureCount(croppedRun.recon, layout)));
        // Statistics are of the caller's picture, not of the padding.
        if (pictureCount(croppedRun.recon, layout) == size_t(pictures))
        {
            const double measured = meanLumaPsnr(source, croppedRun.recon, layout);
            const double reported = summaryLumaPsnr(croppedRun.encoderErr);
            if (std::fabs(measured - reported) > 0.0006)
                problems.push_back("summary luma PSNR " + std::to_string(reported) + ", of the pictures " +
                                   std::to_string(measured));
        }
        for (const auto& [what, file] : { std::pair<const char*, const std::vector<uint8_t>*>{ "decoded", &decoded },
                                          { "reconstructed", &croppedRun.recon } })
        {
            YuvMismatch mismatch = compareYuv(expected.samples, *file, layout);
            if (mismatch.kind != YuvMismatch::None)
                problems.push_back(std::string(what) + " cropped pictures differ from the crop of the padded "
                                   "decode: " + mismatch.describe());
        }
    }
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

const SizeCase kSizes[] = {
    { "size_960x540", 960, 540, 2, 1 },
    { "size_854x480", 854, 480, 2, 2 },
    { "size_200x130", 200, 130, 4, 3 },
    { "size_6x6", 6, 6, 4, 1 },
};

INSTANTIATE_TEST_SUITE_P(E2E, PictureSize, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

// The chroma planes of an odd 4:2:0 size have no whole number of samples to crop to.
TEST(E2E, OddPictureSizesAreRefused)
{
    const struct
    {
        const char* size;
        const char* message;
    } cases[] = {
        { "177x144", "Picture width must be an integer multiple of the specified chroma subsampling" },
        { "176x143", "Picture height must be an integer multiple of the specified chroma subsampling" },
    };
    TempDir dir;
    const std::string input = dir.file("input.yuv");
    ASSERT_TRUE(writeFile(input, std::vector<uint8_t>(177 * 144 * 2, 128)));
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = { kTools.encoder, input, "--input-res", c.size, "--fps", "30", "-o",
                                          dir.file("out.hevc") };
        ProcessResult run = runProcess(argv);
        EXPECT_TRUE(run.exited) << c.size;
        EXPECT_EQ(run.exitStatus, 1) << c.size;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.size << "\n" << run.err;
    }
}

} // namespace
