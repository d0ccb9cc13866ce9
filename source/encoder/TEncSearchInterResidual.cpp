// Residual of an inter coding unit: the transform tree with, per TU and plane, coefficients or
// none and transform skip for 4x4 blocks; the CU's final bits, distortion and reconstruction; the
// skip variant of a merge CU.
#include "TEncSearch.h"
#include "PartGeometry.h"
#include "TComSlice.h"
#include "TComRdCost.h"
#include "TComTrQuant.h"
#include "TEncCfg.h"
#include "TEncEntropy.h"
#include "primitives.h"

namespace ovra {

namespace {

// Indexed by plane number: 0 luma, 1 Cb, 2 Cr. The same number selects the buffer in m_qtTempCoeff
// and the plane of a TShortYUV, so the order has to match theirs.
const TextType PLANE_TYPES[3] = { TT_LUMA, TT_CB, TT_CR };
const uint32_t ZERO_STRIDE = 32;   // of m_zeroResidual, the largest TU
const uint32_t TS_SIZE = 4;        // transform skip applies to 4x4 blocks only

// The table counts from 4x4 upwards: size 4 gives 0, hence 2 here, and size 32 gives 3, hence 5.
uint32_t log2Of(uint32_t size) { return (uint32_t)g_convertToBit[size] + 2; }

// split_transform_flag of an inter TU is coded unless implied: above the largest transform, at
// the smallest, at the depth limit (which also covers the forced first split of a non-2Nx2N CU
// when the inter depth setting is 1).
bool splitFlagCoded(const TComSPS* sps, uint32_t log2TrSize, uint32_t trDepth)
{
    // With an inter depth setting of 3 the flag can be coded at depths 0 and 1, but not at depth
    // 2, where 2 + 1 < 3 fails. The whole TU and the split tree are both priced through this test,
    // so their bits stay comparable.
    return log2TrSize <= sps->m_log2MaxTbSize && log2TrSize > sps->m_log2MinTbSize && trDepth + 1 < sps->m_maxTuDepthInter;
}

uint32_t weighted(const TComRdCost& rdCost, int plane, uint32_t sse)
{
    return (uint32_t)(plane == 0 ? sse : plane == 1 ? rdCost.scaleChromaDistCb(sse) : rdCost.scaleChromaDistCr(sse));
}

// Luma SSE plus weighted chroma SSE of the width x width blocks of two CU buffers.
uint32_t cuDistortion(const TComRdCost& rdCost, TComYuv* a, TComYuv* b, uint32_t width)
{
    uint32_t dist = 0;
    for (int plane = 0; plane < 3; plane++)
    {
        // Chroma has half the luma width and height: a 64x64 CU compares one 64x64 block and two
        // 32x32 blocks.
        const int size = (int)(plane ? width >> 1 : width);
        const uint32_t sse = (uint32_t)primitives.sse_pp[PartitionFromSizes(size, size)](
            a->getPlaneAddr(plane, 0), a->getPlaneStride(plane), b->getPlaneAddr(plane, 0), b->getPlaneStride(plane));
        dist += weighted(rdCost, plane, sse);
    }
    return dist;
}

} // namespace

// Expects the prediction in pred and the context state before this CU in CI_CURR_BEST. The
// residual path searches the tree with xEstimateResidualQT, weighs the result against sending
// nothing, copies the winner's coefficients into the CU and then measures bits and distortion
// anew. Both paths leave bits, distortion and cost in the CU, the reconstruction in recon and the
// context state after the CU in CI_TEMP_BEST. An intra CU is left untouched.
void TEncSearch::encodeResAndCalcRdInterCU(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi,
                                           TShortYUV* resiBest, TComYuv* recon, bool skipResidual)
{
    if (cu->isIntra(0))
        return;
    const TComPPS* pps = cu->m_slice->m_pps;
    const uint32_t depth = cu->m_depths[0];
    const uint32_t width = cu->m_widths[0];
    // Taken before the search and written back over the whole CU at the end, so every unit
    // finishes with the QP the CU came in with.
    const int qp = cu->m_qps[0];
    TEncSbac* currBest = &m_rdSbacCoders[depth][CI_CURR_BEST];

    // The merge index is coded here without a test of the merge flag, so the caller must already
    // have made this a merge CU. No transform is tried on this path.
    if (skipResidual)
    {
        cu->setSkipFlagSubParts(true, 0, depth);
        resiBest->clear();
        pred->copyPartToPartYuv(recon, 0, (int)width, (int)width);
        // Without a residual the reconstruction equals the prediction, so pred can be measured
        // directly and no clipping is needed.
        const uint32_t dist = cuDistortion(*m_rdCost, fenc, pred, width);
        m_rdGoOnSbacCoder->load(currBest);
        m_entropyCoder->resetBits();
        if (pps->m_transquantBypassEnabled)
            m_entropyCoder->encodeCUTransquantBypassFlag(cu, 0, true);
        m_entropyCoder->encodeSkipFlag(cu, 0, true);
        m_entropyCoder->encodeMergeIndex(cu, 0, true);
        const uint32_t bits = m_entropyCoder->getNumberOfWrittenBits();
        m_rdGoOnSbacCoder->store(&m_rdSbacCoders[depth][CI_TEMP_BEST]);
        cu->m_distortion = dist;
        cu->m_bits = bits;
        cu->m_rdCost = m_rdCost->calcRdCost(dist, bits);
        // Flags and TU depths may still describe an earlier trial of this CU; clearing them makes
        // later readers see one TU without coefficients.
        cu->setCbfSubParts(0, 0, 0, 0, depth);
        cu->setTrIdxSubParts(0, 0, depth);
        return;
    }

    resi->subtract(fenc, pred, 0, (int)width);
    m_rdGoOnSbacCoder->load(currBest);
    // These must start at zero, because xEstimateResidualQT adds to them instead of assigning.
    // zeroDist collects the energy of the whole residual, which is the distortion if no
    // coefficient is sent.
    uint64_t cost = 0;
    uint32_t bits = 0, dist = 0, zeroDist = 0;
    xEstimateResidualQT(cu, 0, resi, depth, cost, bits, dist, &zeroDist);

    // Sending no residual at all; a lossless CU always keeps its residual.
    m_entropyCoder->resetBits();
    m_entropyCoder->encodeQtRootCbfZero(cu);
    // For a lossless CU, cost + 1 makes the comparison below fail, so the residual stays whatever
    // it costs.
    const uint64_t zeroCost = cu->isLosslessCoded(0) ? cost + 1
                                                     : m_rdCost->calcRdCost(zeroDist, m_entropyCoder->getNumberOfWrittenBits());
    // On a tie the residual is kept. If sending nothing wins, only the CU's flags have to be
    // reset: with every coded-block flag zero the coefficients are not coded.
    if (zeroCost < cost)
    {
        cu->setTrIdxSubParts(0, 0, depth);
        cu->setCbfSubParts(0, 0, 0, 0, depth);
        cu->setTransformSkipSubParts(0, 0, 0, 0, depth);
    }
    else
        xSetResidualQTData(cu, 0, nullptr, depth, false);

    // The search has moved the contexts on, so the final count must begin again from the state
    // before the CU. The coefficients have to be in the CU by now, since xSymbolBitsInter codes
    // them from there.
    m_rdGoOnSbacCoder->load(currBest);
    bits = xSymbolBitsInter(cu);
    // The root flag can be zero in two ways: sending nothing won above, or the chosen tree has no
    // nonzero level left in any block.
    if (cu->getQtRootCbf(0))
        xSetResidualQTData(cu, 0, resiBest, depth, true);
    else
    {
        // Without a coded block no transform tree is coded: the TU is the CU.
        cu->setTrIdxSubParts(0, 0, depth);
        // A cleared residual makes addClip below return the prediction itself.
        resiBest->clear();
    }
    // Stored directly after the final count, before anything else is coded, so that it is the
    // state the next CU would start from.
    m_rdGoOnSbacCoder->store(&m_rdSbacCoders[depth][CI_TEMP_BEST]);

    // The distortion is that of the clipped reconstruction the decoder makes.
    recon->addClip(pred, resiBest, 0, (int)width);
    // The search compared residuals, where nothing is clipped. With 8-bit samples, source 255,
    // prediction 250 and a decoded residual of 10, the search sees an error of 5, squared 25; the
    // reconstruction is clipped from 260 to 255 and its error is 0.
    dist = cuDistortion(*m_rdCost, fenc, recon, width);
    cu->m_bits = bits;
    cu->m_distortion = dist;
    cu->m_rdCost = m_rdCost->calcRdCost(dist, bits);
    cu->setQPSubParts(qp, 0, depth);
}

// Counts the complete syntax of the CU from the context state the caller has loaded. The CU's
// flags, TU depths and coefficients must be final, because they are what is coded.
uint32_t TEncSearch::xSymbolBitsInter(TComDataCU* cu)
{
    const uint32_t depth = cu->m_depths[0];
    // A 2Nx2N merge CU whose residual has vanished becomes a skipped CU: only the merge index
    // follows its skip flag. The decision is written to the CU and stays there after the call.
    const bool skip = cu->m_mergeFlags[0] && cu->m_partModes[0] == PART_2Nx2N && !cu->getQtRootCbf(0);
    cu->setSkipFlagSubParts(skip, 0, depth);

    m_entropyCoder->resetBits();
    if (cu->m_slice->m_pps->m_transquantBypassEnabled)
        m_entropyCoder->encodeCUTransquantBypassFlag(cu, 0, true);
    m_entropyCoder->encodeSkipFlag(cu, 0, true);
    if (skip)
        m_entropyCoder->encodeMergeIndex(cu, 0, true);
    else
    {
        m_entropyCoder->encodePredMode(cu, 0, true);
        m_entropyCoder->encodePartSize(cu, 0, depth, true);
        m_entropyCoder->encodePredInfo(cu, 0, true);
        // QP deltas are not counted here: whether this CU carries its group's delta is known only
        // to the mode decision.
        bool codeDQP = false;
        m_entropyCoder->encodeCoeff(cu, 0, depth, cu->m_widths[0], cu->m_heights[0], codeDQP);
    }
    return m_entropyCoder->getNumberOfWrittenBits();
}

// Prices the mode and motion syntax alone, before any residual is known. Unlike xSymbolBitsInter
// it loads its own starting state, and it treats each 2Nx2N merge CU as skipped without looking at
// its coded-block flags.
uint32_t TEncSearch::estimateModeBits(TComDataCU* cu)
{
    const uint32_t depth = cu->m_depths[0];
    const bool skip = cu->m_mergeFlags[0] && cu->m_partModes[0] == PART_2Nx2N && !cu->isIntra(0);
    cu->setSkipFlagSubParts(skip, 0, depth);
    m_rdGoOnSbacCoder->load(&m_rdSbacCoders[depth][CI_CURR_BEST]);
    m_entropyCoder->resetBits();
    m_entropyCoder->encodeSkipFlag(cu, 0, true);
    if (skip)
        m_entropyCoder->encodeMergeIndex(cu, 0, true);
    else
    {
        m_entropyCoder->encodePredMode(cu, 0, true);
        m_entropyCoder->encodePartSize(cu, 0, depth, true);
        if (!cu->isIntra(0))
            m_entropyCoder->encodePredInfo(cu, 0, true);
    }
    const uint32_t bits = m_entropyCoder->getNumberOfWrittenBits();
    // The skip flag was set only for the count. It must not outlive it, since whether the CU is
    // really skipped depends on the residual.
    cu->setSkipFlagSubParts(false, 0, depth);
    return bits;
}

// ---- transform tree ----

void TEncSearch::xEstimateResidualQT(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resi, uint32_t depth,
                                     uint64_t& outCost, uint32_t& outBits, uint32_t& outDist, uint32_t* zeroDist)
{
    // Decides one node of the tree: a whole TU or four children, each decided by the same method.
    // Coefficients and reconstructed residuals are kept in a layer per transform size, so the two
    // alternatives do not overwrite each other. Only the flags in the CU are shared and need
    // saving. Cost, bits and distortion are added to the outputs, which lets four siblings use the
    // same variables.
    const TComSPS* sps = cu->m_slice->m_sps;
    const uint32_t trDepth = depth - cu->m_depths[0];
    const uint32_t log2TrSize = log2Of(g_maxCUWidth >> depth);
    const uint32_t log2MinTrSize = cu->getQuadtreeTULog2MinSizeInCU(0);
    // With the inter depth setting 1 a non-2Nx2N CU is split once, implied.
    const bool forcedSplit = sps->m_maxTuDepthInter == 1 && cu->m_partModes[0] != PART_2Nx2N && trDepth == 0 &&
                             log2TrSize > log2MinTrSize;
    // A node that cannot be tried whole keeps singleCost at MAX_RD_COST. A 64x64 CU with a largest
    // transform of 32x32 is one: log2 size 6 exceeds 5, so it can only be split.
    const bool checkFull = log2TrSize <= sps->m_log2MaxTbSize && !forcedSplit;
    const bool checkSplit = log2TrSize > log2MinTrSize;
    // Four 4x4 luma TUs share one 4x4 chroma TU, decided with the first of them.
    const uint32_t planes = log2TrSize > 2 || (absPartIdx & 3) == 0 ? 3 : 1;
    // Depth of the units that carry the chroma flags. For 4x4 luma TUs it is the 8x8 node above,
    // so the first TU writes them for all four.
    const uint32_t chromaDepth = log2TrSize > 2 ? depth : depth - 1;
    TEncSbac* rootState = &m_rdSbacCoders[depth][CI_QT_TRAFO_ROOT];
    TEncSbac* testState = &m_rdSbacCoders[depth][CI_QT_TRAFO_TEST];

    // Both alternatives are priced from this state; without it the second would profit from
    // contexts adapted by the first.
    m_rdGoOnSbacCoder->store(rootState);
    uint64_t singleCost = MAX_RD_COST;
    uint32_t singleBits = 0, singleDist = 0;
    // Copies of the whole TU's flags, because the children write theirs to the same units of the
    // CU.
    uint8_t singleCbf[3] = {}, singleTS[3] = {};
    if (checkFull)
    {
        singleCost = xEstimateFullTU(cu, absPartIdx, resi, depth, singleBits, singleDist, zeroDist);
        for (uint32_t plane = 0; plane < planes; plane++)
        {
            singleCbf[plane] = cu->m_cbfBits[plane][absPartIdx];
            singleTS[plane] = cu->m_tskipFlags[plane][absPartIdx];
        }
    }

    if (checkSplit)
    {
        if (checkFull)
        {
            // Keeps the state after the whole TU, in case it wins. If the whole TU was not tried,
            // the coder still holds the root state and nothing has to be loaded.
            m_rdGoOnSbacCoder->store(testState);
            m_rdGoOnSbacCoder->load(rootState);
        }
        uint64_t childCost = 0;
        uint32_t childBits = 0, splitDist = 0;
        // Units in one child: with 4x4 units a 16x16 node has 16, so its children start 4 apart.
        const uint32_t quarter = unitsOfDepth(depth) >> 2;
        // The children add to zeroDist only if this node did not, so that each area counts once.
        // In a 64x64 CU with 32x32 transforms the four 32x32 nodes add their energy, and the nodes
        // below them get a null pointer.
        for (uint32_t q = 0; q < 4; q++)
            xEstimateResidualQT(cu, absPartIdx + q * quarter, resi, depth + 1, childCost, childBits, splitDist,
                                checkFull ? nullptr : zeroDist);

        // This node's flags are those of its children; the shared chroma TU of four 4x4 luma TUs
        // already set them.
        bool anyCbf = false;
        for (int plane = 0; plane < 3; plane++)
        {
            const TextType ttype = PLANE_TYPES[plane];
            uint32_t cbf = 0;
            if (plane && log2TrSize == 3)
                cbf = cu->getCbf(absPartIdx, ttype, trDepth);
            else
                for (uint32_t q = 0; q < 4; q++)
                    cbf |= cu->getCbf(absPartIdx + q * quarter, ttype, trDepth + 1);
            // Bit trDepth of a unit's mask tells whether the node at that depth has coefficients.
            // If only the third child of the root has any, bit 0 is set in all units of the node.
            // The OR keeps the deeper bits of the children.
            for (uint32_t u = 0; u < 4 * quarter; u++)
                cu->m_cbfBits[plane][absPartIdx + u] |= (uint8_t)(cbf << trDepth);
            anyCbf |= cbf != 0;
        }

        // Of the children's totals only the distortion is used. The bits are counted again for the
        // subtree as a unit, which adds this node's split and chroma flags. It must follow the
        // merging of the flags above, since those are read here.
        m_rdGoOnSbacCoder->load(rootState);
        m_entropyCoder->resetBits();
        // The 3 says that both chroma flags are set in the parent, so this node's own chroma flags
        // are included in the count.
        xEncodeResidualQT(cu, absPartIdx, depth, true, TT_LUMA, 3);
        for (TextType ttype : { TT_LUMA, TT_CB, TT_CR })
            xEncodeResidualQT(cu, absPartIdx, depth, false, ttype, 3);
        const uint32_t splitBits = m_entropyCoder->getNumberOfWrittenBits();
        const uint64_t splitCost = m_rdCost->calcRdCost(splitDist, splitBits);
        // The split must be strictly cheaper and have at least one coded block, because a split
        // without coefficients gains nothing over the whole TU. Where the whole TU was not tried
        // there is no alternative. On return the coder holds the state after the split tree, from
        // which the next sibling starts.
        if (splitCost < singleCost && (anyCbf || !checkFull))
        {
            outCost += splitCost;
            outBits += splitBits;
            outDist += splitDist;
            return;
        }
        // Reached only when the whole TU was tried and has won, so testState holds its state.
        m_rdGoOnSbacCoder->load(testState);
    }

    // The children have left deeper TU depths and their own flags in these units; all of them are
    // replaced by the saved values of the whole TU.
    cu->setTrIdxSubParts(trDepth, absPartIdx, depth);
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const uint32_t regionDepth = plane ? chromaDepth : depth;
        cu->setCbfSubParts(singleCbf[plane], PLANE_TYPES[plane], absPartIdx, regionDepth);
        cu->setTransformSkipSubParts(singleTS[plane], PLANE_TYPES[plane], absPartIdx, regionDepth);
    }
    outCost += singleCost;
    outBits += singleBits;
    outDist += singleDist;
}

