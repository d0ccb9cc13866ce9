// Reference samples for intra prediction: gathers the reconstructed samples around a transform
// block, substitutes the ones that do not exist or may not be used, and prepares the [1 2 1]
// smoothed (or, for 32x32 luma, the bilinear) copy.
//
// Reference buffer layout (stride REF_BUF_STRIDE): element 0 is the corner sample (-1, -1),
// elements 1 .. 2N of row 0 the row above (x = 0 .. 2N - 1), column 0 of rows 1 .. 2N the column
// to the left (y = 0 .. 2N - 1). The luma filtered copy follows in the same layout from row
// 2N + 1; for chroma, Cb uses rows 0 .. 2N and Cr starts at row 2N + 1.
#ifndef OVRA_TCOMPATTERN_H
#define OVRA_TCOMPATTERN_H

#include "common.h"

namespace ovra {

class TComDataCU;

static const int REF_BUF_STRIDE = 144;
static const int MAX_INTRA_REF_SIZE = 64;
// Both copies of the references of a 64x64 block.
static const int REF_BUF_SIZE = REF_BUF_STRIDE * (4 * MAX_INTRA_REF_SIZE + 2);
// A linear reference array: 2N + 1 samples from the corner, placed N - 1 samples in.
static const int REF_ARRAY_SIZE = 3 * MAX_INTRA_REF_SIZE;

// Where a block lies in one reconstruction plane.
struct TComPatternParam
{
    pixel* m_patternOrigin = nullptr; // the block's top-left sample
    int    m_roiWidth = 0;
    int    m_roiHeight = 0;
    int    m_patternStride = 0;
    int    m_offsetLeft = 0;          // 0 on the picture's left edge, else 1
    int    m_offsetAbove = 0;         // 0 on the picture's top edge, else 1
};

class TComPattern
{
public:

    // Smoothing threshold by log2(size) - 2: the filtered references serve a mode whose distance
    // from both pure directions exceeds it.
    static const uint8_t m_intraFilter[5];

    TComPatternParam m_patternY;
    TComPatternParam m_patternCb;
    TComPatternParam m_patternCr;

    // Records where the transform block at absPartIdx (units from the CU's first), trDepth
    // below the CU, lies in each reconstruction plane.
    void initPattern(const TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx);

    // Luma references of the transform block at absPartIdx, trDepth below the CU: both copies
    // into adiBuf, and with the four arrays also their linear forms (copyReferenceArrays).
    static void initAdiPattern(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf);
    static void initAdiPattern(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf,
                               pixel* refAbove, pixel* refLeft, pixel* refAboveFlt, pixel* refLeftFlt);

    // Cb and Cr references of the chroma block of that transform block (unfiltered), Cb at
    // getAdiCbBuf and Cr at getAdiCrBuf.
    static void initAdiPatternChroma(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, pixel* adiBuf);

    // Which neighbour units of that transform block exist and may serve as references, in the
    // line order of fillReferenceSamples: inside the picture and slice, already coded, and intra
    // coded when the picture parameter set constrains intra prediction.
    static void getNeighbourFlags(const TComDataCU* cu, uint32_t absPartIdx, uint32_t trDepth, bool* neighbourFlags);

    // True when mode (0..34) at the given block size predicts from the filtered references.
    static bool isFilteredMode(uint32_t mode, uint32_t log2Size);

    static pixel* getPredictorPtr(uint32_t mode, uint32_t log2Size, pixel* adiBuf);
    static pixel* getAdiOrgBuf(pixel* adiBuf) { return adiBuf; }
    static pixel* getAdiCbBuf(pixel* adiBuf) { return adiBuf; }
    static pixel* getAdiCrBuf(int /*width*/, int height, pixel* adiBuf)
    {
        return adiBuf + (2 * height + 1) * REF_BUF_STRIDE;
    }

    // Unfiltered references of a size x size block whose top-left sample is blockOrigin in a
    // reconstruction plane. neighbourFlags tells which neighbour units (unitSize samples each)
    // may be used, in line order: the 2N / unitSize left units from the bottom-most up, the
    // corner, then the 2N / unitSize above units from left to right. Unusable samples are
    // substituted from their neighbours along that line, all of them by 128 when none is usable.
    static void fillReferenceSamples(const pixel* blockOrigin, intptr_t stride, const bool* neighbourFlags,
                                     int unitSize, int size, pixel* adiBuf);

    // Builds the filtered copy of luma references from the unfiltered one; the bilinear form
    // replaces the [1 2 1] filter for smooth 32x32 references when strongSmoothing is enabled.
    static void filterReferenceSamples(pixel* adiBuf, int size, bool strongSmoothing);

    // Copies row 0 and column 0 of both copies into linear arrays (REF_ARRAY_SIZE each), whose
    // corner sample lands at index size - 1.
    static void copyReferenceArrays(const pixel* adiBuf, int size, pixel* refAbove, pixel* refLeft,
                                    pixel* refAboveFlt, pixel* refLeftFlt);
};

} // namespace ovra

#endif // OVRA_TCOMPATTERN_H
