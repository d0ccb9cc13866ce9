/*
 * Turns the reconstructed surroundings of a transform block into the sample sets that intra
 * prediction reads. Neighbour availability is first worked out per unit, then the samples are
 * gathered and the gaps filled, and for luma a smoothed copy is appended behind the plain one.
 * Gathering and smoothing both work on a single line running from the bottom-left sample over the
 * corner to the top-right one, which makes them one-dimensional. The mode and block size later
 * decide which luma copy is read. Apart from the block positions recorded by initPattern, no state
 * is kept between calls.
 */
#include "TComPattern.h"
#include "TComDataCU.h"
#include "TComPic.h"
#include "TComSlice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ovra {

// The smaller distance to modes 10 and 26 is at most 8 for angular modes and 10 for mode 0, so an
// entry of 10 turns smoothing off for 4x4 and 64x64. At 8x8 the 7 admits just modes 0, 2, 18 and
// 34; at 32x32 the 0 excludes only DC and the two pure directions.
const uint8_t TComPattern::m_intraFilter[5] = { 10, 7, 1, 0, 10 };

namespace {

const int DC_MODE = 1;
const int HOR_MODE = 10;
const int VER_MODE = 26;
// 2N left samples, the corner and 2N above samples: 257 for N = 64.
const int MAX_LINE = 4 * MAX_INTRA_REF_SIZE + 1;

// The references as one line, L[0] the bottom-most left sample, L[2N] the corner, L[4N] the
// right-most above sample; these move it to and from the buffer layout.
void readLine(const pixel* buf, int size, pixel* line)
{
    const int corner = 2 * size;
    line[corner] = buf[0];
    for (int i = 1; i <= 2 * size; i++)
    {
        line[corner + i] = buf[i];
        line[corner - i] = buf[i * REF_BUF_STRIDE];
    }
}

void writeLine(const pixel* line, int size, pixel* buf)
{
    const int corner = 2 * size;
    buf[0] = line[corner];
    for (int i = 1; i <= 2 * size; i++)
    {
        buf[i] = line[corner + i];
        buf[i * REF_BUF_STRIDE] = line[corner - i];
    }
}

// Neighbour unit idx of record `owner` (none when missing) may serve as a reference.
bool isUsable(const TComDataCU* owner, uint32_t idx, bool constrainedIntra)
{
    // The owner is tested first because isIntra may only be asked of an existing record. Under
    // constrained prediction an inter neighbour counts as missing and gets substituted.
    return owner && (!constrainedIntra || owner->isIntra(idx));
}

} // namespace

void TComPattern::initPattern(const TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx)
{
    TComPicYuv* recon = cu->m_pic->getPicYuvRec();
    // The caller's index counts from the CU's first unit, while plane addresses and the scan
    // tables count from the CTU's.
    const uint32_t ctuIdx = cu->m_absPartIdx + absPartIdx;
    const int width = cu->m_widths[0] >> trDepth;
    const int height = cu->m_heights[0] >> trDepth;
    // CU position plus the block's distance from the CU's first unit, both taken inside the CTU: a
    // CU at x = 96, 32 into its CTU, with a block 48 into the CTU gives 96 + 48 - 32 = 112.
    const uint32_t blockX = cu->m_pelX + g_rasterToPelX[g_zscanToRaster[ctuIdx]] - g_rasterToPelX[g_zscanToRaster[cu->m_absPartIdx]];
    const uint32_t blockY = cu->m_pelY + g_rasterToPelY[g_zscanToRaster[ctuIdx]] - g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx]];
    const int offsetLeft = blockX > 0;
    const int offsetAbove = blockY > 0;

    TComPatternParam* params[3] = { &m_patternY, &m_patternCb, &m_patternCr };
    for (int plane = 0; plane < 3; plane++)
    {
        TComPatternParam& param = *params[plane];
        param.m_patternOrigin = recon->getPlaneAddr(plane, cu->m_ctuAddr, ctuIdx);
        param.m_roiWidth = plane ? width >> 1 : width;
        param.m_roiHeight = plane ? height >> 1 : height;
        param.m_patternStride = recon->getPlaneStride(plane);
        param.m_offsetLeft = offsetLeft;
        param.m_offsetAbove = offsetAbove;
    }
}

