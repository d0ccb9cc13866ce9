// Residual of inter CUs: the transform tree and its limits, the zero-residual and skip
// alternatives, and the coded CU read back by the reference parser and reconstructed as a
// decoder does.
#include "IntraPictureCoder.h"
#include "PartGeometry.h"
#include "SliceDataReference.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ovra;
using namespace ovra_test;

namespace {

// Each test builds one 16x16 inter CU by hand, runs the residual search on it and checks the CU
// record, the residual and the reconstruction left in the fixture. The calls go setUp, setInter,
// setSamples, run, and then the checks, which read what run stored in m_cu, m_resiBest and
// m_recon. The strongest check writes the CU as CABAC, parses it back and rebuilds the residual
// from the parsed syntax. The prediction comes from the test, so motion data affects only the
// syntax and the bit count, not the samples.
const int kSize = 16;        // the picture and its one CU
const uint32_t kDepth = 1;   // of the CU in the 32x32 CTU

// A hash of position and seed, so a sample has the same value wherever it is asked for. Tests rely
// on this: adding a term to noiseAt(x, y, plane) gives a prediction whose distance from the source
// is that term, except where clipping cuts it.
int noiseAt(int x, int y, int seed)
{
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (int)((h ^ (h >> 15)) & 255);
}

int clip(int v) { return std::max(0, std::min(255, v)); }

// Samples of plane 0..2 at (x, y).
typedef std::function<int(int plane, int x, int y)> PlaneFunction;

// How the CU is divided, and whether its prediction units take their motion by merge index or code
// it. One choice holds for both units of a two-part CU.
struct PuChoice
{
    PartSize part;
    bool merge;
};

// A 16x16 P picture in one 32x32 CTU (the CTU splits at the picture edge); the trial record is
// its only CU, at depth 1, with the prediction given by the test.
class InterResidualTest : public ::testing::Test
{
protected:
    // setUp works with a CTU of 32, while other tests in the process count on 64, so the shared
    // geometry is put back after each test.
    void TearDown() override { setIntraGeometry(64); }

    // Called by the tests themselves, once per case in a loop, so it must rebuild what the
    // previous case left behind. A failed ASSERT in here ends only setUp, not the calling test.
    void setUp(IntraSettings s, uint32_t tuInterDepth = 3, bool lossless = false)
    {
        s.ctu = 32;
        m_qp = s.qp;
        m_coder.reset(new IntraPictureCoder(s, kSize, kSize));
        ASSERT_TRUE(m_coder->ok());
        TComPic& pic = m_coder->pic();
        TComSlice* slice = pic.getSlice();
        slice->m_sliceType = SLICE_P;
        slice->m_nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_R;
        slice->m_numRefIdx[0] = 1;
        slice->m_numRefIdx[1] = 0;
        // The field counts levels, one more than the number of splits allowed: the default 3 lets
        // a 16x16 CU split twice, down to 4x4, and 1 allows no ordinary split.
        m_coder->sps().m_maxTuDepthInter = tuInterDepth;
        slice->m_pps->m_transquantBypassEnabled = lossless;
        // Comes after the slice, SPS and PPS changes above, so that the search starts with the
        // settings of this P slice.
        m_coder->startSearch();
        CoderSlots* slots = m_coder->search().getRDSbacCoders();
        // The trial CU sits at depth 1 and is costed from that depth's slot, so the starting
        // context state is copied down from depth 0. The skip test counts its expected bits from
        // this same slot.
        slots[kDepth][CI_CURR_BEST].load(&slots[0][CI_CURR_BEST]);

        // The CTU record is set up first because the trial CU is initialised from it.
        pic.getCU(0)->initCU(&pic, 0);
        ASSERT_TRUE(m_cu.create(unitsOfDepth(kDepth), kSize, kSize, 4));
        m_cu.initSubCU(*pic.getCU(0), 0, kDepth, m_qp);
        m_cu.setCUTransquantBypassSubParts(lossless, 0, kDepth);
        for (TComYuv* yuv : { &m_fenc, &m_pred, &m_recon })
            ASSERT_TRUE(yuv->create(kSize, kSize));
        ASSERT_TRUE(m_resi.create(kSize, kSize));
        ASSERT_TRUE(m_resiBest.create(kSize, kSize));
    }

