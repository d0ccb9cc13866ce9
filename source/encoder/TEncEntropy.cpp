// Entropy front: the conditions of the coding-unit, prediction-unit, transform-tree and SAO syntax
// around the element coders.
#include "TEncEntropy.h"
#include "PartGeometry.h"
#include "SaoLcuParam.h"
#include "TComDataCU.h"
#include "TComSlice.h"
#include "primitives.h"

#include <algorithm>
#include <cstdlib>

namespace ovra {

// Decides which syntax elements a coding unit, prediction unit, transform tree or SAO record needs
// and in what order, and passes each one to the coder chosen here. That coder has to be set before
// anything is encoded, because the pointer starts out null. encodePredInfo branches into the intra
// directions or the prediction-unit loop, while encodeCoeff starts the recursive transform walk.
// The walk keeps the CU's first unit and the pending chroma position in members, so one object can
// follow just one tree at a time.
void TEncEntropy::setEntropyCoder(TEncEntropyIf* coder, TComSlice* slice)
{
    m_entropyCoderIf = coder;
    m_entropyCoderIf->setSlice(slice);
}

void TEncEntropy::encodeCUTransquantBypassFlag(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    m_entropyCoderIf->codeCUTransquantBypassFlag(cu, bRD ? 0 : absPartIdx);
}

void TEncEntropy::encodeSkipFlag(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    // An intra slice has no skipped units, so the flag is left out altogether.
    if (cu->m_slice->isIntra())
        return;
    m_entropyCoderIf->codeSkipFlag(cu, bRD ? 0 : absPartIdx);
}

void TEncEntropy::encodeMergeIndex(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    m_entropyCoderIf->codeMergeIndex(cu, bRD ? 0 : absPartIdx);
}

void TEncEntropy::encodeSplitFlag(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool bRD)
{
    m_entropyCoderIf->codeSplitFlag(cu, bRD ? 0 : absPartIdx, depth);
}

void TEncEntropy::encodePartSize(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool bRD)
{
    m_entropyCoderIf->codePartSize(cu, bRD ? 0 : absPartIdx, depth);
}

void TEncEntropy::encodePredMode(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    if (cu->m_slice->isIntra())
        return;
    m_entropyCoderIf->codePredMode(cu, bRD ? 0 : absPartIdx);
}

void TEncEntropy::encodeIPCMInfo(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    const TComSPS* sps = cu->m_slice->m_sps;
    // The index has to be replaced before the width is read, because the width is looked up with
    // it too.
    if (bRD)
        absPartIdx = 0;
    const uint32_t width = cu->m_widths[absPartIdx];
    // Both size limits are inclusive: with log2 limits of 3 and 5, widths 8, 16 and 32 are coded
    // and width 64 sends nothing.
    if (!sps->m_pcmEnabled || width > (1u << sps->m_log2MaxPcmSize) || width < (1u << sps->m_log2MinPcmSize))
        return;
    m_entropyCoderIf->codeIPCMInfo(cu, absPartIdx);
}

void TEncEntropy::encodePredInfo(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    if (bRD)
        absPartIdx = 0;
    if (cu->isIntra(absPartIdx))
    {
        // Luma goes first, since in HEVC the chroma mode can be signalled as equal to the luma
        // mode.
        encodeIntraDirModeLuma(cu, absPartIdx, true);
        encodeIntraDirModeChroma(cu, absPartIdx);
    }
    else
        encodePUWise(cu, absPartIdx);
}

void TEncEntropy::encodeIntraDirModeLuma(TComDataCU* cu, uint32_t absPartIdx, bool isMultiple)
{
    m_entropyCoderIf->codeIntraDirLumaAng(cu, absPartIdx, isMultiple);
}

void TEncEntropy::encodeIntraDirModeChroma(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    m_entropyCoderIf->codeIntraDirChroma(cu, bRD ? 0 : absPartIdx);
}

void TEncEntropy::encodePUWise(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    if (bRD)
        absPartIdx = 0;
    const PartSize partSize = (PartSize)cu->m_partModes[absPartIdx];
    const int numPU = getNumPartInter(partSize);
    // The table entry is in sixteenths of the CU, hence the shift by 4. In a CU of 64 units an
    // entry of 8 puts the second PU 8 * 64 / 16 = 32 units after the first.
    const uint32_t puOffset = (g_puOffset[partSize] * unitsOfDepth(cu->m_depths[absPartIdx])) >> 4;

    uint32_t subPartIdx = absPartIdx;
    for (int partIdx = 0; partIdx < numPU; partIdx++, subPartIdx += puOffset)
    {
        encodeMergeFlag(cu, subPartIdx);
        if (cu->m_mergeFlags[subPartIdx])
        {
            // A merged PU takes its motion from the candidate named by the index, so direction,
            // references and vector differences are not sent.
            encodeMergeIndex(cu, subPartIdx);
            continue;
        }
        encodeInterDirPU(cu, subPartIdx);
        for (RefPicList list : { REF_PIC_LIST_0, REF_PIC_LIST_1 })
        {
            // List 0 is bit 0 of the direction mask and list 1 is bit 1, so a value of 3 codes
            // motion for both lists.
            if (cu->m_slice->m_numRefIdx[list] <= 0 || !(cu->m_interDirs[subPartIdx] & (1 << list)))
                continue;
            encodeRefFrmIdxPU(cu, subPartIdx, list);
            encodeMvdPU(cu, subPartIdx, list);
            encodeMVPIdxPU(cu, subPartIdx, list);
        }
    }
}

void TEncEntropy::encodeInterDirPU(TComDataCU* cu, uint32_t absPartIdx)
{
    // Outside B slices there is no second list to choose, so the direction is implied.
    if (!cu->m_slice->isInterB())
        return;
    m_entropyCoderIf->codeInterDir(cu, absPartIdx);
}

void TEncEntropy::encodeRefFrmIdxPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    // With a single reference picture the index can only be 0 and is not sent.
    if (cu->m_slice->m_numRefIdx[list] <= 1 || !(cu->m_interDirs[absPartIdx] & (1 << list)))
        return;
    m_entropyCoderIf->codeRefFrmIdx(cu, absPartIdx, list);
}

