// Forward and inverse transform with scalar or rate-distortion optimised quantization, sign hiding
// and the decoder's scaling.
#include "TComTrQuant.h"
#include "TComDataCU.h"
#include "primitives.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ovra;

namespace {

// Sign hiding applies to a group whose first and last non-zero levels are at least this far apart.
const int SBH_THRESHOLD = 4;

const int QUANT_SHIFT = 14;
const int MAX_TR_DYNAMIC_RANGE = 15;
const int IDCT_SECOND_SHIFT = 20 - BIT_DEPTH; // of the inverse transform's second stage

// Left shift that brings a residual of the sample depth to the scale of the transform's output.
inline int transformShift(uint32_t log2Size) { return MAX_TR_DYNAMIC_RANGE - BIT_DEPTH - (int)log2Size; }

// Rates are in 1/32768 bit: a bypass bin (a sign, a suffix bit) costs one bit.
const int BIT = 1 << 15;

const uint32_t GT1_FLAGS_PER_GROUP = 8; // greater-than-1 flags coded per group
const uint32_t GT2_FLAGS_PER_GROUP = 1;
const uint32_t COEF_REMAIN_BIN_REDUCTION = 3;
const uint32_t MAX_RICE_PARAM = 4;

// Index of the first chroma cbf context among the rate estimates.
const int CHROMA_CBF_CTX_OFFSET = 5;

const double MAX_COST = 1.7e308;

inline uint32_t log2Of(uint32_t size)
{
    return (uint32_t)g_convertToBit[size] + 2;
}

// Costs of changing a non-zero level one up and one down.
struct ChangeCosts
{
    int64_t up;
    int64_t down;
};

// Hides the sign of the first non-zero level of each 4x4 group (scan order) in the parity of the
// group's level sum: where the first and last levels are SBH_THRESHOLD or more apart and the parity
// disagrees with that sign, the cheapest change by one is made. nonZeroCosts(pos, blockLast) prices
// the changes of a non-zero level (blockLast: it is the block's last level), zeroCost(pos) a new
// level of 1. The group holding the block's last level considers nothing beyond it. Levels lie in
// the first numCoeff scan positions.
template<class NonZeroCosts, class ZeroCost>
void hideSigns(int32_t* levels, const int32_t* coeff, const uint32_t* scan, int numCoeff,
               NonZeroCosts nonZeroCosts, ZeroCost zeroCost)
{
    bool lastGroup = true;
    for (int subSet = (numCoeff >> 4) - 1; subSet >= 0; subSet--)
    {
        const uint32_t* groupScan = scan + (subSet << 4);
        int lastNZ = 15;
        while (lastNZ >= 0 && !levels[groupScan[lastNZ]])
            lastNZ--;
        if (lastNZ < 0)
            continue;
        int firstNZ = 0;
        while (!levels[groupScan[firstNZ]])
            firstNZ++;

        int absSum = 0;
        for (int n = firstNZ; n <= lastNZ; n++)
            absSum += std::abs(levels[groupScan[n]]);

        const int hiddenSign = levels[groupScan[firstNZ]] > 0 ? 0 : 1;
        if (lastNZ - firstNZ >= SBH_THRESHOLD && hiddenSign != (absSum & 1))
        {
            int64_t minCost = INT64_MAX;
            int change = 0;
            uint32_t minPos = 0;
            for (int n = lastGroup ? lastNZ : 15; n >= 0; n--)
            {
                const uint32_t pos = groupScan[n];
                int64_t cost;
                int curChange;
                if (levels[pos])
                {
                    const ChangeCosts costs = nonZeroCosts(pos, lastGroup && n == lastNZ);
                    if (costs.up < costs.down)
                    {
                        cost = costs.up;
                        curChange = 1;
                    }
                    else
                    {
                        // the first level may not drop to 0: that would move the hidden sign
                        bool firstOfOne = n == firstNZ && std::abs(levels[pos]) == 1;
                        cost = firstOfOne ? INT64_MAX : costs.down;
                        curChange = -1;
                    }
                }
                else
                {
                    // a new level before the first one becomes the first: its sign must be the hidden one
                    bool wrongSign = n < firstNZ && (coeff[pos] >= 0 ? 0 : 1) != hiddenSign;
                    cost = wrongSign ? INT64_MAX : zeroCost(pos);
                    curChange = 1;
                }
                if (cost < minCost)
                {
                    minCost = cost;
                    change = curChange;
                    minPos = pos;
                }
            }

            // levels stay within the 16 bits a stream may carry
            if (levels[minPos] == 32767 || levels[minPos] == -32768)
                change = -1;
            // the change is toward larger magnitude for +1, in the coefficient's direction
            if (coeff[minPos] >= 0)
                levels[minPos] += change;
            else
                levels[minPos] -= change;
        }
        lastGroup = false;
    }
}

} // namespace

