// Intra search of one coding unit: luma mode estimate and full coding of the best candidates,
// the luma transform tree with transform skip, the chroma mode, PCM.
#include "TEncSearch.h"
#include "PartGeometry.h"
#include "TComPic.h"
#include "TComRdCost.h"
#include "TComTrQuant.h"
#include "TEncCfg.h"
#include "TEncEntropy.h"
#include "primitives.h"

#include <algorithm>

namespace ovra {

namespace {

// Planar and DC plus the angular modes 2 to 34. It sizes the per-mode arrays and, less one, the
// number of prediction blocks allocated in init().
const int NUM_LUMA_MODES = 35;
const int MAX_EST_SIZE = 32;               // mode estimates run at 32x32 at most
const uint32_t TS_SIZE = 4;                // transform skip applies to 4x4 blocks only

// Takes a power-of-two block size from 4 up: g_convertToBit counts from 4x4, so 4 gives 2 and 32
// gives 5. Callers subtract 2 again where they index the primitives tables, which also start at
// 4x4.
uint32_t log2Of(uint32_t size) { return (uint32_t)g_convertToBit[size] + 2; }

} // namespace

TEncSearch::TEncSearch() = default;

TEncSearch::~TEncSearch()
{
    xFreeScratch();
    xFreeInter();
}

// Runs from the destructor and at the start of init(), so each pointer is set to null after it is
// freed; a repeated init() or a later destruction must not free the same block twice.
void TEncSearch::xFreeScratch()
{
    for (uint32_t layer = 0; layer < MAX_SEARCH_DEPTH; layer++)
        for (int plane = 0; plane < 3; plane++)
            ovra_free(m_qtTempCoeff[plane][layer]);
    ovra_free(m_qtTempTrIdx);
    for (int plane = 0; plane < 3; plane++)
    {
        ovra_free(m_qtTempCbf[plane]);
        ovra_free(m_qtTempTransformSkipFlag[plane]);
    }
    ovra_free(m_modePreds);
    ovra_free(m_transposedSrc);
    ovra_free(m_reducedSrc);
    for (uint32_t layer = 0; layer < MAX_SEARCH_DEPTH; layer++)
    {
        for (int plane = 0; plane < 3; plane++)
            m_qtTempCoeff[plane][layer] = nullptr;
        m_qtTempShortYuv[layer].destroy();
    }
    m_qtTempTrIdx = nullptr;
    for (int plane = 0; plane < 3; plane++)
        m_qtTempCbf[plane] = m_qtTempTransformSkipFlag[plane] = nullptr;
    m_modePreds = m_transposedSrc = m_reducedSrc = nullptr;
}

// Keeps the collaborators without owning them and may be called again, since earlier buffers go
// first. g_maxCUWidth, g_maxCUHeight and g_maxCUDepth must already hold their final values because
// every buffer is sized from them. On a failed allocation it returns false and leaves what was
// allocated to the next init() or the destructor.
bool TEncSearch::init(TEncCfg* cfg, TComRdCost* rdCost, TComTrQuant* trQuant, TEncEntropy* entropyCoder,
                      CoderSlots* rdSbacCoders, TEncSbac* rdGoOnSbacCoder)
{
    m_cfg = cfg;
    m_rdCost = rdCost;
    m_trQuant = trQuant;
    m_entropyCoder = entropyCoder;
    m_rdSbacCoders = rdSbacCoders;
    m_rdGoOnSbacCoder = rdGoOnSbacCoder;

    xFreeScratch();
    xFreeInter();
    if (!initTempBuff() || !xInitInter())
        return false;

    // The largest TU is half the CTU, at most 32x32; one layer per TU size down to 4x4.
    m_log2MaxTrSize = std::min(log2Of(g_maxCUWidth) - 1, 5u);
    // A 64x64 CTU gives m_log2MaxTrSize 5 and so four layers, for 32, 16, 8 and 4; a 16x16 CTU
    // gives 3 and two layers, for 8 and 4.
    const uint32_t layers = m_log2MaxTrSize - 1;
    const uint32_t lumaSamples = g_maxCUWidth * g_maxCUHeight;
    for (uint32_t layer = 0; layer < layers; layer++)
    {
        for (int plane = 0; plane < 3; plane++)
        {
            // Each layer has room for a whole CTU, so a TU sits at the same offset, its unit index
            // times the samples per unit, whatever its size. Trials of different TU sizes over the
            // same area therefore do not overwrite each other. A chroma plane needs a quarter of
            // the luma samples.
            m_qtTempCoeff[plane][layer] = (int32_t*)ovra_malloc(sizeof(int32_t) * (plane ? lumaSamples / 4 : lumaSamples));
            if (!m_qtTempCoeff[plane][layer])
                return false;
        }
        if (!m_qtTempShortYuv[layer].create((int)g_maxCUWidth, (int)g_maxCUHeight))
            return false;
    }

    // One byte per smallest unit of the CTU: each depth level splits both directions, so a depth
    // of 4 gives 1 << 8 = 256 units.
    const uint32_t units = 1u << (2 * g_maxCUDepth);
    m_qtTempTrIdx = (uint8_t*)ovra_malloc(units);
    for (int plane = 0; plane < 3; plane++)
    {
        m_qtTempCbf[plane] = (uint8_t*)ovra_malloc(units);
        m_qtTempTransformSkipFlag[plane] = (uint8_t*)ovra_malloc(units);
        if (!m_qtTempCbf[plane] || !m_qtTempTransformSkipFlag[plane])
            return false;
    }
    // Thirty-four blocks of the largest estimate size: angular mode m uses block m - 2, that is 0
    // to 32, and block 33 is shared by DC and planar.
    m_modePreds = (pixel*)ovra_malloc(sizeof(pixel) * (NUM_LUMA_MODES - 1) * MAX_EST_SIZE * MAX_EST_SIZE);
    m_transposedSrc = (pixel*)ovra_malloc(sizeof(pixel) * MAX_EST_SIZE * MAX_EST_SIZE);
    m_reducedSrc = (pixel*)ovra_malloc(sizeof(pixel) * MAX_EST_SIZE * MAX_EST_SIZE);
    return m_qtTempTrIdx && m_modePreds && m_transposedSrc && m_reducedSrc;
}

// Mode decisions use the luma lambda held by m_rdCost, for chroma too, where the distortion is
// weighted instead; the chroma lambda only goes to the quantizer. setLambda() comes first because
// m_lambdaSqrt is read back from the same object for the motion search.
void TEncSearch::setQPLambda(int qp, double lambdaLuma, double lambdaChroma)
{
    m_rdCost->setLambda(lambdaLuma);
    m_lambdaChroma = lambdaChroma;
    m_me.setQP(qp + QP_BD_OFFSET, m_rdCost->m_lambdaSqrt);
}

// ---- coding one TU ----

bool TEncSearch::xTransformSkipAllowed(TComDataCU* cu, uint32_t absPartIdx) const
{
    // A CU that bypasses transform and quantization has no transform to skip, so the flag is
    // tested per unit as well as the picture-level switch.
    return cu->m_slice->m_pps->m_transformSkipEnabled && !cu->m_bypassFlags[absPartIdx];
}

// Must run before each transformNxN() of another plane, because m_trQuant holds one QP setup at a
// time. The chroma offset is the sum of the picture and slice offsets: -2 and 1 give -1. Luma has
// none.
void TEncSearch::xSetQuant(TComDataCU* cu, uint32_t absPartIdx, TextType ttype)
{
    const TComSlice* slice = cu->m_slice;
    const int qp = cu->m_qps[absPartIdx];
    if (ttype == TT_LUMA)
        m_trQuant->setQPforQuant(qp, TT_LUMA, slice->m_sps->m_lumaQpBdOffset, 0);
    else
    {
        const int offset = ttype == TT_CB ? slice->m_pps->m_cbQpOffset + slice->m_cbQpOffset
                                          : slice->m_pps->m_crQpOffset + slice->m_crQpOffset;
        m_trQuant->setQPforQuant(qp, ttype, slice->m_sps->m_chromaQpBdOffset, offset);
    }
}

// Predicts, quantizes and reconstructs one TU of one plane and returns its unweighted squared
// error. The caller must already have set the prediction mode and the transform-skip flag in cu,
// as both are read here. Coefficients and reconstruction go to the layer of the TU size, the
// reconstruction also to the picture, where the following TUs find their neighbours. No bits are
// counted.
uint32_t TEncSearch::xIntraCodingBlk(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc,
                                     TComYuv* pred, TShortYUV* resi, int plane, bool reusePred)
{
    static const TextType planeTypes[3] = { TT_LUMA, TT_CB, TT_CR };
    const TextType ttype = planeTypes[plane];
    const uint32_t fullDepth = cu->m_depths[0] + trDepth;
    const uint32_t lumaWidth = cu->m_widths[0] >> trDepth;
    const uint32_t width = plane ? lumaWidth >> 1 : lumaWidth;
    const int sizeIdx = (int)log2Of(width) - 2;
    // The layer follows the luma size for chroma too: the 4x4 chroma block of an 8x8 node lives in
    // the 8x8 layer. The copy and bit-counting methods look it up by the same rule.
    const uint32_t layer = xLayer(log2Of(lumaWidth));
    const uint32_t stride = (uint32_t)fenc->getPlaneStride(plane);
    const uint32_t lumaMode = cu->m_lumaModes[absPartIdx];
    const bool useTS = cu->m_tskipFlags[plane][absPartIdx] != 0;

    pixel* src = fenc->getPlaneAddr(plane, (int)absPartIdx);
    pixel* prd = pred->getPlaneAddr(plane, (int)absPartIdx);
    int16_t* res = resi->getPlaneAddr(plane, (int)absPartIdx);
    TShortYUV& qtLayer = m_qtTempShortYuv[layer];
    int16_t* reconQt = qtLayer.getPlaneAddr(plane, (int)absPartIdx);
    TComPicYuv* picRec = cu->m_pic->getPicYuvRec();
    pixel* reconPic = picRec->getPlaneAddr(plane, (int)cu->m_ctuAddr, (int)(cu->m_absPartIdx + absPartIdx));
    // With 4x4 units, unit 4 starts at coefficient 64 in luma and at 16 in chroma, where a unit
    // covers a quarter of the samples.
    int32_t* coeff = m_qtTempCoeff[plane][layer] + absPartIdx * (cu->m_unitSize * cu->m_unitSize >> (plane ? 2 : 0));

    // The second, transform-skip trial has the same mode and neighbours, so its prediction is
    // copied back instead of computed again. This works for 4x4 blocks only, and only directly
    // after a first trial of the same block and plane.
    if (reusePred)
        primitives.blockcpy_pp(TS_SIZE, TS_SIZE, prd, stride, m_sharedPredTransformSkip[plane], TS_SIZE);
    else
    {
        if (plane == 0)
        {
            // A TU that covers the whole PU can use the references estIntraPredQT() prepared:
            // samples outside the PU do not change while its modes are tried. A smaller TU
            // overwrites those buffers, which is why m_refsOfPU is then cleared and the next
            // whole-PU TU builds them again.
            const bool wholePU = trDepth == m_puTrDepth && absPartIdx == m_puOffset;
            if (!(wholePU && m_refsOfPU))
                TComPattern::initAdiPattern(cu, absPartIdx, trDepth, m_predBuf, m_refAbove, m_refLeft, m_refAboveFlt, m_refLeftFlt);
            m_refsOfPU = wholePU;
            predIntraLumaAng(lumaMode, prd, stride, (int)width);
        }
        else
        {
            // A derived chroma mode follows the luma mode of the first unit of the CU, also when
            // the CU has four PUs with different luma modes.
            const uint32_t chromaMode = cu->m_chromaModes[absPartIdx];
            pixel* adi = plane == 1 ? TComPattern::getAdiCbBuf(m_predBuf)
                                    : TComPattern::getAdiCrBuf((int)width, (int)width, m_predBuf);
            predIntraChromaAng(adi, chromaMode == DM_CHROMA_IDX ? cu->m_lumaModes[0] : chromaMode, prd, stride, (int)width);
        }
        // The prediction has to be saved now, since calcRecons below writes the reconstruction
        // over it.
        if (width == TS_SIZE)
            primitives.blockcpy_pp(TS_SIZE, TS_SIZE, m_sharedPredTransformSkip[plane], TS_SIZE, prd, stride);
    }

    primitives.getResidual[sizeIdx](src, prd, res, stride);

    // Only luma decides the transform tree. Chroma is coded afterwards along the depths found here
    // and must leave them alone.
    if (plane == 0)
        cu->setTrIdxSubParts(trDepth, absPartIdx, fullDepth);
    xSetQuant(cu, absPartIdx, ttype);
    // Rate-distortion optimised quantization prices levels from the current context states.
    if (useTS ? m_cfg->m_param.rdoqts : m_cfg->m_param.rdoq)
        m_trQuant->setRateEstimator(m_entropyCoder);
    // Set for every block, because luma and chroma blocks share m_trQuant and use different
    // lambdas.
    m_trQuant->setLambda(plane ? m_lambdaChroma : m_rdCost->m_lambda);
    const TrQuantBlockInfo info = { cu->m_bypassFlags[absPartIdx] != 0, true, cu->m_slice->isIntra(),
                                    cu->m_slice->m_pps->m_signHiding,
                                    cu->getCoefScanIdx(absPartIdx, width, plane == 0, true), trDepth };
    int32_t lastPos = -1;
    const uint32_t absSum = m_trQuant->transformNxN(info, res, stride, coeff, width, width, ttype, &lastPos, useTS);
    if (absSum)
    {
        // Bit trDepth of the coded-block byte stands for this tree level: a TU at depth 2 stores
        // 4. The bits of the levels above are added by the callers once all quarters are known.
        cu->setCbfSubParts(1u << trDepth, ttype, absPartIdx, fullDepth);
        m_trQuant->invtransformNxN(info.transquantBypass, plane ? REG_DCT : lumaMode, res, stride, coeff, width, width,
                                   TComTrQuant::getScalingListType(ttype, true), useTS, lastPos);
    }
    else
    {
        // Without levels the reconstruction is the prediction itself, hence the zero residual. The
        // coefficients are cleared as well because the result copies take the whole block without
        // looking at the coded-block flag.
        cu->setCbfSubParts(0, ttype, absPartIdx, fullDepth);
        memset(coeff, 0, sizeof(int32_t) * width * width);
        primitives.blockfil_s[sizeIdx](res, stride, 0);
    }

    // prd is both input and output: from here on the prediction buffer holds the reconstruction,
    // and the error below is measured on it.
    primitives.calcRecons[sizeIdx](prd, res, prd, reconQt, reconPic, (int)stride, qtLayer.getPlaneStride(plane),
                                   picRec->getPlaneStride(plane));
    return (uint32_t)primitives.sse_pp[PartitionFromSizes((int)width, (int)width)](src, stride, prd, stride);
}

// ---- transform-tree results ----

void TEncSearch::xStoreTransformSkipTrial(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, int plane)
{
    // Only 4x4 blocks get a second (transform-skip) trial.
    const uint32_t layer = xLayer(log2Of(cu->m_widths[0] >> trDepth));
    TShortYUV& qtLayer = m_qtTempShortYuv[layer];
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize >> (plane ? 2 : 0);
    // To be called after the first trial and before the second, which writes to the same layer
    // slot. m_tsTempCoeff and m_tsTempRecon hold one block only, so a trial has to be settled
    // before the next block or plane starts.
    memcpy(m_tsTempCoeff, m_qtTempCoeff[plane][layer] + absPartIdx * unitSamples, sizeof(m_tsTempCoeff));
    const int16_t* recon = qtLayer.getPlaneAddr(plane, (int)absPartIdx);
    for (uint32_t y = 0; y < TS_SIZE; y++)
        memcpy(m_tsTempRecon + y * TS_SIZE, recon + y * qtLayer.getPlaneStride(plane), sizeof(int16_t) * TS_SIZE);
}

// Undoes a losing transform-skip trial. The coefficients and samples return to the layer and the
// samples also to the picture, since the next block predicts from there. The flags in cu and the
// entropy state are left to the caller.
void TEncSearch::xLoadTransformSkipTrial(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, int plane)
{
    const uint32_t layer = xLayer(log2Of(cu->m_widths[0] >> trDepth));
    TShortYUV& qtLayer = m_qtTempShortYuv[layer];
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize >> (plane ? 2 : 0);
    memcpy(m_qtTempCoeff[plane][layer] + absPartIdx * unitSamples, m_tsTempCoeff, sizeof(m_tsTempCoeff));
    int16_t* recon = qtLayer.getPlaneAddr(plane, (int)absPartIdx);
    for (uint32_t y = 0; y < TS_SIZE; y++)
        memcpy(recon + y * qtLayer.getPlaneStride(plane), m_tsTempRecon + y * TS_SIZE, sizeof(int16_t) * TS_SIZE);
    TComPicYuv* picRec = cu->m_pic->getPicYuvRec();
    primitives.blockcpy_ps(TS_SIZE, TS_SIZE, picRec->getPlaneAddr(plane, (int)cu->m_ctuAddr, (int)(cu->m_absPartIdx + absPartIdx)),
                           picRec->getPlaneStride(plane), m_tsTempRecon, TS_SIZE);
}

// Walks the transform tree down to its leaves and collects each leaf from the layer of its own
// size into the CU's coefficients and recon. It relies on m_tuDepths describing the tree just
// coded, and must run before another candidate overwrites the layers.
void TEncSearch::xSetIntraResultQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* recon)
{
    const uint32_t trMode = cu->m_tuDepths[absPartIdx];
    if (trMode > trDepth)
    {
        // The four children follow each other in unit order: a 16x16 node of 4x4 units has 16
        // units, so a quarter is 4 and the children start at 0, 4, 8 and 12.
        const uint32_t quarter = unitsOfDepth(cu->m_depths[0] + trDepth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xSetIntraResultQT(cu, trDepth + 1, absPartIdx + q * quarter, recon);
        return;
    }
    const uint32_t width = cu->m_widths[0] >> trDepth;
    const uint32_t layer = xLayer(log2Of(width));
    const uint32_t offset = absPartIdx * cu->m_unitSize * cu->m_unitSize;
    memcpy(cu->m_coeffY + offset, m_qtTempCoeff[0][layer] + offset, sizeof(int32_t) * width * width);
    m_qtTempShortYuv[layer].copyPartToPartLuma(recon, (int)absPartIdx, (int)width, (int)width);
}

void TEncSearch::xSetIntraResultChromaQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* recon)
{
    const uint32_t trMode = cu->m_tuDepths[absPartIdx];
    const uint32_t width = cu->m_widths[0] >> trDepth;
    // A chroma TU sits at every luma leaf, or at the 8x8 node above four 4x4 luma TUs.
    if (trMode > trDepth && width > 8)
    {
        const uint32_t quarter = unitsOfDepth(cu->m_depths[0] + trDepth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xSetIntraResultChromaQT(cu, trDepth + 1, absPartIdx + q * quarter, recon);
        return;
    }
    const uint32_t layer = xLayer(log2Of(width));
    // Offsets and counts are those of luma divided by four: an 8x8 node at unit 4, with 4x4 units,
    // starts at coefficient 16 and copies 16 per plane.
    const uint32_t offset = absPartIdx * cu->m_unitSize * cu->m_unitSize / 4;
    const uint32_t count = width * width / 4;
    memcpy(cu->m_coeffCb + offset, m_qtTempCoeff[1][layer] + offset, sizeof(int32_t) * count);
    memcpy(cu->m_coeffCr + offset, m_qtTempCoeff[2][layer] + offset, sizeof(int32_t) * count);
    m_qtTempShortYuv[layer].copyPartToPartChroma(recon, (int)absPartIdx, (int)width, (int)width);
}

// Needed when splitting lost: the quarters have overwritten this area of the picture, while the
// full-size reconstruction is still intact in its own layer. Later blocks would otherwise predict
// from samples of the rejected split.
void TEncSearch::xRestoreLumaReconToPic(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx)
{
    const uint32_t width = cu->m_widths[0] >> trDepth;
    TShortYUV& qtLayer = m_qtTempShortYuv[xLayer(log2Of(width))];
    TComPicYuv* picRec = cu->m_pic->getPicYuvRec();
    primitives.blockcpy_ps((int)width, (int)width, picRec->getLumaAddr((int)cu->m_ctuAddr, (int)(cu->m_absPartIdx + absPartIdx)),
                           picRec->getStride(), qtLayer.getLumaAddr((int)absPartIdx), qtLayer.getStride());
}

// Keeps the tree of the best candidate so far; first and count are in units. Luma and chroma are
// saved apart because they are chosen in separate passes, and the TU depths go with luma since
// chroma does not change them.
void TEncSearch::xSaveTreeFlags(TComDataCU* cu, uint32_t first, uint32_t count, bool luma, bool chroma)
{
    if (luma)
    {
        memcpy(m_qtTempTrIdx + first, cu->m_tuDepths + first, count);
        memcpy(m_qtTempCbf[0] + first, cu->m_cbfBits[0] + first, count);
        memcpy(m_qtTempTransformSkipFlag[0] + first, cu->m_tskipFlags[0] + first, count);
    }
    for (int plane = 1; chroma && plane < 3; plane++)
    {
        memcpy(m_qtTempCbf[plane] + first, cu->m_cbfBits[plane] + first, count);
        memcpy(m_qtTempTransformSkipFlag[plane] + first, cu->m_tskipFlags[plane] + first, count);
    }
}

// Brings back what the last xSaveTreeFlags() call stored, so it needs the same range and planes.
// The side buffers hold one tree at a time.
void TEncSearch::xRestoreTreeFlags(TComDataCU* cu, uint32_t first, uint32_t count, bool luma, bool chroma)
{
    if (luma)
    {
        memcpy(cu->m_tuDepths + first, m_qtTempTrIdx + first, count);
        memcpy(cu->m_cbfBits[0] + first, m_qtTempCbf[0] + first, count);
        memcpy(cu->m_tskipFlags[0] + first, m_qtTempTransformSkipFlag[0] + first, count);
    }
    for (int plane = 1; chroma && plane < 3; plane++)
    {
        memcpy(cu->m_cbfBits[plane] + first, m_qtTempCbf[plane] + first, count);
        memcpy(cu->m_tskipFlags[plane] + first, m_qtTempTransformSkipFlag[plane] + first, count);
    }
}

// ---- bits of a transform tree ----

void TEncSearch::xEncSubdivCbfQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, bool luma, bool chroma)
{
    const TComSPS* sps = cu->m_slice->m_sps;
    const uint32_t log2TrSize = log2Of(cu->m_widths[0] >> trDepth);
    const uint32_t trMode = cu->m_tuDepths[absPartIdx];
    const bool subdiv = trMode > trDepth;
    const bool intraSplit = cu->m_partModes[0] == PART_NxN;
    // NxN gets one more level because its first split comes from the partition and not from the TU
    // depth limit: a limit of 1 allows depth 0 for a 2Nx2N CU and depth 1 for NxN.
    const uint32_t maxTrDepth = sps->m_maxTuDepthIntra - 1 + (intraSplit ? 1 : 0);

    // The flag is written only where both answers are possible. Above the largest size a split is
    // forced; at the smallest size or the depth limit none can follow; the first NxN split is
    // implied. The context goes by size: 32x32 uses 0, 8x8 uses 2.
    if (log2TrSize <= sps->m_log2MaxTbSize && log2TrSize > sps->m_log2MinTbSize && trDepth < maxTrDepth &&
        !(intraSplit && trDepth == 0))
        m_entropyCoder->encodeTransformSubdivFlag(subdiv ? 1 : 0, 5 - log2TrSize);

    // Chroma flags go from the top down, and a child is only written when its parent's flag is
    // set. The parents must therefore already carry the combined bits of their children. 4x4 luma
    // nodes are left out as their chroma belongs to the 8x8 node above.
    if (chroma && log2TrSize > 2)
        for (TextType ttype : { TT_CB, TT_CR })
            if (trDepth == 0 || cu->getCbf(absPartIdx, ttype, trDepth - 1))
                m_entropyCoder->encodeQtCbf(cu, absPartIdx, ttype, trDepth);

    if (subdiv)
    {
        const uint32_t quarter = unitsOfDepth(cu->m_depths[0] + trDepth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xEncSubdivCbfQT(cu, trDepth + 1, absPartIdx + q * quarter, luma, chroma);
        return;
    }
    if (luma)
        m_entropyCoder->encodeQtCbf(cu, absPartIdx, TT_LUMA, trMode);
}

void TEncSearch::xEncCoeffQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TextType ttype)
{
    const uint32_t fullDepth = cu->m_depths[0] + trDepth;
    const uint32_t trMode = cu->m_tuDepths[absPartIdx];
    const uint32_t width = cu->m_widths[0] >> trDepth;
    const bool luma = ttype == TT_LUMA;
    // Chroma of four 4x4 luma TUs is one 4x4 block at their 8x8 node.
    if (trMode > trDepth && (luma || width > 8))
    {
        const uint32_t quarter = unitsOfDepth(fullDepth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xEncCoeffQT(cu, trDepth + 1, absPartIdx + q * quarter, ttype);
        return;
    }
    // An uncoded block costs nothing here, its flag having been counted by xEncSubdivCbfQT().
    if (!cu->getCbf(absPartIdx, ttype, trDepth))
        return;
    // The coefficients are read from the trial layers, not from the CU's own arrays, which are
    // only filled once a candidate has won.
    const uint32_t layer = xLayer(log2Of(width));
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;
    const int plane = luma ? 0 : ttype == TT_CB ? 1 : 2;
    int32_t* coeff = m_qtTempCoeff[plane][layer] + absPartIdx * (luma ? unitSamples : unitSamples / 4);
    const uint32_t size = luma ? width : width >> 1;
    m_entropyCoder->encodeCoeffNxN(cu, coeff, absPartIdx, size, size, fullDepth, ttype);
}

uint32_t TEncSearch::xGetIntraBitsQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, bool luma, bool chroma)
{
    // The count starts from zero but the contexts go on from where they stand and are advanced by
    // the coding. Callers that compare alternatives have to load the same starting state before
    // each call.
    m_entropyCoder->resetBits();
    const bool intraSplit = cu->m_partModes[0] == PART_NxN;
    if (luma)
    {
        // The CU-level syntax is charged to whichever node starts at unit 0, at any depth. A whole
        // TU and its split version thus both include it, and the later nodes do not count it
        // again.
        if (absPartIdx == 0)
        {
            if (cu->m_slice->m_pps->m_transquantBypassEnabled)
                m_entropyCoder->encodeCUTransquantBypassFlag(cu, 0, true);
            m_entropyCoder->encodeSkipFlag(cu, 0, true);
            m_entropyCoder->encodePredMode(cu, 0, true);
            m_entropyCoder->encodePartSize(cu, 0, cu->m_depths[0], true);
            if (!intraSplit)
                m_entropyCoder->encodeIPCMInfo(cu, 0, true);
        }
        // In an NxN CU of 64 units a PU has 16, so a mode is counted at units 0, 16, 32 and 48
        // only; TUs further inside a PU add no mode bits. A call at the root of an NxN CU counts
        // all four modes together.
        const uint32_t puUnits = intraSplit ? cu->m_numParts >> 2 : cu->m_numParts;
        if (intraSplit && trDepth == 0)
            m_entropyCoder->encodeIntraDirModeLuma(cu, 0, true);
        else if (absPartIdx % puUnits == 0)
            m_entropyCoder->encodeIntraDirModeLuma(cu, absPartIdx);
    }
    // The CU has a single chroma mode, so it is counted once, at its first unit.
    if (chroma && absPartIdx == 0)
        m_entropyCoder->encodeIntraDirModeChroma(cu, 0, true);

    xEncSubdivCbfQT(cu, trDepth, absPartIdx, luma, chroma);
    if (luma)
        xEncCoeffQT(cu, trDepth, absPartIdx, TT_LUMA);
    if (chroma)
    {
        xEncCoeffQT(cu, trDepth, absPartIdx, TT_CB);
        xEncCoeffQT(cu, trDepth, absPartIdx, TT_CR);
    }
    return m_entropyCoder->getNumberOfWrittenBits();
}

