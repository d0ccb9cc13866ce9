// Slice-data syntax elements with their binarisations and context selection, coder state
// transfer, initialisation-type choice and coefficient rate estimates.
#include "TEncSbac.h"
#include "TComBitStream.h"
#include "PartGeometry.h"
#include "TComDataCU.h"
#include "TComRom.h"
#include "TComSlice.h"
#include "TComTrQuant.h"
#include "TEncBinCABACCounter.h"
#include "TEncEntropy.h"
#include "estBitsSbacStruct.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ovra {

namespace {

// Cost in 1/32768 bit of coding bin with a context in its current state.
inline int32_t binCost(const ContextModel& ctx, uint32_t bin)
{
    // Flipping the lowest bit of the state byte selects the paired table entry, so bin must be 0
    // or 1 and bin 0 reads the entry at the state byte itself.
    return (int32_t)ContextModel::s_entropyBits[ctx.m_stateByte ^ bin];
}

inline bool isLumaPlane(TextType ttype) { return ttype == TT_LUMA; }

// Context offset and shift of the last_sig_coeff prefix bins for a block side of 1 << log2Size.
inline void lastPrefixContexts(uint32_t log2Size, bool luma, uint32_t& offset, uint32_t& shift)
{
    // Each luma size gets its own run of contexts. Size 4 gives offset 0 and shift 0, size 8 gives
    // 3 and 1, size 16 gives 6 and 1, and size 32 gives 10 and 1. The last term of the offset is
    // non-zero only from size 32 on.
    if (luma)
    {
        offset = 3 * (log2Size - 2) + ((log2Size - 1) >> 2);
        shift = (log2Size + 1) >> 2;
    }
    else
    {
        // Chroma sizes share one run that starts in the second half of the buffer. The shift grows
        // with the size, 0 for 4 and 2 for 16, so that longer prefixes still fall on the same few
        // contexts.
        offset = NUM_LAST_FLAG_XY_CTX / 2;
        shift = log2Size - 2;
    }
}

// The table holds the logarithm less 2, so a side of 4 gives 2 and a side of 32 gives 5.
inline uint32_t log2Size(uint32_t size) { return (uint32_t)g_convertToBit[size] + 2; }

// Luma contexts come first in the significance, greater-than-1 and greater-than-2 buffers. These
// counts therefore double as the index of the first chroma context.
static const uint32_t NUM_SIG_LUMA_CTX = 27;
static const uint32_t NUM_GT1_LUMA_CTX = 16;
static const uint32_t NUM_GT2_LUMA_CTX = 4;
static const uint32_t GT1_FLAGS_PER_GROUP = 8;
static const uint32_t MAX_RICE_PARAM = 4;

} // namespace

// The buffers are all built over the one m_contexts array with the running m_numContexts, which
// xCopyContextsFrom later uses as the number of contexts to copy. Members are initialised in
// declaration order whatever this list says, so the class must declare m_numContexts ahead of the
// buffers and keep the buffers in the order that coeffStates depends on.
TEncSbac::TEncSbac()
    : m_bitIf(nullptr)
    , m_slice(nullptr)
    , m_binIf(nullptr)
    , m_coeffCost(0)
    , m_lastQp(0)
    , m_numContexts(0)
    , m_splitFlagModel(1, 1, NUM_SPLIT_FLAG_CTX, m_contexts, m_numContexts)
    , m_skipFlagModel(1, 1, NUM_SKIP_FLAG_CTX, m_contexts, m_numContexts)
    , m_mergeFlagModel(1, 1, NUM_MERGE_FLAG_EXT_CTX, m_contexts, m_numContexts)
    , m_mergeIdxModel(1, 1, NUM_MERGE_IDX_EXT_CTX, m_contexts, m_numContexts)
    , m_partSizeModel(1, 1, NUM_PART_SIZE_CTX, m_contexts, m_numContexts)
    , m_predModeModel(1, 1, NUM_PRED_MODE_CTX, m_contexts, m_numContexts)
    , m_intraLumaModeModel(1, 1, NUM_ADI_CTX, m_contexts, m_numContexts)
    , m_intraChromaModeModel(1, 1, NUM_CHROMA_PRED_CTX, m_contexts, m_numContexts)
    , m_deltaQpModel(1, 1, NUM_DELTA_QP_CTX, m_contexts, m_numContexts)
    , m_interDirModel(1, 1, NUM_INTER_DIR_CTX, m_contexts, m_numContexts)
    , m_refIdxModel(1, 1, NUM_REF_NO_CTX, m_contexts, m_numContexts)
    , m_mvdModel(1, 1, NUM_MV_RES_CTX, m_contexts, m_numContexts)
    , m_qtCbfModel(1, 2, NUM_QT_CBF_CTX / 2, m_contexts, m_numContexts)
    , m_transSubdivModel(1, 1, NUM_TRANS_SUBDIV_FLAG_CTX, m_contexts, m_numContexts)
    , m_qtRootCbfModel(1, 1, NUM_QT_ROOT_CBF_CTX, m_contexts, m_numContexts)
    , m_sigCoeffGroupModel(1, 2, NUM_SIG_CG_FLAG_CTX / 2, m_contexts, m_numContexts)
    , m_sigModel(1, 1, NUM_SIG_FLAG_CTX, m_contexts, m_numContexts)
    , m_lastXModel(1, 2, NUM_LAST_FLAG_XY_CTX / 2, m_contexts, m_numContexts)
    , m_lastYModel(1, 2, NUM_LAST_FLAG_XY_CTX / 2, m_contexts, m_numContexts)
    , m_greater1Model(1, 1, NUM_ONE_FLAG_CTX, m_contexts, m_numContexts)
    , m_greater2Model(1, 1, NUM_ABS_FLAG_CTX, m_contexts, m_numContexts)
    , m_mvpIdxModel(1, 1, NUM_MVP_IDX_CTX, m_contexts, m_numContexts)
    , m_ampModel(1, 1, NUM_CU_AMP_CTX, m_contexts, m_numContexts)
    , m_saoMergeModel(1, 1, NUM_SAO_MERGE_FLAG_CTX, m_contexts, m_numContexts)
    , m_saoTypeIdxModel(1, 1, NUM_SAO_TYPE_IDX_CTX, m_contexts, m_numContexts)
    , m_transformSkipModel(1, 2, NUM_TRANSFORMSKIP_FLAG_CTX / 2, m_contexts, m_numContexts)
    , m_transquantBypassModel(1, 1, NUM_CU_TRANSQUANT_BYPASS_FLAG_CTX, m_contexts, m_numContexts)
{
}

