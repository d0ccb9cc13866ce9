// Prints the MD5 of the stream and of the reconstruction that the whole encoder produces through
// its library interface for a fixed set of settings, one line per setting and a digest of all
// lines last. Two builds code identically exactly when their outputs are equal.
// Usage: encoder_digest [cpuid]   (0 detects the processor, 1 forces the portable primitives)
#include "ClipVideo.h"
#include "DigestLines.h"
#include "ovra.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The clip folder is fixed when the program is built, so the program can run from any working
// directory.
const std::string kClip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
// One CTU size serves a whole process, so every setting keeps the default.
const int kPictures = 10;

// One row of the table. The name is part of the printed line and so of the closing digest:
// renaming a row changes the last line even when the coded bytes stay the same.
struct Setting
{
    std::string name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*adjust)(ovra_param_t&);
    bool fade;
};

// Each row changes only what differs from the base parameters that main prepares, working on a
// copy, so rows do not affect each other. Their order counts, because the closing digest is taken
// over the lines in sequence.
std::vector<Setting> settings()
{
    return {
        { "all-intra", [](ovra_param_t& p) { p.keyframeMax = 1; }, false },
        { "all-intra qp22 no-tskip", [](ovra_param_t& p) { p.keyframeMax = 1; p.qp = 22; p.tskip = 0; }, false },
        { "P", [](ovra_param_t&) {}, false },
        { "P qp22", [](ovra_param_t& p) { p.qp = 22; }, false },
        { "P qp40 tu-inter1", [](ovra_param_t& p) { p.qp = 40; p.quadtreeTUMaxDepthInter = 1; }, false },
        { "B3", [](ovra_param_t& p) { p.bframes = 3; }, false },
        { "B3 weightbp fade", [](ovra_param_t& p) { p.bframes = 3; p.weightbp = 1; }, true },
        { "P no-lft", [](ovra_param_t& p) { p.loopFilter = 0; }, false },
        { "P no-sao", [](ovra_param_t& p) { p.sao = 0; }, false },
        { "P no-lft no-sao", [](ovra_param_t& p) { p.loopFilter = 0; p.sao = 0; }, false },
        { "P weightp fade", [](ovra_param_t& p) { p.weightp = 1; }, true },
        { "P abr 150", [](ovra_param_t& p) { p.rcMode = 0; p.bitrate = 150; }, false },
        { "B3 abr 150", [](ovra_param_t& p) { p.rcMode = 0; p.bitrate = 150; p.bframes = 3; }, false },
        { "P no-rdo", [](ovra_param_t& p) { p.rdo = 0; }, false },
        { "P no-rdoq", [](ovra_param_t& p) { p.rdoq = 0; }, false },
        { "P no-signhide no-amp", [](ovra_param_t& p) { p.signHide = 0; p.amp = 0; }, false },
        { "P me dia", [](ovra_param_t& p) { p.meMethod = 0; }, false },
        { "P me hex", [](ovra_param_t& p) { p.meMethod = 1; }, false },
        { "P me umh", [](ovra_param_t& p) { p.meMethod = 2; }, false },
        { "P me full merange16", [](ovra_param_t& p) { p.meMethod = 4; p.meRange = 16; }, false },
        { "P no-wpp", [](ovra_param_t& p) { p.enableWavefront = 0; }, false },
        { "P 4 threads", [](ovra_param_t& p) { p.poolThreads = 4; }, false },
        { "B3 2 frame-threads", [](ovra_param_t& p) { p.bframes = 3; p.poolThreads = 4; p.frameNumThreads = 2; }, false },
    };
}

void append(std::vector<uint8_t>& stream, const ovra_nal_t* nals, int count)
{
    for (int i = 0; i < count; i++)
        stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
}

// Adds the three planes one after another, top row first, with one byte per sample. This fits the
// 8-bit pictures that encode() hands in.
void appendPicture(std::vector<uint8_t>& recon, const ovra_picture_t& picture, const conformance::YuvLayout& layout)
{
    for (int plane = 0; plane < 3; plane++)
        for (int y = 0; y < layout.planeHeight(plane); y++)
        {
            // Rows are stepped by the stride but copied by the plane width, so padding at the end
            // of a row never reaches the digest.
            const uint8_t* row = picture.planes[plane] + (size_t)y * picture.stride[plane];
            recon.insert(recon.end(), row, row + layout.planeWidth(plane));
        }
}

