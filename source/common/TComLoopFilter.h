// The deblocking filter of the reconstructed picture, run one CTU and one edge direction at a time
// so that the frame filter can follow the coded rows closely. The result is what a decoder computes.
#ifndef OVRA_TCOMLOOPFILTER_H
#define OVRA_TCOMLOOPFILTER_H

#include "common.h"

namespace ovra {

class TComDataCU;
class TComPic;

enum DeblockEdgeDir
{
    EDGE_VER = 0, // vertical edges, filtered horizontally
    EDGE_HOR = 1
};

class TComLoopFilter
{
public:

    // beta' for Q 0..51 and tC' for Q 0..53 (8-bit samples need no scaling).
    static const uint8_t sm_betaTable[52];
    static const uint8_t sm_tcTable[54];

    uint32_t m_numPartitions = 0; // units per CTU

    // Per unit of the current CTU in z-order and per direction: the boundary strength of the
    // unit's left (vertical) or top (horizontal) edge, which before it is computed carries the
    // mark "this is a transform edge"; and whether that edge is filtered at all.
    uint8_t* m_bs[2] = {};
    bool*    m_edgeFlags[2] = {};

    // Whether the CU being processed has a left / above neighbour inside the picture.
    bool m_leftAvailable = false;
    bool m_topAvailable = false;

    TComLoopFilter() = default;
    TComLoopFilter(const TComLoopFilter&) = delete;
    TComLoopFilter& operator=(const TComLoopFilter&) = delete;
    ~TComLoopFilter() { destroy(); }

    // Room for the marks of a CTU of 4^maxDepth units; false (and nothing held) when allocation fails.
    bool create(uint32_t maxDepth);
    void destroy();

    // Deblocks every edge of direction dir inside the CTU, unless the CTU's slice has deblocking
    // disabled. The vertical edges of a CTU must be filtered before its horizontal ones, and
    // before the horizontal ones of the CTU to its left.
    void loopFilterCU(TComDataCU* ctu, int dir);

    // Deblocks CTU row `row` of the picture in that order: the vertical edges of each CTU from
    // left to right, each followed by the horizontal edges of the CTU to its left. The rows above
    // must have been deblocked; the row's top edges change the three sample lines above it.
    void deblockCTURow(TComPic* pic, uint32_t row);

    // The same, but the vertical edges of each CTU's luma lines from `heldLine` on (a multiple of
    // 4; chroma from half of it) are held back for deblockRowTail. Vertical edges are filtered in
    // independent runs of 4 luma lines, and the lines held back are neither read nor changed by
    // the row's horizontal edges, so the two calls together give the samples deblockCTURow gives.
    // The held lines are what the intra prediction of the row below reads.
    void deblockCTURowHead(TComPic* pic, uint32_t row, uint32_t heldLine);
    void deblockRowTail(TComPic* pic, uint32_t row, uint32_t heldLine);

private:
    // Luma lines of each CTU (chroma: half) whose vertical edges are filtered.
    uint32_t m_verticalFirstLine = 0;
    uint32_t m_verticalEndLine = UINT32_MAX;

    // Whether the vertical edge of unit partQ lies in the lines filtered.
    bool xVerticalLineFiltered(uint32_t partQ) const;

    // The slice's deblocking state as a decoder infers it from the slice header and the PPS.
    bool m_sliceDisabled = false;
    int  m_betaOffsetDiv2 = 0;
    int  m_tcOffsetDiv2 = 0;

    void xSetSliceParams(const TComDataCU* ctu);
    void xDeblockCU(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir);
    void xSetEdgefilterTU(const TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir);
    void xSetEdgefilterPU(const TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir);
    // Sets the edge flag of the units on the line `offset` units into the square block of `size`
    // units at absPartIdx (a column for vertical, a row for horizontal edges); with setMark, the
    // transform-edge mark too.
    void xSetEdgefilterMultiple(uint32_t absPartIdx, uint32_t size, uint32_t offset, int dir, bool value, bool setMark);
    uint8_t xGetBoundaryStrengthSingle(const TComDataCU* ctu, uint32_t partIdx, int dir) const;
    void xEdgeFilterLuma(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir, uint32_t edge);
    void xEdgeFilterChroma(TComDataCU* ctu, uint32_t absPartIdx, uint32_t depth, int dir, uint32_t edge);
    // The unit `along` units along the edge `edge` units into the CU at absPartIdx (CTU z-order).
    static uint32_t xEdgeUnit(uint32_t absPartIdx, uint32_t edge, uint32_t along, int dir);
    // The neighbour across the edge of unit partIdx: the record holding it and its unit index.
    static const TComDataCU* xNeighbour(const TComDataCU* ctu, uint32_t partIdx, int dir, uint32_t& neighbourIdx);
    // Whether the filter must leave the samples of unit partIdx unchanged (PCM or lossless CU).
    static bool xIsExempt(const TComDataCU* cu, uint32_t partIdx);
};

} // namespace ovra

#endif // OVRA_TCOMLOOPFILTER_H