// ---- luma transform tree ----

void TEncSearch::xRecurIntraCodingQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc,
                                     TComYuv* pred, TShortYUV* resi, bool checkFirst, uint32_t& outDistY,
                                     uint64_t& outCost)
{
    // Codes the node whole and as four quarters where each is allowed, and keeps the cheaper.
    // outDistY and outCost are added to, not assigned, so that four quarters sum up in their
    // parent; the outermost caller starts both at zero. On return the flags in cu, the picture and
    // the entropy state all belong to the version kept.
    const TComSlice* slice = cu->m_slice;
    const uint32_t fullDepth = cu->m_depths[0] + trDepth;
    const uint32_t log2TrSize = log2Of(cu->m_widths[0] >> trDepth);
    const uint32_t log2MaxTb = slice->m_sps->m_log2MaxTbSize;
    bool checkFull = log2TrSize <= log2MaxTb;
    bool checkSplit = log2TrSize > cu->getQuadtreeTULog2MinSizeInCU(absPartIdx);
    bool noSplitAtMax = checkFull;
    const int rdPenalty = m_cfg->m_param.rdPenalty;
    if (rdPenalty && !slice->isIntra())
    {
        // 32x32 intra TUs are discouraged (1, 2) or never coded whole (2) in inter pictures,
        // unless the TU depth limit leaves no smaller size: then the 32x32 TU is still coded.
        noSplitAtMax = log2TrSize <= std::min(log2MaxTb, 4u);
        if (rdPenalty == 2)
            checkFull = checkFull && (noSplitAtMax || !checkSplit);
    }
    // In the first pass a node that may stay whole is not split, which makes comparing modes
    // cheap. A 64x64 node with a largest TU of 32x32 still splits, since it cannot be coded whole,
    // and its 32x32 quarters then stop there.
    if (checkFirst && noSplitAtMax)
        checkSplit = false;

    // The state slots are indexed by absolute depth, so the recursion below cannot overwrite them.
    // CI_QT_TRAFO_ROOT holds the state on entry, CI_TEMP_BEST that after the trial without
    // transform skip, and CI_QT_TRAFO_TEST that after the whole TU.
    TEncSbac* rootState = &m_rdSbacCoders[fullDepth][CI_QT_TRAFO_ROOT];
    uint32_t singleDist = 0;
    uint64_t singleCost = MAX_RD_COST;
    uint32_t singleCbf = 0;
    uint32_t singleTS = 0;

    if (checkFull)
    {
        // Transform skip doubles the work on a 4x4 block, so tskipFast limits it to CUs with NxN
        // partitions.
        const bool tryTS = log2TrSize == 2 && xTransformSkipAllowed(cu, absPartIdx) &&
                           (!m_cfg->m_param.tskipFast || cu->m_partModes[0] == PART_NxN);
        m_rdGoOnSbacCoder->store(rootState);
        for (uint32_t ts = 0; ts <= (tryTS ? 1u : 0u); ts++)
        {
            // Set before coding, as xIntraCodingBlk() reads the flag to choose the transform path.
            cu->setTransformSkipSubParts(ts, TT_LUMA, absPartIdx, fullDepth);
            const uint32_t dist = xIntraCodingBlk(cu, trDepth, absPartIdx, fenc, pred, resi, 0, ts == 1);
            const uint32_t cbf = cu->getCbf(absPartIdx, TT_LUMA, trDepth);
            if (ts == 1 && !cbf)
                break; // transform skip without coefficients is never kept
            uint32_t bits = xGetIntraBitsQT(cu, trDepth, absPartIdx, true, false);
            // Raises the rate of a 32x32 intra TU in an inter picture before the comparison: 100
            // bits count as 400. The splits of the same node keep their real count.
            if (rdPenalty && !slice->isIntra() && log2TrSize == 5)
                bits *= 4;
            const uint64_t cost = m_rdCost->calcRdCost(dist, bits);
            if (ts == 0)
            {
                singleDist = dist;
                singleCost = cost;
                singleCbf = cbf;
                // The second trial reuses the same layer slot and flags, so the first result is
                // put aside. Going back to rootState lets both trials be priced from identical
                // contexts.
                if (tryTS)
                {
                    xStoreTransformSkipTrial(cu, trDepth, absPartIdx, 0);
                    m_rdGoOnSbacCoder->store(&m_rdSbacCoders[fullDepth][CI_TEMP_BEST]);
                    m_rdGoOnSbacCoder->load(rootState);
                }
            }
            else if (cost < singleCost)
            {
                singleDist = dist;
                singleCost = cost;
                singleCbf = cbf;
                singleTS = 1;
            }
        }
        // The transform-skip trial ran last, so if it lost, or was dropped for lack of
        // coefficients, the flags, samples and state of the first one are brought back. If it won,
        // everything is already in place.
        if (tryTS && !singleTS)
        {
            cu->setTransformSkipSubParts(0, TT_LUMA, absPartIdx, fullDepth);
            cu->setCbfSubParts(singleCbf << trDepth, TT_LUMA, absPartIdx, fullDepth);
            xLoadTransformSkipTrial(cu, trDepth, absPartIdx, 0);
            m_rdGoOnSbacCoder->load(&m_rdSbacCoders[fullDepth][CI_TEMP_BEST]);
        }
    }

    if (checkSplit)
    {
        // The state after the whole TU is kept in case it wins, and the quarters start from the
        // entry state again. When the node cannot be whole, the entry state has not been saved yet
        // and is stored here.
        if (checkFull)
        {
            m_rdGoOnSbacCoder->store(&m_rdSbacCoders[fullDepth][CI_QT_TRAFO_TEST]);
            m_rdGoOnSbacCoder->load(rootState);
        }
        else
            m_rdGoOnSbacCoder->store(rootState);

        uint32_t splitDist = 0;
        uint64_t splitCost = 0;
        uint32_t splitCbf = 0;
        const uint32_t quarter = unitsOfDepth(fullDepth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
        {
            // splitCost only gathers the quarters' own costs and is replaced below. What matters
            // here is splitDist, together with the flags and reconstructions the quarters leave
            // behind.
            xRecurIntraCodingQT(cu, trDepth + 1, absPartIdx + q * quarter, fenc, pred, resi, checkFirst, splitDist, splitCost);
            splitCbf |= cu->getCbf(absPartIdx + q * quarter, TT_LUMA, trDepth + 1);
        }
        // Every unit of the node gets the bit of this level if any quarter has coefficients. With
        // trDepth 1, a unit holding 4 from its depth-2 TU becomes 6.
        for (uint32_t u = 0; u < 4 * quarter; u++)
            cu->m_cbfBits[0][absPartIdx + u] |= (uint8_t)(splitCbf << trDepth);

        // The quarters have advanced the contexts, so the subtree is counted again as a whole from
        // the entry state. This count includes the split flag of this node, which the quarters'
        // own counts lack.
        m_rdGoOnSbacCoder->load(rootState);
        const uint32_t splitBits = xGetIntraBitsQT(cu, trDepth, absPartIdx, true, false);
        splitCost = m_rdCost->calcRdCost(splitDist, splitBits);
        // A tie keeps the whole TU. If the node could not be whole, singleCost is still
        // MAX_RD_COST and any split cost below it is taken.
        if (splitCost < singleCost)
        {
            outDistY += splitDist;
            outCost += splitCost;
            return;
        }

        // The TU at full size stays: its flags, state and reconstruction come back.
        m_rdGoOnSbacCoder->load(&m_rdSbacCoders[fullDepth][CI_QT_TRAFO_TEST]);
        cu->setTransformSkipSubParts(singleTS, TT_LUMA, absPartIdx, fullDepth);
        cu->setTrIdxSubParts(trDepth, absPartIdx, fullDepth);
        cu->setCbfSubParts(singleCbf << trDepth, TT_LUMA, absPartIdx, fullDepth);
        xRestoreLumaReconToPic(cu, trDepth, absPartIdx);
    }
    outDistY += singleDist;
    outCost += singleCost;
}

// ---- luma mode search ----

uint32_t TEncSearch::xModeBitsIntra(TComDataCU* cu, uint32_t mode, uint32_t partOffset, uint32_t depth, uint32_t initTrDepth)
{
    // Only the engine state and the context of the luma mode flag are reloaded, which is enough
    // for this one syntax element and far less than a full copy. The mode stays written in cu
    // afterwards, so callers set the final one themselves.
    m_rdGoOnSbacCoder->loadIntraDirModeLuma(&m_rdSbacCoders[depth][CI_CURR_BEST]);
    cu->setLumaIntraDirSubParts(mode, partOffset, depth + initTrDepth);
    m_entropyCoder->resetBits();
    m_entropyCoder->encodeIntraDirModeLuma(cu, partOffset);
    return m_entropyCoder->getNumberOfWrittenBits();
}

// Inserts a mode into a list sorted by rising cost and drops the last entry. With costs 10, 20, 30
// and a new 15, shift ends at 2, 20 moves to the last place and 15 goes to index 1. An equal cost
// goes behind the older entry, or is refused at the end of the list. The costs must start at
// MAX_RD_COST; the modes need no initial value.
bool TEncSearch::xUpdateCandList(uint32_t mode, uint64_t cost, uint32_t count, uint32_t* modes, uint64_t* costs)
{
    uint32_t shift = 0;
    while (shift < count && cost < costs[count - 1 - shift])
        shift++;
    if (!shift)
        return false;
    for (uint32_t i = count - 1; i > count - shift; i--)
    {
        modes[i] = modes[i - 1];
        costs[i] = costs[i - 1];
    }
    modes[count - shift] = mode;
    costs[count - shift] = cost;
    return true;
}

// Ranks the luma modes of one PU by Hadamard cost plus mode bits and returns the count cheapest in
// rising order, without transform or quantization. The reference arrays must have been prepared
// for this very PU. The luma modes in cu are overwritten while the bits are counted.
void TEncSearch::estimateIntraModes(TComDataCU* cu, TComYuv* fenc, uint32_t partOffset, uint32_t initTrDepth,
                                    uint32_t count, uint32_t* modes, uint64_t* costs)
{
    const uint32_t depth = cu->m_depths[0];
    uint32_t width = cu->m_widths[0] >> initTrDepth;
    pixel* src = fenc->getLumaAddr((int)partOffset);
    intptr_t stride = fenc->getStride();
    // With this offset index 0 is the corner sample and the neighbours begin at index 1, which is
    // why DC and planar are passed the pointers plus one.
    pixel* above = m_refAbove + width - 1;
    pixel* left = m_refLeft + width - 1;
    pixel* aboveFlt = m_refAboveFlt + width - 1;
    pixel* leftFlt = m_refLeftFlt + width - 1;
    uint32_t scale = 1;

    if (width > MAX_EST_SIZE)
    {
        // 64x64: estimate at quarter resolution from the unfiltered references, corner kept.
        primitives.scale2D_64to32(m_reducedSrc, src, stride);
        src = m_reducedSrc;
        stride = MAX_EST_SIZE;
        pixel* refs[2] = { above, left };
        for (int k = 0; k < 2; k++)
        {
            m_reducedRef[k][0] = refs[k][0];
            primitives.scale1D_128to64(m_reducedRef[k] + 1, refs[k] + 1, 0);
        }
        // Both the filtered and unfiltered pointers now lead to the reduced references, so
        // choosing either gives the same samples in the all-angle prediction.
        above = aboveFlt = m_reducedRef[0];
        left = leftFlt = m_reducedRef[1];
        width = MAX_EST_SIZE;
        // The reduced block has a quarter of the samples, 1024 instead of 4096. Multiplying its
        // costs by 4 keeps the balance between distortion and mode bits close to that of a
        // full-size measurement.
        scale = 4;
    }

    const int sizeIdx = (int)log2Of(width) - 2;
    const uint32_t log2Width = log2Of(width);
    const pixelcmp_t sa8d = primitives.sa8d[sizeIdx];
    const bool edgeFilter = width <= 16;
    // DC and planar take turns in this one block, so each cost has to be measured before the next
    // prediction is written.
    pixel* single = m_modePreds + (NUM_LUMA_MODES - 2) * width * width; // DC and planar
    uint64_t sads[NUM_LUMA_MODES];

    primitives.intra_pred_dc(above + 1, left + 1, single, width, (int)width, edgeFilter);
    sads[DC_IDX] = (uint64_t)sa8d(src, stride, single, width) * scale;

    const bool planarFiltered = scale == 1 && TComPattern::isFilteredMode(PLANAR_IDX, log2Width);
    primitives.intra_pred_planar((planarFiltered ? aboveFlt : above) + 1, (planarFiltered ? leftFlt : left) + 1, single,
                                 width, (int)width);
    sads[PLANAR_IDX] = (uint64_t)sa8d(src, stride, single, width) * scale;

    // The mode bits depend only on the mode's place among the three most probable modes: four
    // counts serve all 35 modes.
    int mpms[3];
    cu->getIntraDirLumaPredictor(partOffset, mpms);
    uint32_t mpmBits[3];
    for (int k = 0; k < 3; k++)
        mpmBits[k] = xModeBitsIntra(cu, (uint32_t)mpms[k], partOffset, depth, initTrDepth);
    // Finds the lowest mode outside the three; for most probable modes 0, 1 and 26 that is 2. Its
    // bit count stands for all the other modes.
    uint32_t otherMode = 0;
    while ((int)otherMode == mpms[0] || (int)otherMode == mpms[1] || (int)otherMode == mpms[2])
        otherMode++;
    const uint32_t otherBits = xModeBitsIntra(cu, otherMode, partOffset, depth, initTrDepth);
    // The first two entries are planar and DC, measured above; the angular modes are marked as
    // they are tried.
    bool measured[NUM_LUMA_MODES] = { true, true };

    auto modeCost = [&](int mode)
    {
        const uint32_t bits = mode == mpms[0] ? mpmBits[0] : mode == mpms[1] ? mpmBits[1] : mode == mpms[2] ? mpmBits[2] : otherBits;
        return m_rdCost->calcRdSADCost(sads[mode], bits);
    };
    if (m_cfg->m_param.fastIntra)
    {
        // Each mode predicted on its own, untransposed: the Hadamard cost of a block and of its
        // transpose are the same. The references are those all-angle prediction picks.
        pixel* modePred = m_modePreds;
        auto measure = [&](int mode)
        {
            const bool filtered = scale == 1 && TComPattern::isFilteredMode((uint32_t)mode, log2Width);
            primitives.intra_pred_ang(modePred, (int)width, (int)width, mode, edgeFilter, filtered ? leftFlt : left,
                                      filtered ? aboveFlt : above);
            sads[mode] = (uint64_t)sa8d(src, stride, modePred, width) * scale;
            measured[mode] = true;
        };
        // Rough pass at the even angles; then the odd neighbours of the three best modes of it
        // and the most probable modes, which are often chosen and cheapest to signal.
        for (int mode = 2; mode < NUM_LUMA_MODES; mode += 2)
            measure(mode);
        const uint32_t roughCount = 3;
        uint32_t roughModes[roughCount];
        uint64_t roughCosts[roughCount] = { MAX_RD_COST, MAX_RD_COST, MAX_RD_COST };
        // Planar and DC compete for the three places as well, although they have no angular
        // neighbours and are passed over in the next loop.
        for (int mode = 0; mode < NUM_LUMA_MODES; mode++)
            if (measured[mode])
                xUpdateCandList((uint32_t)mode, modeCost(mode), roughCount, roughModes, roughCosts);
        // If the rough pass leaves 26, 0 and 10, this measures 25, 27, 9 and 11. The range test
        // drops 1 below mode 2 and 35 above mode 34, and measured[] prevents trying an angle
        // shared by two winners twice.
        for (uint32_t i = 0; i < roughCount; i++)
            for (int mode : { (int)roughModes[i] - 1, (int)roughModes[i] + 1 })
                if (roughModes[i] >= 2 && mode >= 2 && mode < NUM_LUMA_MODES && !measured[mode])
                    measure(mode);
        for (int mode : mpms)
            if (!measured[mode])
                measure(mode);
    }
    else
    {
        // Modes 2..17 come out transposed and meet the transposed source.
        primitives.transpose[sizeIdx](m_transposedSrc, src, stride);
        primitives.intra_pred_allangs[sizeIdx](m_modePreds, above, left, aboveFlt, leftFlt, edgeFilter);
        for (int mode = 2; mode < NUM_LUMA_MODES; mode++)
        {
            pixel* modePred = m_modePreds + (mode - 2) * width * width;
            const bool horizontal = mode < 18;
            // The transposed source is packed, so its stride is the block width, while the
            // untransposed one keeps the stride of its buffer.
            sads[mode] = (uint64_t)sa8d(horizontal ? m_transposedSrc : src, horizontal ? width : stride, modePred, width) * scale;
            measured[mode] = true;
        }
    }

    for (uint32_t i = 0; i < count; i++)
        costs[i] = MAX_RD_COST;
    // Modes that fastIntra left out have no cost in sads and must not enter the list.
    for (int mode = 0; mode < NUM_LUMA_MODES; mode++)
        if (measured[mode])
            xUpdateCandList((uint32_t)mode, modeCost(mode), count, modes, costs);
}

// Gives the estimated cost of the best luma mode for the CU as a single PU, without coding it. It
// prepares its own references, but the mode bits are priced from the CI_CURR_BEST state of the
// CU's depth, which has to be valid beforehand.
uint64_t TEncSearch::estimateIntraCost(TComDataCU* cu, TComYuv* fenc)
{
    TComPattern::initAdiPattern(cu, 0, 0, m_predBuf, m_refAbove, m_refLeft, m_refAboveFlt, m_refLeftFlt);
    uint32_t mode;
    uint64_t cost;
    estimateIntraModes(cu, fenc, 0, 0, 1, &mode, &cost);
    return cost;
}

// Decides the luma modes and transform tree of a CU whose partition mode is already set, and must
// precede estIntraPredChromaQT(). Every trial starts from CI_CURR_BEST at the CU's depth, and that
// state is loaded again at the end. A maxModes of 0 sets no limit; 1 codes just the best estimate.
void TEncSearch::estIntraPredQT(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon,
                                uint32_t maxModes)
{
    const bool singleMode = maxModes == 1;
    const TComSlice* slice = cu->m_slice;
    const uint32_t depth = cu->m_depths[0];
    const bool intraSplit = cu->m_partModes[0] == PART_NxN;
    const uint32_t numPU = intraSplit ? 4 : 1;
    const uint32_t initTrDepth = intraSplit ? 1 : 0;
    // A CU of 64 units has PUs of 64 units when unsplit and of 16 when NxN, starting at 0, 16, 32
    // and 48.
    const uint32_t puUnits = cu->m_numParts >> (2 * initTrDepth);
    TComPicYuv* picRec = cu->m_pic->getPicYuvRec();
    TEncSbac* currBest = &m_rdSbacCoders[depth][CI_CURR_BEST];

    cu->setQPSubParts(slice->m_pps->m_cuQpDeltaEnabled ? cu->m_qps[0] : slice->m_sliceQp, 0, depth);

    uint32_t totalDist = 0;
    for (uint32_t pu = 0; pu < numPU; pu++)
    {
        const uint32_t partOffset = pu * puUnits;
        TComPattern::initAdiPattern(cu, partOffset, initTrDepth, m_predBuf, m_refAbove, m_refLeft, m_refAboveFlt, m_refLeftFlt);
        // Tells xIntraCodingBlk() which PU the references belong to, so that the whole-PU TU of
        // the first candidates need not build them again.
        m_refsOfPU = true;
        m_puOffset = partOffset;
        m_puTrDepth = initTrDepth;

        // The best estimates, then the most probable modes not among them; --intra-cand N takes
        // just the N best estimates.
        uint32_t chosenCount = (uint32_t)std::min(m_cfg->m_param.intraCandidates, 8);
        // The limit caps a configured candidate count, 5 and 3 giving 3, or stands in for it when
        // none is configured. If both are zero, the count comes from the table by PU size.
        if (maxModes)
            chosenCount = chosenCount ? std::min(chosenCount, maxModes) : maxModes;
        const uint32_t fastCount = singleMode ? 1 : chosenCount ? chosenCount : g_intraModeNumFast[cu->getIntraSizeIdx(partOffset)];
        uint32_t modes[8 + 2];
        uint64_t costs[8 + 2];
        estimateIntraModes(cu, fenc, partOffset, initTrDepth, fastCount, modes, costs);
        int mpms[3];
        int distinct = 0;
        cu->getIntraDirLumaPredictor(partOffset, mpms, &distinct);
        uint32_t count = fastCount;
        for (int j = 0; j < distinct && !singleMode && !chosenCount; j++)
            if (std::find(modes, modes + count, (uint32_t)mpms[j]) == modes + count)
                modes[count++] = (uint32_t)mpms[j];

        // Full coding of each candidate with the TU at its full size, then the winner with splits;
        // a single mode is only coded with splits.
        uint64_t bestCost = MAX_RD_COST;
        uint32_t bestMode = modes[0];
        uint32_t bestDist = 0;
        // With three candidates, i runs 0, 1, 2 with checkFirst set, then 3 codes bestMode again
        // with splits allowed. In single mode count is 1 and the loop starts there, so modes[0]
        // gets the split pass alone.
        for (uint32_t i = singleMode ? count : 0; i <= count; i++)
        {
            const bool secondPass = i == count;
            const uint32_t mode = secondPass ? bestMode : modes[i];
            m_rdGoOnSbacCoder->load(currBest);
            cu->setLumaIntraDirSubParts(mode, partOffset, depth + initTrDepth);
            uint32_t dist = 0;
            uint64_t cost = 0;
            xRecurIntraCodingQT(cu, initTrDepth, partOffset, fenc, pred, resi, !secondPass, dist, cost);
            // The split pass replaces the first-pass result only when strictly cheaper; otherwise
            // the earlier copy in recon and the saved flags stand.
            if (cost < bestCost)
            {
                bestCost = cost;
                bestMode = mode;
                bestDist = dist;
                // Taken over at once, because the next candidate writes to the same layers and the
                // same flags in cu.
                xSetIntraResultQT(cu, initTrDepth, partOffset, recon);
                xSaveTreeFlags(cu, partOffset, puUnits, true, false);
            }
        }

        // The last trial may have been a loser, so the flags in cu are those of the best one only
        // after this.
        xRestoreTreeFlags(cu, partOffset, puUnits, true, false);
        totalDist += bestDist;
        // The picture also still shows the last trial. The next PU takes its neighbours from
        // there, so the winner's samples are written back first; after the last PU no other PU of
        // this CU needs them.
        if (pu + 1 < numPU)
            recon->copyToPicLuma(picRec, (int)cu->m_ctuAddr, (int)(cu->m_absPartIdx + partOffset), (int)initTrDepth, (int)pu);
        cu->setLumaIntraDirSubParts(bestMode, partOffset, depth + initTrDepth);
        cu->copyToPic(pu, initTrDepth);
    }

    if (intraSplit)
    {
        // The CU-level flag of an NxN CU is set when any PU has coefficients.
        uint8_t combined = 0;
        for (uint32_t pu = 0; pu < numPU; pu++)
            combined |= (uint8_t)cu->getCbf(pu * puUnits, TT_LUMA, 1);
        // Adds the depth-0 bit to every unit: if only the third PU has coefficients at depth 1,
        // all units of the CU still show that the CU is coded.
        for (uint32_t u = 0; u < cu->m_numParts; u++)
            cu->m_cbfBits[0][u] |= combined;
    }

    // The references describe the last PU of this CU and must not be taken for those of another
    // one.
    m_refsOfPU = false;
    m_rdGoOnSbacCoder->load(currBest);
    // Assigned here and added to by the chroma search, so luma has to run first.
    cu->m_distortion = totalDist;
}

// ---- chroma ----

void TEncSearch::xRecurIntraChromaCodingQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc,
                                           TComYuv* pred, TShortYUV* resi, uint64_t& dist)
{
    // Codes both chroma planes along the tree that luma has settled, reading its depths and modes
    // from cu. The weighted distortion is added to dist, while coefficients and samples stay in
    // the layers for xSetIntraResultChromaQT().
    const uint32_t trMode = cu->m_tuDepths[absPartIdx];
    const uint32_t width = cu->m_widths[0] >> trDepth;
    const uint32_t fullDepth = cu->m_depths[0] + trDepth;
    if (trMode > trDepth && width > 8)
    {
        const uint32_t quarter = unitsOfDepth(fullDepth) >> 2;
        uint8_t cbf[2] = {};
        for (uint32_t q = 0; q < 4; q++)
        {
            xRecurIntraChromaCodingQT(cu, trDepth + 1, absPartIdx + q * quarter, fenc, pred, resi, dist);
            cbf[0] |= (uint8_t)cu->getCbf(absPartIdx + q * quarter, TT_CB, trDepth + 1);
            cbf[1] |= (uint8_t)cu->getCbf(absPartIdx + q * quarter, TT_CR, trDepth + 1);
        }
        // The parent's bit is set in all its units when any quarter is coded. xEncSubdivCbfQT()
        // depends on it, as it skips the children of a parent without the flag.
        for (uint32_t u = 0; u < 4 * quarter; u++)
        {
            cu->m_cbfBits[1][absPartIdx + u] |= (uint8_t)(cbf[0] << trDepth);
            cu->m_cbfBits[2][absPartIdx + u] |= (uint8_t)(cbf[1] << trDepth);
        }
        return;
    }

    // A 4x4 chroma TU: a lone 8x8 luma TU's, or the one of four 4x4 luma TUs.
    bool tryTS = width == 8 && xTransformSkipAllowed(cu, absPartIdx);
    // In fast mode chroma tries transform skip only where one of the four 4x4 luma TUs chose it. A
    // lone 8x8 luma TU cannot have used it, so lumaTS stays false there.
    if (tryTS && m_cfg->m_param.tskipFast)
    {
        bool lumaTS = false;
        if (trMode > trDepth)
            for (uint32_t u = 0; u < unitsOfDepth(fullDepth); u++)
                lumaTS |= cu->m_tskipFlags[0][absPartIdx + u] != 0;
        tryTS = lumaTS;
    }

    // Both planes' references at once: neither depends on the other's reconstruction.
    TComPattern::initAdiPatternChroma(cu, absPartIdx, trDepth, m_predBuf);
    // m_predBuf has just been filled with chroma references, so the luma ones must be built anew
    // before their next use.
    m_refsOfPU = false;
    TEncSbac* rootState = &m_rdSbacCoders[fullDepth][CI_QT_TRAFO_ROOT];
    for (int plane = 1; plane < 3; plane++)
    {
        const TextType ttype = plane == 1 ? TT_CB : TT_CR;
        // With nothing to decide for the block, no bits are counted here; estIntraPredChromaQT()
        // prices the complete tree afterwards.
        if (!tryTS)
        {
            cu->setTransformSkipSubParts(0, ttype, absPartIdx, fullDepth);
            const uint32_t sse = xIntraCodingBlk(cu, trDepth, absPartIdx, fenc, pred, resi, plane, false);
            dist += plane == 1 ? m_rdCost->scaleChromaDistCb(sse) : m_rdCost->scaleChromaDistCr(sse);
            continue;
        }

        m_rdGoOnSbacCoder->store(rootState);
        uint64_t bestCost = MAX_RD_COST;
        uint64_t bestDist = 0;
        uint32_t bestCbf = 0;
        uint32_t bestTS = 0;
        for (uint32_t ts = 0; ts <= 1; ts++)
        {
            cu->setTransformSkipSubParts(ts, ttype, absPartIdx, fullDepth);
            const uint32_t sse = xIntraCodingBlk(cu, trDepth, absPartIdx, fenc, pred, resi, plane, ts == 1);
            const uint32_t cbf = cu->getCbf(absPartIdx, ttype, trDepth);
            if (ts == 1 && !cbf)
                break;
            // The error is weighted before it meets the rate, because the cost is computed with
            // the luma lambda.
            const uint64_t weighted = plane == 1 ? m_rdCost->scaleChromaDistCb(sse) : m_rdCost->scaleChromaDistCr(sse);
            m_entropyCoder->resetBits();
            xEncCoeffQT(cu, trDepth, absPartIdx, ttype);
            const uint64_t cost = m_rdCost->calcRdCost(weighted, m_entropyCoder->getNumberOfWrittenBits());
            if (ts == 0)
            {
                bestCost = cost;
                bestDist = weighted;
                bestCbf = cbf;
                xStoreTransformSkipTrial(cu, trDepth, absPartIdx, plane);
                m_rdGoOnSbacCoder->store(&m_rdSbacCoders[fullDepth][CI_TEMP_BEST]);
                m_rdGoOnSbacCoder->load(rootState);
            }
            else if (cost < bestCost)
            {
                // bestCbf is not updated: it is only read when the first trial is restored, and a
                // winning transform-skip trial has already left its flag in cu.
                bestCost = cost;
                bestDist = weighted;
                bestTS = 1;
            }
        }
        // Same recovery as in the luma tree: flags, samples and entropy state return to the trial
        // without transform skip, so the second plane starts from a consistent state.
        if (!bestTS)
        {
            cu->setTransformSkipSubParts(0, ttype, absPartIdx, fullDepth);
            cu->setCbfSubParts(bestCbf << trDepth, ttype, absPartIdx, fullDepth);
            xLoadTransformSkipTrial(cu, trDepth, absPartIdx, plane);
            m_rdGoOnSbacCoder->load(&m_rdSbacCoders[fullDepth][CI_TEMP_BEST]);
        }
        dist += bestDist;
    }
}