// Every context buffer with its initialisation table, in layout order.
#define OVRA_FOR_EACH_CONTEXT_BUFFER(APPLY) \
    APPLY(m_splitFlagModel, INIT_SPLIT_FLAG) \
    APPLY(m_skipFlagModel, INIT_SKIP_FLAG) \
    APPLY(m_mergeFlagModel, INIT_MERGE_FLAG_EXT) \
    APPLY(m_mergeIdxModel, INIT_MERGE_IDX_EXT) \
    APPLY(m_partSizeModel, INIT_PART_SIZE) \
    APPLY(m_predModeModel, INIT_PRED_MODE) \
    APPLY(m_intraLumaModeModel, INIT_INTRA_PRED_MODE) \
    APPLY(m_intraChromaModeModel, INIT_CHROMA_PRED_MODE) \
    APPLY(m_deltaQpModel, INIT_DQP) \
    APPLY(m_interDirModel, INIT_INTER_DIR) \
    APPLY(m_refIdxModel, INIT_REF_PIC) \
    APPLY(m_mvdModel, INIT_MVD) \
    APPLY(m_qtCbfModel, INIT_QT_CBF) \
    APPLY(m_transSubdivModel, INIT_TRANS_SUBDIV_FLAG) \
    APPLY(m_qtRootCbfModel, INIT_QT_ROOT_CBF) \
    APPLY(m_sigCoeffGroupModel, INIT_SIG_CG_FLAG) \
    APPLY(m_sigModel, INIT_SIG_FLAG) \
    APPLY(m_lastXModel, INIT_LAST) \
    APPLY(m_lastYModel, INIT_LAST) \
    APPLY(m_greater1Model, INIT_ONE_FLAG) \
    APPLY(m_greater2Model, INIT_ABS_FLAG) \
    APPLY(m_mvpIdxModel, INIT_MVP_IDX) \
    APPLY(m_ampModel, INIT_CU_AMP_POS) \
    APPLY(m_saoMergeModel, INIT_SAO_MERGE_FLAG) \
    APPLY(m_saoTypeIdxModel, INIT_SAO_TYPE_IDX) \
    APPLY(m_transformSkipModel, INIT_TRANSFORMSKIP_FLAG) \
    APPLY(m_transquantBypassModel, INIT_CU_TRANSQUANT_BYPASS_FLAG)

// Each table is passed as a pointer to its first element, and initBuffer gets the slice type and
// QP to go with it. A new context buffer has to be added to the list macro as well, or it is
// neither initialised here nor counted in determineCabacInitIdx.
void TEncSbac::xInitContexts(SliceType sliceType, int qp)
{
#define OVRA_INIT_BUFFER(buffer, table) buffer.initBuffer(sliceType, qp, &table[0][0]);
    OVRA_FOR_EACH_CONTEXT_BUFFER(OVRA_INIT_BUFFER)
#undef OVRA_INIT_BUFFER
}

void TEncSbac::resetEntropy()
{
    // With cabac_init_flag the inter slice starts from the row the previous picture preferred,
    // which is exactly the swap of the P and B rows that the flag signals.
    SliceType sliceType = m_slice->m_sliceType;
    const TComPPS* pps = m_slice->m_pps;
    if (sliceType != SLICE_I && pps->m_cabacInitPresent && pps->m_preferredInitType != SLICE_I)
        sliceType = pps->m_preferredInitType;

    int qp = m_slice->m_sliceQp;
    xInitContexts(sliceType, qp);
    m_lastQp = qp;
    m_binIf->start();
}

// The result is kept in the PPS, where resetEntropy picks it up for a later slice. The costs are
// taken from the contexts as they stand, so a call has to come before they are initialised again.
void TEncSbac::determineCabacInitIdx()
{
    TComPPS* pps = m_slice->m_pps;
    if (m_slice->m_sliceType == SLICE_I)
    {
        // Storing SLICE_I makes the next P or B slice start from its own type.
        pps->m_preferredInitType = SLICE_I;
        return;
    }

    int qp = m_slice->m_sliceQp;
    int costB = 0;
    int costP = 0;
#define OVRA_ADD_COST(buffer, table) \
    costB += buffer.calcCost(SLICE_B, qp, &table[0][0]); \
    costP += buffer.calcCost(SLICE_P, qp, &table[0][0]);
    // Both sums run over the same buffers at the same QP, so only the initialisation type differs
    // between them. On equal cost the B type is chosen.
    OVRA_FOR_EACH_CONTEXT_BUFFER(OVRA_ADD_COST)
#undef OVRA_ADD_COST
    pps->m_preferredInitType = costP < costB ? SLICE_P : SLICE_B;
}

#undef OVRA_FOR_EACH_CONTEXT_BUFFER

// The terminating bin and the optional finish must go through the coder before its state is reset,
// as they belong to the data coded so far. The slice type is used as passed in; the stored
// preference that resetEntropy consults plays no part here.
void TEncSbac::updateContextTables(SliceType sliceType, int qp, bool executeFinish)
{
    m_binIf->encodeBinTrm(1);
    if (executeFinish)
        m_binIf->finish();
    xInitContexts(sliceType, qp);
    m_binIf->resetBac();
}

// The bin coder is handed the same bitstream, so m_binIf must already be set when this is called.
void TEncSbac::setBitstream(TComBitIf* bitIf)
{
    m_bitIf = bitIf;
    m_binIf->init(bitIf);
}

// Both the coder and the bitstream are cleared, since bins may still be held in the coder. A
// bitstream must have been set before.
void TEncSbac::resetBits()
{
    m_binIf->resetBits();
    m_bitIf->resetBits();
}

// Reaching this ends the whole process, so it must not be called with this coder; the arguments
// are ignored.
void TEncSbac::codeDFFlag(uint32_t, const char*)
{
    fprintf(stderr, "Not supported in codeDFFlag()\n");
    exit(1);
}

void TEncSbac::codeDFSvlc(int32_t, const char*)
{
    fprintf(stderr, "Not supported in codeDFSvlc()\n");
    exit(1);
}

// ---- state transfer ----

void TEncSbac::xCopyContextsFrom(const TEncSbac* src)
{
    // The count of this object serves for the source too, because the constructor lays out the
    // same buffers in every instance. Only context values move; the buffers keep referring to
    // their own object's array.
    std::copy(src->m_contexts, src->m_contexts + m_numContexts, m_contexts);
}

// The coder state is copied into this object's own bin coder and the pointer is not shared. The
// slice, the bitstream and the bin coder pointers stay as they were.
void TEncSbac::xCopyFrom(const TEncSbac* src)
{
    m_binIf->copyState(src->m_binIf);
    xCopyContextsFrom(src);
    m_coeffCost = src->m_coeffCost;
    m_lastQp = src->m_lastQp;
}