TComTrQuant::TComTrQuant()
    : m_qp(0)
    , m_per(0)
    , m_rem(0)
    , m_lambda(0)
    , m_maxTrSize(32)
    , m_useRDOQ(false)
    , m_useRDOQTS(false)
    , m_scalingListEnabled(false)
{
    std::memset(&m_estBits, 0, sizeof(m_estBits));
    int32_t* quant = m_quantCoefStore;
    int32_t* dequant = m_dequantCoefStore;
    double* errScale = m_errScaleStore;
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
            for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
            {
                bool stored = list < (int)g_scalingListNum[size];
                m_quantCoef[size][list][rem] = stored ? quant : nullptr;
                m_dequantCoef[size][list][rem] = stored ? dequant : nullptr;
                m_errScale[size][list][rem] = stored ? errScale : nullptr;
                if (stored)
                {
                    quant += g_scalingListSize[size];
                    dequant += g_scalingListSize[size];
                    errScale += g_scalingListSize[size];
                }
            }
    for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
    {
        m_quantCoef[3][3][rem] = m_quantCoef[3][1][rem];
        m_dequantCoef[3][3][rem] = m_dequantCoef[3][1][rem];
        m_errScale[3][3][rem] = m_errScale[3][1][rem];
    }
    setFlatScalingList();
}

void TComTrQuant::init(uint32_t maxTrSize, bool useRDOQ, bool useRDOQTS)
{
    m_maxTrSize = maxTrSize;
    m_useRDOQ = useRDOQ;
    m_useRDOQTS = useRDOQTS;
}

void TComTrQuant::setQPforQuant(int qp, TextType textType, int qpBdOffset, int chromaQPOffset)
{
    if (textType != TT_LUMA)
    {
        qp = qp + chromaQPOffset;
        if (qp < -qpBdOffset)
            qp = -qpBdOffset;
        if (qp > 57)
            qp = g_chromaScale[57];
        else if (qp >= 0)
            qp = g_chromaScale[qp];
    }
    m_qp = qp + qpBdOffset;
    m_per = m_qp / 6;
    m_rem = m_qp % 6;
}

void TComTrQuant::setFlatScalingList()
{
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < (int)g_scalingListNum[size]; list++)
            for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
                for (uint32_t i = 0; i < g_scalingListSize[size]; i++)
                {
                    m_quantCoef[size][list][rem][i] = g_quantScales[rem];
                    m_dequantCoef[size][list][rem][i] = g_invQuantScales[rem] * 16;
                }
    xSetErrScale();
    m_scalingListEnabled = false;
}

void TComTrQuant::setScalingList(const TComScalingList& scalingList)
{
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
    {
        const uint32_t width = g_scalingListSizeX[size];
        const uint32_t codedWidth = std::min(width, 8u);
        const uint32_t ratio = width / codedWidth;
        for (int list = 0; list < (int)g_scalingListNum[size]; list++)
        {
            const int32_t* coded = scalingList.getScalingListAddress(size, list);
            const int32_t dc = scalingList.getScalingListDC(size, list);
            for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
            {
                int32_t* quant = m_quantCoef[size][list][rem];
                int32_t* dequant = m_dequantCoef[size][list][rem];
                for (uint32_t y = 0; y < width; y++)
                    for (uint32_t x = 0; x < width; x++)
                    {
                        const int32_t m = coded[(y / ratio) * codedWidth + x / ratio];
                        quant[y * width + x] = g_quantScales[rem] * 16 / m;
                        dequant[y * width + x] = g_invQuantScales[rem] * m;
                    }
                if (ratio > 1)
                {
                    quant[0] = g_quantScales[rem] * 16 / dc;
                    dequant[0] = g_invQuantScales[rem] * dc;
                }
            }
        }
    }
    xSetErrScale();
    m_scalingListEnabled = true;
}

// A level error of e (in units of the forward scale q) is a coefficient error of e / q, and the
// transform grows energy by 2^(2 x transformShift); the weight returns it to the residual's squared
// error in units of 2^-15, the unit of the rates it is added to.
void TComTrQuant::xSetErrScale()
{
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
    {
        const double unit = (double)BIT * std::pow(2.0, -2.0 * transformShift(size + 2));
        for (int list = 0; list < (int)g_scalingListNum[size]; list++)
            for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
                for (uint32_t i = 0; i < g_scalingListSize[size]; i++)
                {
                    const double q = m_quantCoef[size][list][rem][i];
                    m_errScale[size][list][rem][i] = unit / (q * q);
                }
    }
}

uint32_t TComTrQuant::transformNxN(const TrQuantBlockInfo& block, int16_t* residual, uint32_t stride, int32_t* coeff,
                                   uint32_t width, uint32_t height, TextType textType, int32_t* lastPos, bool useTransformSkip)
{
    const uint32_t log2Size = log2Of(width);
    if (block.transquantBypass)
    {
        m_rateEstimator = nullptr;
        primitives.cvt16to32_shl(coeff, residual, stride, 0, width);
        uint32_t sum = 0;
        *lastPos = -1;
        for (uint32_t i = 0; i < width * height; i++)
            if (coeff[i])
            {
                sum += (uint32_t)std::abs(coeff[i]);
                *lastPos = (int32_t)i;
            }
        return sum;
    }

    if (useTransformSkip)
        primitives.cvt16to32_shl(m_tmpCoeff, residual, stride, transformShift(log2Size), width);
    else
    {
        bool dst = block.intra && textType == TT_LUMA && width == 4;
        int kind = dst ? (int)DST_4x4 : (int)DCT_4x4 + (int)log2Size - 2;
        primitives.dct[kind](residual, m_tmpCoeff, stride);
    }
    const bool useRDOQ = useTransformSkip ? m_useRDOQTS : m_useRDOQ;
    const uint32_t absSum = useRDOQ ? xRateDistOptQuant(block, coeff, width, height, textType, lastPos)
                                    : xQuant(block, coeff, width, height, textType, lastPos);
    m_rateEstimator = nullptr;
    return absSum;
}

