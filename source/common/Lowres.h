// The half-resolution copy of a source picture that the lookahead estimates costs on, with the
// tables in which those estimates are cached. It begins with the fields of ReferencePlanes so that
// motion search can use it as a reference.
#ifndef OVRA_LOWRES_H
#define OVRA_LOWRES_H

#include "CodingPlacement.h"
#include "MotionReference.h"
#include "MV.h"

#include <vector>

namespace ovra {

class TComPicYuv;

static const int LOWRES_MAX_BFRAMES = 16;
static const int LOWRES_DISTANCES = LOWRES_MAX_BFRAMES + 2; // distances 0 .. bframes + 1
static const int LOWRES_BLOCK_SIZE = 8;
static const int LOWRES_UNSEARCHED = 32767; // x of a vector array's first entry before any search

struct Lowres : public ReferencePlanes
{
    pixel*  m_buffer[4] = {};  // full, horizontal, vertical and diagonal half-sample planes with margins
    int32_t m_width = 0;       // half the luma width and height
    int32_t m_lines = 0;
    int32_t m_bframes = 0;
    bool    m_intraCalculated = false;
    int32_t m_frameNum = 0;
    int32_t m_sliceType = 0;
    int32_t m_gopIdx = 0;
    CodingPlacement m_placement;  // set by the lookahead's coding structure only

    // Indexed by (b - p0, p1 - b).
    int32_t   m_costEst[LOWRES_DISTANCES][LOWRES_DISTANCES] = {};   // -1 = not computed
    int32_t*  m_rowSatds[LOWRES_DISTANCES][LOWRES_DISTANCES] = {};  // per block row; first entry -1 = not computed
    int32_t   m_intraMbs[LOWRES_DISTANCES] = {};
    int32_t*  m_intraCost = nullptr;                                // per block
    // Per block: chosen prediction in bits 14-15 (0 intra, 1 list 0, 2 list 1, 3 both), cost in bits 0-13.
    uint16_t* m_lowresCosts[LOWRES_DISTANCES][LOWRES_DISTANCES] = {};
    // Per list and distance - 1, per block.
    int32_t*  m_lowresMvCosts[2][LOWRES_DISTANCES - 1] = {};
    MV*       m_lowresMvs[2][LOWRES_DISTANCES - 1] = {};
    // Per block (16x16 luma samples): QP offset of adaptive quantisation and propagation.
    std::vector<double> m_qpOffsets;

    int32_t m_marginX = 0;     // the margins of the full-resolution luma plane
    int32_t m_marginY = 0;
    int32_t m_blocksPerRow = 0;
    int32_t m_blockRows = 0;

    Lowres() = default;
    Lowres(const Lowres&) = delete;
    Lowres& operator=(const Lowres&) = delete;
    ~Lowres() { destroy(); }

    // Sizes the planes and tables for the source plane and at most bframes B pictures (0..16);
    // false (and nothing held) when bframes is out of range or an allocation fails.
    bool create(const TComPicYuv& source, int bframes);
    void destroy();

    // Invalidates the cached estimates and builds the four planes from the source luma.
    void init(TComPicYuv& source);
};

} // namespace ovra

#endif // OVRA_LOWRES_H