// Only the coder state and the single context that codeIntraDirLumaAng uses are taken over, which
// is cheaper than xCopyFrom when nothing but luma modes is to be coded. The other contexts keep
// their old values.
void TEncSbac::loadIntraDirModeLuma(const TEncSbac* src)
{
    m_binIf->copyState(src->m_binIf);
    ContextModel& ctx = m_intraLumaModeModel.get(0, 0, 0);
    // The context's index within this object's array finds its counterpart in the source, as both
    // have the same layout.
    ctx = src->m_contexts[&ctx - m_contexts];
}

// ---- binarisation helpers ----

void TEncSbac::xWriteUnaryMaxSymbol(uint32_t symbol, ContextModel* ctx, int offset, uint32_t maxSymbol)
{
    // With a maximum of 0 the value is already known, so no bin is written.
    if (maxSymbol == 0)
        return;
    m_binIf->encodeBin(symbol ? 1 : 0, ctx[0]);
    if (!symbol)
        return;
    // The first bin has its own context and the later ones share ctx[offset]. Symbol 3 with
    // maximum 5 gives 1110, while symbol 5 gives 11111 with no closing zero, because the maximum
    // already ends the run.
    for (uint32_t i = 1; i < symbol; i++)
        m_binIf->encodeBin(1, ctx[offset]);
    if (symbol < maxSymbol)
        m_binIf->encodeBin(0, ctx[offset]);
}

// The prefix holds a one for each range that is skipped, and each range is twice as large as the
// one before. Symbol 5 with count 1 first drops 2, leaving 3 with count 2, so the bins are 10 and
// then 11. Symbol 0 with count 0 is the single bin 0.
void TEncSbac::xWriteEpExGolomb(uint32_t symbol, uint32_t count)
{
    uint32_t bins = 0;
    int numBins = 0;
    while (symbol >= (1u << count))
    {
        bins = (bins << 1) | 1;
        numBins++;
        symbol -= 1u << count;
        count++;
    }
    bins <<= 1;
    numBins++;
    m_binIf->encodeBinsEP(bins, numBins);
    if (count)
        m_binIf->encodeBinsEP(symbol & ((1u << count) - 1), (int)count);
}

void TEncSbac::xWriteCoefRemainExGolomb(uint32_t symbol, uint32_t rParam)
{
    // Rice code below 3 << rParam; above, an escape of (length - rParam + 3) ones and a zero
    // followed by an Exp-Golomb style suffix of `length` bins.
    const uint32_t riceBound = 3u << rParam;
    if (symbol < riceBound)
    {
        // The prefix is that many ones and a zero. Symbol 5 with rParam 1 has prefix 2, giving
        // 110, followed by its low bit 1.
        uint32_t prefix = symbol >> rParam;
        m_binIf->encodeBinsEP((1u << (prefix + 1)) - 2, (int)prefix + 1);
        if (rParam)
            m_binIf->encodeBinsEP(symbol & ((1u << rParam) - 1), (int)rParam);
        return;
    }

    // Symbol 10 with rParam 1 leaves 4 above the bound of 6. One step takes off 2 and raises
    // length to 2, so the prefix has 5 bins, 11110, and the suffix is the remaining 2 in two bins,
    // 10. The four or more prefix bins keep it apart from the Rice codes, which use at most three.
    uint32_t length = rParam;
    symbol -= riceBound;
    while (symbol >= (1u << length))
    {
        symbol -= 1u << length;
        length++;
    }
    uint32_t prefixBins = length - rParam + 3 + 1;
    m_binIf->encodeBinsEP((1u << prefixBins) - 2, (int)prefixBins);
    if (length)
        m_binIf->encodeBinsEP(symbol, (int)length);
}

// ---- coding-unit syntax ----

void TEncSbac::codeCUTransquantBypassFlag(TComDataCU* cu, uint32_t absPartIdx)
{
    m_binIf->encodeBin(cu->m_bypassFlags[absPartIdx] ? 1 : 0, m_transquantBypassModel.get(0, 0, 0));
}

void TEncSbac::codeSkipFlag(TComDataCU* cu, uint32_t absPartIdx)
{
    uint32_t ctx = cu->getCtxSkipFlag(absPartIdx);
    m_binIf->encodeBin(cu->isSkipped(absPartIdx) ? 1 : 0, m_skipFlagModel.get(0, 0, ctx));
}

void TEncSbac::codeMergeFlag(TComDataCU* cu, uint32_t absPartIdx)
{
    m_binIf->encodeBin(cu->m_mergeFlags[absPartIdx] ? 1 : 0, m_mergeFlagModel.get(0, 0, 0));
}

void TEncSbac::codeMergeIndex(TComDataCU* cu, uint32_t absPartIdx)
{
    // A single candidate needs no index.
    uint32_t numCand = m_slice->m_mergeCandCount;
    if (numCand <= 1)
        return;
    uint32_t mergeIdx = cu->m_mergeIndices[absPartIdx];
    // Truncated unary with a context on the first bin only. With 5 candidates, index 2 gives 110
    // and index 4 gives 1111, where the closing zero is dropped because no higher index exists.
    for (uint32_t i = 0; i < numCand - 1; i++)
    {
        uint32_t bin = mergeIdx > i ? 1 : 0;
        if (i == 0)
            m_binIf->encodeBin(bin, m_mergeIdxModel.get(0, 0, 0));
        else
            m_binIf->encodeBinEP(bin);
        if (!bin)
            break;
    }
}

void TEncSbac::codeSplitFlag(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth)
{
    // At the deepest level no further split is possible, so the flag is not written.
    if (depth == g_maxCUDepth - g_addCUDepth)
        return;
    uint32_t ctx = cu->getCtxSplitFlag(absPartIdx, depth);
    // A stored depth below the current node in the tree means that the node was split.
    m_binIf->encodeBin(cu->m_depths[absPartIdx] > depth ? 1 : 0, m_splitFlagModel.get(0, 0, ctx));
}

