// SAO parameter records, SAO application (clause 8.7.3 of the standard) and PCM/lossless restoration.
#include "TComSampleAdaptiveOffset.h"
#include "primitives.h"
#include "TComPic.h"

#include <algorithm>
#include <climits>
#include <new>

namespace ovra {

const int TComSampleAdaptiveOffset::m_numClass[MAX_NUM_SAO_TYPE] = { 4, 4, 4, 4, 4 };
// Quadtree parts down to and including a level, for example 1 + 4 + 16 = 21 for levels 0 to 2. The
// entry for level - 1 is therefore the index of a level's first part.
const int TComSampleAdaptiveOffset::m_numCulPartsLevel[SAO_MAX_DEPTH + 1] = { 1, 5, 21, 85, 341 };
// Maps the sum of the two neighbour signs plus 2 to an edge category. Sum 0 is a sample below both
// neighbours (category 1), 4 one above both (category 4), and 2 a flat or sloping run (category
// 0).
const int TComSampleAdaptiveOffset::m_eoTable[5] = { 1, 2, 0, 3, 4 };

namespace {

inline int8_t signOf(int d) { return (int8_t)((d > 0) - (d < 0)); }

inline pixel clipPixel(int v) { return (pixel)Clip3(0, PIXEL_MAX, v); }

// Gives 4 for 17 and 0 for 1; values below 1 also give 0, since the loop does not start.
int floorLog2(int v)
{
    int log2 = 0;
    while ((v >> (log2 + 1)) > 0)
        log2++;
    return log2;
}

} // namespace

TComSampleAdaptiveOffset::TComSampleAdaptiveOffset()
{
    std::fill(m_offsetBo, m_offsetBo + (PIXEL_MAX + 1), (pixel)0);
    std::fill(m_offsetEo, m_offsetEo + 5, 0);
}

TComSampleAdaptiveOffset::~TComSampleAdaptiveOffset()
{
    destroy();
}

// Can be called again for a new picture size, because the old buffers are released first. On
// failure it returns false with no buffer held, though the geometry fields keep the new values.
bool TComSampleAdaptiveOffset::create(int picWidth, int picHeight, int ctuWidth, int ctuHeight)
{
    destroy();
    m_picWidth = picWidth;
    m_picHeight = picHeight;
    m_ctuWidth = ctuWidth;
    m_ctuHeight = ctuHeight;
    // With 64-line CTUs this is 60. Deblocking of the edge below changes at most three luma lines
    // above it, 61 to 63.
    m_upperLumaLines = ctuHeight - 4;
    // Rounded up, so a partial CTU at the right or bottom edge counts: 1080 lines with 64-line
    // CTUs give 17 rows.
    m_numCtuInWidth = (picWidth + ctuWidth - 1) / ctuWidth;
    m_numCtuInHeight = (picHeight + ctuHeight - 1) / ctuHeight;
    // The floor of both logarithms guarantees at least one CTU per leaf in either direction. A
    // picture of 30 x 17 CTUs allows 4 levels at most, 16 parts per axis.
    m_maxSplitLevel = std::min({ floorLog2(m_numCtuInHeight), floorLog2(m_numCtuInWidth), SAO_MAX_DEPTH });
    m_numTotalParts = std::max(3, m_numCulPartsLevel[m_maxSplitLevel]);
    // Offsets are signalled for at most 10-bit precision and scaled up beyond it.
    for (int plane = 0; plane < 3; plane++)
        m_offsetBitIncrease[plane] = std::max(g_bitDepth - 10, 0);

    // One spare entry on either side of the line, since the diagonal edge classes write a sign one
    // position beyond the block.
    const int signEntries = picWidth + 2;
    m_upBuff1 = new (std::nothrow) int8_t[signEntries];
    m_upBuff2 = new (std::nothrow) int8_t[signEntries];
    // One entry more than the CTU height holds the sample on the line below, which the
    // above-right/below-left class reads as a neighbour.
    m_tmpL1 = new (std::nothrow) pixel[ctuHeight + 1];
    m_tmpL2 = new (std::nothrow) pixel[ctuHeight + 1];
    bool ok = m_upBuff1 && m_upBuff2 && m_tmpL1 && m_tmpL2;
    for (int plane = 0; plane < 3 && ok; plane++)
    {
        m_tmpU1[plane] = new (std::nothrow) pixel[picWidth + 2];
        m_tmpU2[plane] = new (std::nothrow) pixel[picWidth + 2];
        m_tmpMid[plane] = new (std::nothrow) pixel[picWidth + 2];
        ok = m_tmpU1[plane] && m_tmpU2[plane] && m_tmpMid[plane];
    }
    if (!ok)
    {
        // Buffers not yet reached are still null from the destroy() call at the top, so a partial
        // allocation can be released this way.
        destroy();
        return false;
    }
    return true;
}

void TComSampleAdaptiveOffset::destroy()
{
    delete[] m_upBuff1;
    delete[] m_upBuff2;
    delete[] m_tmpL1;
    delete[] m_tmpL2;
    // Nulling the pointers lets create() and the destructor call this repeatedly without a double
    // delete.
    m_upBuff1 = m_upBuff2 = nullptr;
    m_tmpL1 = m_tmpL2 = nullptr;
    for (int plane = 0; plane < 3; plane++)
    {
        delete[] m_tmpU1[plane];
        delete[] m_tmpU2[plane];
        delete[] m_tmpMid[plane];
        m_tmpU1[plane] = m_tmpU2[plane] = m_tmpMid[plane] = nullptr;
    }
}

// Parts are numbered level by level and in raster order within a level. Level 2, row 1, column 3
// gives 5 + (1 << 2) + 3 = 12.
int TComSampleAdaptiveOffset::convertLevelRowCol2Idx(int level, int row, int col)
{
    if (level == 0)
        return 0;
    return m_numCulPartsLevel[level - 1] + (row << level) + col;
}

// Overwrites the record without releasing arrays it already holds, so pass one that owns none.
// create() must have run, as the array sizes come from its geometry. The arrays belong to the
// record until freeSaoParam.
bool TComSampleAdaptiveOffset::allocSaoParam(SAOParam* param) const
{
    *param = SAOParam();
    param->maxSplitLevel = m_maxSplitLevel;
    param->numCtuInWidth = m_numCtuInWidth;
    param->numCtuInHeight = m_numCtuInHeight;
    const int ctuCount = m_numCtuInWidth * m_numCtuInHeight;
    for (int plane = 0; plane < 3; plane++)
    {
        param->saoPart[plane] = new (std::nothrow) SaoQTPart[m_numCulPartsLevel[m_maxSplitLevel]];
        param->saoLcuParam[plane] = new (std::nothrow) SaoLcuParam[ctuCount];
        if (!param->saoPart[plane] || !param->saoLcuParam[plane])
        {
            freeSaoParam(param);
            return false;
        }
        // Builds the plane's whole tree from the root, which spans the full picture and has no
        // parent (-1). CTU ranges are inclusive.
        initSAOParam(param, 0, 0, 0, -1, 0, m_numCtuInWidth - 1, 0, m_numCtuInHeight - 1, plane);
    }
    return true;
}

void TComSampleAdaptiveOffset::freeSaoParam(SAOParam* param)
{
    for (int plane = 0; plane < 3; plane++)
    {
        delete[] param->saoPart[plane];
        delete[] param->saoLcuParam[plane];
        param->saoPart[plane] = nullptr;
        param->saoLcuParam[plane] = nullptr;
    }
}

// Fills one part and recurses into its four children until m_maxSplitLevel. The geometry written
// here stays valid through resetSAOParam, which clears only the decisions.
void TComSampleAdaptiveOffset::initSAOParam(SAOParam* param, int level, int row, int col, int parent,
                                            int startX, int endX, int startY, int endY, int plane) const
{
    const int partIdx = convertLevelRowCol2Idx(level, row, col);
    SaoQTPart& part = param->saoPart[plane][partIdx];
    part = SaoQTPart();
    part.bestType = SAO_OFF;
    part.partIdx = partIdx;
    part.partLevel = level;
    part.partRow = row;
    part.partCol = col;
    part.startCtuX = startX;
    part.endCtuX = endX;
    part.startCtuY = startY;
    part.endCtuY = endY;
    part.parentPartIdx = parent;
    // Leaves at the deepest level keep -1, so child indices must not be followed from there.
    std::fill(part.downPartIdx, part.downPartIdx + 4, -1);
    if (level >= m_maxSplitLevel)
        return;

    // The first child takes the left (top) half, rounded down; the second the rest.
    const int midX = startX + ((endX - startX + 1) >> 1);
    // A range of 17 CTUs, 0 to 16, splits into 0 to 7 and 8 to 16. A part that splits is at least
    // two CTUs wide and high because of how m_maxSplitLevel was chosen, so no child is empty.
    const int midY = startY + ((endY - startY + 1) >> 1);
    const int childStartX[2] = { startX, midX };
    const int childEndX[2] = { midX - 1, endX };
    const int childStartY[2] = { startY, midY };
    const int childEndY[2] = { midY - 1, endY };
    for (int i = 0; i < 4; i++)
    {
        // Children are ordered top-left, top-right, bottom-left, bottom-right: bit 1 of i selects
        // the row and bit 0 the column.
        const int dy = i >> 1;
        const int dx = i & 1;
        part.downPartIdx[i] = convertLevelRowCol2Idx(level + 1, 2 * row + dy, 2 * col + dx);
        initSAOParam(param, level + 1, 2 * row + dy, 2 * col + dx, partIdx,
                     childStartX[dx], childEndX[dx], childStartY[dy], childEndY[dy], plane);
    }
}

// Returns the decisions to "off" while leaving the indices, levels and CTU ranges of the parts as
// initSAOParam set them, so the tree need not be rebuilt.
void TComSampleAdaptiveOffset::resetSAOParam(SAOParam* param) const
{
    param->saoFlag[0] = param->saoFlag[1] = false;
    for (int plane = 0; plane < 3; plane++)
    {
        param->oneUnitFlag[plane] = false;
        for (int i = 0; i < m_numCulPartsLevel[m_maxSplitLevel]; i++)
        {
            SaoQTPart& part = param->saoPart[plane][i];
            part.bestType = SAO_OFF;
            part.length = 0;
            part.bandPosition = 0;
            std::fill(part.offset, part.offset + SAO_NUM_OFFSETS, 0);
            part.split = false;
            part.processed = false;
            // Cost, distortion and rate start near or at the top of their ranges, as values not
            // yet measured.
            part.minCost = 1.7e308;
            part.minDist = INT32_MAX;
            part.minRate = INT32_MAX;
        }
        resetLcuPart(param->saoLcuParam[plane]);
    }
}

// Covers the whole picture for one plane. Unlike resetSaoUnit it leaves partIdx alone, and it
// starts with merge-up set.
void TComSampleAdaptiveOffset::resetLcuPart(SaoLcuParam* lcuParams) const
{
    for (int i = 0; i < m_numCtuInWidth * m_numCtuInHeight; i++)
    {
        SaoLcuParam& unit = lcuParams[i];
        unit.mergeUpFlag = true;
        unit.mergeLeftFlag = false;
        unit.partIdxTmp = 0;
        unit.typeIdx = SAO_OFF;
        unit.length = 0;
        unit.bandPosition = 0;
        std::fill(unit.offset, unit.offset + SAO_NUM_OFFSETS, 0);
    }
}

void TComSampleAdaptiveOffset::resetSaoUnit(SaoLcuParam* unit)
{
    *unit = SaoLcuParam();
}

// Copies the merge flags and the offsets with their type, but not partIdx or partIdxTmp, so the
// destination keeps its link to its own quadtree part.
void TComSampleAdaptiveOffset::copySaoUnit(SaoLcuParam* dst, const SaoLcuParam* src)
{
    dst->mergeLeftFlag = src->mergeLeftFlag;
    dst->mergeUpFlag = src->mergeUpFlag;
    dst->typeIdx = src->typeIdx;
    dst->length = src->length;
    dst->bandPosition = src->bandPosition;
    std::copy(src->offset, src->offset + SAO_NUM_OFFSETS, dst->offset);
}

// Walks down the split flags and writes the parameters of the unsplit parts reached into the CTUs
// they cover. Called with part 0 it fills the whole plane.
void TComSampleAdaptiveOffset::convertQT2SaoUnit(SAOParam* param, int partIdx, int plane) const
{
    const SaoQTPart& part = param->saoPart[plane][partIdx];
    // The level check stops a split flag on a deepest part from leading to child index -1.
    if (part.split && part.partLevel < m_maxSplitLevel)
    {
        for (int i = 0; i < 4; i++)
            convertQT2SaoUnit(param, part.downPartIdx[i], plane);
        return;
    }
    convertOnePart2SaoUnit(param, partIdx, plane);
}

// Spreads one part's parameters over its inclusive CTU rectangle. A part that is off yields zero
// length and offsets whatever values it still holds; the merge flags of the CTUs are not changed.
void TComSampleAdaptiveOffset::convertOnePart2SaoUnit(SAOParam* param, int partIdx, int plane) const
{
    const SaoQTPart& part = param->saoPart[plane][partIdx];
    const bool on = part.bestType != SAO_OFF;
    for (int y = part.startCtuY; y <= part.endCtuY; y++)
        for (int x = part.startCtuX; x <= part.endCtuX; x++)
        {
            SaoLcuParam& unit = param->saoLcuParam[plane][y * m_numCtuInWidth + x];
            unit.partIdx = partIdx;
            unit.typeIdx = part.bestType;
            unit.bandPosition = part.bandPosition;
            unit.length = on ? part.length : 0;
            for (int i = 0; i < SAO_NUM_OFFSETS; i++)
                unit.offset[i] = on ? part.offset[i] : 0;
        }
}

pixel* TComSampleAdaptiveOffset::xPlaneOrigin(TComPic* pic, bool original, int plane)
{
    TComPicYuv* yuv = original ? pic->getPicYuvOrg() : pic->getPicYuvRec();
    return plane == 0 ? yuv->getLumaAddr() : plane == 1 ? yuv->getCbAddr() : yuv->getCrAddr();
}

// Needs m_pic to be the picture being processed. Chroma has half the luma size both ways, and CTUs
// at the right and bottom edges are cropped: with 1080 lines and 64-line CTUs the last row starts
// at 1024 and is 56 high, or 512 and 28 in chroma.
TComSampleAdaptiveOffset::CtuArea TComSampleAdaptiveOffset::xCtuArea(int ctuAddr, int plane) const
{
    const int shift = plane ? 1 : 0;
    CtuArea area;
    area.picWidth = m_picWidth >> shift;
    area.picHeight = m_picHeight >> shift;
    const int ctuWidth = m_ctuWidth >> shift;
    const int ctuHeight = m_ctuHeight >> shift;
    area.x0 = (ctuAddr % m_numCtuInWidth) * ctuWidth;
    area.y0 = (ctuAddr / m_numCtuInWidth) * ctuHeight;
    area.width = std::min(ctuWidth, area.picWidth - area.x0);
    area.height = std::min(ctuHeight, area.picHeight - area.y0);
    area.stride = m_pic->getPicYuvRec()->getPlaneStride(plane);
    area.rec = xPlaneOrigin(m_pic, false, plane) + area.y0 * area.stride + area.x0;
    return area;
}

// The CTU's right-most column from firstLine to endLine - 1 and the line after it, when there is one.
void TComSampleAdaptiveOffset::xSaveRightColumn(const CtuArea& area, int firstLine, int endLine, pixel* dst) const
{
    // The extra line is left out only when the part ends at the picture's bottom, where there is
    // no sample to read.
    const int lines = endLine < area.height || area.y0 + area.height < area.picHeight ? endLine - firstLine + 1
                                                                                     : endLine - firstLine;
    const pixel* src = area.rec + firstLine * area.stride + area.width - 1;
    for (int y = 0; y < lines; y++)
        dst[y] = src[y * area.stride];
}

// Prepares the lookup tables for one CTU. They are members shared by the planes, so this must run
// directly before the processSaoCu call that uses them.
void TComSampleAdaptiveOffset::xBuildTables(const SaoLcuParam& unit, int plane)
{
    const int scale = 1 << m_offsetBitIncrease[plane];
    if (unit.typeIdx == SAO_BO)
    {
        // Bands without a signalled offset stay at zero. The mask wraps the run, so one that
        // starts in the last band continues in band 0; this needs a power-of-two band count.
        int bandOffset[SAO_NUM_BANDS] = {};
        for (int i = 0; i < unit.length; i++)
            bandOffset[(unit.bandPosition + i) & (SAO_NUM_BANDS - 1)] = unit.offset[i] * scale;
        // Clipping is done here once per sample value, leaving a plain lookup per sample later.
        for (int v = 0; v <= PIXEL_MAX; v++)
            m_offsetBo[v] = clipPixel(v + bandOffset[v >> SAO_BAND_SHIFT]);
        return;
    }
    // Edge categories 1..4 take the four offsets; category 0 (no edge) keeps the sample.
    for (int edge = 0; edge < 5; edge++)
    {
        const int category = m_eoTable[edge];
        m_offsetEo[edge] = category ? unit.offset[category - 1] * scale : 0;
    }
}

// Rows run top to bottom because each leaves its unfiltered last line in m_tmpU1 for the next.
// With oneUnitFlag the first entry of lcuParams applies to the whole plane.
void TComSampleAdaptiveOffset::processSaoUnitAll(SaoLcuParam* lcuParams, bool oneUnitFlag, int plane)
{
    for (int row = 0; row < m_numCtuInHeight; row++)
        xProcessSaoRow(lcuParams, oneUnitFlag, row, plane, 0, INT_MAX);
}

void TComSampleAdaptiveOffset::processSaoUnitRow(SaoLcuParam* lcuParams, int ctuRow, int plane)
{
    xProcessSaoRow(lcuParams, false, ctuRow, plane, 0, INT_MAX);
}

// Must come before processSaoUnitRowLower for the same row and plane, which takes its line above
// from the m_tmpMid saved here.
void TComSampleAdaptiveOffset::processSaoUnitRowUpper(SaoLcuParam* lcuParams, int ctuRow, int plane)
{
    xProcessSaoRow(lcuParams, false, ctuRow, plane, 0, upperLines(plane));
}

// When a short last row has no lines beyond the split, the upper call has already finished the row
// and this one does nothing.
void TComSampleAdaptiveOffset::processSaoUnitRowLower(SaoLcuParam* lcuParams, int ctuRow, int plane)
{
    xProcessSaoRow(lcuParams, false, ctuRow, plane, upperLines(plane), INT_MAX);
}

// Filters lines firstLine to endLine - 1 of one CTU row in place. Edge classes must compare
// unfiltered samples, so what later CTUs, parts and rows need is saved before it is changed. The
// line buffers are per plane, but the column and sign buffers are shared, so calls on one object
// must not overlap.
void TComSampleAdaptiveOffset::xProcessSaoRow(SaoLcuParam* lcuParams, bool oneUnitFlag, int ctuRow, int plane,
                                              int firstLine, int endLine)
{
    const int firstAddr = ctuRow * m_numCtuInWidth;
    const CtuArea first = xCtuArea(firstAddr, plane);
    // INT_MAX as endLine means up to the end of the row, however short it is.
    endLine = std::min(endLine, first.height);
    if (firstLine >= endLine)
        return;
    const int picWidth = first.picWidth;
    if (ctuRow == 0 && firstLine == 0)
        std::copy(first.rec, first.rec + picWidth, m_tmpU1[plane]);
    // The pre-SAO line above this part (a row has at most two parts), and the part's last line
    // for the part below it: the next row's when this part ends the row.
    const pixel* above = firstLine ? m_tmpMid[plane] : m_tmpU1[plane];
    const pixel* lastLine = first.rec + (endLine - 1) * first.stride;
    // Saved before the first CTU is touched. It goes to m_tmpU2 and not m_tmpU1, since the latter
    // is still read as the line above throughout this row.
    std::copy(lastLine, lastLine + picWidth, endLine == first.height ? m_tmpU2[plane] : m_tmpMid[plane]);

    for (int x = 0; x < m_numCtuInWidth; x++)
    {
        const int addr = firstAddr + x;
        const SaoLcuParam& unit = lcuParams[oneUnitFlag ? 0 : addr];
        if (unit.typeIdx == SAO_OFF)
        {
            // A CTU that is off still has to hand its right column on, as the next CTU reads its
            // left neighbours from m_tmpL1. The last CTU in the row has no such reader.
            if (x + 1 < m_numCtuInWidth)
            {
                xSaveRightColumn(xCtuArea(addr, plane), firstLine, endLine, m_tmpL2);
                std::swap(m_tmpL1, m_tmpL2);
            }
            continue;
        }
        xBuildTables(unit, plane);
        processSaoCu(addr, unit.typeIdx, plane, firstLine, endLine, above);
    }
    // Only the part that completes the row swaps, so an upper part leaves the previous row's line
    // in place.
    if (endLine == first.height)
        std::swap(m_tmpU1[plane], m_tmpU2[plane]);
}

// Filters part of one CTU in place, from tables that xBuildTables has set. Neighbours to the left
// and above come from the saved copies; those to the right and below are read from the picture,
// where they are still unfiltered because CTUs go left to right and rows downwards.
void TComSampleAdaptiveOffset::processSaoCu(int ctuAddr, int typeIdx, int plane, int firstLine, int endLine,
                                            const pixel* abovePart)
{
    const CtuArea area = xCtuArea(ctuAddr, plane);
    const int stride = area.stride;
    const int width = area.width;
    endLine = std::min(endLine, area.height);
    const int height = endLine - firstLine;
    pixel* rec = area.rec + firstLine * stride;

    // Taken before filtering, into the second buffer, because m_tmpL1 still holds the left
    // neighbour's column for this CTU.
    xSaveRightColumn(area, firstLine, endLine, m_tmpL2);
    const pixel* left = m_tmpL1;            // pre-SAO column x0 - 1 from firstLine
    const pixel* above = abovePart + area.x0; // pre-SAO line above firstLine

    const bool atLeft = area.x0 == 0;
    const bool atRight = area.x0 + width == area.picWidth;
    const bool atTop = area.y0 + firstLine == 0;
    const bool atBottom = area.y0 + endLine == area.picHeight;
    const int startX = atLeft ? 1 : 0;
    const int endX = atRight ? width - 1 : width;
    const int startY = atTop ? 1 : 0;
    const int endY = atBottom ? height - 1 : height;
    const int* offset = m_offsetEo;
    // One entry of room on the left for the diagonal classes.
    int8_t* signUp = m_upBuff1 + 1;
    int8_t* signNext = m_upBuff2 + 1;

    switch (typeIdx)
    {
    // Depends on the sample alone, so border samples are included and no saved neighbours are
    // needed.
    case SAO_BO:
        for (int y = 0; y < height; y++, rec += stride)
            for (int x = 0; x < width; x++)
                rec[x] = m_offsetBo[rec[x]];
        break;

    case SAO_EO_0: // left and right neighbours
        for (int y = 0; y < height; y++, rec += stride)
        {
            // For a valley 10, 8, 10 the middle sample has signs -1 and -1, so edge is 0 and it
            // takes the category 1 offset.
            int signLeft = signOf(rec[startX] - (startX ? rec[startX - 1] : left[y]));
            for (int x = startX; x < endX; x++)
            {
                const int signRight = signOf(rec[x] - rec[x + 1]);
                const int edge = signRight + signLeft + 2;
                // The sign seen from the next sample is the negative of this one. Keeping it
                // avoids comparing with rec[x] after it has been changed.
                signLeft = -signRight;
                rec[x] = clipPixel(rec[x] + offset[edge]);
            }
        }
        break;

    case SAO_EO_1: // above and below
        for (int x = 0; x < width; x++)
            signUp[x] = signOf(rec[startY * stride + x] - (startY ? rec[x] : above[x]));
        rec += startY * stride;
        for (int y = startY; y < endY; y++, rec += stride)
            for (int x = 0; x < width; x++)
            {
                const int signDown = signOf(rec[x] - rec[x + stride]);
                const int edge = signDown + signUp[x] + 2;
                // Carries the comparison down to the next line before this sample is overwritten.
                signUp[x] = (int8_t)-signDown;
                rec[x] = clipPixel(rec[x] + offset[edge]);
            }
        break;

    case SAO_EO_2: // above-left and below-right
        // On the picture's top edge the neighbours are in the first line, which the CTU to the
        // left may already have changed.
        for (int x = startX; x < endX; x++)
            signUp[x] = signOf(rec[startY * stride + x] - (startY ? (x ? rec[x - 1] : left[0]) : above[x - 1]));
        rec += startY * stride;
        for (int y = startY; y < endY; y++, rec += stride)
        {
            // The next line's first sample has its above-left neighbour outside the loop's range:
            // in the left CTU's saved column, or in picture column 0, which this class does not
            // change.
            signNext[startX] = signOf(rec[stride + startX] - (startX ? rec[startX - 1] : left[y]));
            for (int x = startX; x < endX; x++)
            {
                const int signDown = signOf(rec[x] - rec[x + stride + 1]);
                const int edge = signDown + signUp[x] + 2;
                // This sample is the above-left neighbour of the one at x + 1 on the next line. A
                // second buffer is needed because signUp[x + 1] is still to be read for the
                // current line.
                signNext[x + 1] = (int8_t)-signDown;
                rec[x] = clipPixel(rec[x] + offset[edge]);
            }
            std::swap(signUp, signNext);
        }
        break;

    case SAO_EO_3: // above-right and below-left
        for (int x = startX; x < endX; x++)
            signUp[x] = signOf(rec[startY * stride + x] - (startY ? rec[x + 1] : above[x + 1]));
        rec += startY * stride;
        for (int y = startY; y < endY; y++, rec += stride)
        {
            for (int x = startX; x < endX; x++)
            {
                // Column 0 of the block takes its neighbour from the saved left column one line
                // down, which is why that column holds an extra entry.
                const int belowLeft = x ? rec[x + stride - 1] : left[y + 1];
                const int signDown = signOf(rec[x] - belowLeft);
                const int edge = signDown + signUp[x] + 2;
                // The write lands behind the read position, so one buffer is enough here. At x = 0
                // it goes to index -1, the spare entry on the left.
                signUp[x - 1] = (int8_t)-signDown;
                rec[x] = clipPixel(rec[x] + offset[edge]);
            }
            // The loop does not produce the last sign for the next line. Its neighbour rec[endX]
            // is still unfiltered: it belongs to the next CTU or is the picture's last column.
            signUp[endX - 1] = signOf(rec[stride + endX - 1] - rec[endX]);
        }
        break;

    default:
        break;
    }
    // Turns this CTU's unfiltered right column into the left column of the next CTU.
    std::swap(m_tmpL1, m_tmpL2);
}

// Puts stored samples back over the filtered reconstruction, so it has to run after the in-loop
// filters; filtering afterwards would alter the blocks again.
void TComSampleAdaptiveOffset::PCMLFDisableProcess(TComPic* pic)
{
    for (uint32_t row = 0; row < pic->getPicSym()->m_ctuRows; row++)
        PCMLFDisableRow(pic, (int)row);
}

void TComSampleAdaptiveOffset::PCMLFDisableRow(TComPic* pic, int ctuRow)
{
    const TComSlice* slice = pic->getSlice();
    const bool pcmUnfiltered = slice->m_sps->m_pcmEnabled && slice->m_sps->m_pcmLoopFilterDisabled;
    // Without either feature no CU can need restoring, and the walk over the CTUs is skipped.
    if (!pcmUnfiltered && !slice->m_pps->m_transquantBypassEnabled)
        return;
    const uint32_t width = pic->getPicSym()->m_ctusPerRow;
    for (uint32_t addr = (uint32_t)ctuRow * width; addr < (uint32_t)(ctuRow + 1) * width; addr++)
        xPCMCURestoration(pic->getCU(addr), 0, 0);
}

// Descends the CU quadtree in z-order. A stored depth greater than the current one means the node
// is split; with 256 units per CTU a node at depth 1 has 64 units and its children start 16 apart.
void TComSampleAdaptiveOffset::xPCMCURestoration(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth)
{
    TComPic* pic = cu->m_pic;
    const TComSlice* slice = pic->getSlice();
    const uint32_t parts = pic->getPicSym()->m_unitsPerCtu >> (depth << 1);
    if (cu->m_depths[absPartIdx] > depth)
    {
        const uint32_t quarter = parts >> 2;
        for (uint32_t i = 0; i < 4; i++, absPartIdx += quarter)
        {
            const uint32_t x = cu->m_pelX + g_rasterToPelX[g_zscanToRaster[absPartIdx]];
            const uint32_t y = cu->m_pelY + g_rasterToPelY[g_zscanToRaster[absPartIdx]];
            // Quadrants that start outside the picture hold no coded CU and are skipped.
            if (x < pic->getPicSym()->m_picWidth && y < pic->getPicSym()->m_picHeight)
                xPCMCURestoration(cu, absPartIdx, depth + 1);
        }
        return;
    }
    const bool pcmUnfiltered = slice->m_sps->m_pcmEnabled && slice->m_sps->m_pcmLoopFilterDisabled;
    if ((cu->m_pcmFlags[absPartIdx] && pcmUnfiltered) || cu->isLosslessCoded(absPartIdx))
        for (int plane = 0; plane < 3; plane++)
            xPCMSampleRestoration(cu, absPartIdx, depth, plane);
}

void TComSampleAdaptiveOffset::xPCMSampleRestoration(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, int plane)
{
    const TComSPS* sps = cu->m_pic->getSlice()->m_sps;
    TComPicYuv* rec = cu->m_pic->getPicYuvRec();
    // The sample buffers follow z-order, so a CU's samples are contiguous. With 4x4 units, unit 64
    // starts at luma sample 1024 and chroma sample 256.
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;
    const pixel* pcm;
    uint32_t size = g_maxCUWidth >> depth;
    uint32_t pcmBitDepth;
    if (plane == 0)
    {
        pcm = cu->m_pcmSampleY + absPartIdx * unitSamples;
        pcmBitDepth = sps->m_pcmLumaBitDepth;
    }
    else
    {
        pcm = (plane == 1 ? cu->m_pcmSampleCb : cu->m_pcmSampleCr) + absPartIdx * unitSamples / 4;
        pcmBitDepth = sps->m_pcmChromaBitDepth;
        size >>= 1;
    }
    // PCM samples keep their coded precision; a lossless CU's stored samples are the reconstruction.
    const int shift = cu->m_pcmFlags[absPartIdx] ? BIT_DEPTH - (int)pcmBitDepth : 0;
    pixel* dst = rec->getPlaneAddr(plane, (int)cu->m_ctuAddr, (int)absPartIdx);
    const int stride = rec->getPlaneStride(plane);
    // The source is packed with a stride equal to the block size, while the destination uses the
    // picture's stride.
    for (uint32_t y = 0; y < size; y++, dst += stride, pcm += size)
        for (uint32_t x = 0; x < size; x++)
            dst[x] = (pixel)(pcm[x] << shift);
}

} // namespace ovra