// Prices one node as a single TU. All planes are quantized first, then each plane chooses between
// its coefficients and none, then 4x4 blocks try transform skip, and last the result is counted in
// syntax order. outBits and outDist are assigned, while zeroDist is added to. The flags stay in
// the CU and the blocks in the layer, where the caller and xEncodeResidualQT find them.
uint64_t TEncSearch::xEstimateFullTU(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resi, uint32_t depth,
                                     uint32_t& outBits, uint32_t& outDist, uint32_t* zeroDist)
{
    const TComSPS* sps = cu->m_slice->m_sps;
    const uint32_t trDepth = depth - cu->m_depths[0];
    const uint32_t log2TrSize = log2Of(g_maxCUWidth >> depth);
    const bool lossless = cu->isLosslessCoded(0);
    const uint32_t planes = log2TrSize > 2 || (absPartIdx & 3) == 0 ? 3 : 1;
    const uint32_t layer = xLayer(log2TrSize);
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;
    TShortYUV& qtLayer = m_qtTempShortYuv[layer];
    TEncSbac* rootState = &m_rdSbacCoders[depth][CI_QT_TRAFO_ROOT];

    // A chroma block is half the luma TU, or the 4x4 block of the 8x8 node above 4x4 luma TUs.
    struct Block
    {
        uint32_t size;
        uint32_t cbfDepth;     // transform depth of its coded-block flag
        uint32_t regionDepth;  // CU-tree depth of the units that carry its flags
        int16_t* residual;
        uint32_t stride;
        int32_t* coeff;
        int16_t* recon;        // reconstructed residual in the layer
        uint32_t reconStride;
    };
    Block blocks[3];
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        Block& b = blocks[plane];
        const bool shared = plane && log2TrSize == 2;
        b.size = plane == 0 ? 1u << log2TrSize : shared ? TS_SIZE : 1u << (log2TrSize - 1);
        // The flag of a shared chroma block belongs to the node above. In an 8x8 CU split once,
        // luma flags use depth 1 and the chroma flags depth 0.
        b.cbfDepth = shared ? trDepth - 1 : trDepth;
        b.regionDepth = shared ? depth - 1 : depth;
        b.residual = resi->getPlaneAddr((int)plane, (int)absPartIdx);
        b.stride = (uint32_t)resi->getPlaneStride((int)plane);
        // Blocks lie in unit order. With 4x4 units a TU at unit 4 starts at luma coefficient 4 *
        // 16 = 64 and at chroma coefficient 4 * 4 = 16.
        b.coeff = m_qtTempCoeff[plane][layer] + absPartIdx * (plane ? unitSamples / 4 : unitSamples);
        b.recon = qtLayer.getPlaneAddr((int)plane, (int)absPartIdx);
        b.reconStride = (uint32_t)qtLayer.getPlaneStride((int)plane);
    }

    cu->setTrIdxSubParts(trDepth, absPartIdx, depth);
    uint32_t absSum[3] = {};
    int32_t lastPos[3] = {};
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const Block& b = blocks[plane];
        const TextType ttype = PLANE_TYPES[plane];
        // An earlier trial may have left the flag set, and the coefficient coder takes it from the
        // CU.
        cu->setTransformSkipSubParts(0, ttype, absPartIdx, b.regionDepth);
        absSum[plane] = xQuantInterBlock(cu, absPartIdx, (int)plane, b.cbfDepth, b.size, b.residual, b.stride, b.coeff,
                                         false, lastPos[plane]);
        cu->setCbfSubParts(absSum[plane] ? 1u << b.cbfDepth : 0, ttype, absPartIdx, b.regionDepth);
    }

    // Bits of each plane's flag and coefficients, one after the other.
    uint32_t planeBits[3] = {};
    m_entropyCoder->resetBits();
    for (uint32_t plane = 0, counted = 0; plane < planes; plane++)
    {
        const Block& b = blocks[plane];
        m_entropyCoder->encodeQtCbf(cu, absPartIdx, PLANE_TYPES[plane], b.cbfDepth);
        if (absSum[plane])
            m_entropyCoder->encodeCoeffNxN(cu, b.coeff, absPartIdx, b.size, b.size, depth, PLANE_TYPES[plane]);
        const uint32_t total = m_entropyCoder->getNumberOfWrittenBits();
        // The counter runs on over the planes, so each share is a difference: totals of 40, 52 and
        // 57 give 40, 12 and 5 bits.
        planeBits[plane] = total - counted;
        counted = total;
    }

    // Per plane, coefficients against none; the cheaper is the reference of the transform-skip
    // trial.
    uint32_t planeDist[3] = {};
    uint64_t refCost[3] = {};
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const Block& b = blocks[plane];
        const TextType ttype = PLANE_TYPES[plane];
        const int part = PartitionFromSizes((int)b.size, (int)b.size);
        const uint32_t zero = weighted(*m_rdCost, (int)plane,
                                       (uint32_t)primitives.sse_ss[part](b.residual, b.stride, m_zeroResidual, ZERO_STRIDE));
        if (zeroDist)
            *zeroDist += zero;
        planeDist[plane] = zero;
        // A lossless block takes its coefficients without a comparison, so it needs no price for
        // sending none.
        if (!lossless)
        {
            m_entropyCoder->resetBits();
            m_entropyCoder->encodeQtCbfZero(cu, ttype, b.cbfDepth);
            refCost[plane] = m_rdCost->calcRdCost(zero, m_entropyCoder->getNumberOfWrittenBits());
        }
        if (absSum[plane])
        {
            xDequantInterBlock(cu, (int)plane, b.size, b.coeff, lastPos[plane], false, b.recon, b.reconStride);
            const uint32_t coded = weighted(*m_rdCost, (int)plane,
                                            (uint32_t)primitives.sse_ss[part](b.residual, b.stride, b.recon, b.reconStride));
            const uint64_t codedCost = m_rdCost->calcRdCost(coded, planeBits[plane]);
            // Equal cost favours the coefficients. The winner's cost remains in refCost for the
            // transform-skip trial.
            if (lossless || codedCost <= refCost[plane])
            {
                planeDist[plane] = coded;
                refCost[plane] = codedCost;
            }
            else
            {
                // Sum, flag and coefficients must go together: the sum steers the final count, the
                // flag the tree coding, and the coefficients are copied to the CU later without a
                // look at the flag.
                absSum[plane] = 0;
                cu->setCbfSubParts(0, ttype, absPartIdx, b.regionDepth);
                memset(b.coeff, 0, sizeof(int32_t) * b.size * b.size);
            }
        }
        // The layer may still hold an earlier trial's block, and it is copied to the CU's residual
        // even if the plane has no coefficients.
        if (!absSum[plane])
            primitives.blockfil_s[log2Of(b.size) - 2](b.recon, b.reconStride, 0);
    }

    // Transform skip of the 4x4 luma block, then of the two 4x4 chroma blocks together; each
    // plane keeps it when it has coefficients and costs no more than its reference.
    const bool tsAllowed = xTransformSkipAllowed(cu, 0) && !lossless;
    for (uint32_t first : { 0u, 1u })
    {
        const uint32_t last = first ? 2 : 0;
        // The plane test has to precede the size test, since blocks[1] is filled only if this TU
        // carries chroma. An 8x8 luma TU fails the size test for luma but passes it for its 4x4
        // chroma blocks.
        if (!tsAllowed || last >= planes || blocks[first].size != TS_SIZE)
            continue;
        m_rdGoOnSbacCoder->load(rootState);
        // The trial works in arrays of its own, so the reference in the layer survives until a
        // plane decides to replace it.
        int32_t tsCoeff[3][TS_SIZE * TS_SIZE];
        int32_t tsLastPos[3] = {};
        uint32_t tsAbsSum[3] = {};
        for (uint32_t plane = first; plane <= last; plane++)
        {
            const Block& b = blocks[plane];
            cu->setTransformSkipSubParts(1, PLANE_TYPES[plane], absPartIdx, b.regionDepth);
            tsAbsSum[plane] = xQuantInterBlock(cu, absPartIdx, (int)plane, b.cbfDepth, TS_SIZE, b.residual, b.stride,
                                               tsCoeff[plane], true, tsLastPos[plane]);
        }
        for (uint32_t plane = first; plane <= last; plane++)
        {
            const Block& b = blocks[plane];
            const TextType ttype = PLANE_TYPES[plane];
            bool keep = false;
            int16_t tsRecon[TS_SIZE * TS_SIZE];
            uint32_t tsDist = 0;
            if (tsAbsSum[plane])
            {
                // The reference may have dropped its coefficients and cleared the flag, yet the
                // trial has to be priced with the flag set.
                cu->setCbfSubParts(1u << b.cbfDepth, ttype, absPartIdx, b.regionDepth);
                m_entropyCoder->resetBits();
                m_entropyCoder->encodeQtCbf(cu, absPartIdx, ttype, b.cbfDepth);
                m_entropyCoder->encodeCoeffNxN(cu, tsCoeff[plane], absPartIdx, TS_SIZE, TS_SIZE, depth, ttype);
                const uint32_t tsBits = m_entropyCoder->getNumberOfWrittenBits();
                xDequantInterBlock(cu, (int)plane, TS_SIZE, tsCoeff[plane], tsLastPos[plane], true, tsRecon, TS_SIZE);
                tsDist = weighted(*m_rdCost, (int)plane,
                                  (uint32_t)primitives.sse_ss[BLK_4x4](b.residual, b.stride, tsRecon, TS_SIZE));
                keep = m_rdCost->calcRdCost(tsDist, tsBits) <= refCost[plane];
            }
            if (keep)
            {
                memcpy(b.coeff, tsCoeff[plane], sizeof(tsCoeff[plane]));
                for (uint32_t y = 0; y < TS_SIZE; y++)
                    memcpy(b.recon + y * b.reconStride, tsRecon + y * TS_SIZE, sizeof(int16_t) * TS_SIZE);
                absSum[plane] = tsAbsSum[plane];
                planeDist[plane] = tsDist;
            }
            else
            {
                // Puts back the flags of the reference, which may itself be without coefficients.
                cu->setTransformSkipSubParts(0, ttype, absPartIdx, b.regionDepth);
                cu->setCbfSubParts(absSum[plane] ? 1u << b.cbfDepth : 0, ttype, absPartIdx, b.regionDepth);
            }
        }
    }

    // Bits of the TU coded whole, in syntax order.
    m_rdGoOnSbacCoder->load(rootState);
    m_entropyCoder->resetBits();
    if (splitFlagCoded(sps, log2TrSize, trDepth))
        m_entropyCoder->encodeTransformSubdivFlag(0, 5 - log2TrSize);
    // A 4x4 luma TU counts no chroma flags here, even if it carries the shared chroma
    // coefficients: those flags are coded at the 8x8 node.
    if (log2TrSize > 2)
    {
        m_entropyCoder->encodeQtCbf(cu, absPartIdx, TT_CB, trDepth);
        m_entropyCoder->encodeQtCbf(cu, absPartIdx, TT_CR, trDepth);
    }
    // At the CU's root without chroma the luma flag is implied by the root flag.
    if (trDepth || absSum[1] || absSum[2])
        m_entropyCoder->encodeQtCbf(cu, absPartIdx, TT_LUMA, trDepth);
    for (uint32_t plane = 0; plane < planes; plane++)
        if (absSum[plane])
            m_entropyCoder->encodeCoeffNxN(cu, blocks[plane].coeff, absPartIdx, blocks[plane].size, blocks[plane].size,
                                           depth, PLANE_TYPES[plane]);
    outBits = m_entropyCoder->getNumberOfWrittenBits();
    outDist = planeDist[0] + planeDist[1] + planeDist[2];
    return m_rdCost->calcRdCost(outDist, outBits);
}