    void setInter(PuChoice pu)
    {
        m_cu.setPredModeSubParts(MODE_INTER, 0, kDepth);
        m_cu.setPartSizeSubParts(pu.part, 0, kDepth);
        // The table holds the second unit's start in sixteenths of the CU. A 16x16 CU has 16 units
        // of 4x4, so here the shift gives the table value back unchanged.
        const uint32_t puOffset = (g_puOffset[pu.part] * unitsOfDepth(kDepth)) >> 4;
        for (int partIdx = 0; partIdx < getNumPartInter(pu.part); partIdx++)
        {
            const uint32_t idx = partIdx * puOffset;
            m_cu.setMergeFlagSubParts(pu.merge, idx, partIdx, kDepth);
            m_cu.setInterDirSubParts(1, idx, partIdx, kDepth);
            if (pu.merge)
            {
                // The two units get different indices, 3 and 1. Index 3 is valid only while the
                // slice allows at least four merge candidates.
                m_cu.setMergeIndexSubParts(partIdx ? 1 : 3, idx, partIdx, kDepth);
                continue;
            }
            m_cu.m_motion[0].setAllRefIdx(0, pu.part, idx, kDepth, partIdx);
            // The second unit's vertical difference is one lower, (5, -4) after (5, -3), so the
            // two units carry different motion syntax.
            m_cu.m_motion[0].setAllMvd(MV(5, (int16_t)(-3 - partIdx)), pu.part, idx, kDepth, partIdx);
            m_cu.setMVPIdxSubParts(partIdx, REF_PIC_LIST_0, idx, partIdx, kDepth);
        }
    }

    // Source and prediction; the source also goes into the picture.
    void setSamples(const PlaneFunction& source, const PlaneFunction& pred)
    {
        // Planar 4:2:0 in the order Y, Cb, Cr: 256 + 64 + 64 = 384 bytes. The plane loop must keep
        // this order because samples are simply appended.
        std::vector<uint8_t> yuv;
        for (int plane = 0; plane < 3; plane++)
        {
            const int size = plane ? kSize / 2 : kSize;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                {
                    // Source and prediction are both clipped before they are stored, so the
                    // residual stays within -255 to 255 even where a test's formula leaves the
                    // sample range.
                    yuv.push_back((uint8_t)clip(source(plane, x, y)));
                    m_fenc.getPlaneAddr(plane, 0)[y * m_fenc.getPlaneStride(plane) + x] = (pixel)clip(source(plane, x, y));
                    m_pred.getPlaneAddr(plane, 0)[y * m_pred.getPlaneStride(plane) + x] = (pixel)clip(pred(plane, x, y));
                }
        }
        m_coder->loadSource(yuv);
    }

    void run(bool skipResidual)
    {
        m_coder->search().encodeResAndCalcRdInterCU(&m_cu, &m_fenc, &m_pred, &m_resi, &m_resiBest, &m_recon, skipResidual);
    }

    template<typename F>
    void forSamples(F f)
    {
        for (int plane = 0; plane < 3; plane++)
        {
            const int size = plane ? kSize / 2 : kSize;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    f(plane, x, y);
        }
    }

    static int at(TComYuv& yuv, int plane, int x, int y) { return yuv.getPlaneAddr(plane, 0)[y * yuv.getPlaneStride(plane) + x]; }
    static int at(TShortYUV& yuv, int plane, int x, int y) { return yuv.getPlaneAddr(plane, 0)[y * yuv.getPlaneStride(plane) + x]; }

