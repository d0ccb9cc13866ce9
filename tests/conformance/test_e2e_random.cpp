// Seeded random settings: each case draws a legal combination of coding, structure, filter and
// thread settings and an input (generated pictures, a window of the bundled clip, that clip moved
// fast, or a window of a shared clip when the shared clip folder exists), then encodes, decodes
// and judges the stream like every end-to-end case; settings that may meet a known fault of the
// second decoder let it differ as that fault does. OVRA_RANDOM_SEED=n draws another set; a
// failing case prints its seed and the encoder's full command line.
#include "ClipVideo.h"
#include "ConformanceRunner.h"
#include "SecondDecoderFaults.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };
const int kCases = 120;
const uint32_t kDefaultSeed = 20240611;

uint32_t baseSeed()
{
    const char* text = std::getenv("OVRA_RANDOM_SEED");
    return text ? (uint32_t)std::strtoul(text, nullptr, 10) : kDefaultSeed;
}

// xorshift32 with its own mapping to ranges, so that a seed draws the same case everywhere.
class Draw
{
public:
    explicit Draw(uint32_t seed) : m_state(seed ? seed : 1)
    {
        for (int i = 0; i < 8; i++)
            next();
    }

    uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    int range(int low, int high) { return low + int(next() % uint32_t(high - low + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
    int evenRange(int low, int high) { return range(low / 2, high / 2) * 2; }

private:
    uint32_t m_state;
};

// The bundled clip and the shared ones, each read once for all cases of this process.
const RawVideo& clipVideo(const std::string& path)
{
    static std::map<std::string, RawVideo> cache;
    auto found = cache.find(path);
    if (found == cache.end())
    {
        RawVideo video;
        readY4mVideo(path, 12, video);
        found = cache.emplace(path, std::move(video)).first;
    }
    return found->second;
}

std::vector<std::string> sharedClips()
{
    std::vector<std::string> clips;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(OVRA_MEDIA_DIR, error))
        if (entry.path().extension() == ".y4m")
            clips.push_back(entry.path().string());
    std::sort(clips.begin(), clips.end());
    return clips;
}

RawVideo randomWindow(Draw& draw, const RawVideo& video, int maxWidth, int maxHeight)
{
    if (!video.pictures())
        return video;
    const int width = std::min(video.layout.width, maxWidth) / 8 * 8, height = std::min(video.layout.height, maxHeight) / 8 * 8;
    const int w = draw.range(1, width / 8) * 8, h = draw.range(1, height / 8) * 8;
    return cropVideo(video, draw.evenRange(0, video.layout.width - w), draw.evenRange(0, video.layout.height - h), w, h);
}

struct RandomCase
{
    ConformanceCase c;
    std::string input; // what the input is, for the failure report
    std::optional<SecondDecoderFault> secondDecoderFault; // one the settings may meet
};

VideoSource randomSource(Draw& draw, int pictures, std::string& input)
{
    const std::string bundled = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";
    const std::vector<std::string> shared = sharedClips();
    const int kind = draw.range(0, shared.empty() ? 2 : 3);
    if (kind == 0)
    {
        const Pattern pattern = Pattern(draw.range(0, 5));
        const int w = draw.range(1, 26) * 8, h = draw.range(1, 18) * 8;
        input = std::string("generated ") + patternName(pattern) + " " + std::to_string(w) + "x" + std::to_string(h);
        return VideoSource{ "", pattern, w, h, pictures };
    }
    if (kind == 1)
    {
        RawVideo window = randomWindow(draw, clipVideo(bundled), 176, 144);
        input = "window " + std::to_string(window.layout.width) + "x" + std::to_string(window.layout.height) + " of " + bundled;
        return rawVideoSource(window, pictures, bundled);
    }
    if (kind == 2)
    {
        const int dx = draw.range(-40, 40), dy = draw.range(-40, 40);
        input = bundled + " moved by (" + std::to_string(dx) + ", " + std::to_string(dy) + ") per picture";
        return rawVideoSource(shiftVideo(clipVideo(bundled), dx, dy), pictures, bundled);
    }
    const std::string& path = shared[draw.range(0, (int)shared.size() - 1)];
    RawVideo window = randomWindow(draw, clipVideo(path), 256, 192);
    input = "window " + std::to_string(window.layout.width) + "x" + std::to_string(window.layout.height) + " of " + path;
    return rawVideoSource(window, pictures, path);
}

void add(std::vector<std::string>& args, const char* option, int value)
{
    args.push_back(option);
    args.push_back(std::to_string(value));
}

void toggle(Draw& draw, std::vector<std::string>& args, const char* option, int percentOn)
{
    args.push_back(std::string(draw.chance(percentOn) ? "--" : "--no-") + option);
}

RandomCase drawCase(uint32_t seed)
{
    Draw draw(seed);
    RandomCase r;
    std::vector<std::string>& args = r.c.args;

    // Structure: intra only, P or B pictures, key pictures at some interval or only the first.
    const int bframes = draw.chance(40) ? draw.range(1, 4) : 0;
    const int pictures = bframes ? draw.range(3, 12) : draw.range(2, 8);
    add(args, "--bframes", bframes);
    int keyint = 250;
    const int structure = draw.range(0, 9);
    if (structure == 0)
        keyint = 1;
    else if (structure <= 3)
        keyint = draw.range(2, 8);
    else if (structure == 4)
        keyint = 16;
    if (structure == 5)
        args.push_back("--open-gop");
    else if (keyint != 250)
        add(args, "--keyint", keyint);
    add(args, "--refresh", draw.range(0, 2));
    add(args, "--frame-threads", draw.range(1, std::min(3, keyint)));

    // Quantiser: mostly the usual range, sometimes the extremes.
    add(args, "--qp", draw.chance(80) ? draw.range(18, 45) : draw.range(0, 51));
    if (draw.chance(40))
        add(args, "--cbqpoffs", draw.range(-12, 12));
    if (draw.chance(40))
        add(args, "--crqpoffs", draw.range(-12, 12));

    // Block sizes and residual trees (at least 4 x 4 transforms).
    const int ctu = 16 << draw.range(0, 2);
    const int maxDepth = ctu == 16 ? 3 : 4;
    add(args, "--ctu", ctu);
    add(args, "--tu-inter-depth", draw.range(1, maxDepth));
    add(args, "--tu-intra-depth", draw.range(1, maxDepth));

    // Motion search, merge and partitions; the full search stays short.
    const int me = draw.range(0, 4);
    add(args, "--me", me);
    add(args, "--merange", me == 4 ? draw.range(0, 24) : draw.chance(20) ? draw.range(0, 4) : draw.range(5, 64));
    add(args, "--bpredrange", draw.range(0, 8));
    add(args, "--max-merge", draw.range(1, 5));
    const bool rect = draw.chance(70);
    args.push_back(rect ? "--rect" : "--no-rect");
    if (rect)
        toggle(draw, args, "amp", 60);
    toggle(draw, args, "rdo", 75);
    toggle(draw, args, "early-skip", 40);
    toggle(draw, args, "fast-cbf", 40);
    add(args, "--rdpenalty", draw.range(0, 2));

    // The speed presets' own decisions, and weighted prediction.
    toggle(draw, args, "fast-split", 25);
    toggle(draw, args, "fast-intra-inter", 25);
    add(args, "--fast-merge", draw.chance(70) ? 0 : draw.range(1, 3));
    add(args, "--intra-cand", draw.chance(70) ? 0 : draw.range(1, 3));
    add(args, "--rd-level", draw.chance(40) ? 3 : draw.range(0, 2));
    toggle(draw, args, "fast-depth", 40);
    add(args, "--fast-bipred", draw.chance(60) ? 0 : draw.range(0, 100));
    toggle(draw, args, "fast-intra", 40);
    toggle(draw, args, "me-start", 40);
    toggle(draw, args, "weightp", 30);
    toggle(draw, args, "weightbp", 30);

    // Intra and residual coding tools.
    toggle(draw, args, "rdoq", 60);
    toggle(draw, args, "rdoqts", 60);
    toggle(draw, args, "tskip", 50);
    toggle(draw, args, "tskip-fast", 50);
    toggle(draw, args, "signhide", 60);
    toggle(draw, args, "strong-intra-smoothing", 70);
    toggle(draw, args, "constrained-intra", 20);

    // In-loop filters: deblocking and SAO are on or off together.
    const bool filters = draw.chance(75);
    if (filters)
    {
        args.insert(args.end(), { "--lft", "--sao" });
        add(args, "--sao-lcu-bounds", draw.range(0, 1));
        add(args, "--sao-lcu-opt", draw.range(0, 1));
    }
    else
        args.insert(args.end(), { "--no-lft", "--no-sao" });

    // Threads and processor level.
    args.push_back(draw.chance(70) ? "--wpp" : "--no-wpp");
    add(args, "--threads", draw.range(0, 8));
    add(args, "--cpuid", draw.chance(50) ? 0 : draw.range(1, 8));
    toggle(draw, args, "ref-wait-lines", 50);
    if (args.back() == "--ref-wait-lines")
        toggle(draw, args, "early-ref-rows", 50);

    // Rate control: constant QP (the --qp above), average bit rate or a rate factor, with the
    // controller's curve and ratios sometimes moved; SSIM measured or not; QPs per CU or not.
    const int rc = draw.range(0, 9);
    if (rc < 2)
        args.insert(args.end(), { "--rc-mode", "0", "--bitrate", std::to_string(draw.range(20, 1500)) });
    else if (rc < 5)
        args.insert(args.end(), { "--crf", std::to_string(draw.range(0, 204) / 4.0) });
    if (rc < 5 && draw.chance(30))
    {
        args.insert(args.end(), { "--qcomp", std::to_string(draw.range(0, 10) / 10.0) });
        args.insert(args.end(), { "--ipratio", std::to_string(draw.range(10, 20) / 10.0) });
        args.insert(args.end(), { "--pbratio", std::to_string(draw.range(10, 20) / 10.0) });
    }
    if (rc < 5 && draw.chance(30))
    {
        const int cap = draw.range(20, 800);
        add(args, "--vbv-maxrate", cap);
        add(args, "--vbv-bufsize", std::max(1, cap * draw.range(1, 20) / 10));
    }
    toggle(draw, args, "ssim", 30);
    toggle(draw, args, "cutree", 30);
    const int aqMode = draw.chance(50) ? 0 : draw.range(1, 2);
    add(args, "--aq-mode", aqMode);
    if (aqMode && draw.chance(50))
        args.insert(args.end(), { "--aq-strength", std::to_string(draw.range(0, 30) / 10.0) });

    r.c.hash = draw.range(1, 3);
    r.c.source = randomSource(draw, pictures, r.input);

    // The lookahead's coding structure (drawn last, so that the draws above keep their cases): a
    // hierarchy or flat B runs, several references, adaptive runs and scene cuts.
    if (draw.chance(40))
    {
        toggle(draw, args, "b-pyramid", 60);
        add(args, "--ref", draw.range(1, 8));
        add(args, "--b-adapt", draw.range(0, 2));
        add(args, "--scenecut", draw.chance(50) ? 0 : draw.range(1, 100));
        add(args, "--min-keyint", draw.range(0, 4));
    }
    r.c.expectedPictures = pictures;
    r.c.name = "random" + std::to_string(seed);
    if (ctu == 16 && filters)
        r.secondDecoderFault = saoChromaCornerFault(false);
    return r;
}

class RandomSettings : public testing::TestWithParam<int>
{
};

TEST_P(RandomSettings, DecodesToReconstructionWithMatchingHashes)
{
    const uint32_t base = baseSeed();
    const uint32_t seed = base * 2654435761u + (uint32_t)GetParam();
    RandomCase r = drawCase(seed);
    TempDir dir;
    EncodeOutcome encoded = encodeCase(kTools, r.c, dir, r.c.name);
    std::vector<std::string> problems =
        judgeEncoding(kTools, r.c, encoded, dir, r.c.name, r.secondDecoderFault ? &*r.secondDecoderFault : nullptr);
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "seed " << seed << ", again with: OVRA_RANDOM_SEED=" << base
                                  << " ovra_conformance --gtest_filter='E2ELong/RandomSettings.*/" << GetParam()
                                  << "'\ninput: " << r.input << "\nfiles kept in " << dir.path() << "\n"
                                  << encoded.command << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2ELong, RandomSettings, testing::Range(0, kCases));

} // namespace
