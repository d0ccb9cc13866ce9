// Prediction of a block from its references: intra prediction by mode from the references that
// TComPattern prepares, and motion-compensated prediction from one or two reference pictures with
// fractional-sample interpolation, averaging and explicit weighting.
#ifndef OVRA_TCOMPREDICTION_H
#define OVRA_TCOMPREDICTION_H

#include "common.h"
#include "MV.h"
#include "TComPattern.h"
#include "TComWeightPrediction.h"
#include "TShortYUV.h"

namespace ovra {

class MotionReference;
class TComDataCU;
class TComPicYuv;
class TComYuv;

// motionCompensation's list argument that predicts as the PU's reference indices say.
static const int MC_LIST_BY_INTER_DIR = 100;

class TComPrediction : public TComWeightPrediction
{
public:

    TComPrediction();
    TComPrediction(const TComPrediction&) = delete;
    TComPrediction& operator=(const TComPrediction&) = delete;
    virtual ~TComPrediction();

    // Allocates the intra reference and inter intermediate buffers once; false (holding nothing)
    // when memory runs out.
    bool initTempBuff();

    // Inter prediction of PU partIdx of cu (every PU when negative) into dst at the PU's units:
    // from list 0 or 1 alone, or with MC_LIST_BY_INTER_DIR from the references the PU uses. The
    // vectors are clipped to the padded picture first; the slice's weights apply when its
    // picture parameter set enables weighting for the slice type.
    void motionCompensation(TComDataCU* cu, TComYuv* dst, int list = MC_LIST_BY_INTER_DIR, int partIdx = -1);

    // One component of the width x height block at unit partAddr of cu, displaced by mv (quarter
    // luma samples), into dst at the same unit: final samples into a TComYuv, 16-bit
    // intermediates into a TShortYUV.
    template<typename Buf>
    void xPredInterLumaBlk(const TComDataCU* cu, const MotionReference* ref, uint32_t partAddr, MV mv,
                           int width, int height, Buf* dst);
    // Both chroma planes; width and height are the luma sizes.
    template<typename Buf>
    void xPredInterChromaBlk(const TComDataCU* cu, TComPicYuv* refPic, uint32_t partAddr, MV mv,
                             int width, int height, Buf* dst);

    // All components from the PU's reference of `list`, in either form.
    template<typename Buf>
    void xPredInterUni(TComDataCU* cu, uint32_t partAddr, int width, int height, int list, Buf* dst);

    // Average or weighted combination of both lists, or the one list the PU uses.
    void xPredInterBi(TComDataCU* cu, uint32_t partAddr, int width, int height, TComYuv* dst);

    // One plane's block at integer position src with the given fractions (quarter samples for
    // luma, eighth samples for chroma), as final samples or 16-bit intermediates. Two-pass
    // positions use scratch: width x (height + taps - 1) entries.
    static void predInterPlane(bool luma, pixel* src, intptr_t srcStride, int xFrac, int yFrac, int width, int height,
                               pixel* dst, intptr_t dstStride, int16_t* scratch);
    static void predInterPlane(bool luma, pixel* src, intptr_t srcStride, int xFrac, int yFrac, int width, int height,
                               int16_t* dst, intptr_t dstStride, int16_t* scratch);

    // Intermediate predictions of list 0 and list 1, 64x64.
    TShortYUV m_predShortYuv[2];

    // Horizontal pass of a two-pass interpolation: 64 wide, 64 + 7 rows.
    int16_t* m_immedVals = nullptr;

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

    void xPredInterPart(TComDataCU* cu, uint32_t partAddr, int width, int height, int list, TComYuv* dst);
};

} // namespace ovra

#endif // OVRA_TCOMPREDICTION_H