void TEncEntropy::encodeMvdPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    if (cu->m_interDirs[absPartIdx] & (1 << list))
        m_entropyCoderIf->codeMvd(cu, absPartIdx, list);
}

void TEncEntropy::encodeMVPIdxPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list)
{
    if (cu->m_interDirs[absPartIdx] & (1 << list))
        m_entropyCoderIf->codeMVPIdx(cu, absPartIdx, list);
}

void TEncEntropy::encodeQP(TComDataCU* cu, uint32_t absPartIdx, bool bRD)
{
    if (cu->m_slice->m_pps->m_cuQpDeltaEnabled)
        m_entropyCoderIf->codeDeltaQP(cu, bRD ? 0 : absPartIdx);
}

// An inter CU settles its root flag first and ends here when it has no residual; an intra CU has
// no root flag and goes straight into the tree. codeDQP is the caller's note that a QP delta is
// still owed, and the walk clears it once the delta has been sent.
void TEncEntropy::encodeCoeff(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, uint32_t width, uint32_t height,
                              bool& codeDQP)
{
    if (!cu->isIntra(absPartIdx))
    {
        // A merged 2Nx2N CU without residual would have been skipped: its root flag is implied.
        if (!(cu->m_mergeFlags[absPartIdx] && cu->m_partModes[absPartIdx] == PART_2Nx2N))
            m_entropyCoderIf->codeQtRootCbf(cu, absPartIdx);
        if (!cu->getQtRootCbf(absPartIdx))
            return;
    }
    // Coefficients lie in unit order, so a block starts at its unit index times the samples per
    // unit, and a chroma plane holds a quarter of that. With 4x4 units, unit 16 starts at luma 256
    // and chroma 64.
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;
    m_cuAbsPartIdx = absPartIdx;
    xEncodeTransform(cu, absPartIdx * unitSamples, absPartIdx * unitSamples / 4, absPartIdx, depth, width, height, 0,
                     codeDQP);
}