uint32_t TComTrQuant::xQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                             TextType textType, int32_t* lastPos)
{
    const uint32_t log2Size = log2Of(width);
    const int qBits = QUANT_SHIFT + m_per + transformShift(log2Size);
    const int add = (block.intraSlice ? 171 : 85) << (qBits - 9);
    int32_t* quantScale = m_quantCoef[log2Size - 2][getScalingListType(textType, block.intra)][m_rem];

    uint32_t sum = primitives.quant(m_tmpCoeff, quantScale, m_deltaU, levels, qBits, add, (int)(width * height), lastPos);
    if (block.signHiding && sum >= 2)
    {
        const uint32_t* scan = g_sigLastScan[block.scanIdx][log2Size - 1];
        signBitHidingHDQ(levels, m_tmpCoeff, scan, m_deltaU, (int)width, (int)height);
        // Hiding may have dropped the last level to 0 or added one after it in raster order.
        int32_t last = (int32_t)(width * height) - 1;
        while (last >= 0 && !levels[last])
            last--;
        *lastPos = last;
    }
    return sum;
}

// Chooses every level, each group's significance and the last position by distortion + lambda x
// estimated bits, visiting groups and positions backwards in coding order as the decoder parses them.
uint32_t TComTrQuant::xRateDistOptQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                                        TextType textType, int32_t* lastPos)
{
    const uint32_t log2Size = log2Of(width);
    const int qBits = QUANT_SHIFT + m_per + transformShift(log2Size);
    const int64_t add = (int64_t)1 << (qBits - 1);
    const int64_t maxLevelDouble = INT_MAX - add;
    const int listType = getScalingListType(textType, block.intra);
    const int32_t* quantScale = m_quantCoef[log2Size - 2][listType][m_rem];
    const double* errScale = m_errScale[log2Size - 2][listType][m_rem];
    const bool luma = textType == TT_LUMA;
    const uint32_t scanIdx = block.scanIdx;
    const uint32_t* scan = g_sigLastScan[scanIdx][log2Size - 1];
    const uint32_t* groupScan = log2Size == 2 ? g_sigLastScan[scanIdx][0]
                              : log2Size == 3 ? g_sigLastScan8x8[scanIdx]
                              : log2Size == 4 ? g_sigLastScan[scanIdx][1]
                              : g_sigLastScanCG32x32;
    const int numCoeff = (int)(width * height);
    const int numGroups = numCoeff >> 4;
    const uint32_t log2GroupsPerRow = log2Size - 2;
    // Every group is scanned inside as a 4x4 block: raster position in the group by scan position.
    const uint32_t* inGroupScan = g_sigLastScan[scanIdx][1];
    const double lambda = m_lambda;

    // A level rounds above 0 exactly where |coefficient| x scale reaches half a step; a block
    // without one has nothing to decide. With one scale for the block that is where |coefficient|
    // exceeds maxZero (-1: scales per position).
    const int32_t maxZero = xMaxZero(quantScale, add);
    if (!xAnyLevel(m_tmpCoeff, quantScale, numCoeff, add, maxZero))
    {
        std::memset(levels, 0, sizeof(int32_t) * (size_t)numCoeff);
        *lastPos = -1;
        return 0;
    }

    std::memset(m_sigCoeffGroupFlag, 0, (size_t)numGroups);
    std::memset(levels, 0, sizeof(int32_t) * (size_t)numCoeff);

    // Positions after the last level (scan order, from the end) only add their uncoded cost; the
    // level found above stops the walk at the latest.
    double blockUncodedCost = 0;
    int lastScanPos = -1;
    if (maxZero >= 0)
    {
        // One scale: whole groups at a time, their distortions added in scan order as below.
        const double scale = (double)quantScale[0];
        for (int cgScanPos = numGroups - 1; lastScanPos < 0; cgScanPos--)
        {
            const uint32_t cgBlkPos = groupScan[cgScanPos];
            const int32_t* group = m_tmpCoeff + ((cgBlkPos >> log2GroupsPerRow) << (log2Size + 2))
                                 + ((cgBlkPos & ((1u << log2GroupsPerRow) - 1)) << 2);
            double dist[16];
            if (!primitives.quantZeroDist(group, (intptr_t)width, maxZero, scale, errScale[0], dist))
            {
                for (int n = 15; n >= 0; n--)
                    blockUncodedCost += dist[inGroupScan[n]];
                continue;
            }
            for (int n = 15; n >= 0; n--)
            {
                const uint32_t pos = inGroupScan[n];
                if (std::abs(group[(pos >> 2) * width + (pos & 3)]) > maxZero)
                {
                    lastScanPos = (cgScanPos << 4) + n;
                    break;
                }
                blockUncodedCost += dist[pos];
            }
        }
    }
    else
    {
        for (lastScanPos = numCoeff - 1;; lastScanPos--)
        {
            const uint32_t blkPos = scan[lastScanPos];
            if (!m_tmpCoeff[blkPos])
                continue;
            const int64_t levelDouble = std::min<int64_t>(std::llabs((int64_t)m_tmpCoeff[blkPos]) * quantScale[blkPos],
                                                          maxLevelDouble);
            if ((levelDouble + add) >> qBits)
                break;
            blockUncodedCost += errScale[blkPos] * (double)levelDouble * (double)levelDouble;
        }
    }

    double baseCost = blockUncodedCost;
    const int cgLastScanPos = lastScanPos >> 4;
    uint32_t ctxSet = (lastScanPos < 16 || !luma) ? 0 : 2;
    uint32_t c1 = 1, c2 = 0;
    LevelContext ctx = { 0, 0, 0, 0, 0 };
    m_rates = m_rateEstimator ? &xEstimatedRates((int)width, (int)height, textType) : &m_estBits;
    const estBitsSbacStruct& est = *m_rates;

    for (int cgScanPos = cgLastScanPos; cgScanPos >= 0; cgScanPos--)
    {
        const uint32_t cgBlkPos = groupScan[cgScanPos];
        const uint32_t cgPosY = cgBlkPos >> log2GroupsPerRow;
        const uint32_t cgPosX = cgBlkPos - (cgPosY << log2GroupsPerRow);
        const int pattern = calcPatternSigCtx(m_sigCoeffGroupFlag, cgPosX, cgPosY, width, height);
        uint32_t sigCtxOffset;
        const uint8_t* sigCtxCount = getGroupSigCtx(pattern, scanIdx, log2Size, textType, cgBlkPos == 0, sigCtxOffset);

        // Group totals for the decision to drop the whole group, summed as the levels are chosen.
        double sigCost = 0;           // significance flags
        double sigCost0 = 0;          // significance flag of the group's first position
        double codedLevelAndDist = 0; // coded cost minus significance cost of the non-zero levels
        double uncodedDist = 0;       // their distortion when coded as 0
        int nnzBeforePos0 = 0;        // non-zero levels other than at the group's first position
        m_costCoeffGroupSig[cgScanPos] = 0;

        // A group before the last one where every level rounds to 0 only adds the costs of coding
        // 0, in the order and with the products of the position walk below; sign hiding and the
        // last-position search read nothing else of a group without levels.
        double zeroDist[16];
        const bool zeroGroup = maxZero >= 0 && cgScanPos < cgLastScanPos
                            && !primitives.quantZeroDist(m_tmpCoeff + (cgPosY << (log2Size + 2)) + (cgPosX << 2), (intptr_t)width,
                                                         maxZero, (double)quantScale[0], errScale[0], zeroDist);
        if (zeroGroup)
        {
            for (int scanPosInCG = 15; scanPosInCG >= 0; scanPosInCG--)
            {
                const int scanPos = (cgScanPos << 4) + scanPosInCG;
                const uint32_t inGroupPos = inGroupScan[scanPosInCG];
                const double cost0 = zeroDist[inGroupPos];
                m_costSig[scanPos] = lambda * est.m_sigFlagCost[scanPos ? sigCtxOffset + sigCtxCount[inGroupPos] : 0][0];
                blockUncodedCost += cost0;
                baseCost += cost0 + m_costSig[scanPos];
                sigCost += m_costSig[scanPos];
            }
            sigCost0 = m_costSig[cgScanPos << 4];
        }

        const int firstScanPosInCG = zeroGroup ? -1 : cgScanPos == cgLastScanPos ? lastScanPos & 15 : 15;
        for (int scanPosInCG = firstScanPosInCG; scanPosInCG >= 0; scanPosInCG--)
        {
            const int scanPos = (cgScanPos << 4) + scanPosInCG;
            const uint32_t blkPos = scan[scanPos];
            const int64_t levelDouble = std::min<int64_t>(std::llabs((int64_t)m_tmpCoeff[blkPos]) * quantScale[blkPos],
                                                          maxLevelDouble);
            const uint32_t maxLevel = (uint32_t)((levelDouble + add) >> qBits);
            const double cost0 = errScale[blkPos] * (double)levelDouble * (double)levelDouble;
            m_costCoeff0[scanPos] = cost0;
            blockUncodedCost += cost0;

            ctx.oneCtx = 4 * ctxSet + c1;
            ctx.absCtx = ctxSet + c2;
            const bool last = scanPos == lastScanPos;
            const int32_t* sigBits = nullptr;
            if (!last)
                sigBits = est.m_sigFlagCost[scanPos ? sigCtxOffset + sigCtxCount[inGroupScan[scanPosInCG]] : 0];
            uint32_t level = 0;
            if (maxLevel == 0 && !last)
            {
                // Most positions: 0 costs its distortion and a zero flag, and leaves the state as it is.
                m_costSig[scanPos] = lambda * sigBits[0];
                m_costCoeff[scanPos] = cost0 + m_costSig[scanPos];
            }
            else
                level = xGetCodedLevel(m_costCoeff[scanPos], m_costSig[scanPos], cost0, levelDouble, maxLevel, sigBits, ctx,
                                       qBits, errScale[blkPos], last);
            if (block.signHiding)
            {
                // What sign hiding needs to price a change of this level by one.
                m_sigRateDelta[blkPos] = last ? 0 : sigBits[1] - sigBits[0];
                m_deltaU[blkPos] = (int32_t)((levelDouble - ((int64_t)level << qBits)) >> (qBits - 8));
                m_decidedLevel[blkPos] = level;
                m_levelCtx[blkPos] = ctx;
            }
            levels[blkPos] = (int32_t)level;
            baseCost += m_costCoeff[scanPos];
            sigCost += m_costSig[scanPos];
            if (scanPosInCG == 0)
                sigCost0 = m_costSig[scanPos];
            if (level)
            {
                m_sigCoeffGroupFlag[cgBlkPos] = 1;
                codedLevelAndDist += m_costCoeff[scanPos] - m_costSig[scanPos];
                uncodedDist += cost0;
                if (scanPosInCG != 0)
                    nnzBeforePos0++;

                // Level-coding state for the next position, as the syntax coder advances it.
                const uint32_t baseLevel = ctx.c1Idx < GT1_FLAGS_PER_GROUP ? 2 + (ctx.c2Idx < GT2_FLAGS_PER_GROUP) : 1;
                if (level >= baseLevel && level > (3u << ctx.rice))
                    ctx.rice = std::min(ctx.rice + 1, MAX_RICE_PARAM);
                ctx.c1Idx++;
                if (level > 1)
                {
                    c1 = 0;
                    c2 = std::min(c2 + 1, 2u);
                    ctx.c2Idx++;
                }
                else if (c1 < 3 && c1 > 0)
                    c1++;
            }
        }

        // Entering the next group (backwards): fresh counters and its context set.
        if (cgScanPos > 0)
        {
            c2 = 0;
            ctx.rice = 0;
            ctx.c1Idx = 0;
            ctx.c2Idx = 0;
            ctxSet = (cgScanPos == 1 || !luma) ? 0 : 2;
            if (c1 == 0)
                ctxSet++;
            c1 = 1;
        }

        if (cgScanPos == 0)
        {
            m_sigCoeffGroupFlag[cgBlkPos] = 1;
            continue;
        }
        const int32_t* cgBits = est.m_cgFlagCost[getSigCoeffGroupCtxInc(m_sigCoeffGroupFlag, cgPosX, cgPosY, width, height)];
        if (!m_sigCoeffGroupFlag[cgBlkPos])
        {
            // Nothing coded: the group flag 0 replaces the group's significance flags.
            m_costCoeffGroupSig[cgScanPos] = lambda * cgBits[0];
            baseCost += m_costCoeffGroupSig[cgScanPos] - sigCost;
        }
        else if (cgScanPos < cgLastScanPos)
        {
            // With only the first position coded its flag is inferred from the group flag.
            if (nnzBeforePos0 == 0)
            {
                baseCost -= sigCost0;
                sigCost -= sigCost0;
            }
            const double costZeroCG = baseCost + lambda * cgBits[0] + uncodedDist - codedLevelAndDist - sigCost;
            m_costCoeffGroupSig[cgScanPos] = lambda * cgBits[1];
            baseCost += m_costCoeffGroupSig[cgScanPos];
            if (costZeroCG < baseCost)
            {
                m_sigCoeffGroupFlag[cgBlkPos] = 0;
                baseCost = costZeroCG;
                m_costCoeffGroupSig[cgScanPos] = lambda * cgBits[0];
                for (int scanPosInCG = 15; scanPosInCG >= 0; scanPosInCG--)
                {
                    const int scanPos = (cgScanPos << 4) + scanPosInCG;
                    const uint32_t blkPos = scan[scanPos];
                    if (levels[blkPos])
                    {
                        levels[blkPos] = 0;
                        m_costCoeff[scanPos] = m_costCoeff0[scanPos];
                        m_costSig[scanPos] = 0;
                    }
                }
            }
        }
    }

    // Coding nothing costs the uncoded distortion and a zero cbf; coding costs a cbf of 1.
    double bestCost;
    if (!block.intra && luma && block.trDepth == 0)
    {
        bestCost = blockUncodedCost + lambda * est.m_rootCbfCost[0][0];
        baseCost += lambda * est.m_rootCbfCost[0][1];
    }
    else
    {
        const int cbfCtx = (int)TComDataCU::getCtxQtCbf(textType, block.trDepth) + (luma ? 0 : CHROMA_CBF_CTX_OFFSET);
        bestCost = blockUncodedCost + lambda * est.m_cbfCost[cbfCtx][0];
        baseCost += lambda * est.m_cbfCost[cbfCtx][1];
    }

    // Last position: try each non-zero level as the last one, walking back until a level above 1
    // (dropping levels beyond it has already been weighed against their cost).
    int bestLastIdxP1 = 0;
    bool foundLast = false;
    for (int cgScanPos = cgLastScanPos; cgScanPos >= 0 && !foundLast; cgScanPos--)
    {
        baseCost -= m_costCoeffGroupSig[cgScanPos];
        if (!m_sigCoeffGroupFlag[groupScan[cgScanPos]])
            continue;
        for (int scanPosInCG = 15; scanPosInCG >= 0; scanPosInCG--)
        {
            const int scanPos = (cgScanPos << 4) + scanPosInCG;
            if (scanPos > lastScanPos)
                continue;
            const uint32_t blkPos = scan[scanPos];
            if (levels[blkPos])
            {
                const uint32_t posY = blkPos >> log2Size;
                const uint32_t posX = blkPos - (posY << log2Size);
                const double costLast = scanIdx == 2 ? xGetRateLast(posY, posX) : xGetRateLast(posX, posY);
                const double totalCost = baseCost + costLast - m_costSig[scanPos];
                if (totalCost < bestCost)
                {
                    bestLastIdxP1 = scanPos + 1;
                    bestCost = totalCost;
                }
                if (levels[blkPos] > 1)
                {
                    foundLast = true;
                    break;
                }
                baseCost -= m_costCoeff[scanPos];
                baseCost += m_costCoeff0[scanPos];
            }
            else
                baseCost -= m_costSig[scanPos];
        }
    }

    uint32_t absSum = 0;
    *lastPos = -1;
    for (int scanPos = 0; scanPos < bestLastIdxP1; scanPos++)
    {
        const uint32_t blkPos = scan[scanPos];
        const int32_t level = levels[blkPos];
        absSum += (uint32_t)level;
        levels[blkPos] = m_tmpCoeff[blkPos] < 0 ? -level : level;
    }
    if (bestLastIdxP1 > 0)
        *lastPos = (int32_t)scan[bestLastIdxP1 - 1];
    for (int scanPos = bestLastIdxP1; scanPos <= lastScanPos; scanPos++)
        levels[scan[scanPos]] = 0;

    if (block.signHiding && absSum >= 2)
    {
        xRateDistOptSignHiding(levels, scan, (bestLastIdxP1 + 15) & ~15); // the groups up to the last level
        // Hiding may have dropped the last level by one to 0.
        if (*lastPos >= 0 && !levels[*lastPos])
        {
            int scanPos = bestLastIdxP1 - 1;
            while (scanPos >= 0 && !levels[scan[scanPos]])
                scanPos--;
            *lastPos = scanPos >= 0 ? (int32_t)scan[scanPos] : -1;
        }
    }
    return absSum;
}

