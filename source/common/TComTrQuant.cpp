// Forward and inverse transform with scalar quantization, sign hiding and the decoder's scaling.
#include "TComTrQuant.h"
#include "primitives.h"

#include <climits>
#include <cstdlib>

using namespace ovra;

namespace {

// Sign hiding applies to a group whose first and last non-zero levels are at least this far apart.
const int SBH_THRESHOLD = 4;

const int QUANT_SHIFT = 14;

inline uint32_t log2Of(uint32_t size)
{
    return (uint32_t)g_convertToBit[size] + 2;
}

} // namespace

TComTrQuant::TComTrQuant()
    : m_qp(0)
    , m_per(0)
    , m_rem(0)
    , m_scalingListEnabled(false)
{
    int32_t* quant = m_quantCoefStore;
    int32_t* dequant = m_dequantCoefStore;
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
            for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
            {
                bool stored = list < (int)g_scalingListNum[size];
                m_quantCoef[size][list][rem] = stored ? quant : nullptr;
                m_dequantCoef[size][list][rem] = stored ? dequant : nullptr;
                if (stored)
                {
                    quant += g_scalingListSize[size];
                    dequant += g_scalingListSize[size];
                }
            }
    for (int rem = 0; rem < SCALING_LIST_REM_NUM; rem++)
    {
        m_quantCoef[3][3][rem] = m_quantCoef[3][1][rem];
        m_dequantCoef[3][3][rem] = m_dequantCoef[3][1][rem];
    }
    setFlatScalingList();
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
    m_scalingListEnabled = false;
}

uint32_t TComTrQuant::transformNxN(const TrQuantBlockInfo& block, int16_t* residual, uint32_t stride, int32_t* coeff,
                                   uint32_t width, uint32_t height, TextType textType, int32_t* lastPos, bool useTransformSkip)
{
    const uint32_t log2Size = log2Of(width);
    if (block.transquantBypass)
    {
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
        primitives.cvt16to32_shl(m_tmpCoeff, residual, stride, 7 - (int)log2Size, width);
    else
    {
        bool dst = block.intra && textType == TT_LUMA && width == 4;
        int kind = dst ? (int)DST_4x4 : (int)DCT_4x4 + (int)log2Size - 2;
        primitives.dct[kind](residual, m_tmpCoeff, stride);
    }
    return xQuant(block, coeff, width, height, textType, lastPos);
}

uint32_t TComTrQuant::xQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                             TextType textType, int32_t* lastPos)
{
    const uint32_t log2Size = log2Of(width);
    const int qBits = QUANT_SHIFT + m_per + 7 - (int)log2Size;
    const int add = (block.intraSlice ? 171 : 85) << (qBits - 9);
    int32_t* quantScale = m_quantCoef[log2Size - 2][getScalingListType(textType, block.intra)][m_rem];

    uint32_t sum = primitives.quant(m_tmpCoeff, quantScale, m_deltaU, levels, qBits, add, (int)(width * height), lastPos);
    if (block.signHiding && sum >= 2)
    {
        const uint32_t* scan = g_sigLastScan[block.scanIdx][log2Size - 1];
        signBitHidingHDQ(levels, m_tmpCoeff, scan, m_deltaU, (int)width, (int)height);
    }
    return sum;
}

