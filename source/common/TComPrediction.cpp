#include "TComPrediction.h"
#include "primitives.h"

namespace ovra {

namespace {

const uint32_t PLANAR_MODE = 0;
const uint32_t DC_MODE = 1;

// The DC and pure-direction edge filters apply to luma blocks up to 16x16.
const int MAX_EDGE_FILTER_SIZE = 16;

int log2Of(int size)
{
    int log2 = 0;
    while ((1 << log2) < size)
        log2++;
    return log2;
}

// One mode from linear references that point at the corner sample.
void predIntra(uint32_t mode, pixel* dst, intptr_t stride, int size, bool edgeFilter, pixel* above, pixel* left)
{
    if (mode == DC_MODE)
        primitives.intra_pred_dc(above + 1, left + 1, dst, stride, size, edgeFilter);
    else if (mode == PLANAR_MODE)
        primitives.intra_pred_planar(above + 1, left + 1, dst, stride, size);
    else
        primitives.intra_pred_ang(dst, (int)stride, size, (int)mode, edgeFilter, left, above);
}

} // namespace

TComPrediction::TComPrediction() = default;

TComPrediction::~TComPrediction()
{
    xFreeBuffers();
}

bool TComPrediction::initTempBuff()
{
    if (m_predBuf)
        return true;
    m_predBuf = (pixel*)ovra_malloc(REF_BUF_SIZE);
    m_refAbove = (pixel*)ovra_malloc(REF_ARRAY_SIZE);
    m_refLeft = (pixel*)ovra_malloc(REF_ARRAY_SIZE);
    m_refAboveFlt = (pixel*)ovra_malloc(REF_ARRAY_SIZE);
    m_refLeftFlt = (pixel*)ovra_malloc(REF_ARRAY_SIZE);
    if (m_predBuf && m_refAbove && m_refLeft && m_refAboveFlt && m_refLeftFlt)
        return true;
    xFreeBuffers();
    return false;
}

void TComPrediction::xFreeBuffers()
{
    ovra_free(m_predBuf);
    ovra_free(m_refAbove);
    ovra_free(m_refLeft);
    ovra_free(m_refAboveFlt);
    ovra_free(m_refLeftFlt);
    m_predBuf = m_refAbove = m_refLeft = m_refAboveFlt = m_refLeftFlt = nullptr;
}

void TComPrediction::predIntraLumaAng(uint32_t mode, pixel* dst, intptr_t stride, int size)
{
    const bool filtered = TComPattern::isFilteredMode(mode, log2Of(size));
    pixel* above = (filtered ? m_refAboveFlt : m_refAbove) + size - 1;
    pixel* left = (filtered ? m_refLeftFlt : m_refLeft) + size - 1;
    predIntra(mode, dst, stride, size, size <= MAX_EDGE_FILTER_SIZE, above, left);
}

void TComPrediction::predIntraChromaAng(pixel* adiBuf, uint32_t mode, pixel* dst, intptr_t stride, int size)
{
    // The left column is strided in the buffer; the primitives want it contiguous.
    pixel above[2 * MAX_INTRA_REF_SIZE + 1];
    pixel left[2 * MAX_INTRA_REF_SIZE + 1];
    for (int i = 0; i <= 2 * size; i++)
    {
        above[i] = adiBuf[i];
        left[i] = adiBuf[i * REF_BUF_STRIDE];
    }
    predIntra(mode, dst, stride, size, false, above, left);
}

} // namespace ovra