int32_t TComTrQuant::xMaxZero(const int32_t* quantScale, int64_t add) const
{
    const int64_t limit = (add - 1) / quantScale[0];
    return !m_scalingListEnabled && limit < (1 << 30) ? (int32_t)limit : -1;
}

const estBitsSbacStruct& TComTrQuant::xEstimatedRates(int width, int height, TextType textType)
{
    size_t bytes;
    const void* states = m_rateEstimator->coeffStates(bytes);
    CachedRates& cached = m_cachedRates[textType == TT_LUMA ? 0 : 1][log2Of((uint32_t)width) - 2];
    const bool cacheable = bytes && bytes <= sizeof(cached.states) && width == height;
    if (cacheable && bytes == cached.stateBytes && !std::memcmp(states, cached.states, bytes))
        return cached.rates;
    m_rateEstimator->estimateBit(&cached.rates, width, height, textType);
    cached.stateBytes = cacheable ? bytes : 0;
    if (cacheable)
        std::memcpy(cached.states, states, bytes);
    return cached.rates;
}

bool TComTrQuant::xAnyLevel(const int32_t* coeff, const int32_t* quantScale, int numCoeff, int64_t add, int32_t maxZero)
{
    if (maxZero >= 0)
        return primitives.anyAbove(coeff, numCoeff, maxZero);
    for (int i = 0; i < numCoeff; i++)
        if (std::llabs((int64_t)coeff[i]) * quantScale[i] >= add)
            return true;
    return false;
}