void TComTrQuant::signBitHidingHDQ(int32_t* levels, const int32_t* coeff, const uint32_t* scan, const int32_t* deltaU,
                                   int width, int height)
{
    bool lastGroup = true; // the group holding the block's last non-zero level comes first
    for (int subSet = (width * height >> 4) - 1; subSet >= 0; subSet--)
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
            int minCost = INT_MAX, change = 0;
            uint32_t minPos = 0;
            for (int n = lastGroup ? lastNZ : 15; n >= 0; n--)
            {
                const uint32_t pos = groupScan[n];
                int cost, curChange;
                if (levels[pos])
                {
                    if (deltaU[pos] > 0)
                    {
                        cost = -deltaU[pos];
                        curChange = 1;
                    }
                    else
                    {
                        // the first level may not drop to 0: that would move the hidden sign
                        bool firstOfOne = n == firstNZ && std::abs(levels[pos]) == 1;
                        cost = firstOfOne ? INT_MAX : deltaU[pos];
                        curChange = -1;
                    }
                }
                else
                {
                    // a new level before the first one becomes the first: its sign must be the hidden one
                    bool wrongSign = n < firstNZ && (coeff[pos] >= 0 ? 0 : 1) != hiddenSign;
                    cost = wrongSign ? INT_MAX : -deltaU[pos];
                    curChange = 1;
                }
                if (cost < minCost)
                {
                    minCost = cost;
                    change = curChange;
                    minPos = pos;
                }
            }

            if (levels[minPos] == 32767 || levels[minPos] == -32768)
                change = -1;
            if (coeff[minPos] >= 0)
                levels[minPos] += change;
            else
                levels[minPos] -= change;
        }
        lastGroup = false;
    }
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
            primitives.cvt32to16_shr(residual + y * stride, m_tmpCoeff + y * width, 7 - (int)log2Size, (int)width);
    }
    else if (lastPos != 0 || dst)
    {
        int kind = dst ? (int)IDST_4x4 : (int)IDCT_4x4 + (int)log2Size - 2;
        primitives.idct[kind](m_tmpCoeff, residual, stride);
    }
    else
    {
        // Only DC: both inverse stages reduce to one rounding each, giving a flat block.
        int dc = (((m_tmpCoeff[0] * 64 + 64) >> 7) + 32) >> 6;
        primitives.blockfil_s[BLOCK_4x4 + log2Size - 2](residual, stride, (int16_t)dc);
    }
}int TComTrQuant::calcPatternSigCtx(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height)
{
    if (width == 4 && height == 4)
        return -1;
    uint32_t groupsX = width >> 2;
    uint32_t groupsY = height >> 2;
    int right = cgX + 1 < groupsX ? groupFlags[cgY * groupsX + cgX + 1] : 0;
    int lower = cgY + 1 < groupsY ? groupFlags[(cgY + 1) * groupsX + cgX] : 0;
    return right + (lower << 1);
}

int TComTrQuant::getSigCtxInc(int pattern, uint32_t scanIdx, uint32_t x, uint32_t y, uint32_t log2Size, TextType textType)
{
    static const int ctx4x4[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };
    if (x + y == 0)
        return 0;
    if (log2Size == 2)
        return ctx4x4[(y << 2) + x];

    uint32_t xInGroup = x & 3;
    uint32_t yInGroup = y & 3;
    int cnt;
    switch (pattern)
    {
    case 0:
        cnt = xInGroup + yInGroup == 0 ? 2 : (xInGroup + yInGroup <= 2 ? 1 : 0);
        break;
    case 1:
        cnt = yInGroup == 0 ? 2 : (yInGroup == 1 ? 1 : 0);
        break;
    case 2:
        cnt = xInGroup == 0 ? 2 : (xInGroup == 1 ? 1 : 0);
        break;
    default:
        cnt = 2;
        break;
    }
    bool luma = textType == TT_LUMA;
    int offset = log2Size == 3 ? (scanIdx == 0 ? 9 : 15) : (luma ? 21 : 12);
    bool firstGroup = (x >> 2) + (y >> 2) == 0;
    return (luma && !firstGroup ? 3 : 0) + offset + cnt;
}

uint32_t TComTrQuant::getSigCoeffGroupCtxInc(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height)
{
    uint32_t groupsX = width >> 2;
    uint32_t groupsY = height >> 2;
    uint32_t right = cgX + 1 < groupsX ? groupFlags[cgY * groupsX + cgX + 1] : 0;
    uint32_t lower = cgY + 1 < groupsY ? groupFlags[(cgY + 1) * groupsX + cgX] : 0;
    return (right | lower) ? 1 : 0;
}


