// Forward and inverse transform with scalar or rate-distortion optimised quantization, sign hiding
// and the decoder's scaling.
#ifndef OVRA_TCOMTRQUANT_H
#define OVRA_TCOMTRQUANT_H

#include "common.h"
#include "estBitsSbacStruct.h"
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
    uint32_t trDepth;          // transform depth: which cbf RDOQ prices (rqt_root_cbf for inter luma at 0)
};

// Prices the coefficient syntax of one plane and block size under the current context states.
class CoeffRateEstimator
{
public:
    virtual void estimateBit(estBitsSbacStruct* est, int width, int height, TextType ttype) = 0;
    // The context states every estimate depends on, as one run of bytes: the quantizer reuses the
    // rates it priced from equal states. None (the default): every block is priced afresh.
    virtual const void* coeffStates(size_t& bytes) const
    {
        bytes = 0;
        return nullptr;
    }

protected:
    ~CoeffRateEstimator() = default;
};

class TComTrQuant
{
public:

    TComTrQuant();
    TComTrQuant(const TComTrQuant&) = delete;
    TComTrQuant& operator=(const TComTrQuant&) = delete;

    // Largest transform size and the switches of rate-distortion optimised quantization for
    // ordinary and for transform-skipped blocks.
    void init(uint32_t maxTrSize, bool useRDOQ, bool useRDOQTS);

    // Lagrange multiplier of the quantizer's rate-distortion decisions, in squared-error units per bit.
    void setLambda(double lambda) { m_lambda = lambda; }

    // QP of the next blocks of one plane; chroma goes through the chroma QP mapping.
    void setQPforQuant(int qp, TextType textType, int qpBdOffset, int chromaQPOffset);

    int getQP() const  { return m_qp; }
    int getPer() const { return m_per; }
    int getRem() const { return m_rem; }
    double getLambda() const { return m_lambda; }
    uint32_t getMaxTrSize() const { return m_maxTrSize; }

    // Residual (stride) to packed levels of a width x width block of textType (TT_LUMA, TT_CB or
    // TT_CR). Returns the sum of absolute levels (before sign hiding). lastPos is the raster index of
    // the last non-zero level (last in raster order for the plain quantizer, in scan order for the
    // rate-distortion optimised one), or -1 when there is none; it is 0 only for a DC-only block.
    // With rate-distortion optimised quantization the rates come from the estimator that
    // setRateEstimator named for this block, or else from m_estBits as the caller filled it.
    uint32_t transformNxN(const TrQuantBlockInfo& block, int16_t* residual, uint32_t stride, int32_t* coeff,
                          uint32_t width, uint32_t height, TextType textType, int32_t* lastPos, bool useTransformSkip);

    // Packed levels back to the residual (stride), exactly as a decoder reconstructs them.
    // lumaIntraMode is the luma intra direction of intra luma blocks, REG_DCT otherwise.
    void invtransformNxN(bool transquantBypass, uint32_t lumaIntraMode, int16_t* residual, uint32_t stride, int32_t* coeff,
                         uint32_t width, uint32_t height, int scalingListType, bool useTransformSkip, int32_t lastPos);

    void setFlatScalingList();
    // The standard's scaling factors of a scaling-list record (at most 8x8 coded entries per list,
    // upsampled, with the DC value of 16x16 and 32x32); dequantization then uses them.
    void setScalingList(const TComScalingList& scalingList);

    static int getScalingListType(TextType textType, bool intra) { return (int)g_eTTable[textType] + (intra ? 0 : 3); }

    // Hides the sign of the first non-zero level of each 4x4 group in the parity of the group's level
    // sum, changing by one the level whose quantization remainder (deltaU) makes that cheapest.
    static void signBitHidingHDQ(int32_t* levels, const int32_t* coeff, const uint32_t* scan, const int32_t* deltaU,
                                 int width, int height);