    // Luma SSE plus chroma SSE weighted as the cost convention does.
    uint64_t weightedSSE(TComYuv& a, TComYuv& b)
    {
        uint64_t sse[3] = {};
        forSamples([&](int plane, int x, int y) {
            const int d = at(a, plane, x, y) - at(b, plane, x, y);
            sse[plane] += (uint64_t)(d * d);
        });
        const TComRdCost& rd = m_coder->rdCost();
        return sse[0] + rd.scaleChromaDistCb(sse[1]) + rd.scaleChromaDistCr(sse[2]);
    }

    bool anyCbf()
    {
        // A unit's cbf byte has a bit per transform depth, so the whole byte is tested and a flag
        // left at a deeper level is found too.
        for (uint32_t u = 0; u < m_cu.m_numParts; u++)
            if (m_cu.m_cbfBits[0][u] || m_cu.m_cbfBits[1][u] || m_cu.m_cbfBits[2][u])
                return true;
        return false;
    }

    bool anyCoefficient()
    {
        const uint32_t luma = kSize * kSize;
        // Chroma planes have a quarter of the luma coefficients, 64 against 256. The bound on i is
        // tested first and keeps the loop from reading past their end.
        for (uint32_t i = 0; i < luma; i++)
            if (m_cu.m_coeffY[i] || (i < luma / 4 && (m_cu.m_coeffCb[i] || m_cu.m_coeffCr[i])))
                return true;
        return false;
    }

    void expectReconIsClippedPredPlusResidual()
    {
        forSamples([&](int plane, int x, int y) {
            // Inside a lambda, ASSERT leaves only that one call, so the walk goes on and further
            // mismatching samples are reported too.
            ASSERT_EQ(at(m_recon, plane, x, y), clip(at(m_pred, plane, x, y) + at(m_resiBest, plane, x, y)))
                << "plane " << plane << " at " << x << "," << y;
        });
    }

    // Codes the CTU holding the CU with the final coder on a real CABAC engine, parses it back
    // with the reference parser and reconstructs it from the parsed syntax alone: the result
    // must be the search's reconstruction.
    void expectDecoderReconstructsRecon()
    {
        TComPic& pic = m_coder->pic();
        TComSlice* slice = pic.getSlice();
        TEncSearch& search = m_coder->search();
        // The writer codes the CTU from the picture's record, so the trial CU has to be copied
        // there before encodeCU runs.
        m_cu.copyToPic();

        TComOutputBitstream stream;
        TEncBinCABAC engine;
        TEncSbac sbac;
        sbac.init(&engine);
        TEncEntropy* entropy = search.getEntropyCoder();
        entropy->setEntropyCoder(&sbac, slice);
        entropy->setBitstream(&stream);
        // Resets the contexts to their slice start state once slice and stream are attached. The
        // parser starts from the same state, and a difference would put the two out of step from
        // the first bins.
        entropy->resetEntropy();
        TEncCu writer;
        ASSERT_TRUE(writer.create(g_maxCUDepth, g_maxCUWidth));
        writer.init(nullptr, &search);
        writer.encodeCU(pic.getCU(0));
        entropy->encodeTerminatingBit(1);
        entropy->encodeSliceFinish();
        stream.writeByteAlignment();

        const TComSPS& sps = m_coder->sps();
        const TComPPS& pps = *slice->m_pps;
        sliceref::Settings settings;
        settings.sliceType = SLICE_P;
        settings.qp = m_qp;
        settings.picWidth = settings.picHeight = kSize;
        // The CTB and minimum CB sizes are fixed here as 32 and 8, not read from the SPS, so they
        // have to be changed together with the CTU size in setUp.
        settings.log2CtbSize = 5;
        settings.log2MinCbSize = 3;
        settings.log2MaxTbSize = (int)sps.m_log2MaxTbSize;
        // The parser wants the number of splits, the SPS fields hold levels, hence the minus one:
        // 3 levels are 2 splits.
        settings.maxTransformHierarchyDepthIntra = (int)sps.m_maxTuDepthIntra - 1;
        settings.maxTransformHierarchyDepthInter = (int)sps.m_maxTuDepthInter - 1;
        settings.ampEnabled = sps.m_ampEnabled;
        settings.transquantBypassEnabled = pps.m_transquantBypassEnabled;
        settings.transformSkipEnabled = pps.m_transformSkipEnabled;
        settings.signDataHidingEnabled = pps.m_signHiding;
        settings.maxNumMergeCand = (int)slice->m_mergeCandCount;
        settings.numRefIdxActive[0] = 1;
        settings.numRefIdxActive[1] = 0;
        sliceref::Parser parser(stream.getFIFO(), settings);
        parser.codingTreeUnit(0);
        // The end-of-slice bin must follow directly after the CTU. A parser that read too many or
        // too few bins before it is unlikely to find a 1 here.
        ASSERT_EQ(parser.decodeTerminate(), 1);

        const sliceref::UnitRecord& first = parser.unit(0, 0);
        EXPECT_EQ(first.skip, m_cu.isSkipped(0) ? 1 : 0);
        EXPECT_EQ(first.bypass, m_cu.m_bypassFlags[0]);
        // Zero is the result for blocks without coefficients, which decodeBlock leaves alone. All
        // three planes get 256 entries, though chroma uses only the first 64, with a stride of 8.
        m_decodedResidual.assign(3, std::vector<int>(kSize * kSize, 0));
        // A skipped CU has no transform tree, so the residual stays zero and the reconstruction
        // must equal the prediction.
        if (!first.skip)
            decodeTree(parser, 0, 0, 4, 0);
        forSamples([&](int plane, int x, int y) {
            const int stride = plane ? kSize / 2 : kSize;
            ASSERT_EQ(clip(at(m_pred, plane, x, y) + m_decodedResidual[plane][y * stride + x]), at(m_recon, plane, x, y))
                << "plane " << plane << " at " << x << "," << y;
        });
    }

