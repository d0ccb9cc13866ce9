// The decoder is the judge of the intra search and mode decision: a picture coded by them must
// decode to exactly the encoder's reconstruction, with the hash SEI the test computes.
#include "IntraPictureCoder.h"

#include "ConformanceRunner.h"
#include "PictureHash.h"
#include "Process.h"
#include "SEIWriter.h"
#include "SyntheticVideo.h"

#include <gtest/gtest.h>


using namespace ovra_test;

namespace {

// Appends the MD5 decoded-picture-hash SEI of the reconstruction.
void appendHashSei(std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon, int width, int height,
                   const ovra::TComSPS* sps)
{
    using namespace ovra;
    // The decoded picture hash travels in a suffix SEI, which follows the slices of its picture,
    // so the caller appends it after the coded picture.
    OutputNALUnit nal(NAL_UNIT_SUFFIX_SEI);
    SEIDecodedPictureHash hash;
    hash.m_method = SEIDecodedPictureHash::MD5;
    conformance::YuvLayout layout{ width, height };
    for (int plane = 0; plane < 3; plane++)
    {
        conformance::PlaneDigest digest = conformance::md5Digest(conformance::planeOf(recon, layout, 0, plane));
        // Each plane has its own MD5 digest of 16 bytes, in the order Y, Cb, Cr.
        memcpy(hash.m_digest[plane], digest.data(), 16);
    }
    SEIWriter writer;
    writer.writeSEImessage(nal.m_payload, hash, sps);
    writeRBSPTrailingBits(nal.m_payload);
    writeStartCode(stream, nal.m_unitType, false);
    write(stream, nal);
}

// The default 72x40 is a multiple of 8 but not of 16, so the CTUs at the right and bottom edges
// are partial for each CTU size in the table. Clip cases also name a pattern, but it is not used.
struct DecodeCase
{
    const char* name;
    bool clip;          // the bundled clip's first picture, else a generated picture
    conformance::Pattern pattern;
    IntraSettings settings;
    int width = 72;     // of the generated picture
    int height = 40;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of DecodeCase.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The adjustment runs last, on top of the CTU size and QP. It is a plain function pointer, so the
// lambdas in the table cannot capture anything.
IntraSettings with(int ctu, int qp, void (*adjust)(IntraSettings&) = nullptr)
{
    IntraSettings s;
    s.ctu = ctu;
    s.qp = qp;
    if (adjust)
        adjust(s);
    return s;
}

const conformance::Pattern kNoise = conformance::Pattern::Noise;
const conformance::Pattern kEdge = conformance::Pattern::DiagonalEdge;

// Besides single tools, the cases aim at the ends of ranges. With QP 51 and a Cb offset of 12 the
// sum is 63, above the limit of 57 for the chroma index, and with QP 0 and an offset of -12 it
// falls below 0, so both must be clipped just as the decoder does. Two trailing numbers replace
// the default size: 136x8 with 16x16 CTUs is a single row of 9 CTUs, the last one half as wide.
const DecodeCase kCases[] = {
    { "clip_ctu32_qp22", true, kNoise, with(32, 22) },
    { "clip_ctu16_qp37", true, kNoise, with(16, 37) },
    { "clip_ctu64_qp0", true, kNoise, with(64, 0) },
    { "clip_ctu64_qp51", true, kNoise, with(64, 51) },
    { "clip_tskip", true, kNoise, with(32, 22, [](IntraSettings& s) { s.tskip = 1; }) },
    { "clip_ctu32_tskip_fast_tu4", true, kNoise, with(32, 27, [](IntraSettings& s) { s.tskip = 1; s.tskipFast = 1; s.tuIntraDepth = 4; }) },
    { "clip_ctu16_tskip_tu3", true, kNoise, with(16, 27, [](IntraSettings& s) { s.tskip = 1; s.tuIntraDepth = 3; }) },
    { "clip_no_rdoq", true, kNoise, with(32, 27, [](IntraSettings& s) { s.rdoq = 0; }) },
    { "noise72x40_tskip_no_rdoqts", false, kNoise, with(16, 22, [](IntraSettings& s) { s.tskip = 1; s.rdoqts = 0; }) },
    { "clip_no_sign_hiding", true, kNoise, with(32, 22, [](IntraSettings& s) { s.signHide = 0; }) },
    { "clip_constrained_intra", true, kNoise, with(32, 30, [](IntraSettings& s) { s.constrainedIntra = 1; }) },
    { "clip_tu_depth4_ctu64", true, kNoise, with(64, 26, [](IntraSettings& s) { s.tuIntraDepth = 4; }) },
    { "clip_rdpenalty2_no_rdo", true, kNoise, with(32, 32, [](IntraSettings& s) { s.rdPenalty = 2; s.rdo = 0; }) },
    { "clip_chroma_offsets", true, kNoise, with(32, 30, [](IntraSettings& s) { s.cbQpOffset = 5; s.crQpOffset = -4; }) },
    { "clip_qp_delta_groups_of_ctus", true, kNoise, with(32, 30, [](IntraSettings& s) { s.qpDeltaDepth = 0; }) },
    { "clip_qp_delta_groups_of_16", true, kNoise, with(64, 30, [](IntraSettings& s) { s.qpDeltaDepth = 2; }) },
    { "noise72x40_ctu64_qp22", false, kNoise, with(64, 22) },
    { "noise72x40_ctu16_qp0_tskip", false, kNoise, with(16, 0, [](IntraSettings& s) { s.tskip = 1; }) },
    { "edge72x40_ctu32_qp37_tu4", false, kEdge, with(32, 37, [](IntraSettings& s) { s.tuIntraDepth = 4; }) },
    { "edge72x40_ctu64_qp51", false, kEdge, with(64, 51) },
    { "noise72x40_ctu32_qp30_tskip_cip", false, kNoise,
      with(32, 30, [](IntraSettings& s) { s.tskip = 1; s.constrainedIntra = 1; s.tuIntraDepth = 1; }) },
    { "noise72x40_chroma_offsets_at_qp_ends", false, kNoise, with(16, 51, [](IntraSettings& s) { s.cbQpOffset = 12; s.crQpOffset = -12; }) },
    { "noise72x40_qp0_chroma_offset_below_0", false, kNoise, with(32, 0, [](IntraSettings& s) { s.cbQpOffset = -12; s.crQpOffset = 12; }) },
    { "noise8x8_ctu64", false, kNoise, with(64, 22), 8, 8 },
    { "edge24x16_ctu32_tu4", false, kEdge, with(32, 27, [](IntraSettings& s) { s.tuIntraDepth = 4; }), 24, 16 },
    { "noise136x8_ctu16", false, kNoise, with(16, 32), 136, 8 },
};

class IntraPictureDecode : public ::testing::TestWithParam<DecodeCase>
{
protected:
    // The CTU geometry is global and the cases use different CTU sizes, so it goes back to 64
    // after each case.
    void TearDown() override { setIntraGeometry(64); }
};

TEST_P(IntraPictureDecode, DecoderReproducesReconstruction)
{
    const DecodeCase& c = GetParam();
    // These are copies because the clip reader is handed both, while the case itself is constant.
    // The code below uses the copies, not the fields of the case.
    int width = c.width, height = c.height;
    std::vector<uint8_t> source;
    if (c.clip)
        ASSERT_TRUE(readFirstY4mPicture(kClip, width, height, source));
    else
        source = conformance::makeSyntheticVideo(c.pattern, width, height, 1);

    IntraPictureCoder coder(c.settings, width, height);
    ASSERT_TRUE(coder.ok());
    conformance::TempDir dir;
    conformance::EncodeOutcome outcome;
    outcome.stream = coder.encode(source);
    // The reconstruction is taken after encode, which produces it. It serves twice: as the picture
    // the decoder's output is held against, and as the source of the hash added to the stream.
    outcome.recon = coder.recon();
    appendHashSei(outcome.stream, outcome.recon, width, height, &coder.sps());
    ASSERT_TRUE(conformance::writeFile(dir.file("intra.hevc"), outcome.stream));

    conformance::ConformanceCase judged;
    judged.name = c.name;
    judged.source.width = width;
    judged.source.height = height;
    judged.source.pictures = 1;
    // One picture goes in and one must come out, so a decoder that drops the picture fails the
    // case.
    judged.expectedPictures = 1;
    judged.hash = 1;
    const conformance::ConformanceTools tools = { "", OVRA_DECODER, OVRA_CLIP_DIR };
    std::vector<std::string> problems = conformance::judgeEncoding(tools, judged, outcome, dir, "intra");
    // A failing case keeps its directory, and the message below gives the path, so the stream can
    // be examined afterwards.
    if (!problems.empty())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << dir.path() << "\n" << conformance::joinLines(problems);

    // The reconstruction is a real coding of the source: close to it, and exact at QP 0.
    double sse = 0;
    // The 8-bit samples are promoted to int before the subtraction, so a reconstruction brighter
    // than the source gives a negative difference instead of wrapping around.
    for (size_t i = 0; i < source.size(); i++)
        sse += (double)(source[i] - coder.recon()[i]) * (source[i] - coder.recon()[i]);
    const double mse = sse / (double)source.size();
    // At QP 51 uniform noise (variance 5461) is barely coded at all.
    const double limit = c.settings.qp == 0 ? 0.5 : c.settings.qp <= 22 ? 12.0 : c.settings.qp <= 32 ? 60.0
                       : c.settings.qp <= 40 ? 1200.0 : 5000.0;
    // The limit loosens with the QP: 12 at QP 22, 60 at QP 27 to 32, 1200 at QP 37 and 5000 at QP
    // 51. The last is still below the noise variance, so a flat grey picture in place of the noise
    // would fail. At QP 0 the limit of 0.5 leaves room for errors of 1 in fewer than half of the
    // samples.
    EXPECT_LT(mse, limit) << "mean squared error " << mse;

    // Transform skip reaches the stream exactly when it is enabled.
    uint32_t skipUnits = 0;
    for (uint32_t addr = 0; addr < coder.pic().getNumCUsInFrame(); addr++)
    {
        const ovra::TComDataCU* ctu = coder.pic().getCU(addr);
        // A CTU holds 4 to the power of g_maxCUDepth units, 256 at depth 4. A skipped block is
        // counted once for each unit it covers, so the sum says whether transform skip occurs, not
        // how many blocks use it.
        for (uint32_t u = 0; u < (1u << (2 * ovra::g_maxCUDepth)); u++)
            if (ctu->m_predModes[u] == ovra::MODE_INTRA)
                skipUnits += ctu->m_tskipFlags[0][u] + ctu->m_tskipFlags[1][u] + ctu->m_tskipFlags[2][u];
    }
    // With the tool enabled, the mode decision has to choose it at least once, so a new case with
    // tskip needs content on which it pays off.
    if (c.settings.tskip)
        EXPECT_GT(skipUnits, 0u);
    else
        EXPECT_EQ(skipUnits, 0u);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IntraPictureDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

} // namespace