    // Context helpers of the significance map, shared by residual coding and its rate estimate.
    // Right group flag + 2 x lower group flag around group (cgX, cgY), -1 for 4x4 blocks.
    static int calcPatternSigCtx(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height);
    // Plane-relative sig_coeff_flag contexts of the positions of one group (firstGroup: the group
    // holding DC) as offset + table[raster position in the group], except DC itself (context 0).
    static const uint8_t* getGroupSigCtx(int pattern, uint32_t scanIdx, uint32_t log2Size, TextType textType,
                                         bool firstGroup, uint32_t& offset)
    {
        if (log2Size == 2)
        {
            offset = 0;
            return s_sigCtx4x4;
        }
        const bool luma = textType == TT_LUMA;
        offset = (log2Size == 3 ? (scanIdx == 0 ? 9 : 15) : (luma ? 21 : 12)) + (luma && !firstGroup ? 3 : 0);
        return s_sigCtxCount[pattern];
    }
    // Plane-relative sig_coeff_flag context of position (x, y) (chroma adds 27 for its own run).
    static int getSigCtxInc(int pattern, uint32_t scanIdx, uint32_t x, uint32_t y, uint32_t log2Size, TextType textType)
    {
        if (x + y == 0)
            return 0;
        uint32_t offset;
        const uint8_t* table = getGroupSigCtx(pattern, scanIdx, log2Size, textType, (x >> 2) + (y >> 2) == 0, offset);
        return (int)(offset + table[((y & 3) << 2) + (x & 3)]);
    }
    // coded_sub_block_flag context: 1 when the right or the lower group is coded (chroma adds 2).
    static uint32_t getSigCoeffGroupCtxInc(const uint8_t* groupFlags, uint32_t cgX, uint32_t cgY, uint32_t width, uint32_t height);

    // The next transformNxN takes its rates from estimator, asked only once the block has a level
    // to price: most trial blocks quantize to nothing and need no rates.
    void setRateEstimator(CoeffRateEstimator* estimator) { m_rateEstimator = estimator; }

    // Rates of the coefficient syntax of the plane being quantized.
    estBitsSbacStruct m_estBits;

private:
    // sig_coeff_flag context of a 4x4 block by raster position, and the count part of larger blocks'
    // contexts by neighbour pattern (right + 2 x lower group coded) and raster position in the group.
    static const uint8_t s_sigCtx4x4[16];
    static const uint8_t s_sigCtxCount[4][16];

    // Context state of the level coding while RDOQ walks a group backwards.
    struct LevelContext
    {
        uint32_t oneCtx;  // greater-than-1 context: 4 x context set + c1
        uint32_t absCtx;  // greater-than-2 context: context set + c2
        uint32_t rice;    // Rice parameter of coeff_abs_level_remaining
        uint32_t c1Idx;   // levels coded so far in the group
        uint32_t c2Idx;   // levels above 1 so far in the group
    };