// Each node sends its split flag and then its chroma flags. A split node descends into its four
// children; a leaf sends the luma flag, a QP delta if one is owed, and the luma, Cb and Cr
// coefficients. trIdx counts levels below the CU and depth levels below the CTU, so both rise by
// one while width and height halve.
void TEncEntropy::xEncodeTransform(TComDataCU* cu, uint32_t offsetLuma, uint32_t offsetChroma, uint32_t absPartIdx,
                                   uint32_t depth, uint32_t width, uint32_t height, uint32_t trIdx, bool& codeDQP)
{
    const TComSPS* sps = cu->m_slice->m_sps;
    // The table counts from width 4 as 0, so adding 2 gives the log2 size: 32 becomes 3 + 2 = 5.
    const uint32_t log2TrSize = (uint32_t)g_convertToBit[width] + 2;
    const bool intra = cu->isIntra(absPartIdx);
    const bool intraSplit = intra && cu->m_partModes[absPartIdx] == PART_NxN;
    // An intra NxN CU gets one level more because its first split is spent on the four partitions.
    // With m_maxTuDepthIntra at 1, the limit is 0 for 2Nx2N and 1 for NxN.
    const uint32_t maxTrDepth = intra ? sps->m_maxTuDepthIntra - 1 + (intraSplit ? 1 : 0) : sps->m_maxTuDepthInter - 1;
    const uint32_t split = cu->m_tuDepths[absPartIdx] > trIdx ? 1 : 0;
    const bool chromaInNode = log2TrSize > 2;

    // The four 4x4 luma TUs of an 8x8 node share one 4x4 chroma TU, coded after the fourth.
    const uint32_t tuUnits = unitsOfDepth(depth);
    if (!chromaInNode && absPartIdx % (4 * tuUnits) == 0)
    {
        // Siblings have consecutive indices, so the first is the one divisible by four TUs. With
        // one unit per TU, index 8 is saved here and TUs 9, 10 and 11 find it.
        m_bakAbsPartIdx = absPartIdx;
        m_bakChromaOffset = offsetChroma;
    }

    // Otherwise inferred: split above the largest transform and at the first level of an intra
    // NxN CU (or an inter CU that may not split further), no split at the limits.
    if (log2TrSize <= sps->m_log2MaxTbSize && log2TrSize > sps->m_log2MinTbSize && trIdx < maxTrDepth &&
        !(intraSplit && trIdx == 0))
        m_entropyCoderIf->codeTransformSubdivFlag(split, 5 - log2TrSize);

    if (chromaInNode)
    {
        // A clear flag in the parent rules out chroma residual below it, so the child's flag is
        // sent only under a set one. Testing trIdx == 0 first keeps trIdx - 1 from wrapping at the
        // root.
        for (TextType chroma : { TT_CB, TT_CR })
            if (trIdx == 0 || cu->getCbf(absPartIdx, chroma, trIdx - 1))
                m_entropyCoderIf->codeQtCbf(cu, absPartIdx, chroma, trIdx);
    }

    if (split)
    {
        width >>= 1;
        height >>= 1;
        // Taken after the halving, so it is the size of one child: a 32x32 node steps by 256 luma
        // and 64 chroma coefficients.
        const uint32_t lumaStep = width * height;
        const uint32_t childUnits = tuUnits >> 2;
        for (uint32_t i = 0; i < 4; i++)
            xEncodeTransform(cu, offsetLuma + i * lumaStep, offsetChroma + i * (lumaStep >> 2), absPartIdx + i * childUnits,
                             depth + 1, width, height, trIdx + 1, codeDQP);
        return;
    }

    // Chroma flags of the leaf: its own, or those of the 8x8 node for 4x4 luma TUs.
    const uint32_t chromaIdx = chromaInNode ? absPartIdx : m_bakAbsPartIdx;
    // The 8x8 node sent the chroma flags one level up. This needs trIdx to be at least 1 for a 4x4
    // luma TU.
    const uint32_t chromaDepth = chromaInNode ? trIdx : trIdx - 1;
    const uint32_t cbfCb = cu->getCbf(chromaIdx, TT_CB, chromaDepth);
    const uint32_t cbfCr = cu->getCbf(chromaIdx, TT_CR, chromaDepth);

    // In an unsplit inter CU without chroma residual, the root flag already implies luma residual,
    // so the luma flag is inferred.
    if (intra || trIdx != 0 || cbfCb || cbfCr)
        m_entropyCoderIf->codeQtCbf(cu, absPartIdx, TT_LUMA, trIdx);
    const uint32_t cbfY = cu->getCbf(absPartIdx, TT_LUMA, trIdx);

    // The delta must precede the first coefficients of the CU. The node's chroma flags count at
    // each of its 4x4 luma TUs, so the delta is sent even when the residual is chroma alone.
    if ((cbfY || cbfCb || cbfCr) && codeDQP && cu->m_slice->m_pps->m_cuQpDeltaEnabled)
    {
        encodeQP(cu, m_cuAbsPartIdx);
        codeDQP = false;
    }

    if (cbfY)
        m_entropyCoderIf->codeCoeffNxN(cu, cu->m_coeffY + offsetLuma, absPartIdx, width, height, depth, TT_LUMA);

    // The fourth TU starts three TUs after the saved one; the first three leave without coding
    // chroma.
    const bool lastOfFour = !chromaInNode && absPartIdx - m_bakAbsPartIdx == 3 * tuUnits;
    if (!chromaInNode && !lastOfFour)
        return;
    const uint32_t chromaOffset = chromaInNode ? offsetChroma : m_bakChromaOffset;
    // Chroma is half the luma size each way, except for 4x4 luma TUs, where one 4x4 chroma block
    // covers the whole 8x8 node.
    const uint32_t chromaWidth = chromaInNode ? width >> 1 : width;
    const uint32_t chromaHeight = chromaInNode ? height >> 1 : height;
    if (cbfCb)
        m_entropyCoderIf->codeCoeffNxN(cu, cu->m_coeffCb + chromaOffset, chromaIdx, chromaWidth, chromaHeight, depth, TT_CB);
    if (cbfCr)
        m_entropyCoderIf->codeCoeffNxN(cu, cu->m_coeffCr + chromaOffset, chromaIdx, chromaWidth, chromaHeight, depth, TT_CR);
}