inline uint32_t TComTrQuant::xGetCodedLevel(double& codedCost, double& codedCostSig, double cost0, int64_t levelDouble,
                                            uint32_t maxLevel, const int32_t* sigCost, const LevelContext& ctx, int qBits,
                                            double errScale, bool last) const
{
    uint32_t bestLevel = 0;
    if (!last && maxLevel < 3)
    {
        codedCostSig = m_lambda * sigCost[0];
        codedCost = cost0 + codedCostSig;
        if (maxLevel == 0)
            return bestLevel;
    }
    else
        codedCost = MAX_COST;

    const double curCostSig = last ? 0 : m_lambda * sigCost[1];
    const uint32_t minLevel = maxLevel > 1 ? maxLevel - 1 : 1;
    for (uint32_t level = maxLevel; level >= minLevel; level--)
    {
        const double err = (double)(levelDouble - ((int64_t)level << qBits));
        const double curCost = err * err * errScale + xGetICRateCost(level, ctx) + curCostSig;
        if (curCost < codedCost)
        {
            bestLevel = level;
            codedCost = curCost;
            codedCostSig = curCostSig;
        }
    }
    return bestLevel;
}

inline double TComTrQuant::xGetICRateCost(uint32_t level, const LevelContext& ctx) const
{
    const estBitsSbacStruct& est = *m_rates;
    int64_t rate = BIT; // the sign
    const uint32_t baseLevel = ctx.c1Idx < GT1_FLAGS_PER_GROUP ? 2 + (ctx.c2Idx < GT2_FLAGS_PER_GROUP) : 1;
    if (level >= baseLevel)
    {
        uint32_t symbol = level - baseLevel;
        if (symbol < (COEF_REMAIN_BIN_REDUCTION << ctx.rice))
            rate += (int64_t)((symbol >> ctx.rice) + 1 + ctx.rice) << 15;
        else
        {
            uint32_t length = ctx.rice;
            symbol -= COEF_REMAIN_BIN_REDUCTION << ctx.rice;
            while (symbol >= (1u << length))
                symbol -= 1u << length++;
            rate += (int64_t)(COEF_REMAIN_BIN_REDUCTION + length + 1 - ctx.rice + length) << 15;
        }
        if (ctx.c1Idx < GT1_FLAGS_PER_GROUP)
        {
            rate += est.m_gt1Cost[ctx.oneCtx][1];
            if (ctx.c2Idx < GT2_FLAGS_PER_GROUP)
                rate += est.m_gt2Cost[ctx.absCtx][1];
        }
    }
    else if (level == 1)
        rate += est.m_gt1Cost[ctx.oneCtx][0];
    else
        rate += est.m_gt1Cost[ctx.oneCtx][1] + est.m_gt2Cost[ctx.absCtx][0];
    return m_lambda * (double)rate;
}