void TComPattern::getNeighbourFlags(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, bool* neighbourFlags)
{
    const bool constrained = cu->m_slice->m_pps->m_constrainedIntraPred;
    // Writes 4 x units + 1 flags: a 16x16 block with 4-sample units has 4 units per side and 17
    // flags.
    const uint32_t units = (cu->m_widths[0] >> trDepth) / cu->m_unitSize; // per block side
    const uint32_t unitsPerCtuRow = 1u << g_maxCUDepth;
    uint32_t partIdxLT, partIdxRT, partIdxLB;
    cu->deriveLeftRightTopIdxAdi(partIdxLT, partIdxRT, absPartIdx, trDepth);
    cu->deriveLeftBottomIdxAdi(partIdxLB, absPartIdx, trDepth);

    // Line order: below-left units bottom-up, left units bottom-up, corner, above, above-right.
    bool* belowLeft = neighbourFlags;
    bool* left = belowLeft + units;
    bool* corner = left + units;
    bool* above = corner + 1;
    bool* aboveRight = above + units;
    uint32_t idx;
    // The left-hand flags are stored in reverse, because k walks down the picture while the line
    // runs up: k = 0 lands in the last entry of its group. One unit down is a whole CTU row in
    // raster order, hence the conversion from z-order and back.
    for (uint32_t k = 0; k < units; k++)
    {
        const TComDataCU* owner = cu->getPUBelowLeftAdi(idx, partIdxLB, k + 1);
        belowLeft[units - 1 - k] = isUsable(owner, idx, constrained);
        owner = cu->getPULeft(idx, g_rasterToZscan[g_zscanToRaster[partIdxLT] + k * unitsPerCtuRow]);
        left[units - 1 - k] = isUsable(owner, idx, constrained);
        owner = cu->getPUAbove(idx, g_rasterToZscan[g_zscanToRaster[partIdxLT] + k]);
        above[k] = isUsable(owner, idx, constrained);
        owner = cu->getPUAboveRightAdi(idx, partIdxRT, k + 1);
        aboveRight[k] = isUsable(owner, idx, constrained);
    }
    const TComDataCU* owner = cu->getPUAboveLeft(idx, partIdxLT);
    *corner = isUsable(owner, idx, constrained);
}

void TComPattern::initAdiPattern(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf)
{
    // Sized for the extreme case of one-sample units around the largest block.
    bool neighbourFlags[4 * MAX_INTRA_REF_SIZE + 1];
    getNeighbourFlags(cu, absPartIdx, trDepth, neighbourFlags);
    TComPicYuv* recon = cu->m_pic->getPicYuvRec();
    const int size = cu->m_widths[0] >> trDepth;
    fillReferenceSamples(recon->getLumaAddr(cu->m_ctuAddr, cu->m_absPartIdx + absPartIdx), recon->getStride(),
                         neighbourFlags, cu->m_unitSize, size, adiBuf);
    // The smoothed copy is built whatever the mode, so one call serves every mode tried on the
    // block and getPredictorPtr merely selects.
    filterReferenceSamples(adiBuf, size, cu->m_slice->m_sps->m_strongIntraSmoothing);
}

void TComPattern::initAdiPattern(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf,
                                 pixel* refAbove, pixel* refLeft, pixel* refAboveFlt, pixel* refLeftFlt)
{
    initAdiPattern(cu, absPartIdx, trDepth, adiBuf);
    copyReferenceArrays(adiBuf, cu->m_widths[0] >> trDepth, refAbove, refLeft, refAboveFlt, refLeftFlt);
}

