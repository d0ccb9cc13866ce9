// Coding-unit records: life cycle, copies, neighbour look-ups and the derivations the syntax coder
// and the searches need from the stored decisions.
#include "TComDataCU.h"
#include "PartGeometry.h"
#include "TComPic.h"

namespace ovra {

namespace {

// Units are the smallest squares the records track, and the raster tables run over a whole CTU of
// them. With g_maxCUDepth 4 a row has 16 units and the CTU 256.
uint32_t unitsPerCtuRow() { return 1u << g_maxCUDepth; }
uint32_t unitsPerCtu() { return 1u << (2 * g_maxCUDepth); }

// A neighbour CTU, or none when it is missing or, with the restriction, has no slice yet.
const TComDataCU* availableCtu(const TComDataCU* ctu, bool sliceRestriction)
{
    return ctu && (!sliceRestriction || ctu->m_slice) ? ctu : nullptr;
}

// Lets a look-up set the index and return null in one statement. An edge look-up through
// availableCtu can return null with a normal-looking index, so callers have to test the pointer
// before they use the index.
const TComDataCU* missing(uint32_t& idx)
{
    idx = NOT_VALID;
    return nullptr;
}

// Mode-dependent scan of small intra blocks: horizontal near vertical modes, vertical near
// horizontal ones.
uint32_t scanForMode(uint32_t mode)
{
    // The result is 1 for the horizontal scan, 2 for the vertical one and 0 for the diagonal
    // default. In HEVC mode numbering, with vertical 26 and horizontal 10, the two ranges are
    // 22..30 and 6..14, so they cannot overlap.
    if (mode >= VER_IDX - 4 && mode <= VER_IDX + 4)
        return 1;
    if (mode >= HOR_IDX - 4 && mode <= HOR_IDX + 4)
        return 2;
    return 0;
}

// Calls copy(first, count) for each run of units in [first, first + count) where keep(unit) holds.
template<class Keep, class Copy>
void forEachRun(uint32_t first, uint32_t count, Keep keep, Copy copy)
{
    // With keep true for units 0, 1 and 3 of four, copy is called as copy(0, 2) and copy(3, 1), so
    // neighbouring units share one memcpy.
    const uint32_t end = first + count;
    for (uint32_t i = first; i < end;)
    {
        if (!keep(i))
        {
            i++;
            continue;
        }
        // The unit that ends a run is tested again by the outer loop, so keep must give the same
        // answer twice and have no side effects.
        uint32_t runEnd = i + 1;
        while (runEnd < end && keep(runEnd))
            runEnd++;
        copy(i, runEnd - i);
        i = runEnd;
    }
}

} // namespace

bool TComDataCU::create(uint32_t numParts, uint32_t width, uint32_t height, uint32_t unitSize, bool ownResidualStore)
{
    // The old buffers have to go before m_ownsResidualStore is overwritten below, because
    // destroy() uses the old flag to decide whether the residual buffers are its to free.
    destroy();
    m_numParts = numParts;
    m_unitSize = unitSize;
    m_lumaSamples = width * height;
    m_ownsResidualStore = ownResidualStore;
    // Two chroma planes of a quarter of the luma size add one half: a 64x64 record needs 4096 +
    // 2048 = 6144 samples.
    size_t samples = m_lumaSamples + m_lumaSamples / 2;
    m_unitData = (uint8_t*)ovra_malloc((size_t)NUM_UNIT_ARRAYS * numParts);
    // Stays true when the store is to be attached later, since then there is no residual
    // allocation that could fail.
    bool stored = true;
    if (ownResidualStore)
    {
        m_coeffData = (int32_t*)ovra_malloc(sizeof(int32_t) * samples);
        m_pcmData = (pixel*)ovra_malloc(sizeof(pixel) * samples);
        stored = m_coeffData && m_pcmData;
    }
    // A partial set of buffers is never kept: destroy() releases what was obtained and the caller
    // sees false.
    if (!m_unitData || !stored || !m_motion[0].create(numParts) || !m_motion[1].create(numParts))
    {
        destroy();
        return false;
    }

    // The per-unit arrays are slices of one block, numParts bytes apart. xResetUnits and
    // xCopyUnits treat the block as a whole, so a new array needs both a next() call here and room
    // in NUM_UNIT_ARRAYS.
    uint8_t* cursor = m_unitData;
    auto next = [&]() { uint8_t* array = cursor; cursor += numParts; return array; };
    m_skipFlags = next();
    m_partModes = next();
    m_predModes = next();
    m_bypassFlags = next();
    m_qps = (int8_t*)next();
    m_widths = next();
    m_heights = next();
    m_depths = next();
    m_tuDepths = next();
    for (int plane = 0; plane < 3; plane++)
        m_tskipFlags[plane] = next();
    for (int plane = 0; plane < 3; plane++)
        m_cbfBits[plane] = next();
    m_mergeFlags = next();
    m_mergeIndices = next();
    m_lumaModes = next();
    m_chromaModes = next();
    m_interDirs = next();
    for (int list = 0; list < 2; list++)
    {
        m_mvpIndices[list] = (int8_t*)next();
        m_mvpCounts[list] = (int8_t*)next();
    }
    m_pcmFlags = next();

    // Zero is the default for the whole block, so this fill comes first and the arrays whose "not
    // set" value is not zero are overwritten after it.
    memset(m_unitData, 0, (size_t)NUM_UNIT_ARRAYS * numParts);
    memset(m_partModes, PART_NOT_SET, numParts);
    memset(m_predModes, MODE_NOT_SET, numParts);
    for (int list = 0; list < 2; list++)
        memset(m_mvpIndices[list], -1, numParts);
    if (ownResidualStore)
    {
        memset(m_coeffData, 0, sizeof(int32_t) * samples);
        memset(m_pcmData, 0, sizeof(pixel) * samples);
    }
    // Without an own store the plane pointers become null here and stay so until
    // attachResidualStore() supplies buffers.
    xPointIntoResidualStore();
    return true;
}

// Meant for records created with ownResidualStore false: the buffers are only borrowed, destroy()
// will not free them, and they must outlive their use here. Both need room for luma plus half as
// much chroma, as in create().
void TComDataCU::attachResidualStore(int32_t* coeff, pixel* pcm)
{
    m_coeffData = coeff;
    m_pcmData = pcm;
    xPointIntoResidualStore();
}

// Planes lie in the order Y, Cb, Cr. With 4096 luma samples Cb starts at 4096 and Cr at 5120. A
// null base gives three null planes instead of offsets from null, which xCopyResidual relies on
// for its PCM test.
void TComDataCU::xPointIntoResidualStore()
{
    m_coeffY = m_coeffData;
    m_coeffCb = m_coeffY ? m_coeffY + m_lumaSamples : nullptr;
    m_coeffCr = m_coeffCb ? m_coeffCb + m_lumaSamples / 4 : nullptr;
    m_pcmSampleY = m_pcmData;
    m_pcmSampleCb = m_pcmSampleY ? m_pcmSampleY + m_lumaSamples : nullptr;
    m_pcmSampleCr = m_pcmSampleCb ? m_pcmSampleCb + m_lumaSamples / 4 : nullptr;
}

void TComDataCU::destroy()
{
    ovra_free(m_unitData);
    // A borrowed store is left to its owner; only the pointers to it are dropped.
    if (m_ownsResidualStore)
    {
        ovra_free(m_coeffData);
        ovra_free(m_pcmData);
    }
    m_unitData = nullptr;
    m_coeffData = nullptr;
    m_pcmData = nullptr;
    // Runs after the bases are cleared, so that no plane pointer is left aimed at released memory.
    xPointIntoResidualStore();
    m_motion[0].destroy();
    m_motion[1].destroy();
    m_ndbfBlocks.clear();
}

// Returns the record to the undecided state for a CU of the given depth. Position, slice and
// neighbour pointers are not touched, so initCU and initSubCU set those themselves.
void TComDataCU::xResetUnits(uint32_t depth, int qp)
{
    // MAX_RD_COST doubles as the marker for "not evaluated", which copyPartFrom tests before it
    // adds costs.
    m_rdCost = MAX_RD_COST;
    m_distortion = 0;
    m_bits = 0;
    m_bins = 0;

    uint32_t n = m_numParts;
    // Clears the whole block at once and therefore has to precede the fills with other defaults
    // below.
    memset(m_unitData, 0, (size_t)NUM_UNIT_ARRAYS * n);
    memset(m_partModes, PART_NOT_SET, n);
    memset(m_predModes, MODE_NOT_SET, n);
    // The byte pattern is read back through int8_t, so a negative QP survives: -2 is stored as
    // 0xFE and reads as -2.
    memset(m_qps, qp, n);
    memset(m_widths, g_maxCUWidth >> depth, n);
    memset(m_heights, g_maxCUHeight >> depth, n);
    memset(m_depths, depth, n);
    memset(m_lumaModes, DC_IDX, n);
    for (int list = 0; list < 2; list++)
    {
        memset(m_mvpIndices[list], -1, n);
        memset(m_mvpCounts[list], -1, n);
        m_motion[list].clearMvField();
    }
    // Coefficients and PCM samples stay: they count only where a cbf or a PCM or bypass flag says so.
}

// Binds a CTU-sized record to a CTU of the picture. The address counts in raster order: with 10
// CTUs per row, address 23 is column 3, row 2. The unit count remains the one given to create().
void TComDataCU::initCU(TComPic* pic, uint32_t ctuAddr)
{
    const TComPicSym& sym = pic->m_picSym;
    uint32_t perRow = sym.m_ctusPerRow;
    uint32_t col = ctuAddr % perRow;
    uint32_t row = ctuAddr / perRow;

    m_pic = pic;
    m_slice = pic->getSlice();
    m_ctuAddr = ctuAddr;
    m_absPartIdx = 0;
    m_pelX = col * g_maxCUWidth;
    m_pelY = row * g_maxCUHeight;
    // Needs m_slice, set just above, for the starting QP of the units.
    xResetUnits(0, m_slice->m_sliceQp);

    // Only the picture borders decide here whether a neighbour exists. Slice restrictions are
    // applied later, in each look-up.
    m_leftCtu = col > 0 ? pic->getCU(ctuAddr - 1) : nullptr;
    m_aboveCtu = row > 0 ? pic->getCU(ctuAddr - perRow) : nullptr;
    m_aboveLeftCtu = col > 0 && row > 0 ? pic->getCU(ctuAddr - perRow - 1) : nullptr;
    m_aboveRightCtu = row > 0 && col + 1 < perRow ? pic->getCU(ctuAddr - perRow + 1) : nullptr;
}

// Here depth is the depth of the child, not of the parent. Quadrants follow z-order: bit 0 moves
// right, bit 1 moves down. With 64x64 CTUs, quadrant 3 at depth 1 of a 256-unit parent covers
// units 192..255 and lies 32 samples right and down.
void TComDataCU::initSubCU(const TComDataCU& parent, uint32_t quadrant, uint32_t depth, int qp)
{
    m_pic = parent.m_pic;
    m_slice = parent.m_slice;
    m_ctuAddr = parent.m_ctuAddr;
    // The count is also the distance between arrays in xCopyUnits, so the record must have been
    // created for exactly this many units. It has to be set before the start index and the reset,
    // which both use it.
    m_numParts = parent.m_numParts / 4;
    m_absPartIdx = parent.m_absPartIdx + quadrant * m_numParts;
    m_pelX = parent.m_pelX + (quadrant & 1) * (g_maxCUWidth >> depth);
    m_pelY = parent.m_pelY + (quadrant >> 1) * (g_maxCUHeight >> depth);
    xResetUnits(depth, qp);

    // These point to the neighbours of the CTU, not of the CU, so they are the same at every
    // depth.
    m_leftCtu = parent.m_leftCtu;
    m_aboveCtu = parent.m_aboveCtu;
    m_aboveLeftCtu = parent.m_aboveLeftCtu;
    m_aboveRightCtu = parent.m_aboveRightCtu;
}

// Clears the decisions for another trial at the same position, without repeating the set-up of
// initCU or initSubCU.
void TComDataCU::initEstData(uint32_t depth, int qp)
{
    xResetUnits(depth, qp);
}

// dstOffset is where this record's unit 0 lies in dst, and srcFirst is counted within this record,
// so it is added on both sides.
void TComDataCU::xCopyUnits(TComDataCU& dst, uint32_t dstOffset, uint32_t srcFirst, uint32_t count) const
{
    uint32_t to = dstOffset + srcFirst;
    // Array k starts at k times the record's own unit count: array 2 is at byte 128 in a 64-unit
    // record but at 512 in a 256-unit one. The two strides must not be mixed.
    for (int array = 0; array < NUM_UNIT_ARRAYS; array++)
        memcpy(dst.m_unitData + (size_t)array * dst.m_numParts + to, m_unitData + (size_t)array * m_numParts + srcFirst, count);
    for (int list = 0; list < 2; list++)
        m_motion[list].copyTo(dst.m_motion[list], dstOffset, srcFirst, count);
    xCopyResidual(dst, dstOffset, srcFirst, count);
}

void TComDataCU::xCopyResidual(TComDataCU& dst, uint32_t dstOffset, uint32_t srcFirst, uint32_t count) const
{
    // Z-order keeps the samples of a unit together, so unit numbers scale directly to sample
    // offsets: a 4x4 unit takes 16 luma samples and 4 in each chroma plane.
    const uint32_t unitSamples = m_unitSize * m_unitSize;
    const uint32_t chromaSamples = unitSamples / 4;

    // Luma coefficients where the unit's TU has a luma cbf.
    forEachRun(srcFirst, count, [&](uint32_t i) { return m_cbfBits[0][i] != 0; },
               [&](uint32_t first, uint32_t units) {
                   // Units without a cbf are skipped and the destination keeps its old
                   // coefficients there, so readers have to check the cbf first.
                   memcpy(dst.m_coeffY + (size_t)(dstOffset + first) * unitSamples, m_coeffY + (size_t)first * unitSamples,
                          sizeof(int32_t) * units * unitSamples);
               });

    // Chroma of four 4x4 luma TUs is one block with the cbf of their 8x8 node, so chroma goes by
    // groups of four units; a copy of fewer units (one NxN part) takes its chroma whole.
    for (int plane = 1; plane < 3; plane++)
    {
        const uint8_t* cbf = m_cbfBits[plane];
        int32_t* dstCoeff = (plane == 1 ? dst.m_coeffCb : dst.m_coeffCr) + (size_t)dstOffset * chromaSamples;
        const int32_t* srcCoeff = plane == 1 ? m_coeffCb : m_coeffCr;
        // A copy that does not start on a group of four cannot be tested by groups, so it is made
        // without looking at the cbf.
        if (count < 4 || srcFirst % 4)
        {
            memcpy(dstCoeff + (size_t)srcFirst * chromaSamples, srcCoeff + (size_t)srcFirst * chromaSamples,
                   sizeof(int32_t) * count * chromaSamples);
            continue;
        }
        // One flagged unit is enough to keep its group. Sixteen units make four groups, and group
        // 1 starts at chroma sample 16 when units are 4x4.
        forEachRun(srcFirst / 4, count / 4,
                   [&](uint32_t g) { return (cbf[4 * g] | cbf[4 * g + 1] | cbf[4 * g + 2] | cbf[4 * g + 3]) != 0; },
                   [&](uint32_t firstGroup, uint32_t groups) {
                       const size_t first = (size_t)firstGroup * 4 * chromaSamples;
                       memcpy(dstCoeff + first, srcCoeff + first, sizeof(int32_t) * groups * 4 * chromaSamples);
                   });
    }

    if (!dst.m_pcmData || !m_pcmData) // no PCM samples where PCM cannot be chosen
        return;
    // PCM samples of PCM and lossless CUs (the latter keep their source there).
    forEachRun(srcFirst, count, [&](uint32_t i) { return m_pcmFlags[i] || m_bypassFlags[i]; },
               [&](uint32_t first, uint32_t units) {
                   // Chroma offsets are a quarter of the luma ones: 4x4 unit 5 starts at luma
                   // sample 80 and chroma sample 20.
                   const size_t luma = (size_t)first * unitSamples;
                   const size_t lumaTo = (size_t)(dstOffset + first) * unitSamples;
                   memcpy(dst.m_pcmSampleY + lumaTo, m_pcmSampleY + luma, sizeof(pixel) * units * unitSamples);
                   memcpy(dst.m_pcmSampleCb + lumaTo / 4, m_pcmSampleCb + luma / 4, sizeof(pixel) * units * chromaSamples);
                   memcpy(dst.m_pcmSampleCr + lumaTo / 4, m_pcmSampleCr + luma / 4, sizeof(pixel) * units * chromaSamples);
               });
}

// Gathers a finished quadrant into its parent, which is how a split CU is built up from its four
// children. Distortion, bits and bins are added in any case; the cost only on request, for callers
// that work it out from the totals themselves.
void TComDataCU::copyPartFrom(const TComDataCU& sub, uint32_t quadrant, bool addCost)
{
    sub.xCopyUnits(*this, quadrant * sub.m_numParts, 0, sub.m_numParts);
    m_distortion += sub.m_distortion;
    m_bits += sub.m_bits;
    m_bins += sub.m_bins;
    // An unevaluated record adds nothing, and this record's marker starts the sum at zero, so
    // the marker never wraps into a small cost.
    if (addCost && sub.m_rdCost != MAX_RD_COST)
        m_rdCost = (m_rdCost == MAX_RD_COST ? 0 : m_rdCost) + sub.m_rdCost;
}

// Publishes the decisions in the picture's CTU record, where xUnitOwner finds them when later CUs
// look for neighbours. The totals replace those of the CTU record and are not added to them.
void TComDataCU::copyToPic() const
{
    TComDataCU& ctu = *m_pic->getCU(m_ctuAddr);
    xCopyUnits(ctu, m_absPartIdx, 0, m_numParts);
    ctu.m_rdCost = m_rdCost;
    ctu.m_distortion = m_distortion;
    ctu.m_bits = m_bits;
    ctu.m_bins = m_bins;
}

// Publishes one part and leaves the totals of the CTU record alone. In a 64-unit record, partIdx 2
// at partDepth 1 covers units 32..47.
void TComDataCU::copyToPic(uint32_t partIdx, uint32_t partDepth) const
{
    uint32_t partUnits = m_numParts >> (2 * partDepth);
    xCopyUnits(*m_pic->getCU(m_ctuAddr), m_absPartIdx, partIdx * partUnits, partUnits);
}

const TComDataCU* TComDataCU::xPicCtu() const
{
    return m_pic->getCU(m_ctuAddr);
}

// m_pelX is the position of this CU. Taking off the offset of its first unit gives the CTU origin,
// to which the CTU-relative raster tables can be added.
uint32_t TComDataCU::xCtuPelX() const
{
    return m_pelX - g_rasterToPelX[g_zscanToRaster[m_absPartIdx]];
}

uint32_t TComDataCU::xCtuPelY() const
{
    return m_pelY - g_rasterToPelY[g_zscanToRaster[m_absPartIdx]];
}

uint32_t TComDataCU::xPicWidth() const
{
    return m_pic->m_picSym.m_picWidth;
}

uint32_t TComDataCU::xPicHeight() const
{
    return m_pic->m_picSym.m_picHeight;
}

// Turns a CTU-wide unit index into a record and an index inside it. A record at unit 64 with 64
// units answers for 70 itself, as its unit 6, with decisions not yet copied to the picture; unit
// 63 is read from the picture's CTU record, which copyToPic must have filled.
const TComDataCU* TComDataCU::xUnitOwner(uint32_t absIdx, uint32_t& idx) const
{
    if (absIdx >= m_absPartIdx && absIdx < m_absPartIdx + m_numParts)
    {
        idx = absIdx - m_absPartIdx;
        return this;
    }
    idx = absIdx;
    return xPicCtu();
}

// curPartUnitIdx counts from the start of the CTU, not of this record. Inside the CTU the slice
// restriction has no effect.
const TComDataCU* TComDataCU::getPULeft(uint32_t& lPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction) const
{
    uint32_t raster = g_zscanToRaster[curPartUnitIdx];
    uint32_t perRow = unitsPerCtuRow();
    if (raster % perRow)
        return xUnitOwner(g_rasterToZscan[raster - 1], lPartUnitIdx);
    // Same row, last column of the left CTU: with 16 units per row, raster 32 leads to raster 47.
    lPartUnitIdx = g_rasterToZscan[raster + perRow - 1];
    return availableCtu(m_leftCtu, sliceRestriction);
}

const TComDataCU* TComDataCU::getPUAbove(uint32_t& aPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction,
                                         bool planarAtCtuBoundary, bool filterRestriction) const
{
    uint32_t raster = g_zscanToRaster[curPartUnitIdx];
    uint32_t perRow = unitsPerCtuRow();
    if (raster >= perRow)
        return xUnitOwner(g_rasterToZscan[raster - perRow], aPartUnitIdx);
    if (planarAtCtuBoundary)
        return missing(aPartUnitIdx);
    // Same column, bottom row of the CTU above: raster 3 leads to 243 in a CTU of 16x16 units.
    aPartUnitIdx = g_rasterToZscan[raster + unitsPerCtu() - perRow];
    return availableCtu(m_aboveCtu, sliceRestriction || filterRestriction);
}

const TComDataCU* TComDataCU::getPUAboveLeft(uint32_t& alPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction) const
{
    uint32_t raster = g_zscanToRaster[curPartUnitIdx];
    uint32_t perRow = unitsPerCtuRow();
    bool firstCol = raster % perRow == 0;
    bool firstRow = raster < perRow;
    if (!firstCol && !firstRow)
        return xUnitOwner(g_rasterToZscan[raster - perRow - 1], alPartUnitIdx);
    if (!firstCol)
    {
        // Only the top row gets here, so the neighbour is in the bottom row of the CTU above, one
        // column to the left: raster 3 leads to 242.
        alPartUnitIdx = g_rasterToZscan[raster + unitsPerCtu() - perRow - 1];
        return availableCtu(m_aboveCtu, sliceRestriction);
    }
    if (!firstRow)
    {
        // In the first column, raster - 1 is the last column of the row above, which is the wanted
        // unit in the left CTU: raster 32 leads to 31.
        alPartUnitIdx = g_rasterToZscan[raster - 1];
        return availableCtu(m_leftCtu, sliceRestriction);
    }
    // The bottom right unit is the last one in both raster and z-order, so no table is needed.
    alPartUnitIdx = unitsPerCtu() - 1;
    return availableCtu(m_aboveLeftCtu, sliceRestriction);
}

const TComDataCU* TComDataCU::getPUAboveRight(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction) const
{
    return getPUAboveRightAdi(arPartUnitIdx, curPartUnitIdx, 1, sliceRestriction);
}

const TComDataCU* TComDataCU::getPUBelowLeft(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction) const
{
    return getPUBelowLeftAdi(blPartUnitIdx, curPartUnitIdx, 1, sliceRestriction);
}

// Looks partUnitOffset units to the right in the row above, and covers the CTU itself, the CTU
// above and the one above right. The offset may reach at most one CTU beyond this one, or the
// index at the end would leave the table.
const TComDataCU* TComDataCU::getPUAboveRightAdi(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx, uint32_t partUnitOffset,
                                                 bool sliceRestriction) const
{
    uint32_t raster = g_zscanToRaster[curPartUnitIdx];
    uint32_t perRow = unitsPerCtuRow();
    uint32_t col = raster % perRow;
    // Beyond the right picture edge there is nothing: in a picture 416 wide, the unit at x 412
    // with offset 1 reaches 416 and is refused.
    if (xCtuPelX() + g_rasterToPelX[raster] + partUnitOffset * m_unitSize >= xPicWidth())
        return missing(arPartUnitIdx);

    if (col + partUnitOffset < perRow)
    {
        if (raster >= perRow)
        {
            // inside the CTU: available only when already coded
            uint32_t neighbour = g_rasterToZscan[raster - perRow + partUnitOffset];
            // Coding follows z-order, so a lower index means coded earlier. With 16 units per row,
            // unit 2 sees unit 1 above right, but unit 3 would need unit 4, which comes later.
            if (neighbour < curPartUnitIdx)
                return xUnitOwner(neighbour, arPartUnitIdx);
            return missing(arPartUnitIdx);
        }
        arPartUnitIdx = g_rasterToZscan[raster + unitsPerCtu() - perRow + partUnitOffset];
        return availableCtu(m_aboveCtu, sliceRestriction);
    }
    // right of the CTU: only the row above the CTU is coded there
    if (raster >= perRow)
        return missing(arPartUnitIdx);
    // The column wraps into the next CTU: column 15 with offset 1 becomes column 0 of the bottom
    // row, raster 240.
    arPartUnitIdx = g_rasterToZscan[unitsPerCtu() - perRow + col + partUnitOffset - perRow];
    return availableCtu(m_aboveRightCtu, sliceRestriction);
}

const TComDataCU* TComDataCU::getPUBelowLeftAdi(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx, uint32_t partUnitOffset,
                                                bool sliceRestriction) const
{
    uint32_t raster = g_zscanToRaster[curPartUnitIdx];
    uint32_t perRow = unitsPerCtuRow();
    uint32_t row = raster / perRow;
    if (xCtuPelY() + g_rasterToPelY[raster] + partUnitOffset * m_unitSize >= xPicHeight())
        return missing(blPartUnitIdx);
    // the CTU below is never coded yet
    if (row + partUnitOffset >= perRow)
        return missing(blPartUnitIdx);

    if (raster % perRow)
    {
        uint32_t neighbour = g_rasterToZscan[raster + partUnitOffset * perRow - 1];
        // The same z-order test as above right: unit 4 finds unit 3 below left, while unit 1 would
        // need unit 2 and gets nothing.
        if (neighbour < curPartUnitIdx)
            return xUnitOwner(neighbour, blPartUnitIdx);
        return missing(blPartUnitIdx);
    }
    // The left CTU precedes this one in coding order, so no z-order test is needed. Raster 0 with
    // offset 1 leads to 31, the last column of its row 1.
    blPartUnitIdx = g_rasterToZscan[raster + (1 + partUnitOffset) * perRow - 1];
    return availableCtu(m_leftCtu, sliceRestriction);
}

// Gives CTU-wide indices of the top corners of a square part. For a 32-wide CU of 4x4 units at
// partDepth 1, the part is 4 units wide and the right corner lies 3 raster steps from the left
// one.
void TComDataCU::deriveLeftRightTopIdxAdi(uint32_t& partIdxLT, uint32_t& partIdxRT, uint32_t partOffset, uint32_t partDepth) const
{
    uint32_t widthInUnits = (m_widths[0] / m_unitSize) >> partDepth;
    partIdxLT = m_absPartIdx + partOffset;
    partIdxRT = g_rasterToZscan[g_zscanToRaster[partIdxLT] + widthInUnits - 1];
}

void TComDataCU::deriveLeftBottomIdxAdi(uint32_t& partIdxLB, uint32_t partOffset, uint32_t partDepth) const
{
    uint32_t widthInUnits = (m_widths[0] / m_unitSize) >> partDepth;
    // The last unit of a square in z-order is its bottom right corner; stepping back along that
    // row gives the bottom left one.
    uint32_t lastUnit = m_absPartIdx + partOffset + (m_numParts >> (2 * partDepth)) - 1;
    partIdxLB = g_rasterToZscan[g_zscanToRaster[lastUnit] - (widthInUnits - 1)];
}

// The address is relative to this record, unlike the CTU-wide corner indices above. The partition
// is taken from unit 0, so the record must hold a single CU whose partition size is already set.
void TComDataCU::getPartIndexAndSize(int partIdx, uint32_t& partAddr, int& width, int& height) const
{
    uint32_t side = squareSide(m_numParts);
    UnitRect rect = puRect((PartSize)m_partModes[0], partIdx, side);
    partAddr = zOffsetOf(rect.x, rect.y);
    // puRect answers in units; the CU width divided by units per side gives samples per unit, for
    // example 32 / 8 = 4.
    width = (int)(rect.width * (m_widths[0] / side));
    height = (int)(rect.height * (m_heights[0] / side));
}

// A picture-wide unit number: CTU 3, unit 64 gives 3 * 256 + 64 = 832 with 256 units per CTU.
uint32_t TComDataCU::getSCUAddr() const
{
    return m_ctuAddr * unitsPerCtu() + m_absPartIdx;
}

bool TComDataCU::isLosslessCoded(uint32_t i) const
{
    return m_slice->m_pps->m_transquantBypassEnabled && m_bypassFlags[i];
}

// The index is log2 of the prediction block width minus one, capped at 6: a 32-wide 2Nx2N CU gives
// 4, and an 8-wide NxN CU has 4-wide blocks and gives 1.
uint32_t TComDataCU::getIntraSizeIdx(uint32_t i) const
{
    uint32_t width = m_widths[i] >> (m_partModes[i] == PART_NxN ? 1 : 0);
    uint32_t log2Width = 0;
    while ((2u << log2Width) <= width)
        log2Width++;
    return log2Width - 1 > 6 ? 6 : log2Width - 1;
}

bool TComDataCU::isBipredRestriction(int partIdx) const
{
    uint32_t partAddr;
    int width, height;
    getPartIndexAndSize(partIdx, partAddr, width, height);
    // HEVC forbids bi-prediction for 8x4 and 4x8 blocks, which arise only when an 8x8 CU is
    // divided.
    return m_widths[0] == 8 && (width < 8 || height < 8);
}

void TComDataCU::clipMv(MV& mv, int rowLimit) const
{
    const int margin = 7;
    int pelX = (int)m_pelX;
    int pelY = (int)m_pelY;
    int height = (int)xPicHeight();
    if (rowLimit && rowLimit * (int)g_maxCUHeight < height)
        height = rowLimit * (int)g_maxCUHeight;

    // Vectors are in quarter samples, hence the factor 4. The casts keep the arithmetic signed, as
    // these bounds are negative: a CU at x 64 with 64-wide CTUs may point as far as -(64 + 64 + 7)
    // * 4 = -540.
    int xmin = -(pelX + (int)g_maxCUWidth + margin) * 4;
    int xmax = ((int)xPicWidth() - pelX + margin) * 4;
    int ymin = -(pelY + (int)g_maxCUHeight + margin) * 4;
    int ymax = (height - pelY + margin) * 4;
    mv.x = (int16_t)Clip3(xmin, xmax, (int)mv.x);
    mv.y = (int16_t)Clip3(ymin, ymax, (int)mv.y);
}

uint32_t TComDataCU::getQuadtreeTULog2MinSizeInCU(uint32_t i) const
{
    const TComSPS& sps = *m_slice->m_sps;
    int log2CuSize = g_convertToBit[m_widths[i]] + 2;
    bool intra = isIntra(i);
    PartSize partSize = (PartSize)m_partModes[i];
    int maxDepth = (int)(intra ? sps.m_maxTuDepthIntra : sps.m_maxTuDepthInter);
    // Intra NxN, and divided inter CUs when the inter depth is 1, get one transform split that is
    // not signalled, so the tree may go one level deeper than the configured depth.
    int impliedSplit = (intra && partSize == PART_NxN) || (!intra && maxDepth == 1 && partSize != PART_2Nx2N) ? 1 : 0;
    int log2MinTb = (int)sps.m_log2MinTbSize;

    // Tested first so that the subtraction below cannot go under the smallest transform. With
    // minimum 2 and depth 3, an 8x8 CU has 3 < 4 and gets 2, while a 64x64 CU goes on to 6 - 2 =
    // 4, still subject to the maximum.
    if (log2CuSize < log2MinTb + maxDepth - 1 + impliedSplit)
        return (uint32_t)log2MinTb;
    int log2Size = log2CuSize - (maxDepth - 1 + impliedSplit);
    return (uint32_t)(log2Size > (int)sps.m_log2MaxTbSize ? (int)sps.m_log2MaxTbSize : log2Size);
}

// Rounds down to the start of the quantization group, as a CTU-wide index. With g_maxCUDepth 4 and
// m_dqpDepth 1 a group has 64 units, so unit 200 belongs to the group at 192. The mask works
// because the group size is a power of two.
uint32_t TComDataCU::xQuantGroupStart(uint32_t i) const
{
    uint32_t groupUnits = 1u << (2 * (g_maxCUDepth - m_slice->m_pps->m_dqpDepth));
    return (m_absPartIdx + i) & ~(groupUnits - 1);
}

// end is exclusive and counted within this record. The result is -1 when no earlier unit has a
// prediction mode.
int TComDataCU::xLastCodedPartIdx(uint32_t end) const
{
    // Unit by unit: units not coded yet may carry the depth of an earlier reset, so stepping by
    // CU sizes could jump over coded units.
    for (int idx = (int)end - 1; idx >= 0; idx--)
        if (m_predModes[idx] != MODE_NOT_SET)
            return idx;
    return -1;
}

// Finds the QP of the last CU coded before the quantization group of unit i, searching this
// record, then the picture's CTU record, then the previous CTU, with the slice QP as the last
// resort.
int TComDataCU::getLastCodedQP(uint32_t i) const
{
    uint32_t groupStart = xQuantGroupStart(i);
    // Holds only when the group starts inside this record; otherwise none of its units precede the
    // group.
    if (groupStart > m_absPartIdx)
    {
        uint32_t end = groupStart - m_absPartIdx;
        int found = xLastCodedPartIdx(end < m_numParts ? end : m_numParts);
        if (found >= 0)
            return m_qps[found];
    }
    // The CTU record starts at unit 0, so the call cannot come back to this branch. groupStart is
    // already aligned and is not moved by being rounded again.
    if (m_absPartIdx > 0)
        return xPicCtu()->getLastCodedQP(groupStart);

    // With wavefront coding a CTU row must not depend on the end of the row above it, so its first
    // group starts from the slice QP.
    bool rowStart = m_ctuAddr % m_pic->m_picSym.m_ctusPerRow == 0;
    if (m_ctuAddr == 0 || (m_slice->m_pps->m_entropyCodingSync && rowStart))
        return m_slice->m_sliceQp;
    // The index is one past the last unit, which makes the search cover the whole previous CTU; if
    // nothing is coded there, it goes on to the CTU before.
    return m_pic->getCU(m_ctuAddr - 1)->getLastCodedQP(unitsPerCtu());
}

// Predicts the QP of a quantization group from its left and above neighbours. A neighbour outside
// the CTU is not read; the last coded QP stands in for it.
int TComDataCU::getRefQP(uint32_t i) const
{
    uint32_t groupStart = xQuantGroupStart(i);
    uint32_t raster = g_zscanToRaster[groupStart];
    uint32_t perRow = unitsPerCtuRow();
    uint32_t idx;

    int leftQP, aboveQP;
    if (raster % perRow)
    {
        const TComDataCU* owner = xUnitOwner(g_rasterToZscan[raster - 1], idx);
        leftQP = owner->m_qps[idx];
    }
    else
        leftQP = getLastCodedQP(i);
    if (raster >= perRow)
    {
        const TComDataCU* owner = xUnitOwner(g_rasterToZscan[raster - perRow], idx);
        aboveQP = owner->m_qps[idx];
    }
    else
        aboveQP = getLastCodedQP(i);
    // The average rounds up: 30 and 33 give 32.
    return (leftQP + aboveQP + 1) >> 1;
}

// Gives qp to the CUs in coding order up to the first one with a cbf, which keeps its own, as do
// those after it. The flag is shared by the whole recursion and must be false on the first call.
void TComDataCU::setQPSubCUs(int qp, uint32_t i, uint32_t depth, bool& foundNonZeroCbf)
{
    if (foundNonZeroCbf)
        return;
    // A stored depth greater than the current one means that the CU is split further here.
    if (m_depths[i] > depth)
    {
        uint32_t quarter = unitsOfDepth(depth) / 4;
        for (uint32_t quadrant = 0; quadrant < 4; quadrant++)
            setQPSubCUs(qp, i + quadrant * quarter, depth + 1, foundNonZeroCbf);
        return;
    }
    if (m_cbfBits[0][i] || m_cbfBits[1][i] || m_cbfBits[2][i])
        foundNonZeroCbf = true;
    else
        setQPSubParts(qp, i, depth);
}

// The context is the number of neighbours, 0 to 2, that are split deeper than depth. A missing
// neighbour counts as not split. i is relative to this record, while the look-ups want a CTU-wide
// index.
uint32_t TComDataCU::getCtxSplitFlag(uint32_t i, uint32_t depth) const
{
    uint32_t idx;
    const TComDataCU* left = getPULeft(idx, m_absPartIdx + i);
    uint32_t ctx = left && left->m_depths[idx] > depth ? 1 : 0;
    // The second look-up overwrites idx, so the left neighbour has to be evaluated before this
    // call.
    const TComDataCU* above = getPUAbove(idx, m_absPartIdx + i);
    ctx += above && above->m_depths[idx] > depth ? 1 : 0;
    return ctx;
}

uint32_t TComDataCU::getCtxSkipFlag(uint32_t i) const
{
    uint32_t idx;
    const TComDataCU* left = getPULeft(idx, m_absPartIdx + i);
    uint32_t ctx = left && left->isSkipped(idx) ? 1 : 0;
    const TComDataCU* above = getPUAbove(idx, m_absPartIdx + i);
    ctx += above && above->isSkipped(idx) ? 1 : 0;
    return ctx;
}

// Luma separates only the root of the transform tree from deeper levels, while chroma has one
// context per depth.
uint32_t TComDataCU::getCtxQtCbf(TextType text, uint32_t trDepth)
{
    if (text == TT_LUMA)
        return trDepth == 0 ? 1 : 0;
    return trDepth;
}

// Builds the three most probable modes, which always differ from one another. distinct, when
// given, receives the number of different neighbour candidates, not the length of the list.
void TComDataCU::getIntraDirLumaPredictor(uint32_t i, int modes[3], int* distinct) const
{
    // A neighbour that is missing, not intra or PCM offers DC.
    auto candidate = [](const TComDataCU* cu, uint32_t idx) {
        return cu && cu->isIntra(idx) && !cu->m_pcmFlags[idx] ? (int)cu->m_lumaModes[idx] : DC_IDX;
    };
    uint32_t idx;
    const TComDataCU* left = getPULeft(idx, m_absPartIdx + i);
    int leftMode = candidate(left, idx);
    // the CTU row above is never consulted
    const TComDataCU* above = getPUAbove(idx, m_absPartIdx + i, true, true);
    int aboveMode = candidate(above, idx);

    if (leftMode == aboveMode)
    {
        if (distinct)
            *distinct = 1;
        if (leftMode > DC_IDX)
        {
            modes[0] = leftMode;
            // Adds the two adjacent angular modes, wrapping within the angular range: 26 gives 25
            // and 27, while 2 gives 33 and 3.
            modes[1] = 2 + ((leftMode + 29) % 32);
            modes[2] = 2 + ((leftMode - 2 + 1) % 32);
        }
        else
        {
            modes[0] = PLANAR_IDX;
            modes[1] = DC_IDX;
            modes[2] = VER_IDX;
        }
        return;
    }
    if (distinct)
        *distinct = 2;
    modes[0] = leftMode;
    modes[1] = aboveMode;
    // The third mode must differ from the first two. If planar (0) is among them, a sum below 2
    // means that the other is DC (1), so vertical is added; otherwise DC is still free.
    if (leftMode != PLANAR_IDX && aboveMode != PLANAR_IDX)
        modes[2] = PLANAR_IDX;
    else
        modes[2] = leftMode + aboveMode < 2 ? VER_IDX : DC_IDX;
}

void TComDataCU::getAllowedChromaDir(uint32_t i, uint32_t modeList[NUM_CHROMA_MODE]) const
{
    modeList[0] = PLANAR_IDX;
    modeList[1] = VER_IDX;
    modeList[2] = HOR_IDX;
    modeList[3] = DC_IDX;
    modeList[4] = DM_CHROMA_IDX;
    // The derived mode in the last slot already stands for the luma mode, so an explicit entry
    // equal to it would be a duplicate and is replaced by 34. For luma mode 26 the second entry
    // changes.
    for (int k = 0; k < NUM_CHROMA_MODE - 1; k++)
        if (modeList[k] == m_lumaModes[i])
        {
            modeList[k] = 34;
            break;
        }
}

uint32_t TComDataCU::getCoefScanIdx(uint32_t i, uint32_t width, bool isLuma, bool isIntra) const
{
    if (!isIntra)
        return 0;
    if (isLuma)
        return width == 4 || width == 8 ? scanForMode(m_lumaModes[i]) : 0;
    if (width != 4 && width != 2)
        return 0;
    uint32_t mode = m_chromaModes[i];
    if (mode == DM_CHROMA_IDX)
    {
        // A derived chroma mode follows the luma mode of the CU's first unit, even when an NxN CU
        // has four of them. The division rounds down to that unit: with 4 units per CU, unit 6
        // leads to 4.
        uint32_t cuUnits = unitsOfDepth(m_depths[i]);
        mode = m_lumaModes[i / cuUnits * cuUnits];
    }
    return scanForMode(mode);
}

// As in the other setters without a part index, i is relative to this record and must be the first
// unit of a block of that depth. Such a block is one contiguous run in z-order, so a single memset
// covers it.
void TComDataCU::setDepthSubParts(uint32_t depth, uint32_t i)
{
    memset(m_depths + i, (int)depth, unitsOfDepth(depth));
}

void TComDataCU::setPartSizeSubParts(PartSize size, uint32_t i, uint32_t depth)
{
    memset(m_partModes + i, size, unitsOfDepth(depth));
}

void TComDataCU::setPredModeSubParts(PredMode mode, uint32_t i, uint32_t depth)
{
    memset(m_predModes + i, mode, unitsOfDepth(depth));
}

void TComDataCU::setSkipFlagSubParts(bool skip, uint32_t i, uint32_t depth)
{
    memset(m_skipFlags + i, skip, unitsOfDepth(depth));
}

void TComDataCU::setCUTransquantBypassSubParts(bool bypass, uint32_t i, uint32_t depth)
{
    memset(m_bypassFlags + i, bypass, unitsOfDepth(depth));
}

void TComDataCU::setQPSubParts(int qp, uint32_t i, uint32_t depth)
{
    memset(m_qps + i, qp, unitsOfDepth(depth));
}

void TComDataCU::setSizeSubParts(uint32_t width, uint32_t height, uint32_t i, uint32_t depth)
{
    memset(m_widths + i, (int)width, unitsOfDepth(depth));
    memset(m_heights + i, (int)height, unitsOfDepth(depth));
}

void TComDataCU::setTrIdxSubParts(uint32_t trIdx, uint32_t i, uint32_t depth)
{
    memset(m_tuDepths + i, (int)trIdx, unitsOfDepth(depth));
}

void TComDataCU::setLumaIntraDirSubParts(uint32_t dir, uint32_t i, uint32_t depth)
{
    memset(m_lumaModes + i, (int)dir, unitsOfDepth(depth));
}

void TComDataCU::setChromIntraDirSubParts(uint32_t dir, uint32_t i, uint32_t depth)
{
    memset(m_chromaModes + i, (int)dir, unitsOfDepth(depth));
}

void TComDataCU::setIPCMFlagSubParts(bool pcm, uint32_t i, uint32_t depth)
{
    memset(m_pcmFlags + i, pcm, unitsOfDepth(depth));
}

// depth sets how many units are filled, so a caller can mark a single transform block by passing a
// depth below that of the CU.
void TComDataCU::setTransformSkipSubParts(uint32_t useTS, TextType text, uint32_t i, uint32_t depth)
{
    memset(m_tskipFlags[g_convertTxtTypeToIdx[text]] + i, (int)useTS, unitsOfDepth(depth));
}

void TComDataCU::setTransformSkipSubParts(uint32_t useTSY, uint32_t useTSU, uint32_t useTSV, uint32_t i, uint32_t depth)
{
    setTransformSkipSubParts(useTSY, TT_LUMA, i, depth);
    setTransformSkipSubParts(useTSU, TT_CB, i, depth);
    setTransformSkipSubParts(useTSV, TT_CR, i, depth);
}

void TComDataCU::setCbfSubParts(uint32_t cbf, TextType text, uint32_t i, uint32_t depth)
{
    memset(m_cbfBits[g_convertTxtTypeToIdx[text]] + i, (int)cbf, unitsOfDepth(depth));
}

void TComDataCU::setCbfSubParts(uint32_t cbfY, uint32_t cbfU, uint32_t cbfV, uint32_t i, uint32_t depth)
{
    setCbfSubParts(cbfY, TT_LUMA, i, depth);
    setCbfSubParts(cbfU, TT_CB, i, depth);
    setCbfSubParts(cbfV, TT_CR, i, depth);
}

// A prediction part need not be contiguous in z-order, so fillPU picks its units. The partition is
// read from m_partModes[i], so setPartSizeSubParts has to come first; this goes for the other
// setters that take partIdx too.
void TComDataCU::setCbfSubParts(uint32_t cbf, TextType text, uint32_t i, int partIdx, uint32_t depth)
{
    fillPU(m_cbfBits[g_convertTxtTypeToIdx[text]], (uint8_t)cbf, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

void TComDataCU::setMergeFlagSubParts(bool merge, uint32_t i, int partIdx, uint32_t depth)
{
    fillPU(m_mergeFlags, (uint8_t)merge, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

void TComDataCU::setMergeIndexSubParts(uint32_t mergeIdx, uint32_t i, int partIdx, uint32_t depth)
{
    fillPU(m_mergeIndices, (uint8_t)mergeIdx, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

void TComDataCU::setInterDirSubParts(uint32_t dir, uint32_t i, int partIdx, uint32_t depth)
{
    fillPU(m_interDirs, (uint8_t)dir, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

void TComDataCU::setMVPIdxSubParts(int mvpIdx, RefPicList list, uint32_t i, int partIdx, uint32_t depth)
{
    // The cast to int8_t keeps -1, the value xResetUnits uses for "no predictor chosen".
    fillPU(m_mvpIndices[list], (int8_t)mvpIdx, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

void TComDataCU::setMVPNumSubParts(int mvpNum, RefPicList list, uint32_t i, int partIdx, uint32_t depth)
{
    fillPU(m_mvpCounts[list], (int8_t)mvpNum, (PartSize)m_partModes[i], i, unitsOfDepth(depth), partIdx);
}

// Unlike the setters, this takes a number of units and not a depth.
void TComDataCU::clearCbf(uint32_t i, TextType text, uint32_t count)
{
    memset(m_cbfBits[g_convertTxtTypeToIdx[text]] + i, 0, count);
}

// Only the picture borders count here. Each flag is 0 or 1, which the bitwise AND at the end
// depends on.
void TComDataCU::setNDBFilterBlockBorderAvailability(uint32_t picWidth, uint32_t picHeight)
{
    for (NDBFBlockInfo& block : m_ndbfBlocks)
    {
        uint8_t* border = block.isBorderAvailable;
        border[SGU_L] = block.posX > 0;
        // The comparison is strict because the sum is the first column beyond the block: a 32-wide
        // block at 384 in a picture 416 wide has no right neighbour.
        border[SGU_R] = (uint32_t)(block.posX + block.width) < picWidth;
        border[SGU_T] = block.posY > 0;
        border[SGU_B] = (uint32_t)(block.posY + block.height) < picHeight;
        // A diagonal neighbour exists only when both adjoining sides do, so the four sides have to
        // be set first.
        border[SGU_TL] = border[SGU_T] && border[SGU_L];
        border[SGU_TR] = border[SGU_T] && border[SGU_R];
        border[SGU_BL] = border[SGU_B] && border[SGU_L];
        border[SGU_BR] = border[SGU_B] && border[SGU_R];
        block.allBordersAvailable = 1;
        for (int side = 0; side < NUM_SGU_BORDER; side++)
            block.allBordersAvailable &= border[side];
    }
}

} // namespace ovra
