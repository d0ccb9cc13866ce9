// Bin count of residual_coding() for a block of levels, written from the syntax: last position prefix
// and suffix, coded_sub_block_flag, sig_coeff_flag with its inferences, greater-1 and greater-2 flags,
// signs with sign hiding, and coeff_abs_level_remaining with its Rice adaptation. Every bin counts one
// bit, which is what a rate estimate with one bit per context-coded bin must reproduce.
#ifndef OVRA_RESIDUAL_BINS_H
#define OVRA_RESIDUAL_BINS_H

#include "TComRom.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace residual_bins {

// Group index of a last-position coordinate: 0..3, then two groups per power of two.
inline uint32_t lastGroup(uint32_t pos)
{
    if (pos < 4)
        return pos;
    uint32_t log2 = 31 - (uint32_t)__builtin_clz(pos);
    return 2 * log2 + ((pos >> (log2 - 1)) & 1);
}

// Truncated-unary prefix up to the block's largest group, plus the fixed-length suffix.
inline uint32_t lastCoordinateBins(uint32_t pos, uint32_t size)
{
    const uint32_t group = lastGroup(pos);
    const uint32_t prefix = group + (group < lastGroup(size - 1) ? 1 : 0);
    return prefix + (group > 3 ? (group >> 1) - 1 : 0);
}

// coeff_abs_level_remaining: truncated Rice prefix with cMax 4 << rice, then Exp-Golomb of order rice + 1.
inline uint32_t remainingBins(uint32_t value, uint32_t rice)
{
    if (value < (4u << rice))
        return (value >> rice) + 1 + rice;
    uint32_t excess = value - (4u << rice), k = rice + 1, bins = 4;
    while (excess >= (1u << k))
    {
        excess -= 1u << k;
        k++;
        bins++;
    }
    return bins + 1 + k;
}

// Bins of the residual of a square block of 1 << log2Size in raster order; 0 for an all-zero block
// (its cbf is the caller's).
inline uint32_t residualBins(const int32_t* levels, uint32_t log2Size, uint32_t scanIdx, bool signHiding)
{
    const uint32_t size = 1u << log2Size;
    const int numCoeff = (int)(size * size);
    const uint32_t* scan = ovra::g_sigLastScan[scanIdx][log2Size - 1];
    int last = numCoeff - 1;
    while (last >= 0 && !levels[scan[last]])
        last--;
    if (last < 0)
        return 0;

    uint32_t x = scan[last] & (size - 1), y = scan[last] >> log2Size;
    if (scanIdx == 2)
        std::swap(x, y);
    uint32_t bins = lastCoordinateBins(x, size) + lastCoordinateBins(y, size);

    for (int group = last >> 4; group >= 0; group--)
    {
        const int first = group * 16;
        const int top = group == last >> 4 ? last : first + 15;
        int nonZero = 0;
        for (int s = first; s <= top; s++)
            nonZero += levels[scan[s]] != 0;
        const bool middle = group > 0 && group < last >> 4;
        if (middle)
        {
            bins++; // coded_sub_block_flag
            if (!nonZero)
                continue;
        }

        if (group == last >> 4)
            bins += (uint32_t)(last - first); // the last position itself is known
        else
        {
            bins += 16;
            bool othersZero = true;
            for (int s = first + 1; s <= top; s++)
                othersZero = othersZero && !levels[scan[s]];
            if (middle && othersZero)
                bins--; // the first position of a coded group with nothing else is inferred
        }

        uint32_t abs[16];
        int numSig = 0, firstPos = -1, lastPos = -1;
        for (int s = top; s >= first; s--)
            if (levels[scan[s]])
            {
                abs[numSig++] = (uint32_t)std::abs(levels[scan[s]]);
                if (lastPos < 0)
                    lastPos = s;
                firstPos = s;
            }

        const int flagged = std::min(numSig, 8);
        int firstGreater1 = -1;
        for (int i = 0; i < flagged && firstGreater1 < 0; i++)
            if (abs[i] > 1)
                firstGreater1 = i;
        bins += (uint32_t)flagged + (firstGreater1 >= 0 ? 1 : 0);
        bins += (uint32_t)numSig - (signHiding && lastPos - firstPos > 3 ? 1 : 0);

        uint32_t rice = 0;
        for (int i = 0; i < numSig; i++)
        {
            const uint32_t baseLevel = i < 8 ? (i == firstGreater1 ? 3 : 2) : 1;
            if (abs[i] < baseLevel)
                continue;
            bins += remainingBins(abs[i] - baseLevel, rice);
            if (abs[i] > (3u << rice))
                rice = std::min(rice + 1, 4u);
        }
    }
    return bins;
}

} // namespace residual_bins

#endif // OVRA_RESIDUAL_BINS_H