void TEncSbac::codePartSize(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth)
{
    PartSize partSize = (PartSize)cu->m_partModes[absPartIdx];
    const bool minSize = depth == g_maxCUDepth - g_addCUDepth;
    // Intra blocks can differ in partitioning only at the smallest CU size. Elsewhere nothing is
    // written.
    if (cu->isIntra(absPartIdx))
    {
        if (minSize)
            m_binIf->encodeBin(partSize == PART_2Nx2N ? 1 : 0, m_partSizeModel.get(0, 0, 0));
        return;
    }

    const bool ampAllowed = m_slice->m_sps->m_ampPerDepth[depth] != 0;
    switch (partSize)
    {
    case PART_2Nx2N:
        m_binIf->encodeBin(1, m_partSizeModel.get(0, 0, 0));
        break;
    // Horizontal splits start with 01. Where asymmetric partitions are allowed, 2NxN becomes 011,
    // 2NxnU 0100 and 2NxnD 0101, the last bin being bypass coded.
    case PART_2NxN:
    case PART_2NxnU:
    case PART_2NxnD:
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 0));
        m_binIf->encodeBin(1, m_partSizeModel.get(0, 0, 1));
        if (ampAllowed)
        {
            m_binIf->encodeBin(partSize == PART_2NxN ? 1 : 0, m_ampModel.get(0, 0, 0));
            if (partSize != PART_2NxN)
                m_binIf->encodeBinEP(partSize == PART_2NxnD ? 1 : 0);
        }
        break;
    case PART_Nx2N:
    case PART_nLx2N:
    case PART_nRx2N:
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 0));
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 1));
        // This third bin separates Nx2N from NxN, which writes 000. It is needed only at the
        // smallest CU size and not for a width of 8, where the prefix 00 already means Nx2N.
        if (minSize && cu->m_widths[absPartIdx] != 8)
            m_binIf->encodeBin(1, m_partSizeModel.get(0, 0, 2));
        // Without the third bin, Nx2N ends up as 001, nLx2N as 0000 and nRx2N as 0001.
        if (ampAllowed)
        {
            m_binIf->encodeBin(partSize == PART_Nx2N ? 1 : 0, m_ampModel.get(0, 0, 0));
            if (partSize != PART_Nx2N)
                m_binIf->encodeBinEP(partSize == PART_nRx2N ? 1 : 0);
        }
        break;
    case PART_NxN:
        // Only at the minimum CU size of a CU larger than 8x8.
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 0));
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 1));
        m_binIf->encodeBin(0, m_partSizeModel.get(0, 0, 2));
        break;
    default:
        break;
    }
}

void TEncSbac::codePredMode(TComDataCU* cu, uint32_t absPartIdx)
{
    m_binIf->encodeBin(cu->isIntra(absPartIdx) ? 1 : 0, m_predModeModel.get(0, 0, 0));
}

void TEncSbac::codeIPCMInfo(TComDataCU* cu, uint32_t absPartIdx)
{
    const bool pcm = cu->m_pcmFlags[absPartIdx] != 0;
    // The flag is a terminating bin, which lets the arithmetic coder be brought to a point where
    // raw samples can follow.
    m_binIf->encodeBinTrm(pcm ? 1 : 0);
    if (!pcm)
        return;

    // The CU's PCM buffers hold the samples already reduced to the PCM bit depths.
    m_binIf->encodePCMAlignBits();
    const TComSPS* sps = m_slice->m_sps;
    const uint32_t width = cu->m_widths[absPartIdx];
    const uint32_t lumaCount = width * width;
    // Each partition unit stands for 16 luma samples and 4 samples of each chroma plane. An 8x8 CU
    // at index 4 reads 64 luma samples from offset 64 and 16 samples per chroma plane from offset
    // 16.
    const pixel* luma = cu->m_pcmSampleY + absPartIdx * 16;
    for (uint32_t i = 0; i < lumaCount; i++)
        m_binIf->xWritePCMCode(luma[i], sps->m_pcmLumaBitDepth);
    const pixel* chroma[2] = { cu->m_pcmSampleCb + absPartIdx * 4, cu->m_pcmSampleCr + absPartIdx * 4 };
    for (const pixel* plane : chroma)
        for (uint32_t i = 0; i < lumaCount / 4; i++)
            m_binIf->xWritePCMCode(plane[i], sps->m_pcmChromaBitDepth);
    // Raw samples bypass the arithmetic coder, so it has to start afresh before the next bin.
    m_binIf->resetBac();
}

void TEncSbac::codeTransformSubdivFlag(uint32_t symbol, uint32_t ctx)
{
    m_binIf->encodeBin(symbol, m_transSubdivModel.get(0, 0, ctx));
}

void TEncSbac::codeQtCbf(TComDataCU* cu, uint32_t absPartIdx, TextType ttype, uint32_t trDepth)
{
    uint32_t cbf = cu->getCbf(absPartIdx, ttype, trDepth);
    uint32_t ctx = cu->getCtxQtCbf(ttype, trDepth);
    // Cb and Cr share the second row of contexts. The value goes to the coder as returned, so
    // getCbf has to deliver 0 or 1.
    m_binIf->encodeBin(cbf, m_qtCbfModel.get(0, isLumaPlane(ttype) ? 0 : 1, ctx));
}

// The context is the one codeQtCbf would use, but the bin is a fixed zero and the flag stored in
// the CU is not read.
void TEncSbac::codeQtCbfZero(TComDataCU* cu, TextType ttype, uint32_t trDepth)
{
    uint32_t ctx = cu->getCtxQtCbf(ttype, trDepth);
    m_binIf->encodeBin(0, m_qtCbfModel.get(0, isLumaPlane(ttype) ? 0 : 1, ctx));
}

void TEncSbac::codeQtRootCbf(TComDataCU* cu, uint32_t absPartIdx)
{
    m_binIf->encodeBin(cu->getQtRootCbf(absPartIdx) ? 1 : 0, m_qtRootCbfModel.get(0, 0, 0));
}

// Codes a zero with the context of codeQtRootCbf, whatever the CU holds, which is why the CU is
// not needed.
void TEncSbac::codeQtRootCbfZero(TComDataCU*)
{
    m_binIf->encodeBin(0, m_qtRootCbfModel.get(0, 0, 0));
}

void TEncSbac::codeIntraDirLumaAng(TComDataCU* cu, uint32_t absPartIdx, bool isMultiple)
{
    // With isMultiple false only the PU at absPartIdx is coded, even in an NxN CU. The four PUs of
    // an NxN CU lie a quarter of its units apart.
    const uint32_t numPU = isMultiple && cu->m_partModes[absPartIdx] == PART_NxN ? 4 : 1;
    const uint32_t partOffset = unitsOfDepth(cu->m_depths[absPartIdx]) >> 2;

    int candidates[4][3];
    int candIdx[4];
    int modes[4];
    // The flags of all PUs are written before any index or remaining mode, so the candidates and
    // matches are kept in arrays for the second loop.
    for (uint32_t j = 0; j < numPU; j++)
    {
        uint32_t idx = absPartIdx + j * partOffset;
        modes[j] = cu->m_lumaModes[idx];
        cu->getIntraDirLumaPredictor(idx, candidates[j]);
        candIdx[j] = -1;
        for (int i = 0; i < 3; i++)
            if (modes[j] == candidates[j][i])
                candIdx[j] = i;
        m_binIf->encodeBin(candIdx[j] >= 0 ? 1 : 0, m_intraLumaModeModel.get(0, 0, 0));
    }

    for (uint32_t j = 0; j < numPU; j++)
    {
        if (candIdx[j] >= 0)
        {
            // mpm_idx: "0", "10" or "11"
            m_binIf->encodeBinEP(candIdx[j] ? 1 : 0);
            if (candIdx[j])
                m_binIf->encodeBinEP(candIdx[j] - 1);
            continue;
        }
        // rem_intra_luma_pred_mode: the mode among the 32 that are not candidates.
        int* cand = candidates[j];
        // Sorting allows the mode to be lowered once for each candidate below it. The walk must go
        // from the largest candidate down: with candidates 0, 1 and 26, mode 27 becomes 26, 25 and
        // then 24, whereas going up it would fall to 25 before meeting 26 and stop there. The
        // result lies in 0 to 31 and fits the 5 bins.
        std::sort(cand, cand + 3);
        int mode = modes[j];
        for (int i = 2; i >= 0; i--)
            if (mode > cand[i])
                mode--;
        m_binIf->encodeBinsEP((uint32_t)mode, 5);
    }
}

