// Merge candidate lists and motion-vector predictor lists of prediction units, built exactly as a
// decoder builds them (H.265 8.5.3.2.2-8.5.3.2.9), so that the indices the encoder writes select
// the same motion there.
#include "TComDataCU.h"
#include "TComPic.h"

#include <algorithm>
#include <cstdlib>

namespace ovra {

namespace {

// Also the raster step from one unit to the unit below it: with g_maxCUDepth 4 it is 16.
uint32_t unitsPerCtuRow() { return 1u << g_maxCUDepth; }

// A PU's luma rectangle in the picture with its corner units (CTU z-order).
struct PuBox
{
    int x, y, width, height;
    uint32_t lt, rt, lb, rb;
};

// The PU of `width` x `height` samples whose first unit is partAddr units into the record.
PuBox puBox(const TComDataCU& cu, uint32_t partAddr, int width, int height)
{
    // Z-order indices cannot be stepped sideways or down by simple addition, so the corners are
    // found in raster order and converted back.
    uint32_t perRow = unitsPerCtuRow();
    uint32_t cuRaster = g_zscanToRaster[cu.m_absPartIdx];
    uint32_t raster = g_zscanToRaster[cu.m_absPartIdx + partAddr];
    // Offsets to the last column and last row of units: a 16x8 PU with 4-sample units and 16 units
    // per row gives right = 3 and down = 16.
    uint32_t right = (uint32_t)width / cu.m_unitSize - 1;
    uint32_t down = ((uint32_t)height / cu.m_unitSize - 1) * perRow;

    PuBox box;
    // m_pelX and m_pelY locate the CU, so only the PU's displacement from the CU's first unit is
    // added.
    box.x = (int)(cu.m_pelX + g_rasterToPelX[raster] - g_rasterToPelX[cuRaster]);
    box.y = (int)(cu.m_pelY + g_rasterToPelY[raster] - g_rasterToPelY[cuRaster]);
    box.width = width;
    box.height = height;
    box.lt = cu.m_absPartIdx + partAddr;
    box.rt = g_rasterToZscan[raster + right];
    box.lb = g_rasterToZscan[raster + down];
    box.rb = g_rasterToZscan[raster + down + right];
    return box;
}

PuBox partBox(const TComDataCU& cu, int partIdx)
{
    uint32_t partAddr;
    int width, height;
    cu.getPartIndexAndSize(partIdx, partAddr, width, height);
    return puBox(cu, partAddr, width, height);
}

bool usesList(const TComDataCU& cu, uint32_t idx, int list)
{
    // The direction is a bit mask: 1 is list 0, 2 is list 1 and 3 is both.
    return (cu.m_interDirs[idx] >> list) & 1;
}

// Same direction and, in every list the direction uses, the same vector and reference index.
bool hasEqualMotion(const TComDataCU& a, uint32_t ai, const TComDataCU& b, uint32_t bi)
{
    if (a.m_interDirs[ai] != b.m_interDirs[bi])
        return false;
    for (int list = 0; list < 2; list++)
        if (usesList(a, ai, list) &&
            (a.m_motion[list].m_mvs[ai] != b.m_motion[list].m_mvs[bi] ||
             a.m_motion[list].m_refIndices[ai] != b.m_motion[list].m_refIndices[bi]))
            return false;
    return true;
}

// Scale factor between POC distances tb (current) and td (neighbour or co-located), 256 = 1.0.
int distScale(int tb, int td)
{
    // td must not be 0, as it divides below. Example: tb = 2 and td = 4 give tx = 4096 and (8192 +
    // 32) >> 6 = 128, half of 256.
    tb = Clip3(-128, 127, tb);
    td = Clip3(-128, 127, td);
    int tx = (16384 + abs(td) / 2) / td;
    return Clip3(-4096, 4095, (tb * tx + 32) >> 6);
}

MV scaleMv(const MV& mv, int scale)
{
    // Rounds the magnitude and then restores the sign, so opposite vectors scale to opposite
    // results. Exact halves go towards zero: scale 128 turns 5 into 2 and -5 into -2.
    auto component = [scale](int c) {
        int product = scale * c;
        int magnitude = (abs(product) + 127) >> 8;
        return (int16_t)Clip3(-32768, 32767, product < 0 ? -magnitude : magnitude);
    };
    return MV(component(mv.x), component(mv.y));
}

const TComMvField NO_MOTION;

// The merge list under construction.
struct MergeList
{
    // Caller's array with two entries per candidate, list 0 at 2 * i and list 1 at 2 * i + 1, so
    // it needs room for 2 * maxCount entries; interDirs needs maxCount.
    TComMvField* mvFields;
    uint8_t* interDirs;
    int count;
    int maxCount;

