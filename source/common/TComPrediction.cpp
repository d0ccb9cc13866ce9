/*
 * Predicts blocks of samples, either from neighbouring samples of the same picture or from
 * displaced blocks of reference pictures. Intra calls pick the reference lines and hand them to
 * the primitive for the mode. Inter calls enter through motionCompensation, which sends each part
 * of a CU to uni- or bi-prediction; these read vectors and reference indices from the CU and
 * interpolate luma and both chroma planes. Predictions to be averaged or weighted pass through
 * 16-bit intermediates. The working buffers are members, so initTempBuff must succeed first and
 * inter calls on one object must not overlap.
 */
#include "TComPrediction.h"
#include "MotionReference.h"
#include "PartGeometry.h"
#include "TComDataCU.h"
#include "TComPic.h"
#include "TComYuv.h"
#include "ipfilter.h"
#include "primitives.h"

namespace ovra {

namespace {

const uint32_t PLANAR_MODE = 0;
const uint32_t DC_MODE = 1;

// The DC and pure-direction edge filters apply to luma blocks up to 16x16.
const int MAX_EDGE_FILTER_SIZE = 16;

// Rounds up for a size that is not a power of two; 16 gives 4 and 1 gives 0.
int log2Of(int size)
{
    int log2 = 0;
    while ((1 << log2) < size)
        log2++;
    return log2;
}

// One mode from linear references that point at the corner sample.
void predIntra(uint32_t mode, pixel* dst, intptr_t stride, int size, bool edgeFilter, pixel* above, pixel* left)
{
    // DC and planar get pointers past the corner sample, while the angular primitive gets the
    // corner itself and takes left before above.
    if (mode == DC_MODE)
        primitives.intra_pred_dc(above + 1, left + 1, dst, stride, size, edgeFilter);
    else if (mode == PLANAR_MODE)
        primitives.intra_pred_planar(above + 1, left + 1, dst, stride, size);
    else
        primitives.intra_pred_ang(dst, (int)stride, size, (int)mode, edgeFilter, left, above);
}

const int MAX_BLOCK = 64;

// Offset of unit absPartIdx of CTU ctuAddr from the luma (chroma) origin of a plane.
int lumaOffset(const TComPicYuv& plane, uint32_t ctuAddr, uint32_t absPartIdx)
{
    return plane.m_ctuOffsetLuma[ctuAddr] + plane.m_unitOffsetLuma[g_zscanToRaster[absPartIdx]];
}

int chromaOffset(const TComPicYuv& plane, uint32_t ctuAddr, uint32_t absPartIdx)
{
    return plane.m_ctuOffsetChroma[ctuAddr] + plane.m_unitOffsetChroma[g_zscanToRaster[absPartIdx]];
}

// The vector of the PU at partAddr in `list`, kept inside the padded picture.
MV clippedMv(const TComDataCU* cu, int list, uint32_t partAddr)
{
    // The clipping works on a copy, so the vector stored in the CU keeps its value.
    MV mv = cu->m_motion[list].m_mvs[partAddr];
    cu->clipMv(mv);
    return mv;
}

} // namespace

TComPrediction::TComPrediction() = default;

TComPrediction::~TComPrediction()
{
    xFreeBuffers();
}

bool TComPrediction::initTempBuff()
{
    // m_predBuf doubles as the mark of a finished setup. A failed attempt frees and nulls all
    // buffers, so the call can be repeated.
    if (m_predBuf)
        return true;
    m_predBuf = (pixel*)ovra_malloc(sizeof(pixel) * REF_BUF_SIZE);
    m_refAbove = (pixel*)ovra_malloc(sizeof(pixel) * REF_ARRAY_SIZE);
    m_refLeft = (pixel*)ovra_malloc(sizeof(pixel) * REF_ARRAY_SIZE);
    m_refAboveFlt = (pixel*)ovra_malloc(sizeof(pixel) * REF_ARRAY_SIZE);
    m_refLeftFlt = (pixel*)ovra_malloc(sizeof(pixel) * REF_ARRAY_SIZE);
    // Room for the largest two-pass block: 64 columns by 64 rows plus the extra rows the vertical
    // taps reach. With 8 taps that is 64 * 71 = 4544 values.
    m_immedVals = (int16_t*)ovra_malloc(sizeof(int16_t) * MAX_BLOCK * (MAX_BLOCK + NTAPS_LUMA - 1));
    bool inter = m_predShortYuv[0].create(MAX_BLOCK, MAX_BLOCK) && m_predShortYuv[1].create(MAX_BLOCK, MAX_BLOCK);
    if (m_predBuf && m_refAbove && m_refLeft && m_refAboveFlt && m_refLeftFlt && m_immedVals && inter)
        return true;
    xFreeBuffers();
    return false;
}

void TComPrediction::xFreeBuffers()
{
    ovra_free(m_predBuf);
    ovra_free(m_refAbove);
    ovra_free(m_refLeft);
    ovra_free(m_refAboveFlt);
    ovra_free(m_refLeftFlt);
    ovra_free(m_immedVals);
    m_predBuf = m_refAbove = m_refLeft = m_refAboveFlt = m_refLeftFlt = nullptr;
    m_immedVals = nullptr;
    m_predShortYuv[0].destroy();
    m_predShortYuv[1].destroy();
}

void TComPrediction::predIntraLumaAng(uint32_t mode, pixel* dst, intptr_t stride, int size)
{
    const bool filtered = TComPattern::isFilteredMode(mode, log2Of(size));
    // The corner sample sits at index size - 1 of each line: an 8x8 block has its corner at 7 and
    // its first neighbour at 8.
    pixel* above = (filtered ? m_refAboveFlt : m_refAbove) + size - 1;
    pixel* left = (filtered ? m_refLeftFlt : m_refLeft) + size - 1;
    predIntra(mode, dst, stride, size, size <= MAX_EDGE_FILTER_SIZE, above, left);
}

void TComPrediction::predIntraChromaAng(pixel* adiBuf, uint32_t mode, pixel* dst, intptr_t stride, int size)
{
    // The left column is strided in the buffer; the primitives want it contiguous.
    pixel above[2 * MAX_INTRA_REF_SIZE + 1];
    pixel left[2 * MAX_INTRA_REF_SIZE + 1];
    // Row 0 of adiBuf is the line above and column 0 the left one, sharing the corner at index 0.
    // An 8x8 block takes 17 samples from each; size may not exceed MAX_INTRA_REF_SIZE, or the
    // local arrays overflow.
    for (int i = 0; i <= 2 * size; i++)
    {
        above[i] = adiBuf[i];
        left[i] = adiBuf[i * REF_BUF_STRIDE];
    }
    predIntra(mode, dst, stride, size, false, above, left);
}

// Writes finished samples. Fractions are quarters of a sample for luma and eighths for chroma; a
// zero fraction skips the filter of that direction, so a whole-sample vector costs just a copy.
void TComPrediction::predInterPlane(bool luma, pixel* src, intptr_t srcStride, int xFrac, int yFrac, int width, int height,
                                    pixel* dst, intptr_t dstStride, int16_t* scratch)
{
    const int16_t* coeffX = luma ? g_lumaFilter[xFrac] : g_chromaFilter[xFrac];
    const int16_t* coeffY = luma ? g_lumaFilter[yFrac] : g_chromaFilter[yFrac];
    if (!xFrac && !yFrac)
        primitives.blockcpy_pp(width, height, dst, dstStride, src, srcStride);
    else if (!yFrac)
        primitives.ipfilter_pp[luma ? FILTER_H_P_P_8 : FILTER_H_P_P_4](src, srcStride, dst, dstStride, width, height, coeffX);
    else if (!xFrac)
        primitives.ipfilter_pp[luma ? FILTER_V_P_P_8 : FILTER_V_P_P_4](src, srcStride, dst, dstStride, width, height, coeffY);
    else
    {
        // Horizontal pass over the rows the vertical taps reach, then the vertical pass.
        const int taps = luma ? NTAPS_LUMA : NTAPS_CHROMA;
        // An 8-tap filter needs 3 rows above and 4 below, so a luma block 16 rows high is first
        // filtered over 23 rows. The second pass starts at scratch row 3, the block's own first
        // row.
        const int above = taps / 2 - 1;
        primitives.ipfilter_ps[luma ? FILTER_H_P_S_8 : FILTER_H_P_S_4](src - above * srcStride, srcStride, scratch, width,
                                                                      width, height + taps - 1, coeffX);
        primitives.ipfilter_sp[luma ? FILTER_V_S_P_8 : FILTER_V_S_P_4](scratch + above * width, width, dst, dstStride,
                                                                      width, height, coeffY);
    }
}

// Chooses the passes as the other overload does, but keeps the result at intermediate precision
// for later averaging or weighting. Whole-sample blocks are converted, not copied, because both
// inputs of an average must have the same scale.
void TComPrediction::predInterPlane(bool luma, pixel* src, intptr_t srcStride, int xFrac, int yFrac, int width, int height,
                                    int16_t* dst, intptr_t dstStride, int16_t* scratch)
{
    const int16_t* coeffX = luma ? g_lumaFilter[xFrac] : g_chromaFilter[xFrac];
    const int16_t* coeffY = luma ? g_lumaFilter[yFrac] : g_chromaFilter[yFrac];
    if (!xFrac && !yFrac)
        primitives.ipfilterConvert_p_s(src, srcStride, dst, dstStride, width, height);
    else if (!yFrac)
        primitives.ipfilter_ps[luma ? FILTER_H_P_S_8 : FILTER_H_P_S_4](src, srcStride, dst, dstStride, width, height, coeffX);
    else if (!xFrac)
        primitives.ipfilter_ps[luma ? FILTER_V_P_S_8 : FILTER_V_P_S_4](src, srcStride, dst, dstStride, width, height, coeffY);
    else
    {
        const int taps = luma ? NTAPS_LUMA : NTAPS_CHROMA;
        const int above = taps / 2 - 1;
        primitives.ipfilter_ps[luma ? FILTER_H_P_S_8 : FILTER_H_P_S_4](src - above * srcStride, srcStride, scratch, width,
                                                                      width, height + taps - 1, coeffX);
        primitives.ipfilter_ss[luma ? FILTER_V_S_S_8 : FILTER_V_S_S_4](scratch + above * width, width, dst, dstStride,
                                                                      width, height, coeffY);
    }
}

// partAddr counts from the start of the CU: the source adds cu->m_absPartIdx to find the place in
// the CTU, while dst is addressed by partAddr alone.
template<typename Buf>
void TComPrediction::xPredInterLumaBlk(const TComDataCU* cu, const MotionReference* ref, uint32_t partAddr, MV mv,
                                       int width, int height, Buf* dst)
{
    // Shift and mask split negative vectors correctly too: -5 >> 2 is -2 and -5 & 3 is 3, and -2 *
    // 4 + 3 = -5 quarter samples.
    pixel* src = ref->m_fullPelPlane + lumaOffset(*ref->m_reconPic, cu->m_ctuAddr, cu->m_absPartIdx + partAddr)
                 + (mv.y >> 2) * ref->m_stride + (mv.x >> 2);
    predInterPlane(true, src, ref->m_stride, mv.x & 3, mv.y & 3, width, height, dst->getLumaAddr((int)partAddr), dst->getStride(),
                   m_immedVals);
}

template<typename Buf>
void TComPrediction::xPredInterChromaBlk(const TComDataCU* cu, TComPicYuv* refPic, uint32_t partAddr, MV mv,
                                         int width, int height, Buf* dst)
{
    const intptr_t stride = refPic->getCStride();
    // The luma vector counts eighths of a chroma sample, as 4:2:0 chroma has half the resolution:
    // 13 becomes 1 whole sample and 5 eighths.
    const int offset = chromaOffset(*refPic, cu->m_ctuAddr, cu->m_absPartIdx + partAddr) + (mv.y >> 3) * stride + (mv.x >> 3);
    predInterPlane(false, refPic->getCbAddr() + offset, stride, mv.x & 7, mv.y & 7, width / 2, height / 2,
               dst->getCbAddr((int)partAddr), dst->getCStride(), m_immedVals);
    predInterPlane(false, refPic->getCrAddr() + offset, stride, mv.x & 7, mv.y & 7, width / 2, height / 2,
               dst->getCrAddr((int)partAddr), dst->getCStride(), m_immedVals);
}

// The part must use this list, since a reference index of -1 would index outside the arrays. Luma
// is read through the MotionReference, chroma straight from the reconstruction planes of the
// picture at the same index.
template<typename Buf>
void TComPrediction::xPredInterUni(TComDataCU* cu, uint32_t partAddr, int width, int height, int list, Buf* dst)
{
    const int refIdx = cu->m_motion[list].m_refIndices[partAddr];
    const MV mv = clippedMv(cu, list, partAddr);
    xPredInterLumaBlk(cu, cu->m_slice->m_mref[list][refIdx], partAddr, mv, width, height, dst);
    xPredInterChromaBlk(cu, cu->m_slice->m_refPicList[list][refIdx]->getPicYuvRec(), partAddr, mv, width, height, dst);
}

// The template bodies are in this source file, so other translation units can link just against
// the types instantiated here.
template void TComPrediction::xPredInterLumaBlk(const TComDataCU*, const MotionReference*, uint32_t, MV, int, int, TComYuv*);
template void TComPrediction::xPredInterLumaBlk(const TComDataCU*, const MotionReference*, uint32_t, MV, int, int, TShortYUV*);
template void TComPrediction::xPredInterChromaBlk(const TComDataCU*, TComPicYuv*, uint32_t, MV, int, int, TComYuv*);
template void TComPrediction::xPredInterChromaBlk(const TComDataCU*, TComPicYuv*, uint32_t, MV, int, int, TShortYUV*);
template void TComPrediction::xPredInterUni(TComDataCU*, uint32_t, int, int, int, TComYuv*);
template void TComPrediction::xPredInterUni(TComDataCU*, uint32_t, int, int, int, TShortYUV*);

// Also handles parts with a single reference. At least one index must be 0 or higher, because list
// 1 is taken whenever list 0 is unused.
void TComPrediction::xPredInterBi(TComDataCU* cu, uint32_t partAddr, int width, int height, TComYuv* dst)
{
    const int refIdx0 = cu->m_motion[REF_PIC_LIST_0].m_refIndices[partAddr];
    const int refIdx1 = cu->m_motion[REF_PIC_LIST_1].m_refIndices[partAddr];
    const bool weighted = cu->m_slice->isWeighted();
    if (refIdx0 >= 0 && refIdx1 >= 0)
    {
        xPredInterUni(cu, partAddr, width, height, REF_PIC_LIST_0, &m_predShortYuv[0]);
        xPredInterUni(cu, partAddr, width, height, REF_PIC_LIST_1, &m_predShortYuv[1]);
        if (weighted)
            xWeightedPredictionBi(cu, &m_predShortYuv[0], &m_predShortYuv[1], refIdx0, refIdx1, partAddr, width, height, dst);
        else
            dst->addAvg(&m_predShortYuv[0], &m_predShortYuv[1], (int)partAddr, width, height);
        return;
    }
    const int list = refIdx0 >= 0 ? REF_PIC_LIST_0 : REF_PIC_LIST_1;
    if (weighted)
    {
        // Weighting takes the 16-bit intermediates as input, hence the detour through
        // m_predShortYuv; without weights the samples go straight to dst.
        xPredInterUni(cu, partAddr, width, height, list, &m_predShortYuv[list]);
        xWeightedPredictionUni(cu, &m_predShortYuv[list], partAddr, width, height, list, dst, list ? refIdx1 : refIdx0);
    }
    else
        xPredInterUni(cu, partAddr, width, height, list, dst);
}

// An explicit list forces prediction from that list, even when the part uses both;
// MC_LIST_BY_INTER_DIR leaves the choice to the part's reference indices.
void TComPrediction::xPredInterPart(TComDataCU* cu, uint32_t partAddr, int width, int height, int list, TComYuv* dst)
{
    const TComSlice& slice = *cu->m_slice;
    if (list == MC_LIST_BY_INTER_DIR)
    {
        // The same picture with the same vector in both lists averages to the uni-prediction.
        const TComCUMvField& l0 = cu->m_motion[REF_PIC_LIST_0];
        const TComCUMvField& l1 = cu->m_motion[REF_PIC_LIST_1];
        const int refIdx0 = l0.m_refIndices[partAddr];
        const int refIdx1 = l1.m_refIndices[partAddr];
        // POCs are compared, not indices, because one picture may stand at different indices in
        // the two lists. Weighted slices are left out, as each list can have its own weights and
        // the result may then differ from a plain uni-prediction.
        if (slice.isInterB() && !slice.isWeighted() && refIdx0 >= 0 && refIdx1 >= 0
            && slice.m_refPicList[0][refIdx0]->getPOC() == slice.m_refPicList[1][refIdx1]->getPOC()
            && l0.m_mvs[partAddr] == l1.m_mvs[partAddr])
            xPredInterUni(cu, partAddr, width, height, REF_PIC_LIST_0, dst);
        else
            xPredInterBi(cu, partAddr, width, height, dst);
    }
    else if (slice.isWeighted())
    {
        xPredInterUni(cu, partAddr, width, height, list, &m_predShortYuv[list]);
        xWeightedPredictionUni(cu, &m_predShortYuv[list], partAddr, width, height, list, dst,
                               cu->m_motion[list].m_refIndices[partAddr]);
    }
    else
        xPredInterUni(cu, partAddr, width, height, list, dst);
}

// A negative partIdx predicts all parts of the CU in turn, such as both halves of a 2NxN CU.
// getPartIndexAndSize fills in partAddr, width and height before each use.
void TComPrediction::motionCompensation(TComDataCU* cu, TComYuv* dst, int list, int partIdx)
{
    uint32_t partAddr;
    int width, height;
    if (partIdx >= 0)
    {
        cu->getPartIndexAndSize(partIdx, partAddr, width, height);
        xPredInterPart(cu, partAddr, width, height, list, dst);
        return;
    }
    const int numParts = getNumPartInter((PartSize)cu->m_partModes[0]);
    for (int part = 0; part < numParts; part++)
    {
        cu->getPartIndexAndSize(part, partAddr, width, height);
        xPredInterPart(cu, partAddr, width, height, list, dst);
    }
}

} // namespace ovra