void TEncSbac::codeIntraDirChroma(TComDataCU* cu, uint32_t absPartIdx)
{
    uint32_t chromaMode = cu->m_chromaModes[absPartIdx];
    if (chromaMode == DM_CHROMA_IDX)
    {
        m_binIf->encodeBin(0, m_intraChromaModeModel.get(0, 0, 0));
        return;
    }

    uint32_t allowed[5];
    cu->getAllowedChromaDir(absPartIdx, allowed);
    uint32_t index = 0;
    // The search stops at 3 without checking that entry, so a mode that differs from the first
    // three is coded as index 3.
    while (index < 3 && allowed[index] != chromaMode)
        index++;
    m_binIf->encodeBin(1, m_intraChromaModeModel.get(0, 0, 0));
    m_binIf->encodeBinsEP(index, 2);
}

void TEncSbac::codeInterDir(TComDataCU* cu, uint32_t absPartIdx)
{
    // inter_pred_idc: 0 list 0, 1 list 1, 2 both; 8x4 and 4x8 PUs cannot be bi-predicted.
    const uint32_t interDir = cu->m_interDirs[absPartIdx] - 1;
    const bool biAllowed = cu->m_partModes[absPartIdx] == PART_2Nx2N || cu->m_widths[absPartIdx] != 8;
    if (biAllowed)
        m_binIf->encodeBin(interDir == 2 ? 1 : 0, m_interDirModel.get(0, 0, cu->getCtxInterDir(absPartIdx)));
    // The list bin uses context 4, apart from those for the bi-prediction bin. Bi-prediction is
    // complete after its first bin. For a small PU that may not be bi-predicted this is the only
    // bin.
    if (interDir != 2)
        m_binIf->encodeBin(interDir, m_interDirModel.get(0, 0, 4));
}

void TEncSbac::codeRefFrmIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    // Truncated unary: the first two bins with contexts, the rest bypass.
    const uint32_t refIdx = (uint32_t)cu->m_motion[list].m_refIndices[absPartIdx];
    // At least one reference must be active, since the subtraction is unsigned. With exactly one
    // the loop does not run and nothing is written.
    const uint32_t maxSymbol = (uint32_t)m_slice->m_numRefIdx[list] - 1;
    // With 4 references, index 1 gives 10 and index 3 gives 111 without a closing zero.
    for (uint32_t i = 0; i < maxSymbol; i++)
    {
        uint32_t bin = refIdx > i ? 1 : 0;
        if (i < 2)
            m_binIf->encodeBin(bin, m_refIdxModel.get(0, 0, i));
        else
            m_binIf->encodeBinEP(bin);
        if (!bin)
            break;
    }
}

void TEncSbac::xWriteMvdComponentSuffix(int value)
{
    if (!value)
        return;
    // The two context-coded flags in codeMvd have already told 0, 1 and larger apart, so only the
    // magnitude less 2 is left. A value of -5 codes 3 as 10 01 and then the sign bin 1.
    uint32_t magnitude = (uint32_t)abs(value);
    if (magnitude > 1)
        xWriteEpExGolomb(magnitude - 2, 1);
    m_binIf->encodeBinEP(value < 0 ? 1 : 0);
}

void TEncSbac::codeMvd(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    // For bi-prediction the slice may declare the list 1 difference to be zero, and then it is not
    // transmitted.
    if (list == REF_PIC_LIST_1 && m_slice->m_mvdL1Zero && cu->m_interDirs[absPartIdx] == 3)
        return;

    const MV mvd = cu->m_motion[list].m_mvds[absPartIdx];
    const int hor = mvd.x;
    const int ver = mvd.y;
    // The flags of both components come first and the bypass suffixes after them, horizontal
    // before vertical in each step. The order is part of the bitstream syntax and cannot be
    // changed.
    m_binIf->encodeBin(hor != 0 ? 1 : 0, m_mvdModel.get(0, 0, 0));
    m_binIf->encodeBin(ver != 0 ? 1 : 0, m_mvdModel.get(0, 0, 0));
    if (hor)
        m_binIf->encodeBin(abs(hor) > 1 ? 1 : 0, m_mvdModel.get(0, 0, 1));
    if (ver)
        m_binIf->encodeBin(abs(ver) > 1 ? 1 : 0, m_mvdModel.get(0, 0, 1));
    xWriteMvdComponentSuffix(hor);
    xWriteMvdComponentSuffix(ver);
}

void TEncSbac::codeMVPIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    m_binIf->encodeBin((uint32_t)cu->m_mvpIndices[list][absPartIdx], m_mvpIdxModel.get(0, 0, 0));
}

void TEncSbac::codeDeltaQP(TComDataCU* cu, uint32_t absPartIdx)
{
    // The difference wrapped into the signed range of 52 + QP offset values.
    const int qpBdOffset = m_slice->m_sps->m_lumaQpBdOffset;
    int dqp = cu->m_qps[absPartIdx] - cu->getRefQP(absPartIdx);
    // Adding more than one full period keeps the dividend positive for the modulo. With no
    // bit-depth offset the result lies in -26 to 25: a difference of 30 becomes 108 % 52 - 26 =
    // -22, which leads to the same QP modulo 52. An offset of 8 gives the range -30 to 29.
    dqp = (dqp + 78 + qpBdOffset + qpBdOffset / 2) % (52 + qpBdOffset) - 26 - qpBdOffset / 2;

    const uint32_t absDQp = (uint32_t)abs(dqp);
    // The first 5 steps are truncated unary with two contexts, and the excess follows in bypass
    // bins. A difference of -7 gives 11111, then 2 as 101, then the sign bin 1.
    xWriteUnaryMaxSymbol(std::min(absDQp, 5u), &m_deltaQpModel.get(0, 0, 0), 1, 5);
    if (absDQp >= 5)
        xWriteEpExGolomb(absDQp - 5, 0);
    if (absDQp)
        m_binIf->encodeBinEP(dqp < 0 ? 1 : 0);
}

