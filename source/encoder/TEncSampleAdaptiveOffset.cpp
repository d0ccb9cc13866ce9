// SAO parameter estimation in CTU mode and picture mode.
#include "TEncSampleAdaptiveOffset.h"
#include "TComPic.h"
#include "TEncEntropy.h"
#include "primitives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ovra {

namespace {

// Chooses SAO parameters by rate-distortion cost: it sums sample counts and
// original-minus-reconstructed differences per class, derives an offset for each class and prices
// the candidates by coding them. CTU mode runs rdoSaoUnitRowInit and then rdoSaoUnitRow from the
// top row down; picture mode runs SAOProcess over a quadtree of partitions. Both need
// createEncBuffer to have succeeded and startSaoEnc to have bound a picture and a coder. They
// share the statistics tables, whose slot is the plane in CTU mode and the partition in picture
// mode. Coder states saved in m_rdCoders carry the contexts from one decision to the next.
const double MAX_COST = 1.7e308;

inline int signOf(int d) { return (d > 0) - (d < 0); }

// Samples left out at the bottom and right of a CTU in CTU mode, [luma/chroma][type]: either
// because the next row's and CTU's deblocking can still change them, or (boundary mode) because
// they are counted before deblocking.
const int SKIP_ROWS[2][MAX_NUM_SAO_TYPE] = { { 4, 4, 4, 4, 4 }, { 2, 2, 2, 2, 2 } };
const int SKIP_COLS[2][MAX_NUM_SAO_TYPE] = { { 5, 5, 5, 5, 5 }, { 3, 3, 3, 3, 3 } };
const int BOUNDS_SKIP_ROWS[2][MAX_NUM_SAO_TYPE] = { { 3, 4, 4, 4, 3 }, { 1, 2, 2, 2, 1 } };
const int BOUNDS_SKIP_COLS[2][MAX_NUM_SAO_TYPE] = { { 5, 4, 5, 5, 4 }, { 3, 2, 3, 3, 2 } };

// Neighbour displacement (a, then b) of the edge classes.
const int EO_DX[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
// Class 3, for example, pairs (1, -1) with (-1, 1): the sample above right and the one below left.
const int EO_DY[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };

// Change in squared error when offset is added to count samples whose differences sum to diffSum,
// that is the sum of (d - offset)^2 - d^2. A negative result is a gain: 10 samples with sum 30 and
// offset 3 give 90 - 180 = -90.
inline int64_t estSaoDist(int64_t count, int64_t offset, int64_t diffSum)
{
    return count * offset * offset - diffSum * offset * 2;
}

// The cast truncates towards zero, so the half is added or subtracted by sign: 2.5 becomes 3 and
// -2.5 becomes -3.
inline int32_t roundHalfAway(double v) { return v >= 0 ? (int32_t)(v + 0.5) : (int32_t)(v - 0.5); }

} // namespace

// Each saved coder state gets a bit counter of its own, one per depth and slot.
TEncSampleAdaptiveOffset::TEncSampleAdaptiveOffset()
{
    for (int depth = 0; depth <= SAO_MAX_DEPTH; depth++)
        for (int slot = 0; slot < NUM_CODER_SLOTS; slot++)
            m_rdCoders[depth][slot].init(&m_rdCounters[depth][slot]);
}

TEncSampleAdaptiveOffset::~TEncSampleAdaptiveOffset()
{
    destroyEncBuffer();
}

// Allocates all the tables or none: a nothrow new yields null on failure, and a single null
// releases the rest. Earlier tables are freed first, so it can be called again for another picture
// size. m_numTotalParts and the CTU counts must be set beforehand, and CTU mode needs at least
// three slots, one per plane.
bool TEncSampleAdaptiveOffset::createEncBuffer()
{
    destroyEncBuffer();
    const int slots = m_numTotalParts;
    const int ctus = m_numCtuInWidth * m_numCtuInHeight;
    m_classCount = new (std::nothrow) ClassStats[slots];
    m_classOffset = new (std::nothrow) ClassStats[slots];
    m_classDiffSum = new (std::nothrow) ClassStats[slots];
    m_preDblkCount = new (std::nothrow) ClassStats[ctus][3];
    m_preDblkDiffSum = new (std::nothrow) ClassStats[ctus][3];
    m_typeDist = new (std::nothrow) int64_t[slots][MAX_NUM_SAO_TYPE];
    m_typeRate = new (std::nothrow) int64_t[slots][MAX_NUM_SAO_TYPE];
    m_typeCost = new (std::nothrow) double[slots][MAX_NUM_SAO_TYPE];
    m_bestCost = new (std::nothrow) double[slots];
    m_offDist = new (std::nothrow) int64_t[slots];
    m_bestType = new (std::nothrow) int32_t[slots];
    if (!m_classCount || !m_classOffset || !m_classDiffSum || !m_preDblkCount || !m_preDblkDiffSum || !m_typeDist ||
        !m_typeRate || !m_typeCost || !m_bestCost || !m_offDist || !m_bestType)
    {
        destroyEncBuffer();
        return false;
    }
    // These tables are indexed by CTU, not by slot, so resetStats does not cover them;
    // calcSaoStatsRowCus_BeforeDblk clears them again row by row.
    memset(m_preDblkCount, 0, sizeof(ClassStats) * 3 * ctus);
    memset(m_preDblkDiffSum, 0, sizeof(ClassStats) * 3 * ctus);
    resetStats();
    return true;
}

void TEncSampleAdaptiveOffset::destroyEncBuffer()
{
    delete[] m_classCount;
    delete[] m_classOffset;
    delete[] m_classDiffSum;
    delete[] m_preDblkCount;
    delete[] m_preDblkDiffSum;
    delete[] m_typeDist;
    delete[] m_typeRate;
    delete[] m_typeCost;
    delete[] m_bestCost;
    delete[] m_offDist;
    delete[] m_bestType;
    // delete[] ignores null, so clearing the pointers lets this run on a partly built set and
    // again from the destructor.
    m_classCount = m_classOffset = m_classDiffSum = nullptr;
    m_preDblkCount = m_preDblkDiffSum = nullptr;
    m_typeDist = m_typeRate = nullptr;
    m_typeCost = nullptr;
    m_bestCost = nullptr;
    m_offDist = nullptr;
    m_bestType = nullptr;
}

// Prepares the slots for a new decision. The best cost starts at MAX_COST so that the first
// candidate in rdoSaoOnePart wins, and the class sums start at zero because getSaoStats adds to
// what is there.
void TEncSampleAdaptiveOffset::resetStats()
{
    for (int slot = 0; slot < m_numTotalParts; slot++)
    {
        m_bestCost[slot] = MAX_COST;
        m_bestType[slot] = SAO_OFF;
        m_offDist[slot] = 0;
        for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
        {
            m_typeDist[slot][type] = 0;
            m_typeRate[slot][type] = 0;
            m_typeCost[slot][type] = 0;
        }
    }
    memset(m_classCount, 0, sizeof(ClassStats) * m_numTotalParts);
    memset(m_classOffset, 0, sizeof(ClassStats) * m_numTotalParts);
    memset(m_classDiffSum, 0, sizeof(ClassStats) * m_numTotalParts);
}

// Binds the picture and coder and takes the freshly reset contexts as the starting point of the
// search. The same coder is reached through m_entropy and m_goOnCoder, so syntax sent through
// either one advances the same state and bit count.
void TEncSampleAdaptiveOffset::startSaoEnc(TComPic* pic, TEncEntropy* entropy, TEncSbac* coder)
{
    m_pic = pic;
    m_entropy = entropy;
    m_goOnCoder = coder;
    m_entropy->setEntropyCoder(coder, pic->getSlice());
    m_entropy->resetEntropy();
    m_entropy->resetBits();
    coder->store(&m_rdCoders[0][SLOT_NEXT_BEST]);
    // SLOT_CURR_BEST at depth 0 is where rdoSaoUnitRow and the quadtree root both begin.
    m_rdCoders[0][SLOT_CURR_BEST].load(&m_rdCoders[0][SLOT_NEXT_BEST]);
}

void TEncSampleAdaptiveOffset::endSaoEnc()
{
    // The picture and the entropy front are borrowed, so they are let go and not deleted.
    m_pic = nullptr;
    m_entropy = nullptr;
}

// Statistics.

void TEncSampleAdaptiveOffset::xAddClassStats(int64_t (*count)[SAO_MAX_CLASS], int64_t (*diffSum)[SAO_MAX_CLASS],
                                              int ctuAddr, int plane, bool beforeDeblocking)
{
    // The passes before and after deblocking count separate samples of the CTU, which is why their
    // sums can later be added in one slot.
    const CtuArea area = xCtuArea(ctuAddr, plane);
    const int stride = area.stride;
    const pixel* rec = area.rec;
    // The original plane is addressed with the stride of the reconstruction, so the two must share
    // one layout.
    const pixel* org = xPlaneOrigin(m_pic, true, plane) + area.y0 * stride + area.x0;
    const int chroma = plane ? 1 : 0;
    const int width = area.width;
    const int height = area.height;
    const bool atLeft = area.x0 == 0;
    const bool atRight = area.x0 + width == area.picWidth;
    const bool atTop = area.y0 == 0;
    const bool atBottom = area.y0 + height == area.picHeight;
    const bool lcuMode = m_saoLcuBasedOptimization;

    for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
    {
        // Samples whose neighbour lies outside the picture are never counted.
        const bool horizontal = type == SAO_EO_0 || type == SAO_EO_2 || type == SAO_EO_3;
        const bool vertical = type == SAO_EO_1 || type == SAO_EO_2 || type == SAO_EO_3;
        // Band offset looks at no neighbours, so for it the valid area stays the whole CTU.
        const int validStartX = horizontal && atLeft ? 1 : 0;
        const int validEndX = horizontal && atRight ? width - 1 : width;
        const int validStartY = vertical && atTop ? 1 : 0;
        const int validEndY = vertical && atBottom ? height - 1 : height;

        // In picture mode both stay 0 and the pass after deblocking counts every valid sample.
        int skipRows = 0;
        int skipCols = 0;
        if (lcuMode)
        {
            const bool bounds = m_saoLcuBoundary;
            skipRows = bounds ? BOUNDS_SKIP_ROWS[chroma][type] : SKIP_ROWS[chroma][type];
            skipCols = bounds ? BOUNDS_SKIP_COLS[chroma][type] : SKIP_COLS[chroma][type];
        }
        // The margin: columns from marginX, rows from marginY. The row margin of the horizontal
        // class stays even at the picture's bottom edge.
        const int marginX = atRight ? validEndX : width - skipCols;
        // For a 64x64 luma CTU away from the picture edges, with boundary mode off, the skips of 5
        // columns and 4 rows leave columns 0 to 58 and rows 0 to 59.
        const int marginYAfter = atBottom && type != SAO_EO_0 ? validEndY : height - skipRows;
        const int marginYBefore = atBottom ? validEndY : height - skipRows;

        // After deblocking: the block left of the column margin and above the row margin. Before
        // deblocking: the column margin above the row margin, then the full width below it.
        if (!beforeDeblocking)
            xAddBlockStats(count[type], diffSum[type], type, rec, org, stride, validStartX,
                           std::min(validEndX, marginX), validStartY, std::min(validEndY, marginYAfter));
        else
        {
            // Clamped to the valid rows so that the two blocks meet without overlapping. For band
            // offset in a 64x64 luma CTU away from the picture edges, splitY is 61: columns 60 to
            // 63 are counted in rows 0 to 60, then rows 61 to 63 in full width.
            const int splitY = std::max(validStartY, std::min(validEndY, marginYBefore));
            xAddBlockStats(count[type], diffSum[type], type, rec, org, stride, std::max(validStartX, marginX),
                           validEndX, validStartY, splitY);
            xAddBlockStats(count[type], diffSum[type], type, rec, org, stride, validStartX, validEndX, splitY,
                           validEndY);
        }
    }
}

// Adds one rectangle to the classes of one type. x1 and y1 are exclusive, and an empty rectangle
// is ignored; at the right picture edge, for instance, the column margin is empty. For edge types
// the caller must have left out samples whose neighbours lie outside the picture.
void TEncSampleAdaptiveOffset::xAddBlockStats(int64_t* typeCount, int64_t* typeDiff, int type, const pixel* rec,
                                              const pixel* org, intptr_t stride, int x0, int x1, int y0, int y1) const
{
    if (x1 <= x0 || y1 <= y0)
        return;
    rec += y0 * stride + x0;
    org += y0 * stride + x0;
    if (type == SAO_BO)
    {
        // The primitive fills 32-bit counters for a single block; the running sums are 64-bit
        // because a partition can span many CTUs.
        int32_t count[32] = {};
        int32_t diff[32] = {};
        primitives.saoBandStats(rec, stride, org, stride, x1 - x0, y1 - y0, count, diff);
        for (int band = 0; band < 32; band++)
        {
            // Class 0 stays empty for band offset: band 0 is class 1 and band 31 is class 32,
            // matching the offset loops, which begin at class 1.
            typeCount[1 + band] += count[band];
            typeDiff[1 + band] += diff[band];
        }
        return;
    }
    // The neighbours become pointer steps: for class 2 they are -stride - 1 and stride + 1.
    const intptr_t offA = EO_DY[type][0] * stride + EO_DX[type][0];
    const intptr_t offB = EO_DY[type][1] * stride + EO_DX[type][1];
    int32_t count[5] = {};
    int32_t diff[5] = {};
    primitives.saoEdgeStats(rec, stride, org, stride, x1 - x0, y1 - y0, offA, offB, count, diff);
    for (int edge = 0; edge < 5; edge++)
    {
        // m_eoTable maps the primitive's result order to the class order used for offsets, in
        // which classes 1 and 2 are valleys and 3 and 4 are peaks.
        typeCount[m_eoTable[edge]] += count[edge];
        typeDiff[m_eoTable[edge]] += diff[edge];
    }
}

// Adds to what the slot already holds: the sums from before deblocking in CTU mode, or other CTUs
// of the partition in picture mode. A caller that needs fresh sums has to clear the slot itself.
void TEncSampleAdaptiveOffset::calcSaoStatsCu(int ctuAddr, int slot, int plane)
{
    xAddClassStats(m_classCount[slot], m_classDiffSum[slot], ctuAddr, plane, false);
}

// Has to run before the row is deblocked, since it reads the reconstruction as it is now. The sums
// wait per CTU until rdoSaoUnitRow copies them into its slots. It sets the picture itself and
// needs no coder.
void TEncSampleAdaptiveOffset::calcSaoStatsRowCus_BeforeDblk(TComPic* pic, int ctuRow)
{
    m_pic = pic;
    for (int x = 0; x < m_numCtuInWidth; x++)
    {
        const int addr = ctuRow * m_numCtuInWidth + x;
        memset(m_preDblkCount[addr], 0, sizeof(ClassStats) * 3);
        memset(m_preDblkDiffSum[addr], 0, sizeof(ClassStats) * 3);
        for (int plane = 0; plane < 3; plane++)
            xAddClassStats(m_preDblkCount[addr][plane], m_preDblkDiffSum[addr][plane], addr, plane, true);
    }
}

// Offsets.

int32_t TEncSampleAdaptiveOffset::estIterOffset(int typeIdx, double lambda, int32_t offset, int64_t count,
                                                int64_t diffSum, int bitIncrease, int32_t* dist,
                                                double* cost, int offsetThreshold)
{
    // Offset 0 costs one bin and changes nothing.
    int32_t best = 0;
    int64_t bestDist = 0;
    double bestCost = lambda;
    // Walks from the rounded mean down to 1 or up to -1, because a smaller magnitude corrects less
    // but costs fewer bins. With count 10, diffSum 30, lambda 20, bitIncrease 0 and a threshold of
    // 8, edge offsets 3, 2 and 1 cost -10, -20 and -10, so 2 is chosen although the mean is 3.
    for (int32_t v = offset; v != 0; v -= signOf(v))
    {
        const int magnitude = std::abs(v);
        // The unary code takes the magnitude plus one bin, and band offset pays one more for the
        // sign.
        int rate = typeIdx == SAO_BO ? magnitude + 2 : magnitude + 1;
        if (magnitude == offsetThreshold - 1)
            rate--; // the truncated unary code of the largest magnitude has no terminating bin
        // Offsets are coded in steps of 1 << bitIncrease, so the distortion needs the scaled
        // value: with bitIncrease 2, an offset of 3 moves samples by 12. Multiplying also works
        // for negative v.
        const int64_t d = estSaoDist(count, (int64_t)v * (1 << bitIncrease), diffSum);
        const double c = (double)d + lambda * rate;
        if (c < bestCost)
        {
            bestCost = c;
            best = v;
            bestDist = d;
        }
    }
    *dist = (int32_t)bestDist;
    *cost = bestCost;
    return best;
}

// Fills m_classOffset for one slot and type and returns the distortion change. An edge type sums
// its four classes; band offset estimates every band first and then keeps a run of four, whose
// start is returned in bandPosition. It has to run before xMakeUnit, which reads the offsets
// stored here.
int64_t TEncSampleAdaptiveOffset::xTypeOffsetsAndDist(int slot, int typeIdx, int plane, double lambda, int* bandPosition)
{
    const int limit = m_offsetLimit[plane ? 1 : 0];
    const int bitIncrease = m_offsetBitIncrease[plane];
    const int64_t* count = m_classCount[slot][typeIdx];
    const int64_t* diffSum = m_classDiffSum[slot][typeIdx];
    int64_t* offsets = m_classOffset[slot][typeIdx];
    const int numClasses = typeIdx == SAO_BO ? SAO_NUM_BANDS : SAO_NUM_OFFSETS;

    int32_t bandDist[SAO_NUM_BANDS];
    double bandCost[SAO_NUM_BANDS];
    int64_t typeDist = 0;
    for (int cls = 1; cls <= numClasses; cls++)
    {
        int32_t offset = 0;
        int32_t dist = 0;
        // An empty class keeps offset 0 at the price of one bin, and the test on its count also
        // prevents a division by zero below.
        double cost = lambda;
        if (count[cls])
        {
            // Statistics, distortions and lambda are all in units of the coded samples.
            offset = roundHalfAway((double)diffSum[cls] / (double)(count[cls] << bitIncrease));
            // limit is one more than the largest magnitude allowed, so a limit of 8 gives -7 to 7.
            offset = Clip3(-limit + 1, limit - 1, offset);
            // Valleys are only raised and peaks only lowered.
            if (typeIdx != SAO_BO && ((cls <= 2 && offset < 0) || (cls >= 3 && offset > 0)))
                offset = 0;
            if (offset)
                offset = estIterOffset(typeIdx, lambda, offset, count[cls], diffSum[cls], bitIncrease,
                                       &dist, &cost, limit);
        }
        offsets[cls] = offset;
        if (typeIdx == SAO_BO)
        {
            // Kept for each band, since the run of four can be chosen only when all of them are
            // known.
            bandDist[cls - 1] = dist;
            bandCost[cls - 1] = cost;
        }
        else
            typeDist += estSaoDist(count[cls], (int64_t)offset * (1 << bitIncrease), diffSum[cls]);
    }
    if (typeIdx != SAO_BO)
    {
        *bandPosition = 0;
        return typeDist;
    }

    // The four consecutive bands of least cost, not wrapping around.
    double bestCost = MAX_COST;
    int best = 0;
    // With 32 bands the start runs from 0 to 28. The strict comparison below lets the lowest start
    // win a tie.
    for (int band = 0; band + SAO_NUM_OFFSETS <= SAO_NUM_BANDS; band++)
    {
        double cost = 0;
        for (int i = 0; i < SAO_NUM_OFFSETS; i++)
            cost += bandCost[band + i];
        if (cost < bestCost)
        {
            bestCost = cost;
            best = band;
        }
    }
    // Only the chosen run counts; offsets estimated for the other bands stay in m_classOffset but
    // are not used.
    for (int i = 0; i < SAO_NUM_OFFSETS; i++)
        typeDist += bandDist[best + i];
    *bandPosition = best;
    return typeDist;
}

// Turns the offsets last stored for this slot and type into a parameter record, so
// xTypeOffsetsAndDist must have been called with the same pair.
void TEncSampleAdaptiveOffset::xMakeUnit(SaoLcuParam* unit, int slot, int typeIdx, int bandPosition) const
{
    resetSaoUnit(unit);
    unit->typeIdx = typeIdx;
    unit->length = m_numClass[typeIdx];
    unit->bandPosition = typeIdx == SAO_BO ? bandPosition : 0;
    // Classes start at 1, and for band offset the run starts at the band position: position 10
    // reads classes 11 to 14.
    for (int i = 0; i < SAO_NUM_OFFSETS; i++)
        unit->offset[i] = (int32_t)m_classOffset[slot][typeIdx][i + 1 + unit->bandPosition];
}

// Distortion change if this CTU used the neighbour's parameters: the neighbour's offsets are
// applied to the CTU's own statistics. A neighbour that is off changes nothing and gives 0.
int64_t TEncSampleAdaptiveOffset::xMergeDist(int plane, const SaoLcuParam& neighbour) const
{
    if (neighbour.typeIdx == SAO_OFF)
        return 0;
    const int type = neighbour.typeIdx;
    int64_t dist = 0;
    for (int i = 0; i < SAO_NUM_OFFSETS; i++)
    {
        // The mask wraps past the last band: position 30 covers bands 30, 31, 0 and 1, which are
        // classes 31, 32, 1 and 2.
        const int cls = type == SAO_BO ? ((neighbour.bandPosition + i) & (SAO_NUM_BANDS - 1)) + 1 : i + 1;
        dist += estSaoDist(m_classCount[plane][type][cls], (int64_t)neighbour.offset[i] * (1 << m_offsetBitIncrease[plane]),
                           m_classDiffSum[plane][type][cls]);
    }
    return dist;
}

// Bits of one or two offset records (Cb then Cr) coded after depth 0's temporary best state.
uint32_t TEncSampleAdaptiveOffset::xOffsetBits(SaoLcuParam* first, int firstPlane, SaoLcuParam* cr)
{
    // Reloading makes every candidate start from the same contexts. Afterwards the coder holds the
    // state following the record, which the callers store once the winner is known.
    m_goOnCoder->load(&m_rdCoders[0][SLOT_TEMP_BEST]);
    m_entropy->resetBits();
    m_entropy->encodeSaoOffset(first, (uint32_t)firstPlane);
    if (cr)
        m_entropy->encodeSaoOffset(cr, 2);
    return m_entropy->getNumberOfWrittenBits();
}

// CTU mode.

void TEncSampleAdaptiveOffset::saoComponentParamDist(bool allowMergeLeft, bool allowMergeUp, SAOParam* param,
                                                     int ctuAddr, int upAddr, int leftAddr, int plane, double lambda,
                                                     SaoLcuParam candidates[2], double distortions[3])
{
    // Leaves the best new parameters in param, the two merge options in candidates, and adds to
    // distortions the change for new parameters [0], merging left [1] and merging up [2]. Dividing
    // by lambda turns these into bits, so planes with different lambdas can be summed.
    SaoLcuParam* unit = &param->saoLcuParam[plane][ctuAddr];
    resetSaoUnit(unit);
    resetSaoUnit(&candidates[0]);
    resetSaoUnit(&candidates[1]);

    SaoLcuParam trial;
    resetSaoUnit(&trial);
    // Off is the first candidate to beat: no distortion change, just the bits of its own record.
    double bestCost = xOffsetBits(&trial, plane, nullptr) * lambda;
    int64_t bestDist = 0;
    for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
    {
        int bandPosition = 0;
        const int64_t dist = xTypeOffsetsAndDist(plane, type, plane, lambda, &bandPosition);
        xMakeUnit(&trial, plane, type, bandPosition);
        const double cost = (double)dist + lambda * xOffsetBits(&trial, plane, nullptr);
        // The comparison is strict, so on a tie the earlier candidate stays, with off ahead of all
        // types.
        if (cost < bestCost)
        {
            bestCost = cost;
            bestDist = dist;
            copySaoUnit(unit, &trial);
        }
    }
    distortions[0] += (double)bestDist / lambda;
    // Codes the winner once more, because the coder still holds the state of the last type tried.
    // The state stored next is the one the following plane is priced from.
    xOffsetBits(unit, plane, nullptr);
    m_goOnCoder->store(&m_rdCoders[0][SLOT_TEMP_BEST]);

    const int neighbours[2] = { allowMergeLeft ? leftAddr : -1, allowMergeUp ? upAddr : -1 };
    for (int k = 0; k < 2; k++)
    {
        if (neighbours[k] < 0)
            continue;
        const SaoLcuParam& neighbour = param->saoLcuParam[plane][neighbours[k]];
        copySaoUnit(&candidates[k], &neighbour);
        // The neighbour's own merge flags came along with the copy, so both are rewritten to say
        // how this CTU would merge.
        candidates[k].mergeUpFlag = k == 1;
        candidates[k].mergeLeftFlag = k == 0;
        distortions[1 + k] += (double)xMergeDist(plane, neighbour) / lambda;
    }
}

// The same search for Cb and Cr together, since the syntax gives them one type and edge class;
// offsets and band position remain separate. Slots 1 and 2 hold their statistics, and the best
// type is the one with the least joint cost.
void TEncSampleAdaptiveOffset::sao2ChromaParamDist(bool allowMergeLeft, bool allowMergeUp, SAOParam* param,
                                                   int ctuAddr, int upAddr, int leftAddr, double lambda,
                                                   SaoLcuParam cbCandidates[2], SaoLcuParam crCandidates[2],
                                                   double distortions[3])
{
    SaoLcuParam* units[2] = { &param->saoLcuParam[1][ctuAddr], &param->saoLcuParam[2][ctuAddr] };
    SaoLcuParam* candidates[2] = { cbCandidates, crCandidates };
    for (int c = 0; c < 2; c++)
    {
        resetSaoUnit(units[c]);
        resetSaoUnit(&candidates[c][0]);
        resetSaoUnit(&candidates[c][1]);
    }

    SaoLcuParam trial[2];
    resetSaoUnit(&trial[0]);
    resetSaoUnit(&trial[1]);
    double bestCost = xOffsetBits(&trial[0], 1, &trial[1]) * lambda;
    int64_t bestDist = 0;
    for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
    {
        int64_t dist = 0;
        for (int c = 0; c < 2; c++)
        {
            int bandPosition = 0;
            dist += xTypeOffsetsAndDist(1 + c, type, 1 + c, lambda, &bandPosition);
            xMakeUnit(&trial[c], 1 + c, type, bandPosition);
        }
        const double cost = (double)dist + lambda * xOffsetBits(&trial[0], 1, &trial[1]);
        if (cost < bestCost)
        {
            bestCost = cost;
            bestDist = dist;
            copySaoUnit(units[0], &trial[0]);
            copySaoUnit(units[1], &trial[1]);
        }
    }
    distortions[0] += (double)bestDist / lambda;
    // As for luma, the winning pair is coded again so that the saved state follows it and not the
    // last trial.
    xOffsetBits(units[0], 1, units[1]);
    m_goOnCoder->store(&m_rdCoders[0][SLOT_TEMP_BEST]);

    const int neighbours[2] = { allowMergeLeft ? leftAddr : -1, allowMergeUp ? upAddr : -1 };
    for (int k = 0; k < 2; k++)
    {
        if (neighbours[k] < 0)
            continue;
        // A merge takes both chroma planes from the same neighbour, so their distortions form one
        // sum before scaling.
        int64_t dist = 0;
        for (int c = 0; c < 2; c++)
        {
            const SaoLcuParam& neighbour = param->saoLcuParam[1 + c][neighbours[k]];
            copySaoUnit(&candidates[c][k], &neighbour);
            candidates[c][k].mergeUpFlag = k == 1;
            candidates[c][k].mergeLeftFlag = k == 0;
            dist += xMergeDist(1 + c, neighbour);
        }
        distortions[1 + k] += (double)dist / lambda;
    }
}

// Has to run before the first row: it switches SAO on for luma and chroma and clears the one-unit
// flags, since in this mode each CTU has parameters of its own.
void TEncSampleAdaptiveOffset::rdoSaoUnitRowInit(SAOParam* param)
{
    param->saoFlag[0] = param->saoFlag[1] = true;
    for (int plane = 0; plane < 3; plane++)
        param->oneUnitFlag[plane] = false;
}

// Decides one row from left to right. Rows must come in order from the top, because merging up
// reads the parameters decided in the row above and SLOT_CURR_BEST carries the contexts on from
// the CTU before.
void TEncSampleAdaptiveOffset::rdoSaoUnitRow(SAOParam* param, int ctuRow)
{
    const int width = m_numCtuInWidth;
    const bool useBeforeDeblocking = m_saoLcuBasedOptimization && m_saoLcuBoundary;
    for (int x = 0; x < width; x++)
    {
        const int addr = ctuRow * width + x;
        const bool allowMergeLeft = x > 0;
        const bool allowMergeUp = ctuRow > 0;
        const int leftAddr = allowMergeLeft ? addr - 1 : -1;
        const int upAddr = allowMergeUp ? addr - width : -1;

        // New parameters follow merge flags of 0 in the stream, so these are coded first and the
        // resulting state is put where xOffsetBits loads it from.
        m_goOnCoder->load(&m_rdCoders[0][SLOT_CURR_BEST]);
        if (allowMergeLeft)
            m_goOnCoder->codeSaoMerge(0);
        if (allowMergeUp)
            m_goOnCoder->codeSaoMerge(0);
        m_goOnCoder->store(&m_rdCoders[0][SLOT_TEMP_BEST]);

        for (int plane = 0; plane < 3; plane++)
        {
            resetSaoUnit(&param->saoLcuParam[plane][addr]);
            // A plane switched off for the picture keeps empty statistics and so comes out off.
            const bool enabled = param->saoFlag[plane ? 1 : 0];
            // In boundary mode the slot starts with the sums from before deblocking. This copy has
            // to come before calcSaoStatsCu, which adds the deblocked part to it.
            if (useBeforeDeblocking && enabled)
            {
                memcpy(m_classCount[plane], m_preDblkCount[addr][plane], sizeof(ClassStats));
                memcpy(m_classDiffSum[plane], m_preDblkDiffSum[addr][plane], sizeof(ClassStats));
            }
            else
            {
                memset(m_classCount[plane], 0, sizeof(ClassStats));
                memset(m_classDiffSum[plane], 0, sizeof(ClassStats));
            }
            memset(m_classOffset[plane], 0, sizeof(ClassStats));
            if (enabled)
                calcSaoStatsCu(addr, plane, plane);
        }

        double distortions[3] = {};
        SaoLcuParam lumaCandidates[2];
        SaoLcuParam cbCandidates[2];
        SaoLcuParam crCandidates[2];
        saoComponentParamDist(allowMergeLeft, allowMergeUp, param, addr, upAddr, leftAddr, 0, m_lambdaLuma,
                              lumaCandidates, distortions);
        sao2ChromaParamDist(allowMergeLeft, allowMergeUp, param, addr, upAddr, leftAddr, m_lambdaChroma,
                            cbCandidates, crCandidates, distortions);
        // With both switched off, no SAO syntax is coded for the CTU, so the carried contexts must
        // stay as they are.
        if (!param->saoFlag[0] && !param->saoFlag[1])
            continue;

        // New parameters against merging with the left or the upper CTU; costs in bits.
        m_goOnCoder->load(&m_rdCoders[0][SLOT_CURR_BEST]);
        m_entropy->resetBits();
        if (allowMergeLeft)
            m_goOnCoder->codeSaoMerge(0);
        if (allowMergeUp)
            m_goOnCoder->codeSaoMerge(0);
        for (int plane = 0; plane < 3; plane++)
            if (param->saoFlag[plane ? 1 : 0])
                m_entropy->encodeSaoOffset(&param->saoLcuParam[plane][addr], (uint32_t)plane);
        // The distortion is already in units of lambda, so bits can be added directly: a change of
        // -600 at lambda 50 counts as -12, and with 9 bits the cost is -3.
        double bestCost = distortions[0] + m_entropy->getNumberOfWrittenBits();
        int bestMerge = -1;
        m_goOnCoder->store(&m_rdCoders[0][SLOT_TEMP_BEST]);

        for (int k = 0; k < 2; k++)
        {
            if (!(k == 0 ? allowMergeLeft : allowMergeUp))
                continue;
            m_goOnCoder->load(&m_rdCoders[0][SLOT_CURR_BEST]);
            m_entropy->resetBits();
            // The merge-up flag is sent after a merge-left flag of 0, so that flag belongs to the
            // price of merging up.
            if (k == 1 && allowMergeLeft)
                m_goOnCoder->codeSaoMerge(0);
            m_goOnCoder->codeSaoMerge(1);
            const double cost = distortions[1 + k] + m_entropy->getNumberOfWrittenBits();
            if (cost < bestCost)
            {
                bestCost = cost;
                bestMerge = k;
                // Overwrites the state of the previous best, so that the slot matches bestMerge
                // when the loop ends.
                m_goOnCoder->store(&m_rdCoders[0][SLOT_TEMP_BEST]);
            }
        }
        if (bestMerge >= 0)
        {
            const SaoLcuParam* winners[3] = { &lumaCandidates[bestMerge], &cbCandidates[bestMerge], &crCandidates[bestMerge] };
            // A merge covers all planes at once. A plane that is switched off keeps its reset
            // parameters.
            for (int plane = 0; plane < 3; plane++)
                if (param->saoFlag[plane ? 1 : 0])
                    copySaoUnit(&param->saoLcuParam[plane][addr], winners[plane]);
        }
        // The contexts after the winning choice become the start for the next CTU; leaving this
        // out would price every CTU from the same state.
        m_rdCoders[0][SLOT_CURR_BEST].load(&m_rdCoders[0][SLOT_TEMP_BEST]);
    }
}

// Picture mode.

void TEncSampleAdaptiveOffset::getSaoStats(SaoQTPart* parts, int plane)
{
    const int maxLevel = m_maxSplitLevel;
    // Without split levels, partition 0 is the whole picture and collects all CTUs.
    if (maxLevel == 0)
    {
        for (int addr = 0; addr < m_numCtuInWidth * m_numCtuInHeight; addr++)
            calcSaoStatsCu(addr, 0, plane);
        return;
    }
    // m_numCulPartsLevel holds running totals, so a level spans from the previous total up to its
    // own. With totals 1, 5 and 21, level 2 is partitions 5 to 20.
    for (int partIdx = m_numCulPartsLevel[maxLevel - 1]; partIdx < m_numCulPartsLevel[maxLevel]; partIdx++)
    {
        const SaoQTPart& part = parts[partIdx];
        for (int y = part.startCtuY; y <= part.endCtuY; y++)
            for (int x = part.startCtuX; x <= part.endCtuX; x++)
                calcSaoStatsCu(y * m_numCtuInWidth + x, partIdx, plane);
    }
    // Goes upwards so that the children's sums are complete before their parent adds them. Samples
    // are read just once, at the deepest level.
    for (int level = maxLevel - 1; level >= 0; level--)
    {
        const int first = level ? m_numCulPartsLevel[level - 1] : 0;
        for (int partIdx = first; partIdx < m_numCulPartsLevel[level]; partIdx++)
            for (int i = 0; i < 4; i++)
            {
                const int child = parts[partIdx].downPartIdx[i];
                for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
                    for (int cls = 0; cls < SAO_MAX_CLASS; cls++)
                    {
                        m_classCount[partIdx][type][cls] += m_classCount[child][type][cls];
                        m_classDiffSum[partIdx][type][cls] += m_classDiffSum[child][type][cls];
                    }
            }
    }
}

// Tries off and each type on one partition and stores the winner in it. Each trial codes every CTU
// of the partition from the same starting contexts, so the rate includes the merge flags.
// Statistics for the slot must be complete and its best cost reset; the processed flag then keeps
// runQuadTreeDecision from repeating the work.
void TEncSampleAdaptiveOffset::rdoSaoOnePart(SaoQTPart* parts, int partIdx, double lambda, int plane)
{
    SaoQTPart& part = parts[partIdx];
    TEncSbac* coders = m_rdCoders[part.partLevel];
    m_offDist[partIdx] = 0;
    int bestBandPosition = 0;
    for (int type = SAO_OFF; type < MAX_NUM_SAO_TYPE; type++)
    {
        m_goOnCoder->load(&coders[SLOT_CURR_BEST]);
        m_entropy->resetBits();
        SaoLcuParam unit;
        int bandPosition = 0;
        int64_t dist = 0;
        if (type != SAO_OFF)
        {
            dist = xTypeOffsetsAndDist(partIdx, type, plane, lambda, &bandPosition);
            xMakeUnit(&unit, partIdx, type, bandPosition);
        }
        // The partition's first CTU codes the parameters, the rest of its first column merge up and
        // every other CTU merges left.
        for (int y = part.startCtuY; y <= part.endCtuY; y++)
            for (int x = part.startCtuX; x <= part.endCtuX; x++)
            {
                const int addr = y * m_numCtuInWidth + x;
                unit.mergeUpFlag = y != part.startCtuY;
                unit.mergeLeftFlag = x != part.startCtuX;
                m_entropy->encodeSaoUnitInterleaving(plane, true, x, y, &unit, addr, addr - m_numCtuInWidth, 1, 1);
            }
        const uint32_t bits = m_entropy->getNumberOfWrittenBits();
        if (type == SAO_OFF)
        {
            if ((double)m_offDist[partIdx] < m_bestCost[partIdx])
            {
                m_bestCost[partIdx] = (double)m_offDist[partIdx] + bits * lambda;
                m_bestType[partIdx] = SAO_OFF;
                // SLOT_TEMP_BEST ends up with the contexts after the winning type, which
                // runQuadTreeDecision passes on.
                m_goOnCoder->store(&coders[SLOT_TEMP_BEST]);
            }
            continue;
        }
        m_typeDist[partIdx][type] = dist;
        m_typeRate[partIdx][type] = bits;
        m_typeCost[partIdx][type] = (double)dist + lambda * bits;
        if (m_typeCost[partIdx][type] < m_bestCost[partIdx])
        {
            m_bestCost[partIdx] = m_typeCost[partIdx][type];
            m_bestType[partIdx] = type;
            bestBandPosition = bandPosition;
            m_goOnCoder->store(&coders[SLOT_TEMP_BEST]);
        }
    }

    const int best = m_bestType[partIdx];
    part.processed = true;
    part.split = false;
    part.bestType = best;
    // Off is entered with cost 0, the reference for gains; the bits it took above serve just the
    // comparison between types.
    part.minDist = best == SAO_OFF ? 0 : m_typeDist[partIdx][best];
    part.minRate = best == SAO_OFF ? 0 : (int32_t)m_typeRate[partIdx][best];
    part.minCost = (double)part.minDist + lambda * part.minRate;
    if (best == SAO_OFF)
    {
        part.length = 0;
        part.bandPosition = 0;
        std::fill(part.offset, part.offset + SAO_NUM_OFFSETS, 0);
        return;
    }
    part.length = m_numClass[best];
    part.bandPosition = best == SAO_BO ? bestBandPosition : 0;
    for (int i = 0; i < SAO_NUM_OFFSETS; i++)
        part.offset[i] = (int32_t)m_classOffset[partIdx][best][i + 1 + part.bandPosition];
}

// Chooses between one parameter set for the partition and separate ones for its four children, and
// returns the cheaper cost in costFinal. The partition itself is priced first, then each child by
// recursion. For a partition above the deepest level, the contexts of the chosen side end in this
// level's SLOT_NEXT_BEST.
void TEncSampleAdaptiveOffset::runQuadTreeDecision(SaoQTPart* parts, int partIdx, double& costFinal, int maxLevel,
                                                   double lambda, int plane)
{
    SaoQTPart& part = parts[partIdx];
    if (!part.processed)
        rdoSaoOnePart(parts, partIdx, lambda, plane);
    const int level = part.partLevel;
    if (level >= maxLevel)
    {
        // The deepest level has no split choice and therefore pays no lambda for one.
        costFinal = part.minCost;
        return;
    }

    // Both sides pay one lambda for the split choice. It cancels in the comparison but stays in
    // the cost returned to the parent.
    const double costNotSplit = lambda + part.minCost;
    double costSplit = lambda;
    for (int i = 0; i < 4; i++)
    {
        // The first child starts from the contexts of this partition, each later one from those
        // saved after the sibling before it.
        m_rdCoders[level + 1][SLOT_CURR_BEST].load(i == 0 ? &m_rdCoders[level][SLOT_CURR_BEST] : &m_rdCoders[level + 1][SLOT_NEXT_BEST]);
        double childCost = 0;
        runQuadTreeDecision(parts, part.downPartIdx[i], childCost, maxLevel, lambda, plane);
        costSplit += childCost;
        m_rdCoders[level + 1][SLOT_NEXT_BEST].load(&m_rdCoders[level + 1][SLOT_TEMP_BEST]);
    }

    // On a tie the partition stays whole.
    if (costSplit < costNotSplit)
    {
        costFinal = costSplit;
        part.split = true;
        part.length = 0;
        // A split partition has no parameters of its own; they lie in its children.
        part.bestType = SAO_OFF;
        m_rdCoders[level][SLOT_NEXT_BEST].load(&m_rdCoders[level + 1][SLOT_NEXT_BEST]);
    }
    else
    {
        costFinal = costNotSplit;
        part.split = false;
        // The recursion has already given the children parameters, so their whole subtrees are
        // switched off when one set for the partition wins.
        for (int i = 0; i < 4; i++)
            disablePartTree(parts, part.downPartIdx[i]);
        m_rdCoders[level][SLOT_NEXT_BEST].load(&m_rdCoders[level][SLOT_TEMP_BEST]);
    }
}

void TEncSampleAdaptiveOffset::disablePartTree(SaoQTPart* parts, int partIdx)
{
    SaoQTPart& part = parts[partIdx];
    part.split = false;
    part.length = 0;
    part.bestType = SAO_OFF;
    // Partitions at the deepest level have no children, so the recursion has to stop there.
    if (part.partLevel < m_maxSplitLevel)
        for (int i = 0; i < 4; i++)
            disablePartTree(parts, part.downPartIdx[i]);
}

// Lets a CTU merge with a neighbour from another partition when both have the same parameters.
// partIdxTmp is the number of the merge group, which the CTU takes over; direction 0 means the
// neighbour is above, any other value that it is on the left.
void TEncSampleAdaptiveOffset::checkMerge(SaoLcuParam* current, const SaoLcuParam* neighbour, int direction)
{
    if (neighbour->partIdxTmp == current->partIdxTmp)
        return;
    bool same = current->typeIdx == SAO_OFF && neighbour->typeIdx == SAO_OFF;
    // Two units that are both off match whatever else they hold. Otherwise type, band position and
    // the first length offsets must be equal.
    if (!same && current->typeIdx == neighbour->typeIdx && current->bandPosition == neighbour->bandPosition)
        same = std::equal(current->offset, current->offset + current->length, neighbour->offset);
    if (!same)
        return;
    current->partIdxTmp = neighbour->partIdxTmp;
    current->mergeUpFlag = direction == 0;
    current->mergeLeftFlag = direction != 0;
}

// Sets the merge flags in raster order, so that the left and upper CTUs have their group numbers
// before they are compared. If the root was not split, one parameter set serves the whole picture
// and the flags are left alone.
void TEncSampleAdaptiveOffset::assignSaoUnitSyntax(SaoLcuParam* ctuParams, const SaoQTPart* parts, bool& oneUnitFlag)
{
    if (!parts[0].split)
    {
        oneUnitFlag = true;
        return;
    }
    oneUnitFlag = false;
    ctuParams[0].mergeUpFlag = false;
    ctuParams[0].mergeLeftFlag = false;
    int count = -1;
    for (int y = 0; y < m_numCtuInHeight; y++)
        for (int x = 0; x < m_numCtuInWidth; x++)
        {
            const int addr = y * m_numCtuInWidth + x;
            SaoLcuParam& unit = ctuParams[addr];
            SaoLcuParam* left = x > 0 ? &ctuParams[addr - 1] : nullptr;
            SaoLcuParam* up = y > 0 ? &ctuParams[addr - m_numCtuInWidth] : nullptr;
            if (left && left->partIdx == unit.partIdx)
            {
                // Both flags are set, but encodeSaoUnitInterleaving tests left first, so the CTU
                // is coded as merging left where that is allowed.
                unit.mergeUpFlag = true;
                unit.mergeLeftFlag = true;
                unit.partIdxTmp = left->partIdxTmp;
            }
            else if (up && up->partIdx == unit.partIdx)
            {
                unit.mergeUpFlag = true;
                unit.mergeLeftFlag = false;
                unit.partIdxTmp = up->partIdxTmp;
            }
            else
            {
                // The first CTU of a partition in raster order opens a new group, numbered from 0,
                // and will code its parameters unless one of the checks below finds an equal
                // neighbour.
                unit.mergeUpFlag = false;
                unit.mergeLeftFlag = false;
                unit.partIdxTmp = ++count;
            }
            // Left is checked after up, so a matching left neighbour from a different group
            // replaces the upward merge. If left already belongs to the group joined through up,
            // checkMerge returns early and the upward merge stays.
            if (up)
                checkMerge(&unit, up, 0);
            if (left)
                checkMerge(&unit, left, 1);
        }
}

// Picture mode, which handles luma and leaves chroma off: gather statistics, decide the quadtree
// from the root, spread the result over the CTUs, set the merge flags and then process the units.
// The slots have to be reset beforehand, because statistics and best costs build on what they
// hold.
void TEncSampleAdaptiveOffset::SAOProcess(SAOParam* param)
{
    param->saoFlag[0] = true;
    param->saoFlag[1] = false;
    const double lambda = m_lambdaLuma;
    getSaoStats(param->saoPart[0], 0);
    double cost = 0;
    runQuadTreeDecision(param->saoPart[0], 0, cost, m_maxSplitLevel, lambda, 0);
    // Cost is measured against leaving the picture alone, so only a negative total is a gain;
    // otherwise the function ends before the conversion and the processing.
    param->saoFlag[0] = cost < 0;
    if (!param->saoFlag[0])
        return;
    convertQT2SaoUnit(param, 0, 0);
    // Has to follow the conversion, since it works on the per-CTU units, and to precede the
    // processing, which reads the one-unit flag set here.
    assignSaoUnitSyntax(param->saoLcuParam[0], param->saoPart[0], param->oneUnitFlag[0]);
    processSaoUnitAll(param->saoLcuParam[0], param->oneUnitFlag[0], 0);
}

} // namespace ovra