    uint32_t xQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                    TextType textType, int32_t* lastPos);
    uint32_t xRateDistOptQuant(const TrQuantBlockInfo& block, int32_t* levels, uint32_t width, uint32_t height,
                               TextType textType, int32_t* lastPos);
    // Cost-driven sign hiding on the RDOQ levels, from the remainders and rate changes RDOQ kept;
    // levels lie in the first numCoeff scan positions (whole groups).
    void xRateDistOptSignHiding(int32_t* levels, const uint32_t* scan, int numCoeff);

    // With one forward scale for the block (no scaling list), the largest |coefficient| that rounds
    // to 0 at rounding offset add; -1 with a scale per position.
    int32_t xMaxZero(const int32_t* quantScale, int64_t add) const;
    // Whether any coefficient rounds to a level above 0 (maxZero from xMaxZero).
    static bool xAnyLevel(const int32_t* coeff, const int32_t* quantScale, int numCoeff, int64_t add, int32_t maxZero);
    // Best level among 0 (when maxLevel < 3 and not at the last position), maxLevel and maxLevel - 1,
    // with its cost and the cost of its significance flag.
    uint32_t xGetCodedLevel(double& codedCost, double& codedCostSig, double cost0, int64_t levelDouble,
                            uint32_t maxLevel, const int32_t* sigCost, const LevelContext& ctx, int qBits,
                            double errScale, bool last) const;
    // lambda x (sign + level bits) of a non-zero level, the remaining part priced as Rice/Exp-Golomb.
    double xGetICRateCost(uint32_t level, const LevelContext& ctx) const;
    // Level bits without the sign, the escape counted as the entropy coder writes it; 0 for level 0.
    int32_t xGetICRate(uint32_t level, const LevelContext& ctx) const;
    // Rate changes of the level decided at block position pos going one up and one down (a decided 0
    // going up costs its greater-than-1 flag), priced only when sign hiding considers the position.
    void xLevelChangeRates(uint32_t pos, int32_t& up, int32_t& down) const;
    // lambda x bits of the last position (x, y) in the coded (x, y) order.
    double xGetRateLast(uint32_t x, uint32_t y) const;
    void xSetErrScale();
    // The estimator's rates for this plane kind and block size, priced again only when its context
    // states differ from those the cached rates came from.
    const estBitsSbacStruct& xEstimatedRates(int width, int height, TextType textType);

    int m_qp;
    int m_per;
    int m_rem;
    double m_lambda;
    uint32_t m_maxTrSize;
    bool m_useRDOQ;
    bool m_useRDOQTS;

    bool m_scalingListEnabled;

    ALIGN_VAR_32(int32_t, m_tmpCoeff[32 * 32]); // transform output, then the dequantized coefficients
    ALIGN_VAR_32(int32_t, m_deltaU[32 * 32]);   // quantization remainders in 1/256 of a step

    // RDOQ scratch, by scan position (costs) or block position (sign-hiding inputs).
    double  m_costCoeff[32 * 32];    // cost of the chosen level
    double  m_costSig[32 * 32];      // cost of its significance flag
    double  m_costCoeff0[32 * 32];   // distortion of coding 0
    uint32_t     m_decidedLevel[32 * 32]; // level as first chosen, before groups or the tail are dropped
    LevelContext m_levelCtx[32 * 32];     // level-coding state it was priced in
    CoeffRateEstimator* m_rateEstimator = nullptr;
    const estBitsSbacStruct* m_rates = &m_estBits; // the rates of the block being quantized

    // Rates by luma / chroma and log2 size - 2, with the estimator states they were priced from.
    struct CachedRates
    {
        estBitsSbacStruct rates;
        uint8_t states[MAX_COEFF_STATE_BYTES];
        size_t  stateBytes = 0; // 0: empty
    };
    CachedRates m_cachedRates[2][4];
    int32_t      m_sigRateDelta[32 * 32]; // significance rate of 1 minus that of 0
    double  m_costCoeffGroupSig[64]; // cost of each group's coded_sub_block_flag, by group scan position
    uint8_t m_sigCoeffGroupFlag[64]; // group significance, by raster group position

    // Per-position forward and inverse scales [size][list][rem]. 32x32 has the two luma lists only;
    // its inter list (3) shares the storage of list 1.
    int32_t* m_quantCoef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][SCALING_LIST_REM_NUM];
    int32_t* m_dequantCoef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][SCALING_LIST_REM_NUM];
    // Distortion weight of a squared scaled-coefficient error, per position [size][list][rem].
    double*  m_errScale[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][SCALING_LIST_REM_NUM];

    static const int SCALE_ENTRIES = SCALING_LIST_REM_NUM * (SCALING_LIST_NUM * (16 + 64 + 256) + 2 * 1024);
    int32_t m_quantCoefStore[SCALE_ENTRIES];
    int32_t m_dequantCoefStore[SCALE_ENTRIES];
    double  m_errScaleStore[SCALE_ENTRIES];
};

} // namespace ovra

#endif // OVRA_TCOMTRQUANT_H