    // Follows the parsed transform depth down to the leaves. With depth 2 at (8, 8), the 16x16
    // root goes to the 8x8 quarter at (8, 8), then to 4x4 blocks from (8, 8) to (12, 12).
    void decodeTree(const sliceref::Parser& parser, int x, int y, int log2Size, int trDepth)
    {
        const sliceref::UnitRecord& u = parser.unit(x >> 2, y >> 2);
        if (u.tuDepth > trDepth)
        {
            const int half = 1 << (log2Size - 1);
            for (int q = 0; q < 4; q++)
                decodeTree(parser, x + (q & 1) * half, y + (q >> 1) * half, log2Size - 1, trDepth + 1);
            return;
        }
        // The search keeps its depths in z-order, while the parser is asked by column and row, so
        // the position is converted before the two are compared.
        EXPECT_EQ(u.tuDepth, m_cu.m_tuDepths[sliceref::zOrder((uint32_t)x >> 2, (uint32_t)y >> 2)]);
        decodeBlock(parser, 0, x, y, log2Size);
        if (log2Size > 2)
        {
            decodeBlock(parser, 1, x, y, log2Size - 1);
            decodeBlock(parser, 2, x, y, log2Size - 1);
        }
        else if ((x & 7) && (y & 7))
        {
            // after the fourth 4x4 luma block: the 4x4 chroma blocks of their 8x8 area
            decodeBlock(parser, 1, x & ~7, y & ~7, 2);
            // For the luma block at (12, 4) the area starts at (8, 0), so this block lands at
            // chroma (4, 0). Its parsed data is looked up at the area's first unit, not at the
            // fourth.
            decodeBlock(parser, 2, x & ~7, y & ~7, 2);
        }
    }