// Tries each allowed chroma mode on the whole CU and keeps the cheapest. The luma result must be
// in cu already: its tree, its transform-skip flags and its modes all steer the chroma coding, and
// the distortion is added to that of luma.
void TEncSearch::estIntraPredChromaQT(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon)
{
    const uint32_t depth = cu->m_depths[0];
    TEncSbac* currBest = &m_rdSbacCoders[depth][CI_CURR_BEST];
    uint32_t modeList[NUM_CHROMA_MODE];
    cu->getAllowedChromaDir(0, modeList);

    uint64_t bestCost = MAX_RD_COST;
    uint64_t bestDist = 0;
    uint32_t bestMode = modeList[0];
    for (uint32_t mode : modeList)
    {
        m_rdGoOnSbacCoder->load(currBest);
        cu->setChromIntraDirSubParts(mode, 0, depth);
        uint64_t dist = 0;
        xRecurIntraChromaCodingQT(cu, 0, 0, fenc, pred, resi, dist);
        // Transform-skip trials may have moved the contexts, so the state is loaded a second time
        // and every mode is counted from the same start.
        m_rdGoOnSbacCoder->load(currBest);
        const uint32_t bits = xGetIntraBitsQT(cu, 0, 0, false, true);
        const uint64_t cost = m_rdCost->calcRdCost(dist, bits);
        if (cost < bestCost)
        {
            bestCost = cost;
            bestDist = dist;
            bestMode = mode;
            // Copied out now since the next mode reuses the layers; the flags are saved in the
            // same step so that samples, coefficients and flags stay those of one mode.
            xSetIntraResultChromaQT(cu, 0, 0, recon);
            xSaveTreeFlags(cu, 0, cu->m_numParts, false, true);
        }
    }

    // cu still has the flags and mode of the last candidate tried, which need not be the winner.
    xRestoreTreeFlags(cu, 0, cu->m_numParts, false, true);
    cu->setChromIntraDirSubParts(bestMode, 0, depth);
    cu->m_distortion += (uint32_t)bestDist;
    m_rdGoOnSbacCoder->load(currBest);
}