// Returns the sum of the absolute levels; zero means the block has nothing to code. The same
// routine serves the normal transform and transform skip, with separate settings for
// rate-distortion optimised quantization.
uint32_t TEncSearch::xQuantInterBlock(TComDataCU* cu, uint32_t absPartIdx, int plane, uint32_t cbfDepth, uint32_t size,
                                      int16_t* residual, uint32_t stride, int32_t* coeff, bool useTS, int32_t& lastPos)
{
    const TextType ttype = PLANE_TYPES[plane];
    xSetQuant(cu, absPartIdx, ttype);
    // Rate-distortion optimised quantization prices levels from the current context states.
    if (useTS ? m_cfg->m_param.rdoqts : m_cfg->m_param.rdoq)
        m_trQuant->setRateEstimator(m_entropyCoder);
    m_trQuant->setLambda(plane ? m_lambdaChroma : m_rdCost->m_lambda);
    const TrQuantBlockInfo info = { cu->isLosslessCoded(0), false, cu->m_slice->isIntra(), cu->m_slice->m_pps->m_signHiding,
                                    cu->getCoefScanIdx(absPartIdx, size, plane == 0, false), cbfDepth };
    lastPos = -1;
    return m_trQuant->transformNxN(info, residual, stride, coeff, size, size, ttype, &lastPos, useTS);
}