    // The residual of one block (luma position x, y) from its parsed coefficients.
    void decodeBlock(const sliceref::Parser& parser, int plane, int x, int y, int log2Size)
    {
        const int size = 1 << log2Size;
        const uint32_t firstUnit = sliceref::zOrder((uint32_t)x >> 2, (uint32_t)y >> 2);
        // Coefficients lie in z-order, 16 per 4x4 unit in luma and 4 in chroma. Luma position (8,
        // 0) is unit 4, so its block starts at 64 in luma and at 16 in chroma.
        const int32_t* parsed = &parser.m_coeff[plane][firstUnit * (plane ? 4 : 16)];
        // Works on a copy, so the parser's coefficients stay as parsed whatever the inverse
        // transform does with its input.
        std::vector<int32_t> coeff(parsed, parsed + size * size);
        int32_t lastPos = -1;
        for (int i = 0; i < size * size; i++)
            if (coeff[i])
                lastPos = i;
        if (lastPos < 0)
            return;
        const sliceref::UnitRecord& u = parser.unit(x >> 2, y >> 2);
        static const TextType types[3] = { TT_LUMA, TT_CB, TT_CR };
        TComTrQuant* trQuant = m_coder->search().getTrQuant();
        // The QP is set again for each block because the last one may have been of another plane,
        // and chroma has its own QP mapping.
        trQuant->setQPforQuant(m_qp, types[plane], 0, 0);
        std::vector<int16_t> residual(size * size);
        // REG_DCT fits inter blocks of all sizes: HEVC uses the 4x4 DST only for intra luma.
        // Bypass and transform skip come from the parsed unit, not from the search, so a wrongly
        // coded flag shows up as wrong samples.
        trQuant->invtransformNxN(u.bypass != 0, REG_DCT, residual.data(), (uint32_t)size, coeff.data(), (uint32_t)size,
                                 (uint32_t)size, TComTrQuant::getScalingListType(types[plane], false), u.tskip[plane] != 0,
                                 lastPos);
        const int stride = plane ? kSize / 2 : kSize;
        const int px = plane ? x / 2 : x, py = plane ? y / 2 : y;
        for (int j = 0; j < size; j++)
            for (int i = 0; i < size; i++)
                m_decodedResidual[plane][(py + j) * stride + px + i] = residual[j * size + i];
        // Counts only blocks that have coefficients, since empty ones returned earlier. A flag
        // without any residual therefore doesn't count as a use of the tool.
        m_transformSkips += u.tskip[plane];
    }

