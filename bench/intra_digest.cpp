// Prints the MD5 of the stream and of the reconstruction that the intra search and final coding
// produce for a fixed set of settings, one line per setting and a digest of all lines last. Two
// builds (or two processor levels) code identically exactly when their outputs are equal.
// Usage: intra_digest [cpuid]   (0 detects the processor, 1 forces the portable primitives)
#include "DigestLines.h"
#include "IntraPictureCoder.h"
#include "SyntheticVideo.h"

#include <cstdio>
#include <string>

namespace {

// A named list of equally sized pictures, each held as one planar buffer. The name opens every
// output line of this source.
struct Source
{
    const char* name;
    int width, height;
    std::vector<std::vector<uint8_t>> pictures;
};

// The bundled clip's first two pictures (a size that is no multiple of 32 or 64).
Source clipSource()
{
    // Starts with no pictures and is returned that way when the clip cannot be read; main takes
    // the empty list as the failure signal.
    Source s{ "clip", 0, 0, {} };
    std::ifstream file(ovra_test::kClip, std::ios::binary);
    std::vector<uint8_t> first;
    if (!ovra_test::readFirstY4mPicture(ovra_test::kClip, s.width, s.height, first))
        return s;
    const size_t bytes = first.size();
    std::string line;
    std::getline(file, line);
    // Stops after two pictures, at a line that is no frame header, or at the end of the file. The
    // header line was consumed just above, so the first line read here belongs to the first frame.
    for (int i = 0; i < 2 && std::getline(file, line) && line.rfind("FRAME", 0) == 0; i++)
    {
        std::vector<uint8_t> yuv(bytes);
        if (!file.read((char*)yuv.data(), (std::streamsize)bytes))
            break;
        s.pictures.push_back(std::move(yuv));
    }
    return s;
}

// Wraps a generated picture in the same form as the clip, so main can treat all sources alike.
Source syntheticSource(const char* name, conformance::Pattern pattern, int width, int height)
{
    return Source{ name, width, height, { conformance::makeSyntheticVideo(pattern, width, height, 1) } };
}

struct Setting
{
    std::string name;
    ovra_test::IntraSettings s;
};

// Builds a full grid of 3 CTU sizes, 4 QPs and two on/off switches, which makes 48 settings, then
// adds 8 single cases for tools outside the grid. The order and the names both feed the closing
// digest.
std::vector<Setting> settings()
{
    std::vector<Setting> list;
    for (int ctu : { 16, 32, 64 })
        for (int qp : { 0, 22, 37, 51 })
            for (int rdoq : { 0, 1 })
                for (int tskip : { 0, 1 })
                {
                    Setting t;
                    t.s.ctu = ctu;
                    t.s.qp = qp;
                    // The grid switches both fields together; the "tskip no-rdoqts" case below
                    // sets the second one apart.
                    t.s.rdoq = t.s.rdoqts = rdoq;
                    t.s.tskip = tskip;
                    // Only enabled switches appear in the name: "ctu16 qp0" has both off, "ctu32
                    // qp22 rdoq tskip" has both on.
                    t.name = "ctu" + std::to_string(ctu) + " qp" + std::to_string(qp) + (rdoq ? " rdoq" : "") +
                             (tskip ? " tskip" : "");
                    list.push_back(t);
                }
    // Fields that neither the arguments nor `adjust` set keep the defaults of IntraSettings, so
    // these cases follow any change to those defaults.
    auto add = [&](const char* name, int ctu, int qp, void (*adjust)(ovra_test::IntraSettings&)) {
        Setting t;
        t.name = name;
        t.s.ctu = ctu;
        t.s.qp = qp;
        adjust(t.s);
        list.push_back(t);
    };
    add("tskip-fast tu4", 32, 27, [](ovra_test::IntraSettings& s) { s.tskip = 1; s.tskipFast = 1; s.tuIntraDepth = 4; });
    add("tu4 ctu64", 64, 26, [](ovra_test::IntraSettings& s) { s.tuIntraDepth = 4; });
    add("tskip no-rdoqts", 16, 22, [](ovra_test::IntraSettings& s) { s.tskip = 1; s.rdoqts = 0; });
    add("no-sign-hiding", 32, 22, [](ovra_test::IntraSettings& s) { s.signHide = 0; });
    add("constrained-intra tskip", 32, 30, [](ovra_test::IntraSettings& s) { s.constrainedIntra = 1; s.tskip = 1; });
    add("rdpenalty2 no-rdo", 32, 32, [](ovra_test::IntraSettings& s) { s.rdPenalty = 2; s.rdo = 0; });
    add("chroma offsets", 32, 30, [](ovra_test::IntraSettings& s) { s.cbQpOffset = 5; s.crQpOffset = -4; });
    add("qp-delta depth 2", 64, 30, [](ovra_test::IntraSettings& s) { s.qpDeltaDepth = 2; });
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    // These parameters serve only to choose the primitives, which happens before the first coder
    // is built. The coders take their options from IntraSettings.
    ovra_param_t param;
    ovra_param_default(&param);
    param.logLevel = OVRA_LOG_NONE;
    ovra_setup_primitives(&param, argc > 1 ? atoi(argv[1]) : 0);

    std::vector<Source> sources;
    sources.push_back(clipSource());
    // The clip must be the first source for this test to look at the right entry.
    if (sources[0].pictures.empty())
    {
        fprintf(stderr, "cannot read %s\n", ovra_test::kClip.c_str());
        return 1;
    }
    // Both sizes leave partial CTUs at the picture edge: 72 is one 64-wide CTU plus 8 samples, and
    // 24 is one and a half 16-wide CTUs. At CTU size 64 the smaller picture lies within a single
    // CTU.
    sources.push_back(syntheticSource("noise72x40", conformance::Pattern::Noise, 72, 40));
    sources.push_back(syntheticSource("edge24x16", conformance::Pattern::DiagonalEdge, 24, 16));

    digest::DigestLines lines;
    for (const Source& source : sources)
        for (const Setting& setting : settings())
        {
            // One coder serves all pictures of a source under one setting; the next setting starts
            // with a new one.
            ovra_test::IntraPictureCoder coder(setting.s, source.width, source.height);
            if (!coder.ok())
                return 1;
            std::vector<uint8_t> stream, recon;
            for (const std::vector<uint8_t>& yuv : source.pictures)
            {
                // The reconstruction is copied straight after its picture is coded, before the
                // next encode call on the same coder.
                std::vector<uint8_t> picture = coder.encode(yuv);
                stream.insert(stream.end(), picture.begin(), picture.end());
                recon.insert(recon.end(), coder.recon().begin(), coder.recon().end());
            }
            lines.add(std::string(source.name) + " " + setting.name, stream, recon);
        }
    lines.finish();
    return 0;
}