// Expects the levels, last position and transform-skip choice of one and the same xQuantInterBlock
// call. The quantizer is set again for the plane because all planes are quantized before the first
// is reconstructed, which leaves it set for another one.
void TEncSearch::xDequantInterBlock(TComDataCU* cu, int plane, uint32_t size, int32_t* coeff, int32_t lastPos, bool useTS,
                                    int16_t* residual, uint32_t stride)
{
    const TextType ttype = PLANE_TYPES[plane];
    xSetQuant(cu, 0, ttype);
    m_trQuant->invtransformNxN(cu->isLosslessCoded(0), REG_DCT, residual, stride, coeff, size, size,
                               TComTrQuant::getScalingListType(ttype, false), useTS, lastPos);
}

// ---- results of the chosen tree ----

void TEncSearch::xEncodeResidualQT(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool flagsOnly, TextType ttype,
                                   uint32_t parentChromaCbf)
{
    // Follows the TU depths stored in the CU and codes from the layers, not from the CU's
    // coefficient buffers. One pass with flagsOnly writes split and coded-block flags; a further
    // pass per plane writes the coefficients. The flags must already be merged up to this node.
    const uint32_t trDepth = depth - cu->m_depths[0];
    const uint32_t log2TrSize = log2Of(g_maxCUWidth >> depth);
    const bool split = cu->m_tuDepths[absPartIdx] > trDepth;
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;

    // A 4x4 luma node has no chroma flags of its own.
    uint32_t chromaCbf = parentChromaCbf;
    if (flagsOnly)
    {
        if (splitFlagCoded(cu->m_slice->m_sps, log2TrSize, trDepth))
            m_entropyCoder->encodeTransformSubdivFlag(split ? 1 : 0, 5 - log2TrSize);
        if (log2TrSize > 2)
        {
            // A two-bit mask, bit 0 for Cb and bit 1 for Cr. If only Cb is coded here the children
            // receive 1, and they code a Cb flag but no Cr flag, which is implied to be zero.
            chromaCbf = 0;
            for (uint32_t k = 0; k < 2; k++)
            {
                const TextType chroma = k ? TT_CR : TT_CB;
                if ((parentChromaCbf >> k) & 1)
                    m_entropyCoder->encodeQtCbf(cu, absPartIdx, chroma, trDepth);
                chromaCbf |= cu->getCbf(absPartIdx, chroma, trDepth) << k;
            }
        }
    }

    if (split)
    {
        const uint32_t quarter = unitsOfDepth(depth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xEncodeResidualQT(cu, absPartIdx + q * quarter, depth + 1, flagsOnly, ttype, chromaCbf);
        // The chroma of four 4x4 luma TUs is one block at their 8x8 node.
        if (!flagsOnly && ttype != TT_LUMA && log2TrSize == 3 && cu->getCbf(absPartIdx, ttype, trDepth))
        {
            const int plane = ttype == TT_CB ? 1 : 2;
            m_entropyCoder->encodeCoeffNxN(cu, m_qtTempCoeff[plane][xLayer(2)] + absPartIdx * unitSamples / 4, absPartIdx,
                                           TS_SIZE, TS_SIZE, depth, ttype);
        }
        return;
    }

    if (flagsOnly)
    {
        if (trDepth || chromaCbf)
            m_entropyCoder->encodeQtCbf(cu, absPartIdx, TT_LUMA, trDepth);
        return;
    }
    const bool luma = ttype == TT_LUMA;
    // The 4x4 nodes leave chroma to their parent, which codes the shared block after its four
    // children.
    if ((!luma && log2TrSize == 2) || !cu->getCbf(absPartIdx, ttype, trDepth))
        return;
    const int plane = luma ? 0 : ttype == TT_CB ? 1 : 2;
    const uint32_t size = luma ? 1u << log2TrSize : 1u << (log2TrSize - 1);
    m_entropyCoder->encodeCoeffNxN(cu, m_qtTempCoeff[plane][xLayer(log2TrSize)] + absPartIdx * (luma ? unitSamples : unitSamples / 4),
                                   absPartIdx, size, size, depth, ttype);
}

// Copies the chosen tree out of the layers. With spatial false the coefficients go to the CU and
// resiBest may be null; with spatial true the reconstructed residual goes to resiBest. It must run
// before another CU is searched, since that reuses the layers.
void TEncSearch::xSetResidualQTData(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resiBest, uint32_t depth, bool spatial)
{
    const uint32_t trDepth = depth - cu->m_depths[0];
    const uint32_t log2TrSize = log2Of(g_maxCUWidth >> depth);
    const uint32_t size = 1u << log2TrSize;
    const uint32_t unitSamples = cu->m_unitSize * cu->m_unitSize;
    int32_t* cuCoeff[3] = { cu->m_coeffY, cu->m_coeffCb, cu->m_coeffCr };

    if (cu->m_tuDepths[absPartIdx] > trDepth)
    {
        const uint32_t quarter = unitsOfDepth(depth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xSetResidualQTData(cu, absPartIdx + q * quarter, resiBest, depth + 1, spatial);
        if (log2TrSize != 3)
            return;
        // The shared 4x4 chroma block of four 4x4 luma TUs, kept in the 4x4 layer.
        TShortYUV& layer4 = m_qtTempShortYuv[xLayer(2)];
        if (spatial)
            layer4.copyPartToPartChroma(resiBest, (int)absPartIdx, (int)size, (int)size, 2);
        else
            for (int plane = 1; plane < 3; plane++)
                memcpy(cuCoeff[plane] + absPartIdx * unitSamples / 4,
                       m_qtTempCoeff[plane][xLayer(2)] + absPartIdx * unitSamples / 4, sizeof(int32_t) * TS_SIZE * TS_SIZE);
        return;
    }

    const uint32_t layer = xLayer(log2TrSize);
    TShortYUV& qtLayer = m_qtTempShortYuv[layer];
    if (spatial)
    {
        // A 4x4 TU copies luma only; its chroma is copied once, by the 8x8 node above.
        if (log2TrSize > 2)
            qtLayer.copyPartToPartYuv(resiBest, (int)absPartIdx, (int)size, (int)size);
        else
            qtLayer.copyPartToPartLuma(resiBest, (int)absPartIdx, (int)size, (int)size);
        return;
    }
    // Offsets are the same in both buffers, so a TU lands at its place in the CU whatever layer it
    // comes from. Each chroma block holds a quarter of the luma coefficients.
    memcpy(cuCoeff[0] + absPartIdx * unitSamples, m_qtTempCoeff[0][layer] + absPartIdx * unitSamples,
           sizeof(int32_t) * size * size);
    if (log2TrSize > 2)
        for (int plane = 1; plane < 3; plane++)
            memcpy(cuCoeff[plane] + absPartIdx * unitSamples / 4, m_qtTempCoeff[plane][layer] + absPartIdx * unitSamples / 4,
                   sizeof(int32_t) * size * size / 4);
}

} // namespace ovra