    std::unique_ptr<IntraPictureCoder> m_coder;
    int m_qp = 0;
    TComDataCU m_cu;
    TComYuv m_fenc, m_pred, m_recon;
    TShortYUV m_resi, m_resiBest;
    std::vector<std::vector<int>> m_decodedResidual;
    // Adds up over all decoded blocks and is not cleared by setUp, so a test that checks it must
    // zero it first.
    int m_transformSkips = 0;
};

int sourceNoise(int plane, int x, int y) { return noiseAt(x, y, plane); }

TEST_F(InterResidualTest, CodedTreeReconstructsTheSearchReconstruction)
{
    // Transform trees of several shapes and tools, each coded, parsed and reconstructed.
    struct Case
    {
        const char* name;
        PuChoice pu;
        int qp;
        int tskip;
        int rdoq;
        PlaneFunction pred;
        bool smallTUs;   // some TUs are 4x4
    };
    // A ramp with some noise on top: worth coefficients at every QP used here.
    const PlaneFunction offsetNoise = [](int plane, int x, int y) {
        // In luma the ramp runs from -24 at the top left to 66 at the bottom right, with 0 to 15
        // of noise added. The residual is the negative of this wherever the prediction isn't
        // clipped.
        return noiseAt(x, y, plane) + 3 * (x + y) - 24 + noiseAt(x, y, 9) / 16;
    };
    // Isolated spikes every 4 samples: cheap as transform-skipped 4x4 blocks.
    const PlaneFunction spikes = [](int plane, int x, int y) {
        // One spike falls in each 4x4 block, for example at (5, 6). The DCT spreads it over all 16
        // coefficients, while a transform-skipped block needs just one.
        return noiseAt(x, y, plane) + ((x & 3) == 1 && (y & 3) == 2 ? 90 : 0);
    };
    // Detail in one 4x4 block of every 8x8 luma block, and everywhere in chroma.
    const PlaneFunction corners = [](int plane, int x, int y) {
        // Luma detail reaches 127 and fills the top left 4x4 block of each 8x8. Splitting to 4x4
        // pays off because the other three blocks then have nothing to code.
        const int detail = plane ? noiseAt(x, y, 11) / 4 : (x & 7) < 4 && (y & 7) < 4 ? noiseAt(x, y, 11) / 2 : 0;
        return noiseAt(x, y, plane) + detail;
    };
    // The same spikes in chroma only, over a luma ramp.
    const PlaneFunction chromaSpikes = [](int plane, int x, int y) {
        // An 8x8 luma TU has 4x4 chroma blocks, a size that can use transform skip. The luma ramp,
        // from -16 to 14 across the CU, is smooth and gives no reason to split further.
        return noiseAt(x, y, plane) + (plane ? ((x & 3) == 1 && (y & 3) == 2 ? 90 : 0) : 2 * x - 16);
    };
    const Case cases[] = {
        { "2Nx2N, motion coded", { PART_2Nx2N, false }, 27, 0, 1, offsetNoise, false },
        { "merged 2NxN", { PART_2NxN, true }, 32, 0, 1, offsetNoise, false },
        { "nLx2N without RDOQ", { PART_nLx2N, false }, 22, 0, 0, offsetNoise, false },
        { "transform skip in 4x4 TUs", { PART_2Nx2N, false }, 30, 1, 1, spikes, true },
        { "transform skip in chroma of 8x8 TUs", { PART_2Nx2N, false }, 30, 1, 1, chromaSpikes, false },
        { "4x4 luma TUs, transform skip tried", { PART_2Nx2N, false }, 22, 1, 1, corners, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IntraSettings s;
        s.qp = c.qp;
        s.tskip = c.tskip;
        s.rdoq = s.rdoqts = c.rdoq;
        setUp(s);
        setInter(c.pu);
        setSamples(sourceNoise, c.pred);
        run(false);
        // Without this, a CU that dropped its residual would pass the reconstruction checks below
        // without testing any transform tree.
        EXPECT_TRUE(m_cu.getQtRootCbf(0));
        expectReconIsClippedPredPlusResidual();
        m_transformSkips = 0;
        expectDecoderReconstructsRecon();
        if (c.tskip)
        {
            EXPECT_GT(m_transformSkips, 0);
        }
        if (c.smallTUs)
        {
            // Depth 2 in a 16x16 CU means 4x4 TUs, so this proves that the case reached the chroma
            // handling for four small luma blocks.
            EXPECT_EQ(*std::max_element(m_cu.m_tuDepths, m_cu.m_tuDepths + m_cu.m_numParts), 2);
        }
    }
}

TEST_F(InterResidualTest, LosslessCuNeverDropsItsResidual)
{
    // A residual of a few +-1 samples is dropped by a lossy CU at QP 51; a lossless CU keeps it
    // and reconstructs the source exactly.
    const PlaneFunction nearSource = [](int plane, int x, int y) {
        // About 8 of 256 hash values give +1 and 7 give -1, so roughly 6 percent of the samples
        // differ from the source, by a single step.
        return noiseAt(x, y, plane) + (noiseAt(x, y, 7) < 8 ? 1 : noiseAt(x, y, 7) > 248 ? -1 : 0);
    };
    for (bool lossless : { false, true })
        for (PuChoice pu : { PuChoice{ PART_2Nx2N, true }, PuChoice{ PART_2NxN, false } })
        {
            SCOPED_TRACE(testing::Message() << (lossless ? "lossless" : "lossy") << " part " << pu.part);
            IntraSettings s;
            s.qp = 51;
            setUp(s, 3, lossless);
            setInter(pu);
            setSamples(sourceNoise, nearSource);
            run(false);
            // The same residual must give opposite results: no root cbf for the lossy CU, a set
            // one for the lossless CU, even though dropping it would cost fewer bits.
            EXPECT_EQ(m_cu.getQtRootCbf(0), lossless);
            if (!lossless)
                continue;
            // Matters for the merged 2Nx2N case, the only one here that could be coded as skip,
            // which would lose the residual.
            EXPECT_FALSE(m_cu.isSkipped(0));
            EXPECT_EQ(m_cu.m_distortion, 0u);
            forSamples([&](int plane, int x, int y) { ASSERT_EQ(at(m_recon, plane, x, y), at(m_fenc, plane, x, y)); });
            expectDecoderReconstructsRecon();
        }
}

TEST_F(InterResidualTest, InterDepthOneSplitsNon2Nx2NCusOnceAtTheRoot)
{
    for (PartSize part : { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU })
    {
        SCOPED_TRACE(testing::Message() << "part " << part);
        IntraSettings s;
        s.qp = 22;
        setUp(s, 1);
        setInter({ part, false });
        // Seeds 3 to 5 are unrelated to the source's 0 to 2, so the residual is large and has
        // coefficients to code at QP 22.
        setSamples(sourceNoise, [](int plane, int x, int y) { return noiseAt(x, y, plane + 3); });
        run(false);
        ASSERT_TRUE(m_cu.getQtRootCbf(0));
        // With no splits allowed, HEVC infers one split at the root for inter CUs that aren't
        // 2Nx2N. Those end at depth 1 with 8x8 TUs, and 2Nx2N stays at depth 0 with one 16x16 TU.
        for (uint32_t u = 0; u < m_cu.m_numParts; u++)
            ASSERT_EQ(m_cu.m_tuDepths[u], part == PART_2Nx2N ? 0 : 1) << "unit " << u;
        expectDecoderReconstructsRecon();
    }
}

TEST_F(InterResidualTest, SkipVariantCodesNoResidual)
{
    IntraSettings s;
    s.qp = 30;
    setUp(s);
    setInter({ PART_2Nx2N, true });
    setSamples(sourceNoise, [](int plane, int x, int y) { return noiseAt(x, y, plane + 3); });
    // Leaves traces of an earlier trial, a depth of 2, set cbfs and a nonzero residual sample,
    // which the skip run must clear. With a fresh CU the zero checks below would prove nothing.
    m_cu.setTrIdxSubParts(2, 0, kDepth);
    m_cu.setCbfSubParts(1, 1, 1, 0, kDepth);
    m_resiBest.getLumaAddr()[5] = 9;
    run(true);

    EXPECT_TRUE(m_cu.isSkipped(0));
    EXPECT_FALSE(anyCbf());
    for (uint32_t u = 0; u < m_cu.m_numParts; u++)
        ASSERT_EQ(m_cu.m_tuDepths[u], 0) << "unit " << u;
    forSamples([&](int plane, int x, int y) {
        ASSERT_EQ(at(m_resiBest, plane, x, y), 0);
        ASSERT_EQ(at(m_recon, plane, x, y), at(m_pred, plane, x, y));
    });
    EXPECT_EQ(m_cu.m_distortion, weightedSSE(m_fenc, m_pred));

    // Bits: the skip flag and the merge index, from the state before the CU.
    TEncSbac counter;
    TEncBinCABACCounter engine;
    TComBitCounter sink;
    counter.init(&engine);
    counter.setBitstream(&sink);
    counter.setSlice(m_coder->pic().getSlice());
    // Contexts must match those the search started from, as the cost of a context-coded bin
    // depends on them. The counter is reset afterwards so that only the two elements below are
    // counted.
    counter.load(&m_coder->search().getRDSbacCoders()[kDepth][CI_CURR_BEST]);
    counter.resetBits();
    counter.codeSkipFlag(&m_cu, 0);
    counter.codeMergeIndex(&m_cu, 0);
    EXPECT_EQ(m_cu.m_bits, counter.getNumberOfWrittenBits());
    EXPECT_EQ(m_cu.m_rdCost, m_coder->rdCost().calcRdCost(m_cu.m_distortion, m_cu.m_bits));
    expectDecoderReconstructsRecon();
}

TEST_F(InterResidualTest, MergedCuWithoutResidualIsCostedAsSkip)
{
    // A prediction a little off the source at a high QP: nothing is worth coding.
    IntraSettings s;
    s.qp = 42;
    setUp(s);
    setInter({ PART_2Nx2N, true });
    setSamples(sourceNoise, [](int plane, int x, int y) { return noiseAt(x, y, plane) + noiseAt(x, y, 5) % 5 - 2; });
    // The first run forces skip and gives the reference bits, distortion and cost. The second may
    // code a residual and has to arrive at the same numbers.
    run(true);
    const uint32_t skipBits = m_cu.m_bits, skipDist = m_cu.m_distortion;
    const uint64_t skipCost = m_cu.m_rdCost;

    // The first run left the skip flag set. Clearing it makes the later check show a decision of
    // the second run.
    m_cu.setSkipFlagSubParts(false, 0, kDepth);
    run(false);
    EXPECT_TRUE(m_cu.isSkipped(0));
    EXPECT_FALSE(anyCbf());
    EXPECT_FALSE(anyCoefficient());
    EXPECT_EQ(m_cu.m_bits, skipBits);
    EXPECT_EQ(m_cu.m_distortion, skipDist);
    EXPECT_EQ(m_cu.m_rdCost, skipCost);
    expectDecoderReconstructsRecon();
}

TEST_F(InterResidualTest, DistortionIsMeasuredOnTheClippedReconstruction)
{
    // Black and white 2x2 blocks predicted as grey: reconstructed residuals overshoot the sample
    // range, and the clipped samples are what the distortion counts.
    IntraSettings s;
    s.qp = 34;
    setUp(s);
    setInter({ PART_2Nx2N, false });
    // The residual is -128 or +127 with hard edges, so quantisation error can push the sum below 0
    // or above 255.
    setSamples([](int plane, int x, int y) { return noiseAt(x / 2, y / 2, plane) < 128 ? 0 : 255; },
               [](int, int, int) { return 128; });
    run(false);
    int outside = 0;
    forSamples([&](int plane, int x, int y) {
        const int sum = at(m_pred, plane, x, y) + at(m_resiBest, plane, x, y);
        outside += sum < 0 || sum > 255;
    });
    // Makes sure that the case really has samples to clip; otherwise clipped and unclipped
    // distortion would be the same.
    EXPECT_GT(outside, 0);
    expectReconIsClippedPredPlusResidual();
    // For a source of 255 and a sum of 260, the clipped sample has no error, while the unclipped
    // sum would add 25.
    EXPECT_EQ(m_cu.m_distortion, weightedSSE(m_fenc, m_recon));
    EXPECT_EQ(m_cu.m_rdCost, m_coder->rdCost().calcRdCost(m_cu.m_distortion, m_cu.m_bits));
    expectDecoderReconstructsRecon();
}

TEST_F(InterResidualTest, ExactPredictionGivesNoCoefficients)
{
    struct Case
    {
        PuChoice pu;
        bool skipped;
    };
    // Only a merged 2Nx2N CU can be skipped in HEVC. It also has no root cbf in its syntax, so
    // skip is how it says it has no residual. The other two cases code a root cbf of 0 and stay
    // unskipped.
    for (const Case& c : { Case{ { PART_2Nx2N, true }, true }, Case{ { PART_2Nx2N, false }, false },
                           Case{ { PART_2NxN, true }, false } })
    {
        SCOPED_TRACE(testing::Message() << "part " << c.pu.part << (c.pu.merge ? " merged" : ""));
        IntraSettings s;
        s.qp = 22;
        setUp(s);
        setInter(c.pu);
        setSamples(sourceNoise, sourceNoise);
        run(false);
        EXPECT_EQ(m_cu.isSkipped(0), c.skipped);
        EXPECT_FALSE(anyCbf());
        EXPECT_FALSE(anyCoefficient());
        EXPECT_EQ(m_cu.m_distortion, 0u);
        forSamples([&](int plane, int x, int y) { ASSERT_EQ(at(m_recon, plane, x, y), at(m_fenc, plane, x, y)); });
        expectDecoderReconstructsRecon();
    }
}

} // namespace
