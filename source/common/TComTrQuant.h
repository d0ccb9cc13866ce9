// Forward and inverse transform with scalar quantization, sign hiding and the decoder's scaling.
#ifndef OVRA_TCOMTRQUANT_H
#define OVRA_TCOMTRQUANT_H

#include "common.h"
#include "TComRom.h"
#include "TComScalingList.h"

namespace ovra {

// lumaIntraMode of chroma and inter blocks: they never take the DST.
static const uint32_t REG_DCT = 65535;

static const int SCALING_LIST_REM_NUM = 6;  // QP mod 6

// What the forward path needs to know about a block and its coding unit. The caller reads it from
// the coding-unit data at the block's first partition.
struct TrQuantBlockInfo
{
    bool     transquantBypass; // lossless CU: the coefficients are the residual
    bool     intra;            // intra CU: DST for 4x4 luma, intra scaling lists
    bool     intraSlice;       // rounding offset of 171/512 of a step in I slices, 85/512 otherwise
    bool     signHiding;       // the picture parameter set enables sign data hiding
    uint32_t scanIdx;          // coefficient scan: 0 diagonal, 1 horizontal, 2 vertical
};

class TComTrQuant
{
public:

    TComTrQuant();
    TComTrQuant(const TComTrQuant&) = delete;
    TComTrQuant& operator=(const TComTrQuant&) = delete;

    // QP of the next blocks of one plane; chroma goes through the chroma QP mapping.
    void setQPforQuant(int qp, TextType textType, int qpBdOffset, int chromaQPOffset);

    int getQP() const  { return m_qp; }
    int getPer() const { return m_per; }
    int getRem() const { return m_rem; }

    // Residual (stride) to packed levels of a width x width block of textType (TT_LUMA, TT_CB or
    // TT_CR). Returns the sum of absolute levels; lastPos is the raster index of the last non-zero
    // level, or -1 when there is none.
    uint32_t transformNxN(const TrQuantBlockInfo& block, int16_t* residual, uint32_t stride, int32_t* coeff,
                          uint32_t width, uint32_t height, TextType textType, int32_t* lastPos, bool useTransformSkip);

    // Packed levels back to the residual (stride), exactly as a decoder reconstructs them.
    // lumaIntraMode is the luma intra direction of intra luma blocks, REG_DCT otherwise.
    void invtransformNxN(bool transquantBypass, uint32_t lumaIntraMode, int16_t* residual, uint32_t stride, int32_t* coeff,
                         uint32_t width, uint32_t height, int scalingListType, bool useTransformSkip, int32_t lastPos);

    void setFlatScalingList();

    static int getScalingListType(TextType textType, bool intra) { return (int)g_eTTable[textType] + (intra ? 0 : 3); }

    // Hides the sign of the first non-zero level of each 4x4 group in the parity of the group's level
    // sum, changing by one the level whose quantization remainder (deltaU) makes that cheapest.
    static void signBitHidingHDQ(int32_t* levels, const int32_t* coeff, const uint32_t* scan, const int32_t* deltaU,
                                 int width, int height);

    // Context helpers of the significance map, shared by residual coding and its rate estimate.
    // Right group flag + 2 x lower group flag around group (cgX, cgY), -1 for 4x4 blocks.
    static int calcPatternSigCtx(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height);
    // Plane-relative sig_coeff_flag context of position (x, y) (chroma adds 27 for its own run).
    static int getSigCtxInc(int pattern, uint32_t scanIdx, uint32_t x, uint32_t y, uint32_t log2Size, TextType textType);
    // coded_sub_block_flag context: 1 when the right or the lower group is coded (chroma adds 2).
    static uint32_t getSigCoeffGroupCtxInc(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height);

private:

    uint32_t xQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                    TextType textType, int32_t* lastPos);

    int m_qp;
    int m_per;
    int m_rem;

    bool m_scalingListEnabled;

    ALIGN_VAR_32(int32_t, m_tmpCoeff[32 * 32]); // transform output, then the dequantized coefficients
    ALIGN_VAR_32(int32_t, m_deltaU[32 * 32]);   // quantization remainders in 1/256 of a step

    // Per-position forward and inverse scales [size][list][rem]. 32x32 has the two luma lists only;
    // its inter list (3) shares the storage of list 1.
    int32_t* m_quantCoef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][SCALING_LIST_REM_NUM];
    int32_t* m_dequantCoef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][SCALING_LIST_REM_NUM];

    static const int SCALE_ENTRIES = SCALING_LIST_REM_NUM * (SCALING_LIST_NUM * (16 + 64 + 256) + 2 * 1024);
    int32_t m_quantCoefStore[SCALE_ENTRIES];
    int32_t m_dequantCoefStore[SCALE_ENTRIES];
};

} // namespace ovra

#endif // OVRA_TCOMTRQUANT_H
