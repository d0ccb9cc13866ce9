// Deblocking (HEVC clause 8.7.2): edge marking from the transform and prediction trees, boundary
// strength, and the luma and chroma edge filters on the 8x8 grid.
#include "TComLoopFilter.h"
#include "TComDataCU.h"
#include "TComPic.h"
#include "primitives.h"

#include <cstdlib>

namespace ovra {

// Indexed by the edge QP plus twice the beta offset, clipped to 0..51.
const uint8_t TComLoopFilter::sm_betaTable[52] =
{
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64
};

// Has two entries more than the beta table because strength 2 adds 2 to the index: QP 51 then
// reaches entry 53.
const uint8_t TComLoopFilter::sm_tcTable[54] =
{
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  1,  1,
     2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  6,  6,  7,  8,  9, 10, 11, 13, 14, 16, 18, 20, 22, 24
};

namespace {

const uint32_t UNIT_SIZE = 4;          // luma samples per unit side
const uint32_t EDGE_SPACING_UNITS = 2; // edges lie on the 8x8 luma grid
const uint32_t CHROMA_GRID = 16;       // the 8x8 chroma grid in luma samples

// Whether two vectors differ by a full luma sample or more in either component.
bool farApart(const MV& a, const MV& b)
{
    // Vectors are in quarter samples, so 4 is one full sample: x components 5 and 1 are far apart,
    // 4 and 1 are not.
    return abs(a.x - b.x) >= 4 || abs(a.y - b.y) >= 4;
}

// QpC of a chroma qPi (4:2:0), without clipping qPi first, as the deblocking process states.
int chromaQp(int qpi)
{
    // A negative chroma offset can push the value below zero, where it cannot index the table.
    if (qpi < 0)
        return qpi;
    // Above 57 the mapping is a plain subtraction, so 58 gives 52 without a table entry.
    return qpi > 57 ? qpi - 6 : g_chromaScale[qpi];
}

} // namespace

// Allocates one strength byte and one edge flag per 4x4 unit and direction; a depth of 4 gives 256
// units. Earlier buffers are released first, and a failed allocation releases whatever was
// obtained before returning false.
bool TComLoopFilter::create(uint32_t maxDepth)
{
    destroy();
    m_numPartitions = 1u << (2 * maxDepth);
    for (int dir = 0; dir < 2; dir++)
    {
        m_bs[dir] = (uint8_t*)ovra_malloc(m_numPartitions);
        m_edgeFlags[dir] = (bool*)ovra_malloc(sizeof(bool) * m_numPartitions);
        if (!m_bs[dir] || !m_edgeFlags[dir])
        {
            destroy();
            return false;
        }
    }
    return true;
}

void TComLoopFilter::destroy()
{
    for (int dir = 0; dir < 2; dir++)
    {
        ovra_free(m_bs[dir]);
        ovra_free(m_edgeFlags[dir]);
        m_bs[dir] = nullptr;
        m_edgeFlags[dir] = nullptr;
    }
    m_numPartitions = 0;
}

void TComLoopFilter::loopFilterCU(TComDataCU* ctu, int dir)
{
    // Tested before the slice is touched, since a CTU that was not coded has no decisions to
    // filter by.
    if (ctu->m_partModes[0] == PART_NOT_SET)
        return;
    xSetSliceParams(ctu);
    if (m_sliceDisabled)
        return;
    // The buffers are reused for every CTU, so marks of the previous one must go. Only the arrays
    // of this direction are cleared and used.
    memset(m_bs[dir], 0, m_numPartitions);
    memset(m_edgeFlags[dir], 0, sizeof(bool) * m_numPartitions);
    xDeblockCU(ctu, 0, 0, dir);
}

// Horizontal edges run one CTU behind the vertical ones, because filtering the left border of a
// CTU still changes samples in the CTU to its left. Three CTUs give V0 V1 H0 V2 H1 H2. The top
// edges also change the last lines of the row above, whose vertical edges must therefore be
// finished first.
void TComLoopFilter::deblockCTURow(TComPic* pic, uint32_t row)
{
    uint32_t width = pic->m_picSym.m_ctusPerRow;
    uint32_t first = row * width;
    for (uint32_t col = 0; col < width; col++)
    {
        loopFilterCU(pic->getCU(first + col), EDGE_VER);
        if (col)
            loopFilterCU(pic->getCU(first + col - 1), EDGE_HOR);
    }
    // The last CTU has no right neighbour to wait for.
    loopFilterCU(pic->getCU(first + width - 1), EDGE_HOR);
}

// Holds back the vertical edges from heldLine (counted from the top of the CTU row) downwards, but
// filters all horizontal edges. The held lines must therefore lie beyond the samples that the
// row's own horizontal edges use.
void TComLoopFilter::deblockCTURowHead(TComPic* pic, uint32_t row, uint32_t heldLine)
{
    m_verticalEndLine = heldLine;
    deblockCTURow(pic, row);
    // Removes the bound again, so that a later plain row call filters every line.
    m_verticalEndLine = UINT32_MAX;
}

// Completes a row begun by deblockCTURowHead: with the same heldLine each line gets its vertical
// edges exactly once. It must run before the horizontal edges of the next row, which use these
// lines.
void TComLoopFilter::deblockRowTail(TComPic* pic, uint32_t row, uint32_t heldLine)
{
    m_verticalFirstLine = heldLine;
    uint32_t width = pic->m_picSym.m_ctusPerRow;
    for (uint32_t col = 0; col < width; col++)
        loopFilterCU(pic->getCU(row * width + col), EDGE_VER);
    m_verticalFirstLine = 0;
}

bool TComLoopFilter::xVerticalLineFiltered(uint32_t partQ) const
{
    // This is the first line of the unit within its CTU, so the bounds act in steps of four lines:
    // a held line of 60 still admits the unit at 56 and rejects the one at 60.
    uint32_t line = g_rasterToPelY[g_zscanToRaster[partQ]];
    return line >= m_verticalFirstLine && line < m_verticalEndLine;
}

void TComLoopFilter::xSetSliceParams(const TComDataCU* ctu)
{
    const TComSlice* slice = ctu->m_slice;
    const TComPPS* pps = slice->m_pps;
    // The slice's own values count only if the PPS permits overriding and the slice asks for it;
    // otherwise the PPS values hold. Without any control syntax the filter is on with zero
    // offsets.
    if (pps->m_deblockingControlPresent && pps->m_deblockingOverrideEnabled && slice->m_deblockingOverride)
    {
        m_sliceDisabled = slice->m_deblockingDisabled;
        m_betaOffsetDiv2 = slice->m_betaOffsetDiv2;
        m_tcOffsetDiv2 = slice->m_tcOffsetDiv2;
    }
    else if (pps->m_deblockingControlPresent)
    {
        m_sliceDisabled = pps->m_picDeblockingDisabled;
        m_betaOffsetDiv2 = pps->m_betaOffsetDiv2;
        m_tcOffsetDiv2 = pps->m_tcOffsetDiv2;
    }
    else
    {
        m_sliceDisabled = false;
        m_betaOffsetDiv2 = 0;
        m_tcOffsetDiv2 = 0;
    }
}

// Descends to the leaf CUs in z-order and finishes each one before the next: mark transform edges,
// mark prediction edges, turn marks into strengths, then filter. Strengths replace the marks in
// m_bs, so this order is fixed.
void TComLoopFilter::xDeblockCU(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir)
{
    const TComPicSym& sym = ctu->m_pic->m_picSym;
    uint32_t units = m_numPartitions >> (2 * depth);
    if (ctu->m_depths[absPartIdx] > depth)
    {
        uint32_t quarter = units >> 2;
        for (uint32_t q = 0; q < 4; q++, absPartIdx += quarter)
        {
            uint32_t raster = g_zscanToRaster[absPartIdx];
            // A quadrant starting outside the picture holds no coded CU.
            if (ctu->m_pelX + g_rasterToPelX[raster] < sym.m_picWidth && ctu->m_pelY + g_rasterToPelY[raster] < sym.m_picHeight)
                xDeblockCU(ctu, absPartIdx, depth + 1, dir);
        }
        return;
    }

    uint32_t raster = g_zscanToRaster[absPartIdx];
    uint32_t pelX = ctu->m_pelX + g_rasterToPelX[raster];
    uint32_t pelY = ctu->m_pelY + g_rasterToPelY[raster];
    m_leftAvailable = pelX > 0;
    m_topAvailable = pelY > 0;

    // The transform pass marks the CU border unconditionally, and the prediction pass then
    // corrects it by availability. In the reverse order picture borders would stay marked and the
    // strength step would look up a neighbour that does not exist.
    xSetEdgefilterTU(ctu, absPartIdx, depth, dir);
    xSetEdgefilterPU(ctu, absPartIdx, depth, dir);

    uint32_t unitsPerRow = 1u << g_maxCUDepth;
    for (uint32_t partIdx = absPartIdx; partIdx < absPartIdx + units; partIdx++)
    {
        uint32_t r = g_zscanToRaster[partIdx];
        uint32_t acrossPos = dir == EDGE_VER ? r % unitsPerRow : r / unitsPerRow;
        // Edges off the 8x8 grid keep their raw mark, which does no harm because the filter loop
        // below visits only every second unit.
        if (m_edgeFlags[dir][partIdx] && acrossPos % EDGE_SPACING_UNITS == 0)
            m_bs[dir][partIdx] = xGetBoundaryStrengthSingle(ctu, partIdx, dir);
    }

    uint32_t side = 1u << (g_maxCUDepth - depth);
    uint32_t edgeStart = dir == EDGE_VER ? pelX : pelY;
    for (uint32_t edge = 0; edge < side; edge += EDGE_SPACING_UNITS)
    {
        xEdgeFilterLuma(ctu, absPartIdx, depth, dir, edge);
        // The position in the picture decides, not the one in the CU: for a CU at 8, edge 0 is
        // skipped and edge 2, at 16, is filtered.
        if ((edgeStart + edge * UNIT_SIZE) % CHROMA_GRID == 0)
            xEdgeFilterChroma(ctu, absPartIdx, depth, dir, edge);
    }
}

void TComLoopFilter::xSetEdgefilterTU(const TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir)
{
    // Transform depth counts from the CU, so the sum is the absolute depth at which the TU is a
    // leaf.
    if (ctu->m_depths[absPartIdx] + ctu->m_tuDepths[absPartIdx] > depth)
    {
        uint32_t quarter = (m_numPartitions >> (2 * depth)) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xSetEdgefilterTU(ctu, absPartIdx + q * quarter, depth + 1, dir);
        return;
    }
    xSetEdgefilterMultiple(absPartIdx, 1u << (g_maxCUDepth - depth), 0, dir, true, true);
}

void TComLoopFilter::xSetEdgefilterPU(const TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir)
{
    uint32_t side = 1u << (g_maxCUDepth - depth);
    bool ver = dir == EDGE_VER;
    // The CU's own border is filtered only where a neighbour exists.
    xSetEdgefilterMultiple(absPartIdx, side, 0, dir, ver ? m_leftAvailable : m_topAvailable, true);

    uint32_t offset = 0;
    switch ((PartSize)ctu->m_partModes[absPartIdx])
    {
    case PART_NxN:   offset = side / 2; break;
    case PART_2NxN:  offset = ver ? 0 : side / 2; break;
    case PART_Nx2N:  offset = ver ? side / 2 : 0; break;
    case PART_2NxnU: offset = ver ? 0 : side / 4; break;
    case PART_2NxnD: offset = ver ? 0 : 3 * side / 4; break;
    case PART_nLx2N: offset = ver ? side / 4 : 0; break;
    case PART_nRx2N: offset = ver ? 3 * side / 4 : 0; break;
    default: break;
    }
    // Zero means no inner edge in this direction. The strength mark is left alone, so it stays set
    // only where a transform edge coincides. Asymmetric splits may fall off the grid: a quarter of
    // a 16-wide CU is 4 samples and is never filtered, while a quarter of a 32-wide one is 8 and
    // is.
    if (offset)
        xSetEdgefilterMultiple(absPartIdx, side, offset, dir, true, false);
}

void TComLoopFilter::xSetEdgefilterMultiple(uint32_t absPartIdx, uint32_t size, uint32_t offset, int dir, bool value, bool setMark)
{
    for (uint32_t along = 0; along < size; along++)
    {
        uint32_t unit = xEdgeUnit(absPartIdx, offset, along, dir);
        m_edgeFlags[dir][unit] = value;
        if (setMark)
            m_bs[dir][unit] = value;
    }
}

// Steps in raster order, as units adjacent in the picture need not be adjacent in z-order. With 16
// units per row, edge 2 and along 1 of a vertical edge from unit 0 give raster 18, which is
// z-order 6.
uint32_t TComLoopFilter::xEdgeUnit(uint32_t absPartIdx, uint32_t edge, uint32_t along, int dir)
{
    uint32_t unitsPerRow = 1u << g_maxCUDepth;
    uint32_t raster = g_zscanToRaster[absPartIdx];
    uint32_t col = raster % unitsPerRow + (dir == EDGE_VER ? edge : along);
    uint32_t row = raster / unitsPerRow + (dir == EDGE_VER ? along : edge);
    return g_rasterToZscan[row * unitsPerRow + col];
}

const TComDataCU* TComLoopFilter::xNeighbour(const TComDataCU* ctu, uint32_t partIdx, int dir, uint32_t& neighbourIdx)
{
    // Slice restriction is off, so edges between slices find their neighbour too.
    return dir == EDGE_VER ? ctu->getPULeft(neighbourIdx, partIdx, false) : ctu->getPUAbove(neighbourIdx, partIdx, false);
}

bool TComLoopFilter::xIsExempt(const TComDataCU* cu, uint32_t partIdx)
{
    const TComSPS* sps = cu->m_slice->m_sps;
    // Such samples must stay exactly as coded. The test is made per side, so the other side of the
    // edge can still be filtered.
    return (sps->m_pcmEnabled && sps->m_pcmLoopFilterDisabled && cu->m_pcmFlags[partIdx]) || cu->isLosslessCoded(partIdx);
}

// Returns 2 when either side is intra, 1 for a coded transform edge or clearly different motion,
// else 0. Needs an existing neighbour, which the edge flags ensure.
uint8_t TComLoopFilter::xGetBoundaryStrengthSingle(const TComDataCU* ctu, uint32_t partIdx, int dir) const
{
    uint32_t partP;
    const TComDataCU* cuP = xNeighbour(ctu, partIdx, dir, partP);
    if (ctu->isIntra(partIdx) || cuP->isIntra(partP))
        return 2;

    // m_bs still holds the transform-edge mark here.
    if (m_bs[dir][partIdx] && (ctu->getCbf(partIdx, TT_LUMA, ctu->m_tuDepths[partIdx]) ||
                               cuP->getCbf(partP, TT_LUMA, cuP->m_tuDepths[partP])))
        return 1;

    // Compare the pictures the two blocks predict from, whatever list names them; a list a block
    // does not use counts as no picture with a zero vector.
    const TComSlice* slice = ctu->m_slice;
    // In a P slice the list 1 entries stay empty on both sides and compare as equal.
    int lists = slice->isInterB() ? 2 : 1;
    const TComPic* refP[2] = {};
    const TComPic* refQ[2] = {};
    MV mvP[2], mvQ[2];
    for (int list = 0; list < lists; list++)
    {
        int idxP = cuP->m_motion[list].m_refIndices[partP];
        int idxQ = ctu->m_motion[list].m_refIndices[partIdx];
        if (idxP >= 0)
        {
            refP[list] = slice->m_refPicList[list][idxP];
            mvP[list] = cuP->m_motion[list].m_mvs[partP];
        }
        if (idxQ >= 0)
        {
            refQ[list] = slice->m_refPicList[list][idxQ];
            mvQ[list] = ctu->m_motion[list].m_mvs[partIdx];
        }
    }

    bool sameOrder = refP[0] == refQ[0] && refP[1] == refQ[1];
    bool swapped = refP[0] == refQ[1] && refP[1] == refQ[0];
    // This also catches differing numbers of references: A alone against A and B matches in
    // neither order.
    if (!sameOrder && !swapped)
        return 1;
    if (refP[0] != refP[1])
    {
        // Each picture is used once: compare the vectors that point to the same picture.
        if (sameOrder)
            return farApart(mvP[0], mvQ[0]) || farApart(mvP[1], mvQ[1]);
        // P uses A and B through lists 0 and 1, Q uses them as B and A, so the vectors are paired
        // crosswise.
        return farApart(mvP[0], mvQ[1]) || farApart(mvP[1], mvQ[0]);
    }
    // One picture used twice by both blocks: both pairings must differ.
    return (farApart(mvP[0], mvQ[0]) || farApart(mvP[1], mvQ[1])) &&
           (farApart(mvP[0], mvQ[1]) || farApart(mvP[1], mvQ[0]));
}

void TComLoopFilter::xEdgeFilterLuma(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir, uint32_t edge)
{
    TComPicYuv* rec = ctu->m_pic->getPicYuvRec();
    intptr_t stride = rec->getStride();
    intptr_t across = dir == EDGE_VER ? 1 : stride;
    intptr_t along = dir == EDGE_VER ? stride : 1;
    uint32_t side = 1u << (g_maxCUDepth - depth);
    for (uint32_t i = 0; i < side; i++)
    {
        uint32_t partQ = xEdgeUnit(absPartIdx, edge, i, dir);
        int bs = m_bs[dir][partQ];
        if (!bs || (dir == EDGE_VER && !xVerticalLineFiltered(partQ)))
            continue;
        uint32_t partP;
        const TComDataCU* cuP = xNeighbour(ctu, partQ, dir, partP);
        // The mean of both sides rounds up: 30 and 33 give 32.
        int qp = (ctu->m_qps[partQ] + cuP->m_qps[partP] + 1) >> 1;
        // The tables hold the thresholds of 8-bit samples; they scale with the depth.
        int beta = sm_betaTable[Clip3(0, 51, qp + 2 * m_betaOffsetDiv2)] * (1 << (BIT_DEPTH - 8));
        // Strength 2 raises the index by 2: at QP 37 with no offset, strength 1 reads entry 37 (4)
        // and strength 2 entry 39 (5).
        int tc = sm_tcTable[Clip3(0, 53, qp + 2 * (bs - 1) + 2 * m_tcOffsetDiv2)] * (1 << (BIT_DEPTH - 8));
        primitives.deblockLuma(rec->getLumaAddr(ctu->m_ctuAddr, partQ), across, along, beta, tc,
                          !xIsExempt(cuP, partP), !xIsExempt(ctu, partQ));
    }
}

void TComLoopFilter::xEdgeFilterChroma(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir, uint32_t edge)
{
    TComPicYuv* rec = ctu->m_pic->getPicYuvRec();
    const TComPPS* pps = ctu->m_slice->m_pps;
    intptr_t stride = rec->getCStride();
    intptr_t across = dir == EDGE_VER ? 1 : stride;
    intptr_t along = dir == EDGE_VER ? stride : 1;
    uint32_t side = 1u << (g_maxCUDepth - depth);
    for (uint32_t i = 0; i < side; i++)
    {
        uint32_t partQ = xEdgeUnit(absPartIdx, edge, i, dir);
        // Chroma is filtered only where one side is intra.
        if (m_bs[dir][partQ] != 2 || (dir == EDGE_VER && !xVerticalLineFiltered(partQ)))
            continue;
        uint32_t partP;
        const TComDataCU* cuP = xNeighbour(ctu, partQ, dir, partP);
        int qp = (ctu->m_qps[partQ] + cuP->m_qps[partP] + 1) >> 1;
        bool filterP = !xIsExempt(cuP, partP);
        bool filterQ = !xIsExempt(ctu, partQ);
        for (int plane = 1; plane <= 2; plane++)
        {
            // The plane's PPS offset is added to the mean luma QP before the mapping to chroma QP.
            int qpc = chromaQp(qp + (plane == 1 ? pps->m_cbQpOffset : pps->m_crQpOffset));
            // The fixed 2 is the luma term 2 * (bs - 1) for the only strength that gets here.
            int tc = sm_tcTable[Clip3(0, 53, qpc + 2 + 2 * m_tcOffsetDiv2)] * (1 << (BIT_DEPTH - 8));
            primitives.deblockChroma(rec->getPlaneAddr(plane, ctu->m_ctuAddr, partQ), across, along, UNIT_SIZE / 2, tc, filterP, filterQ);
        }
    }
}

} // namespace ovra
