// Prediction of a block from its references: intra prediction by mode from the references that
// TComPattern prepares. Motion compensation joins this class with the inter buffers.
#ifndef OVRA_TCOMPREDICTION_H
#define OVRA_TCOMPREDICTION_H

#include "common.h"
#include "TComPattern.h"

namespace ovra {

class TComPrediction
{
public:

    TComPrediction();
    TComPrediction(const TComPrediction&) = delete;
    TComPrediction& operator=(const TComPrediction&) = delete;
    virtual ~TComPrediction();

    // Allocates the reference buffers once; false (holding nothing) when memory runs out.
    bool initTempBuff();

    // Luma block of size x size (4..32) by mode, from the linear references below, which
    // TComPattern::initAdiPattern fills.
    void predIntraLumaAng(uint32_t mode, pixel* dst, intptr_t stride, int size);

    // Chroma block by mode from one plane's unfiltered references in the buffer layout of
    // TComPattern (getAdiCbBuf / getAdiCrBuf).
    void predIntraChromaAng(pixel* adiBuf, uint32_t mode, pixel* dst, intptr_t stride, int size);

    // Reference buffer of TComPattern's layout, REF_BUF_SIZE samples.
    pixel* m_predBuf = nullptr;

    // Linear references, REF_ARRAY_SIZE samples each, corner at index size - 1.
    pixel* m_refAbove = nullptr;
    pixel* m_refLeft = nullptr;
    pixel* m_refAboveFlt = nullptr;
    pixel* m_refLeftFlt = nullptr;

private:

    void xFreeBuffers();
};

} // namespace ovra

#endif // OVRA_TCOMPREDICTION_H