// Encodes every picture of `video`; false when the encoder refuses the settings or a picture.
bool encode(ovra_param_t param, const conformance::RawVideo& video, std::vector<uint8_t>& stream,
            std::vector<uint8_t>& recon)
{
    // `param` came in by value, so the picture size written here stays out of the caller's
    // settings.
    const conformance::YuvLayout& layout = video.layout;
    param.sourceWidth = layout.width;
    param.sourceHeight = layout.height;
    ovra_t* encoder = ovra_encoder_open(&param);
    if (!encoder)
        return false;
    ovra_nal_t* nals = nullptr;
    int count = 0;
    // The headers go into the stream ahead of any picture, so the digest covers them too.
    bool ok = ovra_encoder_headers(encoder, &nals, &count) >= 0;
    append(stream, nals, count);
    ovra_picture_t out;
    // Runs one pass more than there are pictures: with 10 pictures, t = 0 to 9 submit them and t =
    // 10 drains the encoder. A failure clears `ok` and ends the loop.
    for (size_t t = 0; ok && t <= video.pictures(); t++)
    {
        ovra_picture_t in;
        const bool flush = t == video.pictures();
        if (!flush)
        {
            // The picture struct takes non-const pointers, hence the cast. The planes lie back to
            // back in the sample buffer: for 176x144 the luma plane takes 25344 bytes, so the
            // second plane starts 25344 bytes after `base`.
            uint8_t* base = const_cast<uint8_t*>(video.samples.data()) + t * layout.pictureBytes();
            in.planes[0] = base;
            in.planes[1] = base + layout.planeBytes(0);
            in.planes[2] = base + layout.planeBytes(0) + layout.planeBytes(1);
            // The rows are packed without padding, so each stride equals its plane's width.
            for (int plane = 0; plane < 3; plane++)
                in.stride[plane] = layout.planeWidth(plane);
            in.bitDepth = 8;
            in.poc = (int)t;
        }
        int completed;
        // A submitted picture gets exactly one call, which may complete nothing yet. In the flush
        // pass the call repeats with a null picture until it returns 0 or an error, so pictures
        // still held back are collected as well.
        do
        {
            completed = ovra_encoder_encode(encoder, &nals, &count, flush ? nullptr : &in, &out);
            ok = completed >= 0;
            if (completed > 0)
            {
                // Output is taken only when a picture was completed. It need not be the one just
                // submitted, so `out` is used here rather than `in`.
                append(stream, nals, count);
                appendPicture(recon, out, layout);
            }
        } while (flush && completed > 0);
    }
    // Reached after success and failure alike, since errors leave the loop through `ok` instead of
    // returning early.
    ovra_encoder_close(encoder, nullptr);
    return ok;
}

} // namespace

// Prepares the base parameters and the two source videos, then encodes every setting in turn. A
// missing clip or a failed encode ends with status 1 and without the closing digest; lines printed
// before that remain.
int main(int argc, char** argv)
{
    ovra_param_t base;
    ovra_param_default(&base);
    base.logLevel = OVRA_LOG_NONE;
    // One pool thread is the base; the rows that test threading raise it themselves.
    base.poolThreads = 1;
    base.frameRate = 30;
    // Without an argument the value is 0, and atoi also yields 0 for text that does not start with
    // a number.
    ovra_setup_primitives(&base, argc > 1 ? atoi(argv[1]) : 0);

    conformance::RawVideo clip;
    if (!conformance::readY4mVideo(kClip, kPictures, clip))
    {
        fprintf(stderr, "cannot read %s\n", kClip.c_str());
        return 1;
    }
    // A fade to black over the pictures after the first, for the weighted settings.
    std::vector<double> factors;
    // The factors fall in equal steps: 1.0 for the first picture, 0.92 for the second, down to
    // 0.28 for the tenth.
    for (int t = 0; t < kPictures; t++)
        factors.push_back(1.0 - 0.08 * t);
    const conformance::RawVideo fade = conformance::fadeVideo(clip, 16, factors);

    digest::DigestLines lines;
    for (const Setting& setting : settings())
    {
        // A fresh copy per setting keeps one row's changes from leaking into the next.
        ovra_param_t param = base;
        setting.adjust(param);
        std::vector<uint8_t> stream, recon;
        if (!encode(param, setting.fade ? fade : clip, stream, recon))
        {
            fprintf(stderr, "%s: the encoder failed\n", setting.name.c_str());
            return 1;
        }
        lines.add(setting.name, stream, recon);
    }
    lines.finish();
    ovra_cleanup();
    return 0;
}