void TEncEntropy::estimateBit(estBitsSbacStruct* estBitsSbac, int width, int height, TextType ttype)
{
    // Cb and Cr use the same rates, so any type but luma is passed on as TT_CHROMA.
    m_entropyCoderIf->estBit(estBitsSbac, width, height, ttype == TT_LUMA ? TT_LUMA : TT_CHROMA);
}

void TEncEntropy::encodeSaoOffset(SaoLcuParam* saoLcuParam, uint32_t compIdx)
{
    // Cr shares the type and edge class of Cb.
    if (compIdx != 2)
        m_entropyCoderIf->codeSaoTypeIdx((uint32_t)(saoLcuParam->typeIdx + 1));
    // Off ends the record. For Cr no type was sent, so its typeIdx has to equal that of Cb.
    if (saoLcuParam->typeIdx == SAO_OFF)
        return;

    // The largest magnitude that can be coded: (1 << 3) - 1 = 7 for 8-bit samples, and 31 from 10
    // bits upwards.
    const uint32_t maxOffset = (1u << (std::min(g_bitDepth, 10) - 5)) - 1;
    const int32_t* offset = saoLcuParam->offset;
    if (saoLcuParam->typeIdx == SAO_BO)
    {
        for (int i = 0; i < SAO_NUM_OFFSETS; i++)
            m_entropyCoderIf->codeSaoMaxUvlc((uint32_t)abs(offset[i]), maxOffset);
        // The signs follow all four magnitudes, and a zero offset has none.
        for (int i = 0; i < SAO_NUM_OFFSETS; i++)
            if (offset[i])
                m_entropyCoderIf->codeSAOSign(offset[i] < 0 ? 1 : 0);
        m_entropyCoderIf->codeSaoUflc(5, (uint32_t)saoLcuParam->bandPosition);
        return;
    }

    // Edge offsets: the first two categories are positive, the last two negative.
    m_entropyCoderIf->codeSaoMaxUvlc((uint32_t)offset[0], maxOffset);
    m_entropyCoderIf->codeSaoMaxUvlc((uint32_t)offset[1], maxOffset);
    // Edge offsets carry no sign bit, so the negated value has to be zero or more; a positive
    // offset here would become a huge unsigned number.
    m_entropyCoderIf->codeSaoMaxUvlc((uint32_t)-offset[2], maxOffset);
    m_entropyCoderIf->codeSaoMaxUvlc((uint32_t)-offset[3], maxOffset);
    if (compIdx != 2)
        m_entropyCoderIf->codeSaoUflc(2, (uint32_t)saoLcuParam->typeIdx);
}

// Sends the merge-left flag, then merge-up, then the parameters, and stops at the first flag that
// is 1, because a merged CTU takes over its neighbour's parameters.
void TEncEntropy::encodeSaoUnitInterleaving(int compIdx, bool saoFlag, int rx, int ry, SaoLcuParam* saoLcuParam,
                                            int cuAddrInSlice, int cuAddrUpInSlice, int allowMergeLeft, int allowMergeUp)
{
    if (!saoFlag)
        return;
    // A merge flag that cannot be coded counts as 0.
    bool mergeLeft = false;
    if (rx > 0 && cuAddrInSlice != 0 && allowMergeLeft)
    {
        mergeLeft = saoLcuParam->mergeLeftFlag;
        m_entropyCoderIf->codeSaoMerge(mergeLeft ? 1 : 0);
    }
    if (mergeLeft)
        return;
    bool mergeUp = false;
    // The upper address is negative when the CTU above is not in the slice: address 5 with 8 CTUs
    // per row gives -3, and no flag is sent.
    if (ry > 0 && cuAddrUpInSlice >= 0 && allowMergeUp)
    {
        mergeUp = saoLcuParam->mergeUpFlag;
        m_entropyCoderIf->codeSaoMerge(mergeUp ? 1 : 0);
    }
    if (!mergeUp)
        encodeSaoOffset(saoLcuParam, (uint32_t)compIdx);
}

int TEncEntropy::countNonZeroCoeffs(const int32_t* coeff, uint32_t count)
{
    return primitives.countNonZero(coeff, (int)count);
}

} // namespace ovra