void TEncSbac::codeTransformSkipFlags(TComDataCU* cu, uint32_t absPartIdx, uint32_t width, uint32_t height,
                                      TextType ttype)
{
    // The flag exists only for 4x4 blocks that are not coded losslessly. In all other cases
    // nothing is written.
    if (!m_slice->m_pps->m_transformSkipEnabled || cu->m_bypassFlags[absPartIdx] || width != 4 || height != 4)
        return;
    uint32_t flag = cu->m_tskipFlags[g_convertTxtTypeToIdx[ttype]][absPartIdx] ? 1 : 0;
    m_binIf->encodeBin(flag, m_transformSkipModel.get(0, isLumaPlane(ttype) ? 0 : 1, 0));
}

// ---- SAO syntax ----

void TEncSbac::codeSaoMaxUvlc(uint32_t code, uint32_t maxSymbol)
{
    // Truncated unary in bypass bins.
    if (maxSymbol == 0)
        return;
    // Code 3 with maximum 7 gives 1110, and code 7 gives seven ones with no closing zero. Code 0
    // writes no ones, just the zero.
    uint32_t ones = std::min(code, maxSymbol);
    m_binIf->encodeBinsEP((1u << ones) - 1, (int)ones);
    if (code < maxSymbol)
        m_binIf->encodeBinEP(0);
}

void TEncSbac::codeSaoMerge(uint32_t code)
{
    m_binIf->encodeBin(code ? 1 : 0, m_saoMergeModel.get(0, 0, 0));
}

void TEncSbac::codeSaoTypeIdx(uint32_t code)
{
    // code = stored type + 1: 0 off, 1..4 edge classes, 5 band; sao_type_idx 0, 2 (edge) or 1 (band).
    if (code == 0)
    {
        m_binIf->encodeBin(0, m_saoTypeIdxModel.get(0, 0, 0));
        return;
    }
    m_binIf->encodeBin(1, m_saoTypeIdxModel.get(0, 0, 0));
    // All four edge classes give the same two bins here, 11, and band gives 10. Which edge class
    // it is has to be coded separately.
    m_binIf->encodeBinEP(code <= 4 ? 1 : 0);
}

// ---- residual coding ----

void TEncSbac::codeLastSignificantXY(uint32_t posX, uint32_t posY, uint32_t width, uint32_t height, TextType ttype,
                                     uint32_t scanIdx)
{
    // For the vertical scan the position is coded as if the block were transposed, with its
    // coordinates exchanged.
    if (scanIdx == 2)
        std::swap(posX, posY);

    const bool luma = isLumaPlane(ttype);
    // Each coordinate is split into a group, sent as a unary prefix, and an offset inside the
    // group. In a 16-wide block, column 13 is in group 7, which starts at 12, so the prefix is
    // seven ones and the offset 1 takes two bins.
    const uint32_t groupX = g_groupIdx[posX];
    const uint32_t groupY = g_groupIdx[posY];
    struct Prefix
    {
        ContextModel* ctx;
        uint32_t      group;
        uint32_t      size;
    };
    const Prefix prefixes[2] = { { &m_lastXModel.get(0, 0, 0), groupX, width }, { &m_lastYModel.get(0, 0, 0), groupY, height } };
    for (const Prefix& prefix : prefixes)
    {
        uint32_t offset, shift;
        lastPrefixContexts(log2Size(prefix.size), luma, offset, shift);
        ContextModel* ctx = prefix.ctx + offset;
        for (uint32_t i = 0; i < prefix.group; i++)
            m_binIf->encodeBin(1, ctx[i >> shift]);
        // The closing zero is left out for the highest group that the block size can have.
        // xEstSignificantMapBits prices the same bins, so the two must be changed together.
        if (prefix.group < g_groupIdx[prefix.size - 1])
            m_binIf->encodeBin(0, ctx[prefix.group >> shift]);
    }

    // The offsets follow only after both prefixes. Groups 0 to 3 hold a single position each and
    // need none.
    if (groupX > 3)
        m_binIf->encodeBinsEP(posX - g_minInGroup[groupX], (int)((groupX - 2) >> 1));
    if (groupY > 3)
        m_binIf->encodeBinsEP(posY - g_minInGroup[groupY], (int)((groupY - 2) >> 1));
}

void TEncSbac::codeCoeffNxN(TComDataCU* cu, int32_t* coeff, uint32_t absPartIdx, uint32_t width, uint32_t height,
                            uint32_t, TextType ttype)
{
    // Blocks are coded at no more than the largest transform size.
    const uint32_t maxTrSize = 1u << m_slice->m_sps->m_log2MaxTbSize;
    width = std::min(width, maxTrSize);
    height = std::min(height, maxTrSize);

    // An all-zero block writes nothing, not even the transform-skip flag.
    const uint32_t numNonZero = (uint32_t)TEncEntropy::countNonZeroCoeffs(coeff, width * height);
    if (!numNonZero)
        return;

    codeTransformSkipFlags(cu, absPartIdx, width, height, ttype);

    const bool luma = isLumaPlane(ttype);
    const uint32_t log2W = log2Size(width);
    const uint32_t scanIdx = cu->getCoefScanIdx(absPartIdx, width, luma, cu->isIntra(absPartIdx));
    const uint32_t* scan = g_sigLastScan[scanIdx][log2W - 1];
    // Lossless blocks carry every sign explicitly, since their levels may not be altered to fit a
    // parity.
    const bool signHidingAllowed = m_slice->m_pps->m_signHiding && !cu->m_bypassFlags[absPartIdx];

    // Last significant position in scan order.
    int scanPosLast = -1;
    // The count made above guarantees that the walk ends. With non-zero levels at scan positions
    // 0, 2 and 7 it stops at 7.
    for (uint32_t found = 0; found < numNonZero;)
        found += coeff[scan[++scanPosLast]] != 0;
    const uint32_t posLast = scan[scanPosLast];
    // Scan entries are raster positions, so the low bits are the column and the rest is the row.
    codeLastSignificantXY(posLast & (width - 1), posLast >> log2W, width, height, ttype, scanIdx);

    // The type of the bin coder is tested once per block and not per bin. Both branches run the
    // same template with the same arguments.
    if (TEncBinCABACCounter* counter = dynamic_cast<TEncBinCABACCounter*>(m_binIf))
        xCodeCoeffGroups(*counter, coeff, scan, scanPosLast, width, height, scanIdx, ttype, signHidingAllowed);
    else
        xCodeCoeffGroups(*m_binIf, coeff, scan, scanPosLast, width, height, scanIdx, ttype, signHidingAllowed);
}