// ---- PCM ----

void TEncSearch::IPCMSearch(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon)
{
    // Stores the samples of the CU directly, without prediction or transform, and sets the CU's
    // bits, distortion and cost so that it can be compared with the other modes. The CU's
    // partition and PCM flags have to be set before, as the syntax is counted from cu.
    const uint32_t depth = cu->m_depths[0];
    const uint32_t width = cu->m_widths[0];
    const TComSPS* sps = cu->m_slice->m_sps;
    pixel* pcm[3] = { cu->m_pcmSampleY, cu->m_pcmSampleCb, cu->m_pcmSampleCr };
    for (int plane = 0; plane < 3; plane++)
    {
        const uint32_t size = plane ? width >> 1 : width;
        // The PCM depth must not exceed BIT_DEPTH, as the difference is used unsigned. Going from
        // 8 to 6 bits shifts by 2: a sample of 183 is stored as 45 and reconstructed as 180.
        const uint32_t shift = BIT_DEPTH - (plane ? sps->m_pcmChromaBitDepth : sps->m_pcmLumaBitDepth);
        const intptr_t stride = fenc->getPlaneStride(plane);
        const pixel* src = fenc->getPlaneAddr(plane, 0);
        pixel* rec = recon->getPlaneAddr(plane, 0);
        pixel* prd = pred->getPlaneAddr(plane, 0);
        int16_t* res = resi->getPlaneAddr(plane, 0);
        for (uint32_t y = 0; y < size; y++)
            for (uint32_t x = 0; x < size; x++)
            {
                const pixel sample = (pixel)(src[y * stride + x] >> shift);
                pcm[plane][y * size + x] = sample;
                rec[y * stride + x] = (pixel)(sample << shift);
                // Prediction and residual play no part in a PCM block; they are cleared so that no
                // values of an earlier trial stay in these buffers.
                prd[y * stride + x] = 0;
                res[y * stride + x] = 0;
            }
    }
    recon->copyToPicYuv(cu->m_pic->getPicYuvRec(), (int)cu->m_ctuAddr, (int)cu->m_absPartIdx);

    m_entropyCoder->resetBits();
    if (cu->m_slice->m_pps->m_transquantBypassEnabled)
        m_entropyCoder->encodeCUTransquantBypassFlag(cu, 0, true);
    m_entropyCoder->encodeSkipFlag(cu, 0, true);
    m_entropyCoder->encodePredMode(cu, 0, true);
    m_entropyCoder->encodePartSize(cu, 0, depth, true);
    m_entropyCoder->encodeIPCMInfo(cu, 0, true);
    const uint32_t bits = m_entropyCoder->getNumberOfWrittenBits();

    cu->m_bits = bits;
    cu->m_distortion = 0;
    cu->m_rdCost = m_rdCost->calcRdCost(0, bits);
    // The counting above has moved the contexts, so the next mode tried for this CU gets the
    // starting state back.
    m_rdGoOnSbacCoder->load(&m_rdSbacCoders[depth][CI_CURR_BEST]);
    cu->copyToPic(0, 0);
}

} // namespace ovra