    bool full() const { return count == maxCount; }

    // Does not check for space: the caller must make sure the list is not full. A list missing
    // from dir is stored as NO_MOTION, whatever was passed for it.
    void add(const TComMvField& l0, const TComMvField& l1, int dir)
    {
        mvFields[2 * count] = dir & 1 ? l0 : NO_MOTION;
        mvFields[2 * count + 1] = dir & 2 ? l1 : NO_MOTION;
        interDirs[count++] = (uint8_t)dir;
    }

    void addNeighbour(const TComDataCU& cu, uint32_t idx)
    {
        add(cu.m_motion[0].getMvField(idx), cu.m_motion[1].getMvField(idx), cu.m_interDirs[idx]);
    }
};

} // namespace

void TComDataCU::getPartPosition(int partIdx, int& xP, int& yP, int& width, int& height) const
{
    PuBox box = partBox(*this, partIdx);
    xP = box.x;
    yP = box.y;
    width = box.width;
    height = box.height;
}

void TComDataCU::deriveLeftRightTopIdx(int partIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const
{
    PuBox box = partBox(*this, partIdx);
    partIdxLT = box.lt;
    partIdxRT = box.rt;
}

void TComDataCU::deriveLeftBottomIdx(int partIdx, uint32_t& partIdxLB) const
{
    partIdxLB = partBox(*this, partIdx).lb;
}

void TComDataCU::deriveLeftRightTopIdxGeneral(uint32_t absPartIdx, int partIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const
{
    uint32_t partAddr;
    int width, height;
    getPartIndexAndSize(partIdx, partAddr, width, height);
    // absPartIdx counts from the start of the CTU, while puBox expects an offset within this
    // record. The size still comes from this CU's own partition partIdx.
    PuBox box = puBox(*this, absPartIdx - m_absPartIdx, width, height);
    partIdxLT = box.lt;
    partIdxRT = box.rt;
}

void TComDataCU::deriveLeftBottomIdxGeneral(uint32_t absPartIdx, int partIdx, uint32_t& partIdxLB) const
{
    uint32_t partAddr;
    int width, height;
    getPartIndexAndSize(partIdx, partAddr, width, height);
    partIdxLB = puBox(*this, absPartIdx - m_absPartIdx, width, height).lb;
}

void TComDataCU::deriveRightBottomIdx(int partIdx, uint32_t& partIdxRB) const
{
    partIdxRB = partBox(*this, partIdx).rb;
}

// Tells whether a neighbour lies in another parallel merge region than the PU; one in the same
// region may not be used. At level 4 (16x16 regions), a PU at (24,16) and a neighbour at (23,20)
// share region (1,1), so the result is false.
bool TComDataCU::isDiffMER(int xN, int yN, int xP, int yP) const
{
    uint32_t level = m_slice->m_pps->m_parallelMergeLevelMinus2 + 2;
    return (xN >> level) != (xP >> level) || (yN >> level) != (yP >> level);
}

// Returns the neighbouring record only if it exists and is inter coded, with idx set to the unit
// inside it. On null, idx must not be used.
const TComDataCU* TComDataCU::xNeighbour(uint32_t& idx, uint32_t partUnitIdx, MVP_DIR dir) const
{
    const TComDataCU* cu = nullptr;
    switch (dir)
    {
    case MD_LEFT:        cu = getPULeft(idx, partUnitIdx); break;
    case MD_ABOVE:       cu = getPUAbove(idx, partUnitIdx); break;
    case MD_ABOVE_RIGHT: cu = getPUAboveRight(idx, partUnitIdx); break;
    case MD_BELOW_LEFT:  cu = getPUBelowLeft(idx, partUnitIdx); break;
    case MD_ABOVE_LEFT:  cu = getPUAboveLeft(idx, partUnitIdx); break;
    }
    return cu && cu->m_predModes[idx] == MODE_INTER ? cu : nullptr;
}

int TComDataCU::xGetDistScaleFactor(int curPOC, int curRefPOC, int colPOC, int colRefPOC)
{
    int tb = curPOC - curRefPOC;
    int td = colPOC - colRefPOC;
    // 4096 marks equal distances and lies just above the 4095 limit of distScale, so it cannot be
    // confused with a real factor. The caller then copies the vector unscaled.
    return tb == td ? 4096 : distScale(tb, td);
}

// Fetches one co-located vector for the given list and reference. mv is written only once success
// is certain, so a failed attempt leaves it untouched.
bool TComDataCU::xGetColMVP(RefPicList list, int ctuAddr, int partUnitIdx, MV& mv, int refIdx) const
{
    const TComSlice& slice = *m_slice;
    // List 1 can hold the co-located picture only in B slices; other slices take it from list 0.
    TComPic* colPic = slice.m_refPicList[slice.isInterB() && !slice.m_collocatedFromL0 ? 1 : 0][slice.m_collocatedRefIdx];
    const ColocatedMotion& col = colPic->getColocatedMotion((uint32_t)ctuAddr, (uint32_t)partUnitIdx);
    if (!col.isInter)
        return false;

    // a bi-predicted block offers the target list when no reference follows the current picture,
    // else the list collocated_from_l0_flag names
    int colList;
    // A negative reference index means the co-located block does not use that list.
    if (col.refIdx[0] < 0)
        colList = 1;
    else if (col.refIdx[1] < 0)
        colList = 0;
    else
        colList = slice.m_lowDelay ? (int)list : (int)slice.m_collocatedFromL0;
    int colRefIdx = col.refIdx[colList];
    if (colRefIdx < 0)
        return false;

    const TComSlice& colSlice = *colPic->getSlice();
    bool longTerm = slice.m_refIsLongTerm[list][refIdx];
    // A long-term and a short-term reference cannot stand in for each other, since POC distance
    // scaling applies to short-term ones only.
    if (longTerm != colSlice.m_refIsLongTerm[colList][colRefIdx])
        return false;
    mv = col.mv[colList];
    if (longTerm)
        return true;
    // Example: current POC 8 referring to 4 and co-located POC 16 referring to 8 give tb = 4, td =
    // 8 and scale 128, so the vector (20,-6) becomes (10,-3).
    int scale = xGetDistScaleFactor(slice.m_poc, slice.m_refPocList[list][refIdx], colPic->getPOC(),
                                    colSlice.m_refPocList[colList][colRefIdx]);
    if (scale != 4096)
        mv = scaleMv(mv, scale);
    return true;
}

bool TComDataCU::xTemporalMvp(RefPicList list, int refIdx, int x, int y, int width, int height, MV& mv) const
{
    // motion at luma sample (x, y) of the co-located picture
    auto colAt = [&](int px, int py) {
        // With 64x64 CTUs, 30 per row, sample (70,130) lies in CTU 2 * 30 + 1 = 61. The remainders
        // (6,2) then select raster unit 1 for 4-sample units.
        uint32_t ctuAddr = (uint32_t)py / g_maxCUHeight * m_pic->m_picSym.m_ctusPerRow + (uint32_t)px / g_maxCUWidth;
        uint32_t raster = ((uint32_t)py % g_maxCUHeight / m_unitSize) * unitsPerCtuRow() + (uint32_t)px % g_maxCUWidth / m_unitSize;
        return xGetColMVP(list, (int)ctuAddr, (int)g_rasterToZscan[raster], mv, refIdx);
    };
    // bottom-right, only inside the picture and the current CTU row
    int xBr = x + width;
    int yBr = y + height;
    // The bounds are tested before colAt, so no address outside the picture is formed. A 16-high
    // block at y = 48 has yBr = 64, in the next row of 64-sample CTUs, and goes straight to the
    // centre.
    if ((uint32_t)yBr / g_maxCUHeight == m_pelY / g_maxCUHeight && (uint32_t)xBr < xPicWidth() &&
        (uint32_t)yBr < xPicHeight() && colAt(xBr, yBr))
        return true;
    // The centre is also the fallback when the bottom-right block is intra or its reference type
    // does not match.
    return colAt(x + width / 2, y + height / 2);
}

void TComDataCU::getInterMergeCandidates(uint32_t partAddr, int partIdx, TComMvField* mvFields, uint8_t* interDirs,
                                         int& count) const
{
    const TComSlice& slice = *m_slice;
    const bool isB = slice.isInterB();
    MergeList merge = { mvFields, interDirs, 0, (int)slice.m_mergeCandCount };
    // Can be set up front: the list is either filled early, with a return, or topped up with zero
    // candidates at the end.
    count = merge.maxCount;

    PartSize partSize = (PartSize)m_partModes[0];
    int width, height;
    uint32_t unused;
    getPartIndexAndSize(partIdx, unused, width, height);
    PuBox pu = puBox(*this, partAddr, width, height);
    // with a parallel merge level above 4x4, all PUs of an 8x8 CU share the CU's list
    if (slice.m_pps->m_parallelMergeLevelMinus2 > 0 && m_widths[0] == 8)
    {
        // Clearing partIdx also switches off the second-partition exclusions below, which would
        // otherwise drop candidates from the shared list.
        pu = puBox(*this, 0, 8, 8);
        partIdx = 0;
    }

    uint32_t idxA1 = 0, idxB1 = 0, idxB0 = 0, idxA0 = 0, idxB2 = 0;
    // Looks up one neighbour and yields null if it is excluded, unavailable, not inter coded or in
    // the PU's own merge region.
    auto spatial = [&](uint32_t& idx, uint32_t unit, MVP_DIR dir, int xN, int yN, bool excluded) {
        const TComDataCU* cu = excluded ? nullptr : xNeighbour(idx, unit, dir);
        return cu && isDiffMER(xN, yN, pu.x, pu.y) ? cu : nullptr;
    };
    // The left neighbour of a second vertical partition, or the upper one of a second horizontal
    // partition, is the first PU of the same CU. Merging with it would give both halves the same
    // motion, which an undivided CU already expresses.
    bool secondOfVertical = partIdx == 1 && (partSize == PART_Nx2N || partSize == PART_nLx2N || partSize == PART_nRx2N);
    bool secondOfHorizontal = partIdx == 1 && (partSize == PART_2NxN || partSize == PART_2NxnU || partSize == PART_2NxnD);
    int right = pu.x + pu.width;
    int bottom = pu.y + pu.height;

    const TComDataCU* a1 = spatial(idxA1, pu.lb, MD_LEFT, pu.x - 1, bottom - 1, secondOfVertical);
    if (a1)
    {
        merge.addNeighbour(*a1, idxA1);
        if (merge.full())
            return;
    }
    const TComDataCU* b1 = spatial(idxB1, pu.rt, MD_ABOVE, right - 1, pu.y - 1, secondOfHorizontal);
    // Only selected pairs of neighbours are compared, so some duplicates may stay. Comparing more
    // pairs would shift the later indices away from the decoder's. b1 stays non-null even when
    // dropped here, so that b0 and b2 are still compared with it.
    if (b1 && !(a1 && hasEqualMotion(*a1, idxA1, *b1, idxB1)))
    {
        merge.addNeighbour(*b1, idxB1);
        if (merge.full())
            return;
    }
    const TComDataCU* b0 = spatial(idxB0, pu.rt, MD_ABOVE_RIGHT, right, pu.y - 1, false);
    if (b0 && !(b1 && hasEqualMotion(*b1, idxB1, *b0, idxB0)))
    {
        merge.addNeighbour(*b0, idxB0);
        if (merge.full())
            return;
    }
    const TComDataCU* a0 = spatial(idxA0, pu.lb, MD_BELOW_LEFT, pu.x - 1, bottom, false);
    if (a0 && !(a1 && hasEqualMotion(*a1, idxA1, *a0, idxA0)))
    {
        merge.addNeighbour(*a0, idxA0);
        if (merge.full())
            return;
    }
    // The above-left neighbour is only a substitute, tried when one of the other four gave no
    // candidate.
    if (merge.count < 4)
    {
        const TComDataCU* b2 = spatial(idxB2, pu.lt, MD_ABOVE_LEFT, pu.x - 1, pu.y - 1, false);
        if (b2 && !(a1 && hasEqualMotion(*a1, idxA1, *b2, idxB2)) && !(b1 && hasEqualMotion(*b1, idxB1, *b2, idxB2)))
        {
            merge.addNeighbour(*b2, idxB2);
            if (merge.full())
                return;
        }
    }

    if (slice.m_tmvpEnabled && slice.m_sps->m_temporalMvpEnabled)
    {
        TComMvField col[2];
        int dir = 0;
        // The temporal merge candidate uses reference index 0 in each list; only B slices try list
        // 1. One successful list is enough.
        for (int list = 0; list < (isB ? 2 : 1); list++)
            if (xTemporalMvp((RefPicList)list, 0, pu.x, pu.y, pu.width, pu.height, col[list].vec))
            {
                col[list].refIndex = 0;
                dir |= 1 << list;
            }
        if (dir)
        {
            merge.add(col[0], col[1], dir);
            if (merge.full())
                return;
        }
    }

    if (isB && merge.count > 1)
    {
        static const int pairs[12][2] = { { 0, 1 }, { 1, 0 }, { 0, 2 }, { 2, 0 }, { 1, 2 }, { 2, 1 },
                                          { 0, 3 }, { 3, 0 }, { 1, 3 }, { 3, 1 }, { 2, 3 }, { 3, 2 } };
        // The count is frozen because add raises it. n originals give n * (n - 1) ordered pairs,
        // and the table order keeps them valid: three originals use the first six pairs, which
        // name only candidates 0 to 2.
        int original = merge.count;
        for (int k = 0; k < original * (original - 1) && !merge.full(); k++)
        {
            int c0 = pairs[k][0];
            int c1 = pairs[k][1];
            // The first candidate must supply list 0 motion and the second list 1 motion.
            if (!(interDirs[c0] & 1) || !(interDirs[c1] & 2))
                continue;
            const TComMvField l0 = mvFields[2 * c0];
            // Pictures are compared by POC because the same picture can have different indices in
            // the two lists.
            const TComMvField l1 = mvFields[2 * c1 + 1];
            // both halves from the same picture with the same vector would repeat a uni-prediction
            if (slice.m_refPocList[0][l0.refIndex] != slice.m_refPocList[1][l1.refIndex] || l0.vec != l1.vec)
                merge.add(l0, l1, 3);
        }
    }

    // The smaller count keeps the shared index valid in both lists of a B slice.
    int refCount = isB ? std::min(slice.m_numRefIdx[0], slice.m_numRefIdx[1]) : slice.m_numRefIdx[0];
    for (int zero = 0; !merge.full(); zero++)
    {
        TComMvField field;
        // Indices count up and then stay at 0: a P slice with three references and four free
        // places gets 0, 1, 2, 0.
        field.setMvField(MV(), zero < refCount ? zero : 0);
        merge.add(field, field, isB ? 3 : 1);
    }
}

// Adds the neighbour's vector unscaled if it points to the very picture wanted. The comparison
// uses POC rather than index, so a match in the other list counts too, though the requested list
// is tried first.
bool TComDataCU::xAddMVPCand(AMVPInfo* info, RefPicList list, int refIdx, uint32_t partUnitIdx, MVP_DIR dir) const
{
    uint32_t idx;
    const TComDataCU* cu = xNeighbour(idx, partUnitIdx, dir);
    if (!cu)
        return false;
    int targetPoc = m_slice->m_refPocList[list][refIdx];
    for (int l : { (int)list, 1 - (int)list })
        if (usesList(*cu, idx, l) && m_slice->m_refPocList[l][cu->m_motion[l].m_refIndices[idx]] == targetPoc)
        {
            info->m_mvCand[info->m_num++] = cu->m_motion[l].m_mvs[idx];
            return true;
        }
    return false;
}

// Weaker than xAddMVPCand: accepts a reference to another picture and scales the vector to the
// wanted distance. A list whose long-term flag differs from the target's is passed over, and
// long-term vectors are taken unscaled.
bool TComDataCU::xAddMVPCandOrder(AMVPInfo* info, RefPicList list, int refIdx, uint32_t partUnitIdx, MVP_DIR dir) const
{
    uint32_t idx;
    const TComDataCU* cu = xNeighbour(idx, partUnitIdx, dir);
    if (!cu)
        return false;
    bool longTerm = m_slice->m_refIsLongTerm[list][refIdx];
    for (int l : { (int)list, 1 - (int)list })
    {
        if (!usesList(*cu, idx, l))
            continue;
        int neighbourRef = cu->m_motion[l].m_refIndices[idx];
        if (m_slice->m_refIsLongTerm[l][neighbourRef] != longTerm)
            continue;
        MV mv = cu->m_motion[l].m_mvs[idx];
        // spatial candidates scale by the formula even for equal distances, as the decoder does
        if (!longTerm)
            mv = scaleMv(mv, distScale(m_slice->m_poc - m_slice->m_refPocList[list][refIdx],
                                       m_slice->m_poc - m_slice->m_refPocList[l][neighbourRef]));
        info->m_mvCand[info->m_num++] = mv;
        return true;
    }
    return false;
}

void TComDataCU::fillMvpCand(int partIdx, uint32_t partAddr, RefPicList list, int refIdx, AMVPInfo* info) const
{
    info->m_num = 0;
    // A negative index means the list is unused; the candidate list is then left empty.
    if (refIdx < 0)
        return;

    int width, height;
    uint32_t unused;
    getPartIndexAndSize(partIdx, unused, width, height);
    PuBox pu = puBox(*this, partAddr, width, height);
    auto dropDuplicate = [info]() {
        if (info->m_num == 2 && info->m_mvCand[0] == info->m_mvCand[1])
            info->m_num = 1;
    };

    uint32_t idx;
    // Records whether a left neighbour with motion exists, even if it yields no candidate below.
    bool isScaled = xNeighbour(idx, pu.lb, MD_BELOW_LEFT) || xNeighbour(idx, pu.lb, MD_LEFT);
    // The chain stops at its first success, so the left side gives at most one candidate. Both
    // positions are tried for an exact reference before either is scaled.
    xAddMVPCand(info, list, refIdx, pu.lb, MD_BELOW_LEFT) || xAddMVPCand(info, list, refIdx, pu.lb, MD_LEFT) ||
        xAddMVPCandOrder(info, list, refIdx, pu.lb, MD_BELOW_LEFT) || xAddMVPCandOrder(info, list, refIdx, pu.lb, MD_LEFT);

    xAddMVPCand(info, list, refIdx, pu.rt, MD_ABOVE_RIGHT) || xAddMVPCand(info, list, refIdx, pu.rt, MD_ABOVE) ||
        xAddMVPCand(info, list, refIdx, pu.lt, MD_ABOVE_LEFT);
    dropDuplicate();
    // without a left neighbour the unscaled above candidate stands in for the left one and the
    // above group offers a scaled candidate as well
    if (!isScaled)
    {
        // Reached only when the left side added nothing, so at most one candidate is present and
        // this one cannot exceed two.
        xAddMVPCandOrder(info, list, refIdx, pu.rt, MD_ABOVE_RIGHT) || xAddMVPCandOrder(info, list, refIdx, pu.rt, MD_ABOVE) ||
            xAddMVPCandOrder(info, list, refIdx, pu.lt, MD_ABOVE_LEFT);
        dropDuplicate();
    }

    MV mv;
    // Tried only after duplicates are removed, and not itself compared with the spatial candidate,
    // so two equal entries can remain.
    if (info->m_num < 2 && m_slice->m_tmvpEnabled && m_slice->m_sps->m_temporalMvpEnabled &&
        xTemporalMvp(list, refIdx, pu.x, pu.y, pu.width, pu.height, mv))
        info->m_mvCand[info->m_num++] = mv;
    // Zero vectors fill the rest, so every valid refIdx ends with exactly two candidates.
    while (info->m_num < 2)
        info->m_mvCand[info->m_num++] = MV();
}

} // namespace ovra