int32_t TComTrQuant::xGetICRate(uint32_t level, const LevelContext& ctx) const
{
    const estBitsSbacStruct& est = *m_rates;
    if (level == 0)
        return 0;
    const uint32_t baseLevel = ctx.c1Idx < GT1_FLAGS_PER_GROUP ? 2 + (ctx.c2Idx < GT2_FLAGS_PER_GROUP) : 1;
    if (level < baseLevel)
        return level == 1 ? est.m_gt1Cost[ctx.oneCtx][0] : est.m_gt1Cost[ctx.oneCtx][1] + est.m_gt2Cost[ctx.absCtx][0];

    int32_t rate = 0;
    uint32_t symbol = level - baseLevel;
    const uint32_t maxVlc = g_goRiceRange[ctx.rice];
    if (symbol > maxVlc)
    {
        // Exp-Golomb escape: 1, 3, 5, ... bits as the excess reaches 2, 4, 8, ...
        const uint32_t excess = symbol - maxVlc;
        int32_t egs = 1;
        for (uint32_t max = 2; excess >= max; max <<= 1)
            egs += 2;
        rate += egs << 15;
        symbol = maxVlc + 1;
    }
    const uint32_t length = std::min((symbol >> ctx.rice) + 1, g_goRicePrefixLen[ctx.rice]);
    rate += (int32_t)(length + ctx.rice) << 15;
    if (ctx.c1Idx < GT1_FLAGS_PER_GROUP)
    {
        rate += est.m_gt1Cost[ctx.oneCtx][1];
        if (ctx.c2Idx < GT2_FLAGS_PER_GROUP)
            rate += est.m_gt2Cost[ctx.absCtx][1];
    }
    return rate;
}