void TComPattern::initAdiPatternChroma(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf)
{
    bool neighbourFlags[4 * MAX_INTRA_REF_SIZE + 1];
    getNeighbourFlags(cu, absPartIdx, trDepth, neighbourFlags);
    TComPicYuv* recon = cu->m_pic->getPicYuvRec();
    const int size = (cu->m_widths[0] >> trDepth) >> 1;
    // Block and unit are halved together, so the number of units per side, and with it the luma
    // flags, stays valid: 16 / 4 in luma becomes 8 / 2 here.
    const int unitSize = cu->m_unitSize >> 1;
    const uint32_t ctuIdx = cu->m_absPartIdx + absPartIdx;
    fillReferenceSamples(recon->getCbAddr(cu->m_ctuAddr, ctuIdx), recon->getCStride(), neighbourFlags, unitSize, size,
                         getAdiCbBuf(adiBuf));
    // Cr occupies the rows where a luma buffer holds its filtered copy.
    fillReferenceSamples(recon->getCrAddr(cu->m_ctuAddr, ctuIdx), recon->getCStride(), neighbourFlags, unitSize, size,
                         getAdiCrBuf(size, size, adiBuf));
}

bool TComPattern::isFilteredMode(uint32_t mode, uint32_t log2Size)
{
    // DC needs its own exit: as a number, mode 1 is 9 away from mode 10 and would pass the 8x8
    // threshold of 7.
    if (mode == DC_MODE)
        return false;
    const int toVertical = std::abs((int)mode - VER_MODE);
    const int toHorizontal = std::abs((int)mode - HOR_MODE);
    // The comparison is strict: at 8x8, mode 2 (distance 8) is filtered and mode 3 (distance 7) is
    // not. log2Size must be 2..6 to stay inside the table.
    return (toVertical < toHorizontal ? toVertical : toHorizontal) > m_intraFilter[log2Size - 2];
}

pixel* TComPattern::getPredictorPtr(uint32_t mode, uint32_t log2Size, pixel* adiBuf)
{
    // Skips the 2N + 1 rows of the plain copy, 17 for an 8x8 block. Meant for luma buffers only,
    // as a chroma buffer has Cr at that place.
    return isFilteredMode(mode, log2Size) ? adiBuf + ((2 << log2Size) + 1) * REF_BUF_STRIDE : adiBuf;
}

void TComPattern::fillReferenceSamples(const pixel* blockOrigin, intptr_t stride, const bool* neighbourFlags,
                                       int unitSize, int size, pixel* adiBuf)
{
    const int corner = 2 * size;
    // unitSize must divide 2 x size, or the units would not cover the line up to the corner.
    const int unitsPerSide = 2 * size / unitSize;
    pixel line[MAX_LINE];
    bool usable[MAX_LINE];

    // Copy the usable samples into the line unit by unit: left units bottom-up (reading the left
    // column upwards), the corner, above units.
    const int length = 4 * size + 1;
    int usableCount = 0;
    for (int unit = 0; unit < unitsPerSide; unit++)
    {
        const bool ok = neighbourFlags[unit];
        const int first = unit * unitSize;
        for (int i = first; i < first + unitSize; i++)
            usable[i] = ok;
        if (!ok)
            continue;
        usableCount += unitSize;
        // Line index i on the left side is picture row corner - 1 - i in the column before the
        // block. For size 8 the first unit starts at row 15, and the copy steps upwards from
        // there.
        const pixel* src = blockOrigin + (corner - 1 - first) * stride - 1;
        for (int k = 0; k < unitSize; k++)
            line[first + k] = src[-k * stride];
    }
    usable[corner] = neighbourFlags[unitsPerSide];
    if (usable[corner])
    {
        usableCount++;
        line[corner] = blockOrigin[-stride - 1];
    }
    for (int unit = 0; unit < unitsPerSide; unit++)
    {
        const bool ok = neighbourFlags[unitsPerSide + 1 + unit];
        const int first = corner + 1 + unit * unitSize;
        for (int i = first; i < first + unitSize; i++)
            usable[i] = ok;
        if (!ok)
            continue;
        usableCount += unitSize;
        memcpy(line + first, blockOrigin - stride + unit * unitSize, sizeof(pixel) * unitSize);
    }

    // This case must be split off, since the search for a first usable sample below would
    // otherwise run past the end of the line.
    if (!usableCount)
    {
        std::fill_n(line, length, (pixel)(1 << (BIT_DEPTH - 1)));
    }
    else
    {
        // Substitution along the line: the start takes the first usable sample, every later gap
        // the sample before it.
        if (!usable[0])
        {
            int first = 1;
            while (!usable[first])
                first++;
            // Only the first entry is set here; the forward pass carries its value up to the first
            // usable sample.
            line[0] = line[first];
        }
        // Must run in ascending order, so that line[i - 1] is already final. If only entries 4..7
        // are usable, 0..3 take the value of entry 4 and everything from 8 on that of entry 7.
        for (int i = 1; i < length; i++)
            if (!usable[i])
                line[i] = line[i - 1];
    }
    writeLine(line, size, adiBuf);
}