// Groups of 16 scan positions are coded from the one with the last significant level back to the
// first. Each group writes its coded flag, significance flags, greater-than-1 and greater-than-2
// flags, signs and remaining levels, in that order. The engine must be the object m_binIf points
// to, because the remaining levels are written through m_binIf.
template<class Engine>
void TEncSbac::xCodeCoeffGroups(Engine& engine, const int32_t* coeff, const uint32_t* scan, int scanPosLast, uint32_t width,
                                uint32_t height, uint32_t scanIdx, TextType ttype, bool signHidingAllowed)
{
    const bool luma = isLumaPlane(ttype);
    const uint32_t log2W = log2Size(width);
    const uint32_t posLast = scan[scanPosLast];
    ContextModel* sigCtx = &m_sigModel.get(0, 0, luma ? 0 : NUM_SIG_LUMA_CTX);
    ContextModel* cgCtx = m_sigCoeffGroupModel.get(0, luma ? 0 : 1);
    ContextModel* gt1Ctx = &m_greater1Model.get(0, 0, luma ? 0 : NUM_GT1_LUMA_CTX);
    ContextModel* gt2Ctx = &m_greater2Model.get(0, 0, luma ? 0 : NUM_GT2_LUMA_CTX);

    const uint32_t groupsPerRow = width >> 2;
    // Every group is scanned inside as a 4x4 block: raster position in the group by scan position.
    const uint32_t* inGroupScan = g_sigLastScan[scanIdx][1];
    // One flag per 4x4 group in raster order, enough for the 64 groups of a 32x32 block. Flags of
    // groups coded earlier steer the contexts of later ones.
    uint8_t groupFlags[64] = {};
    const int lastGroup = scanPosLast >> 4;
    uint32_t c1 = 1; // greater-than-1 counter at the end of the previous coded group

    for (int group = lastGroup; group >= 0; group--)
    {
        const int firstPosInGroup = group << 4;
        // The first scan position identifies the group. In a 16-wide block, raster position 72 is
        // column 8, row 4, so cgX is 2, cgY is 1 and cgIdx is 6.
        const uint32_t groupPos = scan[firstPosInGroup];
        const uint32_t cgX = (groupPos & (width - 1)) >> 2;
        const uint32_t cgY = (groupPos >> log2W) >> 2;
        const uint32_t cgIdx = cgY * groupsPerRow + cgX;

        uint32_t absLevels[16];
        uint32_t numSig = 0;
        uint32_t signs = 0;
        int firstSigPos = 16;
        int lastSigPos = -1;
        int pos = firstPosInGroup + 15;
        bool dcInferable = false;

        if (group == lastGroup)
        {
            // The last coefficient is significant by definition.
            int level = coeff[posLast];
            // The position was already sent by codeLastSignificantXY, so no significance bin is
            // written and the scan goes on from the position before it.
            absLevels[numSig++] = (uint32_t)abs(level);
            signs = level < 0;
            lastSigPos = firstSigPos = scanPosLast;
            pos = scanPosLast - 1;
            groupFlags[cgIdx] = 1;
        }
        else if (group == 0)
            groupFlags[cgIdx] = 1;
        else
        {
            // Only groups between the last one and group 0 send this flag; those two are taken as
            // coded.
            uint8_t coded = 0;
            for (int n = firstPosInGroup; n < firstPosInGroup + 16 && !coded; n++)
                coded = coeff[scan[n]] != 0;
            uint32_t ctx = TComTrQuant::getSigCoeffGroupCtxInc(groupFlags, cgX, cgY, width, height);
            engine.encodeBin(coded, cgCtx[ctx]);
            groupFlags[cgIdx] = coded;
            // Skipping here leaves c1 alone, so the next coded group still sees the outcome of the
            // last one that had levels.
            if (!coded)
                continue;
            dcInferable = true;
        }

        const int pattern = TComTrQuant::calcPatternSigCtx(groupFlags, cgX, cgY, width, height);
        uint32_t groupSigOffset;
        const uint8_t* groupSigCtx = TComTrQuant::getGroupSigCtx(pattern, scanIdx, log2W, ttype, cgIdx == 0, groupSigOffset);
        for (; pos >= firstPosInGroup; pos--)
        {
            const uint32_t blkPos = scan[pos];
            const int level = coeff[blkPos];
            // The first position of a coded group with nothing else significant is inferred 1.
            if (!(pos == firstPosInGroup && dcInferable && numSig == 0))
            {
                // Position 0 of the block always uses context 0. The other positions look up their
                // context by raster place within the 4x4 group.
                const uint32_t ctx = pos ? groupSigOffset + groupSigCtx[inGroupScan[pos & 15]] : 0;
                engine.encodeBin(level != 0, sigCtx[ctx]);
            }
            if (level)
            {
                // Levels are gathered in coding order, from high to low scan position, and the
                // first sign ends up in the highest bit. lastSigPos keeps the first position found
                // and firstSigPos the most recent one.
                absLevels[numSig++] = (uint32_t)abs(level);
                signs = (signs << 1) | (level < 0);
                firstSigPos = pos;
                if (lastSigPos < 0)
                    lastSigPos = pos;
            }
        }

        // Greater-than-1 flags for the first eight, then one greater-than-2 flag.
        uint32_t ctxSet = group > 0 && luma ? 2 : 0;
        if (c1 == 0)
            ctxSet++;
        c1 = 1;
        int firstGreater1 = -1;
        const uint32_t numGreater1 = std::min(numSig, GT1_FLAGS_PER_GROUP);
        // c1 rises to at most 3 while levels are 1, and falls to 0 for the rest of the group at
        // the first larger one. Levels 1, 1, 2, 1 use contexts 1, 2, 3 and 0 of the set.
        for (uint32_t i = 0; i < numGreater1; i++)
        {
            uint32_t greater1 = absLevels[i] > 1;
            engine.encodeBin(greater1, gt1Ctx[4 * ctxSet + c1]);
            if (greater1)
            {
                c1 = 0;
                if (firstGreater1 < 0)
                    firstGreater1 = (int)i;
            }
            else if (c1 > 0 && c1 < 3)
                c1++;
        }
        // Only the first level above 1 gets this flag.
        if (firstGreater1 >= 0)
            engine.encodeBin(absLevels[firstGreater1] > 2, gt2Ctx[ctxSet]);

        // Signs; with sign hiding the first coefficient's sign is carried by the level parity.
        if (signHidingAllowed && lastSigPos - firstSigPos > 3)
            engine.encodeBinsEP(signs >> 1, (int)numSig - 1);
        else
            engine.encodeBinsEP(signs, (int)numSig);

        // Remaining levels above the base level the flags have established.
        bool greater2Pending = true;
        uint32_t rice = 0;
        for (uint32_t i = 0; i < numSig; i++)
        {
            // The base is the smallest level the flags leave open: 3 up to and including the first
            // level above 1, then 2, and 1 beyond the eighth level. Levels 1, 4, 2, 1 send
            // nothing, 1, 0 and nothing.
            uint32_t baseLevel = i < GT1_FLAGS_PER_GROUP ? (greater2Pending ? 3 : 2) : 1;
            if (absLevels[i] >= baseLevel)
            {
                xWriteCoefRemainExGolomb(absLevels[i] - baseLevel, rice);
                // The parameter is raised only after the level is written, so that it depends on
                // levels already coded. From 0, a level of 4 raises it to 1, and then a level
                // above 6 raises it to 2.
                if (absLevels[i] > (3u << rice))
                    rice = std::min(rice + 1, MAX_RICE_PARAM);
            }
            if (absLevels[i] >= 2)
                greater2Pending = false;
        }
    }
}