void TComTrQuant::xLevelChangeRates(uint32_t pos, int32_t& up, int32_t& down) const
{
    const uint32_t level = m_decidedLevel[pos];
    const LevelContext& ctx = m_levelCtx[pos];
    if (level == 0)
    {
        up = m_rates->m_gt1Cost[ctx.oneCtx][0];
        down = 0;
        return;
    }
    const int32_t rateNow = xGetICRate(level, ctx);
    up = xGetICRate(level + 1, ctx) - rateNow;
    down = xGetICRate(level - 1, ctx) - rateNow;
}

double TComTrQuant::xGetRateLast(uint32_t x, uint32_t y) const
{
    const uint32_t groupX = g_groupIdx[x];
    const uint32_t groupY = g_groupIdx[y];
    int64_t rate = (int64_t)m_rates->m_lastXCost[groupX] + m_rates->m_lastYCost[groupY];
    if (groupX > 3)
        rate += (int64_t)((groupX - 2) >> 1) << 15;
    if (groupY > 3)
        rate += (int64_t)((groupY - 2) >> 1) << 15;
    return m_lambda * (double)rate;
}

void TComTrQuant::signBitHidingHDQ(int32_t* levels, const int32_t* coeff, const uint32_t* scan, const int32_t* deltaU,
                                   int width, int height)
{
    // The level whose remainder is nearest the next rounding point changes.
    hideSigns(levels, coeff, scan, width * height,
              [deltaU](uint32_t pos, bool) { return ChangeCosts { -deltaU[pos], deltaU[pos] }; },
              [deltaU](uint32_t pos) { return (int64_t)-deltaU[pos]; });
}