void TComPattern::filterReferenceSamples(pixel* adiBuf, int size, bool strongSmoothing)
{
    const int corner = 2 * size;
    const int last = 4 * size;
    pixel line[MAX_LINE];
    pixel filtered[MAX_LINE];
    readLine(adiBuf, size, line);

    const int threshold = 1 << (BIT_DEPTH - 5);
    // Each side counts as smooth when its midpoint lies close to the straight line between its
    // ends. With 8-bit samples the threshold is 8: ends 100 and 120 with midpoint 108 give |220 -
    // 216| = 4 and pass, while midpoint 105 gives 10 and fails. Both sides must pass.
    const bool bilinear = strongSmoothing && size == 32 &&
                          std::abs(line[0] + line[corner] - 2 * line[size]) < threshold &&
                          std::abs(line[corner] + line[last] - 2 * line[3 * size]) < threshold;

    // The two ends have a neighbour on one side only, so they are kept unfiltered in both forms.
    filtered[0] = line[0];
    filtered[last] = line[last];
    if (bilinear)
    {
        // Straight lines from the bottom-left end to the corner and from the corner to the
        // top-right end (shift 6 = log2(2N) for N = 32).
        filtered[corner] = line[corner];
        // The weights add up to 64, with 32 for rounding. From 100 to 120, i = 16 gives (48 x 100
        // + 16 x 120 + 32) >> 6 = 105.
        for (int i = 1; i < corner; i++)
        {
            filtered[i] = (pixel)(((corner - i) * line[0] + i * line[corner] + 32) >> 6);
            filtered[corner + i] = (pixel)(((corner - i) * line[corner] + i * line[last] + 32) >> 6);
        }
    }
    else
    {
        // Reads the untouched line and writes a separate one, so no filtered value feeds the next.
        // The corner is smoothed with the first left and first above sample. Samples 10, 20, 40
        // give (10 + 40 + 40 + 2) >> 2 = 23.
        for (int i = 1; i < last; i++)
            filtered[i] = (pixel)((line[i - 1] + 2 * line[i] + line[i + 1] + 2) >> 2);
    }
    writeLine(filtered, size, adiBuf + (2 * size + 1) * REF_BUF_STRIDE);
}

void TComPattern::copyReferenceArrays(const pixel* adiBuf, int size, pixel* refAbove, pixel* refLeft,
                                      pixel* refAboveFlt, pixel* refLeftFlt)
{
    // Requires filterReferenceSamples to have filled the second copy already.
    const pixel* filteredBuf = adiBuf + (2 * size + 1) * REF_BUF_STRIDE;
    // Entries 0 .. size - 2 of each array are not written. The last index used is 3 x size - 1,
    // which is 191 for size 64 and just fits REF_ARRAY_SIZE.
    const int offset = size - 1;
    // At i = 0 both the above and the left array receive the shared corner sample.
    for (int i = 0; i <= 2 * size; i++)
    {
        refAbove[offset + i] = adiBuf[i];
        refLeft[offset + i] = adiBuf[i * REF_BUF_STRIDE];
        refAboveFlt[offset + i] = filteredBuf[i];
        refLeftFlt[offset + i] = filteredBuf[i * REF_BUF_STRIDE];
    }
}

} // namespace ovra