// ---- rate estimates ----

void TEncSbac::estBit(estBitsSbacStruct* est, int width, int height, TextType ttype)
{
    xEstCbfBits(est);
    xEstSignificantCoeffGroupMapBits(est, ttype);
    xEstSignificantMapBits(est, width, height, ttype);
    xEstSignificantCoefficientsBits(est, ttype);
}

const void* TEncSbac::coeffStates(size_t& bytes) const
{
    // The range runs from the cbf contexts to the greater-than-2 contexts and takes in every
    // context that estBit reads. This holds only while those buffers stay contiguous and in this
    // order. The pointer leads into this object's own array.
    bytes = (size_t)(m_greater2Model.end() - m_qtCbfModel.begin()) * sizeof(ContextModel);
    return m_qtCbfModel.begin();
}

void TEncSbac::xEstCbfBits(estBitsSbacStruct* est)
{
    // The pointer runs on past the luma row into the chroma row, so chroma costs start at
    // NUM_QT_CBF_CTX / 2.
    ContextModel* cbf = m_qtCbfModel.get(0, 0);
    for (uint32_t i = 0; i < NUM_QT_CBF_CTX; i++)
        for (uint32_t bin = 0; bin < 2; bin++)
            est->m_cbfCost[i][bin] = binCost(cbf[i], bin);
    for (uint32_t bin = 0; bin < 2; bin++)
        est->m_rootCbfCost[0][bin] = binCost(m_qtRootCbfModel.get(0, 0, 0), bin);
}

void TEncSbac::xEstSignificantCoeffGroupMapBits(estBitsSbacStruct* est, TextType ttype)
{
    ContextModel* cg = m_sigCoeffGroupModel.get(0, isLumaPlane(ttype) ? 0 : 1);
    for (uint32_t ctx = 0; ctx < 2; ctx++)
        for (uint32_t bin = 0; bin < 2; bin++)
            est->m_cgFlagCost[ctx][bin] = binCost(cg[ctx], bin);
}

void TEncSbac::xEstSignificantMapBits(estBitsSbacStruct* est, int width, int height, TextType ttype)
{
    const bool luma = isLumaPlane(ttype);
    ContextModel* sig = &m_sigModel.get(0, 0, luma ? 0 : NUM_SIG_LUMA_CTX);

    // The significance contexts this block size can use, besides the DC one.
    uint32_t first, last;
    // Indices count from the start of the plane's own contexts, so chroma 12 to 14 are contexts 39
    // to 41 of the buffer. Entries outside the chosen range are not written and keep whatever an
    // earlier call left there.
    if (std::max(width, height) >= 16)
    {
        first = luma ? 21 : 12;
        last = luma ? 26 : 14;
    }
    else if (width == 8)
    {
        first = 9;
        last = luma ? 20 : 11;
    }
    else
    {
        first = 1;
        last = 8;
    }
    for (uint32_t bin = 0; bin < 2; bin++)
    {
        est->m_sigFlagCost[0][bin] = binCost(sig[0], bin);
        for (uint32_t ctx = first; ctx <= last; ctx++)
            est->m_sigFlagCost[ctx][bin] = binCost(sig[ctx], bin);
    }

    struct Prefix
    {
        ContextModel* ctx;
        int32_t*      cost;
        uint32_t      size;
    };
    const Prefix prefixes[2] = { { &m_lastXModel.get(0, 0, 0), est->m_lastXCost, (uint32_t)width },
                                 { &m_lastYModel.get(0, 0, 0), est->m_lastYCost, (uint32_t)height } };
    for (const Prefix& prefix : prefixes)
    {
        uint32_t offset, shift;
        lastPrefixContexts(log2Size(prefix.size), luma, offset, shift);
        const ContextModel* ctx = prefix.ctx + offset;
        const uint32_t maxGroup = g_groupIdx[prefix.size - 1];
        int32_t ones = 0;
        // The running sum holds the cost of the ones sent so far, and each group adds its closing
        // zero. In a 4x4 luma block, group 2 costs two ones and a zero.
        for (uint32_t g = 0; g < maxGroup; g++)
        {
            prefix.cost[g] = ones + binCost(ctx[g >> shift], 0);
            ones += binCost(ctx[g >> shift], 1);
        }
        // The highest group has no closing zero, matching codeLastSignificantXY. The bypass bins
        // for the offset inside a group are not included in these costs.
        prefix.cost[maxGroup] = ones;
    }
}

void TEncSbac::xEstSignificantCoefficientsBits(estBitsSbacStruct* est, TextType ttype)
{
    const bool luma = isLumaPlane(ttype);
    const ContextModel* gt1 = &m_greater1Model.get(0, 0, luma ? 0 : NUM_GT1_LUMA_CTX);
    const ContextModel* gt2 = &m_greater2Model.get(0, 0, luma ? 0 : NUM_GT2_LUMA_CTX);
    // Chroma owns what remains of each buffer after the luma contexts. Its costs are stored from
    // index 0, as the luma costs are.
    const uint32_t numGt1 = luma ? NUM_GT1_LUMA_CTX : NUM_ONE_FLAG_CTX - NUM_GT1_LUMA_CTX;
    const uint32_t numGt2 = luma ? NUM_GT2_LUMA_CTX : NUM_ABS_FLAG_CTX - NUM_GT2_LUMA_CTX;
    for (uint32_t bin = 0; bin < 2; bin++)
    {
        for (uint32_t ctx = 0; ctx < numGt1; ctx++)
            est->m_gt1Cost[ctx][bin] = binCost(gt1[ctx], bin);
        for (uint32_t ctx = 0; ctx < numGt2; ctx++)
            est->m_gt2Cost[ctx][bin] = binCost(gt2[ctx], bin);
    }
}

} // namespace ovra
