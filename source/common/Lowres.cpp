// Half-resolution planes and cost tables of the lookahead.
#include "Lowres.h"
#include "TComPicYuv.h"
#include "primitives.h"

namespace ovra {

// Holds half-size copies of a source picture together with the cost tables that belong to them.
// create() sizes everything from the source's dimensions and the number of B pictures; init() then
// resets the tables and fills the four planes for one picture. init() needs a successful create()
// first, since it writes through the pointers allocated there. destroy() frees the buffers and
// clears their pointers, and create() uses it both to start afresh and to undo a partial
// allocation.
bool Lowres::create(const TComPicYuv& source, int bframes)
{
    destroy();
    // The loops below index fixed-size arrays by up to bframes + 1, so the count is checked before
    // they run. The earlier buffers are gone even when this returns false.
    if (bframes < 0 || bframes > LOWRES_MAX_BFRAMES)
        return false;

    m_isLowres = true;
    m_bframes = bframes;
    m_width = source.m_picWidth / 2;
    m_lines = source.m_picHeight / 2;
    m_marginX = source.m_lumaMarginX;
    m_marginY = source.m_lumaMarginY;
    // Rounded up to a multiple of 32 samples: a width of 950 with margins of 80 needs 1110 and
    // gets 1120.
    m_stride = (m_width + 2 * m_marginX + 31) & ~31;
    // Rounds up, so a partial block at the right or bottom edge has its own entry in the tables.
    m_blocksPerRow = (m_width + LOWRES_BLOCK_SIZE - 1) / LOWRES_BLOCK_SIZE;
    m_blockRows = (m_lines + LOWRES_BLOCK_SIZE - 1) / LOWRES_BLOCK_SIZE;
    size_t blocks = (size_t)m_blocksPerRow * m_blockRows;

    bool allocated = true;
    size_t planeSize = (size_t)m_stride * (m_lines + 2 * m_marginY);
    for (int i = 0; i < 4; i++)
    {
        m_buffer[i] = (pixel*)ovra_malloc(sizeof(pixel) * planeSize);
        // A failure is only noted here; the loops run on, and destroy() at the end frees whatever
        // was obtained.
        allocated &= m_buffer[i] != nullptr;
        // Points at the first picture sample, behind the top and left margins, so small negative
        // offsets stay inside the buffer. m_buffer keeps the address that has to be freed.
        m_lowresPlanes[i] = m_buffer[i] ? m_buffer[i] + m_marginY * m_stride + m_marginX : nullptr;
    }
    m_fullPelPlane = m_lowresPlanes[0];

    m_qpOffsets.assign(blocks, 0.0);
    m_intraCost = (int32_t*)ovra_malloc(sizeof(int32_t) * blocks);
    allocated &= m_intraCost != nullptr;
    for (int i = 0; i < bframes + 2; i++)
        for (int j = 0; j < bframes + 2; j++)
        {
            m_rowSatds[i][j] = (int32_t*)ovra_malloc(sizeof(int32_t) * m_blockRows);
            m_lowresCosts[i][j] = (uint16_t*)ovra_malloc(sizeof(uint16_t) * blocks);
            allocated &= m_rowSatds[i][j] && m_lowresCosts[i][j];
        }
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < bframes + 1; i++)
        {
            m_lowresMvCosts[list][i] = (int32_t*)ovra_malloc(sizeof(int32_t) * blocks);
            m_lowresMvs[list][i] = (MV*)ovra_malloc(sizeof(MV) * blocks);
            allocated &= m_lowresMvCosts[list][i] && m_lowresMvs[list][i];
        }

    if (!allocated)
        destroy();
    return allocated;
}

void Lowres::destroy()
{
    for (int i = 0; i < 4; i++)
    {
        ovra_free(m_buffer[i]);
        m_buffer[i] = m_lowresPlanes[i] = nullptr;
    }
    m_fullPelPlane = nullptr;
    ovra_free(m_intraCost);
    m_intraCost = nullptr;
    // Covers the whole arrays instead of stopping at m_bframes, so the clean-up does not depend on
    // the count that create() was given.
    for (int i = 0; i < LOWRES_DISTANCES; i++)
        for (int j = 0; j < LOWRES_DISTANCES; j++)
        {
            ovra_free(m_rowSatds[i][j]);
            ovra_free(m_lowresCosts[i][j]);
            m_rowSatds[i][j] = nullptr;
            m_lowresCosts[i][j] = nullptr;
        }
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < LOWRES_DISTANCES - 1; i++)
        {
            ovra_free(m_lowresMvCosts[list][i]);
            ovra_free(m_lowresMvs[list][i]);
            m_lowresMvCosts[list][i] = nullptr;
            m_lowresMvs[list][i] = nullptr;
        }
}

void Lowres::init(TComPicYuv& source)
{
    m_intraCalculated = false;
    m_sliceType = 0;
    for (int i = 0; i < LOWRES_DISTANCES; i++)
        for (int j = 0; j < LOWRES_DISTANCES; j++)
            m_costEst[i][j] = -1;
    // Limited to the tables create() allocated, unlike m_costEst above, which is a fixed array.
    // Only the first entry of each is reset; the others keep what they held, as do the motion
    // vectors below.
    for (int i = 0; i < m_bframes + 2; i++)
        for (int j = 0; j < m_bframes + 2; j++)
            m_rowSatds[i][j][0] = -1;
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < m_bframes + 1; i++)
            m_lowresMvs[list][i][0].x = LOWRES_UNSEARCHED;

    // The down-scaler reads one column and one row beyond each lowres sample's source pair, which
    // lies in the source margin for the last column and row: give the margin defined samples.
    TComPicYuv::xExtendPicCompBorder(source.m_lumaOrigin, source.m_lumaStride, source.m_picWidth,
                                     source.m_picHeight, source.m_lumaMarginX, source.m_lumaMarginY);
    // Fills all four planes in one call through the primitive table, which therefore has to be set
    // up before init() runs.
    primitives.frame_init_lowres_core(source.m_lumaOrigin, m_lowresPlanes[0], m_lowresPlanes[1], m_lowresPlanes[2],
                                      m_lowresPlanes[3], source.m_lumaStride, m_stride, m_width, m_lines);
    // Has to follow the down-scaling, as the margins are made from the finished planes; they give
    // reads just outside the picture defined samples.
    for (int i = 0; i < 4; i++)
        TComPicYuv::xExtendPicCompBorder(m_lowresPlanes[i], m_stride, m_width, m_lines, m_marginX, m_marginY);
}

} // namespace ovra