// Each candidate change is priced as distortion (from the remainder, weighted by the inverse of
// lambda) plus the rate change of the level and of its significance, as RDOQ estimated them.
void TComTrQuant::xRateDistOptSignHiding(int32_t* levels, const uint32_t* scan, int numCoeff)
{
    // Distortion of a change of 1/256 step, against rates in 1/32768 bit. The cap keeps the products
    // with remainders (below 3 steps) inside 64 bits when lambda is 0 or tiny.
    const double scale = (double)g_invQuantScales[m_rem] * g_invQuantScales[m_rem] * (double)(1 << (2 * m_per)) / 16;
    const double maxRdFactor = (double)((int64_t)1 << 40);
    const int64_t rdFactor = (int64_t)(m_lambda > 0 ? std::min(scale / m_lambda + 0.5, maxRdFactor) : maxRdFactor);

    hideSigns(levels, m_tmpCoeff, scan, numCoeff,
              [&](uint32_t pos, bool blockLast)
              {
                  int32_t rateUp, rateDown;
                  xLevelChangeRates(pos, rateUp, rateDown);
                  ChangeCosts costs;
                  costs.up = rdFactor * -m_deltaU[pos] + rateUp;
                  costs.down = rdFactor * m_deltaU[pos] + rateDown;
                  if (std::abs(levels[pos]) == 1)
                  {
                      // Dropping to 0 also saves the sign and the significance flag, and at the
                      // block's last position the last-position syntax moves back.
                      costs.down -= BIT + m_sigRateDelta[pos];
                      if (blockLast)
                          costs.down -= 4 * BIT;
                  }
                  return costs;
              },
              [&](uint32_t pos)
              {
                  int32_t rateUp, rateDown;
                  xLevelChangeRates(pos, rateUp, rateDown);
                  return rdFactor * -std::abs(m_deltaU[pos]) + BIT + rateUp + m_sigRateDelta[pos];
              });
}

void TComTrQuant::invtransformNxN(bool transquantBypass, uint32_t lumaIntraMode, int16_t* residual, uint32_t stride, int32_t* coeff,
                                  uint32_t width, uint32_t height, int scalingListType, bool useTransformSkip, int32_t lastPos)
{
    if (transquantBypass)
    {
        for (uint32_t y = 0; y < height; y++)
            primitives.cvt32to16(coeff + y * width, residual + y * stride, (int)width);
        return;
    }

    const uint32_t log2Size = log2Of(width);
    primitives.dequant(coeff, m_tmpCoeff, (int)width, (int)height, m_per, m_rem, m_scalingListEnabled, log2Size,
                       m_dequantCoef[log2Size - 2][scalingListType][m_rem]);

    const bool dst = width == 4 && lumaIntraMode != REG_DCT;
    if (useTransformSkip)
    {
        for (uint32_t y = 0; y < height; y++)
            primitives.cvt32to16_shr(residual + y * stride, m_tmpCoeff + y * width, transformShift(log2Size), (int)width);
    }
    else if (lastPos != 0 || dst)
    {
        int kind = dst ? (int)IDST_4x4 : (int)IDCT_4x4 + (int)log2Size - 2;
        primitives.idct[kind](m_tmpCoeff, residual, stride);
    }
    else
    {
        // Only DC: both inverse stages reduce to one rounding each, giving a flat block.
        const int shift = IDCT_SECOND_SHIFT - 6;
        int dc = (((m_tmpCoeff[0] * 64 + 64) >> 7) + (1 << (shift - 1))) >> shift;
        primitives.blockfil_s[BLOCK_4x4 + log2Size - 2](residual, stride, (int16_t)dc);
    }
}

int TComTrQuant::calcPatternSigCtx(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height)
{
    if (width == 4 && height == 4)
        return -1;
    uint32_t groupsX = width >> 2;
    uint32_t groupsY = height >> 2;
    int right = cgX + 1 < groupsX ? groupFlags[cgY * groupsX + cgX + 1] : 0;
    int lower = cgY + 1 < groupsY ? groupFlags[(cgY + 1) * groupsX + cgX] : 0;
    return right + (lower << 1);
}

const uint8_t TComTrQuant::s_sigCtx4x4[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };

const uint8_t TComTrQuant::s_sigCtxCount[4][16] = {
    { 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 },  // neither neighbour: by x + y
    { 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 },  // right group: by y
    { 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0 },  // lower group: by x
    { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 },  // both
};

uint32_t TComTrQuant::getSigCoeffGroupCtxInc(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height)
{
    uint32_t groupsX = width >> 2;
    uint32_t groupsY = height >> 2;
    uint32_t right = cgX + 1 < groupsX ? groupFlags[cgY * groupsX + cgX + 1] : 0;
    uint32_t lower = cgY + 1 < groupsY ? groupFlags[(cgY + 1) * groupsX + cgX] : 0;
    return (right | lower) ? 1 : 0;
}


