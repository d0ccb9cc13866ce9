// Coding-unit mode decision and the final coding of a CTU's syntax.
#include "TEncCu.h"
#include "QpAdaptation.h"
#include "PartGeometry.h"
#include "TComPic.h"
#include "TComRdCost.h"
#include "TEncEntropy.h"
#include "TEncTop.h"
#include "primitives.h"

#include <algorithm>
#include <utility>

namespace ovra {

// Finds the cheapest split and prediction of each CTU by recursive trial, then writes the chosen
// syntax. After create() and init(), compressCU() runs first: at each depth a mode check fills the
// trial record, and xCheckBestMode() swaps it with the best one if it costs less. The winner goes
// into the picture's CTU record and reconstruction, which later CUs and encodeCU() read. Records,
// sample buffers and coder states are kept per depth and have to change hands together, or a CU's
// syntax would no longer match its samples.
bool TEncCu::create(uint32_t depthCount, uint32_t ctuWidth)
{
    // Runs before m_depthCount is overwritten, since destroy() uses the old count to find what an
    // earlier create() allocated.
    destroy();
    if (depthCount == 0 || depthCount > MAX_SEARCH_DEPTH)
        return false;
    // Set before anything is allocated, so that destroy() on the failure path covers the depths
    // already built. It then also visits depths not reached yet, so the destroy calls of the
    // records must accept ones that were not created.
    m_depthCount = depthCount;
    // The unit grid is finer than the smallest CU by g_addCUDepth levels. With a 64 wide CTU,
    // g_maxCUDepth 4 and g_addCUDepth 1, units are 64 >> 4 = 4 samples wide and the deepest CU
    // depth is 3, that is 8x8.
    m_maxCuDepth = g_maxCUDepth - g_addCUDepth;
    const uint32_t unitSize = ctuWidth >> g_maxCUDepth;
    for (uint32_t d = 0; d < depthCount; d++)
    {
        const uint32_t width = ctuWidth >> d;
        const uint32_t numParts = unitsOfDepth(d);
        // The stores own the objects, and these pointers only give them roles. The search swaps
        // the pointers instead of copying data, so after the first CTU a role may sit on another
        // store of the same depth, or on one from the candidate pool.
        m_bestCU[d] = &m_cuStore[d][0];
        m_tempCU[d] = &m_cuStore[d][1];
        m_altCU[d] = &m_cuStore[d][2];
        m_origYuv[d] = &m_yuvStore[d][0];
        m_bestPredYuv[d] = &m_yuvStore[d][1];
        m_tmpPredYuv[d] = &m_yuvStore[d][2];
        m_bestRecoYuv[d] = &m_yuvStore[d][3];
        m_tmpRecoYuv[d] = &m_yuvStore[d][4];
        m_altPredYuv[d] = &m_yuvStore[d][5];
        m_tmpResiYuv[d] = &m_resiStore[d][0];
        m_bestResiYuv[d] = &m_resiStore[d][1];
        bool ok = true;
        for (TComDataCU& cu : m_cuStore[d])
            ok = ok && cu.create(numParts, width, width, unitSize);
        for (uint32_t k = 0; k < MAX_CODED_CANDIDATES; k++)
        {
            m_pool[d].entries[k].cu = &m_candidateCUStore[d][k];
            m_pool[d].entries[k].pred = &m_candidatePredStore[d][k];
            ok = ok && m_candidateCUStore[d][k].create(numParts, width, width, unitSize) &&
                 m_candidatePredStore[d][k].create((int)width, (int)width);
        }
        for (TComYuv& yuv : m_yuvStore[d])
            ok = ok && yuv.create((int)width, (int)width);
        for (TShortYUV& resi : m_resiStore[d])
            ok = ok && resi.create((int)width, (int)width);
        if (!ok)
        {
            destroy();
            return false;
        }
    }
    return true;
}

// Walks the stores and not the role pointers, so it releases each object once however the search
// has swapped them.
void TEncCu::destroy()
{
    for (uint32_t d = 0; d < m_depthCount; d++)
    {
        for (TComDataCU& cu : m_cuStore[d])
            cu.destroy();
        for (TComYuv& yuv : m_yuvStore[d])
            yuv.destroy();
        for (uint32_t k = 0; k < MAX_CODED_CANDIDATES; k++)
        {
            m_candidateCUStore[d][k].destroy();
            m_candidatePredStore[d][k].destroy();
        }
        for (TShortYUV& resi : m_resiStore[d])
            resi.destroy();
    }
    // With the count at zero, a repeated call does nothing.
    m_depthCount = 0;
}

// Takes the cost calculator and entropy coder from the search once and keeps the pointers. If the
// search is given others later, init() has to run again so that both keep using the same ones.
void TEncCu::init(TEncTop* top, TEncSearch* search)
{
    m_top = top;
    m_search = search;
    m_rdCost = search->getRdCost();
    m_entropyCoder = search->getEntropyCoder();
}

// ---- decision ----

bool TEncCu::xInsidePicture(const TComDataCU* cu) const
{
    const TComSPS* sps = cu->m_slice->m_sps;
    const uint32_t width = cu->m_widths[0];
    // The right and bottom edges are exclusive. In a picture 1080 high, a 64 wide CU at y 1024
    // ends at 1088 and counts as outside, while a 32 wide one there ends at 1056 and is inside.
    return cu->m_pelX + width <= sps->m_picWidth && cu->m_pelY + width <= sps->m_picHeight;
}

// Chooses the search strategy for the CTU and starts the recursion at depth 0. The depth 0 records
// are set up here, and those of deeper levels by the parent CU as it reaches each quarter.
void TEncCu::compressCU(TComDataCU* ctu)
{
    m_bestCU[0]->initCU(ctu->m_pic, ctu->m_ctuAddr);
    m_tempCU[0]->initCU(ctu->m_pic, ctu->m_ctuAddr);
    m_altCU[0]->initCU(ctu->m_pic, ctu->m_ctuAddr);
    const int level = m_top->m_param.rdLevel;
    // Below level 3 the effort grows with the level: level 1 codes 2 estimated candidates per CU
    // and passes an intra mode limit of 2. From level 3 on the limit is 0, the value the full RD
    // checks pass as well.
    m_codedCandidates = level < 3 ? (uint32_t)level + 1 : MAX_CODED_CANDIDATES;
    m_intraModeLimit = level < 3 ? (uint32_t)level + 1 : 0;
    ModeSearch search = INTRA_ONLY;
    if (!ctu->m_slice->isIntra())
        search = level < 3 ? ESTIMATE_INTER : m_top->m_param.rdo ? RD_INTER : FAST_INTER;
    // Only the estimate search swaps pool records into the trial role, so only then do they need
    // the CTU's position and picture.
    if (search == ESTIMATE_INTER)
        for (Candidate& entry : m_pool[0].entries)
            entry.cu->initCU(ctu->m_pic, ctu->m_ctuAddr);
    xCompressCU(m_bestCU[0], m_tempCU[0], 0, search);
    // Counted from the picture's record, which holds the final decision only once the recursion
    // above has returned.
    xCountCuTypes(ctu->m_pic->getCU(ctu->m_ctuAddr));
}

// Decides one CU and, through recursion, its quarters. Both records are references to the
// per-depth pointers, so swaps made further down are seen by the caller. On return best is the
// winner, slots[depth][CI_NEXT_BEST] holds the coder state after it, and the picture contains its
// data for the neighbours that follow.
void TEncCu::xCompressCU(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, ModeSearch search)
{
    TComPic* pic = best->m_pic;
    const TComSlice* slice = best->m_slice;
    const TComPPS* pps = slice->m_pps;
    const uint32_t width = best->m_widths[0];
    // CUs at least as large as a quantization group get a QP of their own. It has to be set before
    // the next line reads it, because that value is used to reinitialise the trial and is handed
    // on to the quarters. Smaller CUs keep the QP their parent passed down.
    if (pps->m_cuQpDeltaEnabled && width >= pps->m_dqpMinSize)
        xSetCuQp(best, trial, depth);
    const int qp = trial->m_qps[0];
    CoderSlots* slots = m_search->getRDSbacCoders();
    m_origYuv[depth]->copyFromPicYuv(pic->getPicYuvOrg(), (int)best->m_ctuAddr, (int)best->m_absPartIdx);

    if (pps->m_cuQpDeltaEnabled && width >= pps->m_dqpMinSize)
        m_encodeDQP = true;
    const bool boundary = !xInsidePicture(best);
    bool tryUnsplit = !boundary;
    bool trySplit = depth < m_maxCuDepth;
    if (m_top->m_param.fastDepth && search != INTRA_ONLY)
    {
        uint32_t least, greatest;
        xNeighbourDepths(best, least, greatest);
        // A CU may be one depth shallower than all its neighbours, so that depths taken over
        // from an intra picture can rise again.
        tryUnsplit = tryUnsplit && depth + 1 >= least;
        // With neighbour depths all 2, the unsplit CU is left out at depth 0 and tried from depth
        // 1 on. The second condition keeps one way open: a CU that cannot be coded unsplit, such
        // as one across the picture edge, must split however shallow its neighbours are.
        trySplit = trySplit && (depth <= greatest || !tryUnsplit);
    }
    if (tryUnsplit)
    {
        if (search == INTRA_ONLY)
            xCheckIntraModes(best, trial, depth);
        else if (search == RD_INTER)
            xCheckInterModesRD(best, trial, depth);
        else if (search == ESTIMATE_INTER)
            xCheckInterModesEstimate(best, trial, depth);
        else
            xCheckInterModesFast(best, trial, depth);
        // split_cu_flag = 0 belongs to the unsplit CU.
        if (depth < m_maxCuDepth)
        {
            // Continues from the winner's coder state, counts the flag alone, and stores the state
            // again so that the next CU starts after the flag. The cost is recomputed from total
            // bits, which puts it on the same footing as the split's cost in xCheckSplit().
            m_search->getRDGoOnSbacCoder()->load(&slots[depth][CI_NEXT_BEST]);
            m_entropyCoder->resetBits();
            m_entropyCoder->encodeSplitFlag(best, 0, depth, true);
            best->m_bits += m_entropyCoder->getNumberOfWrittenBits();
            best->m_rdCost = m_rdCost->calcRdCost(best->m_distortion, best->m_bits);
            m_search->getRDGoOnSbacCoder()->store(&slots[depth][CI_NEXT_BEST]);
        }
    }

    // A skipped CU is not split further; with --fast-split neither is an inter CU without residual.
    const bool coded = best->m_rdCost != MAX_RD_COST;
    // An uncoded best record still has the maximum cost and its flags mean nothing, so the
    // shortcuts below apply only after a mode was coded. A CU across the picture edge therefore
    // never abandons its split.
    const bool fastSplit = m_top->m_param.fastSplit && coded;
    if (trySplit && !(coded && best->isSkipped(0)) &&
        !(fastSplit && !best->isIntra(0) && !best->getQtRootCbf(0)))
    {
        const uint32_t subDepth = depth + 1;
        // With --fast-split the sub-CUs stop once those coded so far cost more than the unsplit CU:
        // the split can then only lose.
        bool abandoned = false;
        // The trial now collects the four quarters, so whatever the last unsplit mode left in it
        // has to go first.
        trial->initEstData(depth, qp);
        for (uint32_t q = 0; q < 4 && !abandoned; q++)
        {
            // References to the array slots, not copies of the pointers: the recursion swaps the
            // slots, and the code after it must see the winner.
            TComDataCU*& subBest = m_bestCU[subDepth];
            TComDataCU*& subTrial = m_tempCU[subDepth];
            subBest->initSubCU(*trial, q, subDepth, qp);
            subTrial->initSubCU(*trial, q, subDepth, qp);
            if (search == FAST_INTER)
                m_altCU[subDepth]->initSubCU(*trial, q, subDepth, qp);
            if (search == ESTIMATE_INTER)
                for (Candidate& entry : m_pool[subDepth].entries)
                    entry.cu->initSubCU(*trial, q, subDepth, qp);
            const TComSPS* sps = slice->m_sps;
            if (subBest->m_pelX < sps->m_picWidth && subBest->m_pelY < sps->m_picHeight)
            {
                // Chains the coder states in coding order: the first quarter starts where the
                // parent started, each later one where the previous coded quarter's winner ended.
                // A quarter outside the picture leaves CI_NEXT_BEST alone, so the next one inside
                // still continues from the last coded quarter.
                slots[subDepth][CI_CURR_BEST].load(q == 0 ? &slots[depth][CI_CURR_BEST] : &slots[subDepth][CI_NEXT_BEST]);
                xCompressCU(subBest, subTrial, subDepth, search);
                trial->copyPartFrom(*subBest, q, true);
                m_bestRecoYuv[subDepth]->copyToPartYuv(m_tmpRecoYuv[depth], (int)(q * subBest->m_numParts));
                // For example, with an unsplit cost of 1000 and quarters costing 400 and 650, the
                // sum of 1050 ends the split after the second. After the fourth quarter
                // xCheckSplit() makes the full comparison, so the shortcut stops at q 2.
                abandoned = fastSplit && q < 3 && trial->m_rdCost >= best->m_rdCost;
            }
            else
            {
                // A quarter that starts outside the picture has nothing to code. Its freshly
                // initialised record still goes to the picture and the parent, so that these units
                // do not keep data from earlier use.
                subBest->copyToPic();
                trial->copyPartFrom(*subBest, q, false);
            }
        }
        // Sub-CUs of QPs of their own leave their lambdas behind.
        if (pps->m_cuQpDeltaEnabled && width > pps->m_dqpMinSize)
            xSetLambdas(*slice, qp);
        // An abandoned split leaves the unsplit CU, which is written back below.
        if (!abandoned)
            xCheckSplit(best, trial, depth, boundary);
    }

    // The quarters wrote their own results to the picture while they were tried. If the unsplit CU
    // won, this write and the sample copy below replace them; without both, neighbours would
    // predict from a rejected split.
    best->copyToPic();
    xCopyYuv2Pic(best, 0, depth, depth);
}

// Gives the range of depths used around the CU: all its units in the co-located CTU, plus the
// single units left of and above its first unit. It reads the first list 0 reference, so it may
// only be called for inter slices, as the INTRA_ONLY test in xCompressCU() ensures.
void TEncCu::xNeighbourDepths(const TComDataCU* cu, uint32_t& least, uint32_t& greatest) const
{
    // The range starts inverted, so the first folded depth sets both ends. The co-located units
    // are always folded, so the result does not depend on the neighbours being available.
    least = m_maxCuDepth;
    greatest = 0;
    auto fold = [&](uint32_t d)
    {
        least = std::min(least, d);
        greatest = std::max(greatest, d);
    };
    // The co-located CTU lies in a reference row the picture waits for before this row.
    TComPic* colPic = cu->m_slice->m_refPicList[0][0];
    const TComDataCU* colCtu = colPic->getCU(cu->m_ctuAddr);
    for (uint32_t u = 0; u < cu->m_numParts; u++)
        fold(colCtu->m_depths[cu->m_absPartIdx + u]);
    uint32_t idx;
    // A null result means that there is no such neighbour to use, and it then has no influence on
    // the range.
    if (const TComDataCU* left = cu->getPULeft(idx, cu->m_absPartIdx))
        fold(left->m_depths[idx]);
    if (const TComDataCU* above = cu->getPUAbove(idx, cu->m_absPartIdx))
        fold(above->m_depths[idx]);
}

// Completes the cost of a finished split and lets it compete with the unsplit CU. If the CU
// crosses the picture edge, no split flag is counted, since the decoder infers the split, and best
// still has the maximum cost, so the split wins.
void TEncCu::xCheckSplit(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, bool boundary)
{
    const TComPPS* pps = trial->m_slice->m_pps;
    const uint32_t width = best->m_widths[0];
    CoderSlots* slots = m_search->getRDSbacCoders();
    if (!boundary)
    {
        m_entropyCoder->resetBits();
        m_entropyCoder->encodeSplitFlag(trial, 0, depth, true);
        trial->m_bits += m_entropyCoder->getNumberOfWrittenBits();
    }
    // Replaces the sum of the quarters' costs by one cost from their total distortion and bits.
    // The caller has restored this CU's lambdas when the quarters had QPs of their own, so both
    // alternatives are weighed with the same lambda.
    trial->m_rdCost = m_rdCost->calcRdCost(trial->m_distortion, trial->m_bits);

    // Only when the CU is exactly one quantization group do its smaller CUs share a single QP
    // delta. In larger CUs each quarter settled its QP itself, and in smaller ones an ancestor of
    // the group size does it here.
    if (pps->m_cuQpDeltaEnabled && width == pps->m_dqpMinSize)
    {
        bool hasResidual = false;
        // A residual in any of the three planes is enough. Without one no delta is transmitted,
        // and the whole group has to take the predicted QP that a decoder would use.
        for (uint32_t u = 0; u < trial->m_numParts && !hasResidual; u++)
            hasResidual = trial->m_cbfBits[0][u] || trial->m_cbfBits[1][u] || trial->m_cbfBits[2][u];
        if (hasResidual)
        {
            bool found = false;
            trial->setQPSubCUs(trial->getRefQP(0), 0, depth, found);
        }
        else
            trial->setQPSubParts(trial->getRefQP(0), 0, depth);
    }

    // The state after the last quarter is the state after the split. It has to be in CI_TEMP_BEST
    // before the comparison, because xTakeTrial() copies that slot to CI_NEXT_BEST when the trial
    // wins.
    slots[depth][CI_TEMP_BEST].load(&slots[depth + 1][CI_NEXT_BEST]);
    xCheckBestMode(best, trial, depth);
}

// Mode search of intra slices. The trial is reinitialised after each check because it holds either
// the losing mode or, after a swap, the former best.
void TEncCu::xCheckIntraModes(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    const int qp = trial->m_qps[0];
    xCheckRDCostIntra(best, trial, PART_2Nx2N, 0);
    trial->initEstData(depth, qp);
    // Four separate luma predictions are possible only in the smallest CU, and only if its
    // quarters are not below the smallest transform. An 8x8 CU qualifies with 4x4 transforms (8 >
    // 4) but not with 8x8 as the minimum.
    if (depth == m_maxCuDepth && best->m_widths[0] > (1u << best->m_slice->m_sps->m_log2MinTbSize))
    {
        xCheckRDCostIntra(best, trial, PART_NxN, 0);
        trial->initEstData(depth, qp);
    }
}

// Codes every allowed mode in full and keeps the cheapest. The order matters: early results switch
// off later trials, and the asymmetric partitions are picked from the best mode so far.
void TEncCu::xCheckInterModesRD(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    const ovra_param_t& param = m_top->m_param;
    const TComSPS* sps = best->m_slice->m_sps;
    const int qp = trial->m_qps[0];
    const uint32_t width = best->m_widths[0];
    // With --fast-cbf a partition whose best CU needs no residual ends the partition trials.
    auto noResidualWith = [&best](PartSize partSize)
    {
        // True only if this partition is itself the winner; a residual-free CU of another
        // partition does not count.
        return best->m_partModes[0] == partSize && !best->getQtRootCbf(0);
    };
    auto tryInter = [&](PartSize partSize, bool mergeOnly)
    {
        xCheckRDCostInter(best, trial, partSize, mergeOnly);
        trial->initEstData(depth, qp);
    };

    bool skipDetected = false;
    // With early skip the searched 2Nx2N comes first, so that the merge check can judge it along
    // with the merge candidates when it decides whether to end the search.
    if (param.earlySkip)
        tryInter(PART_2Nx2N, false);
    xCheckRDCostMerge2Nx2N(best, trial, skipDetected);
    trial->initEstData(depth, qp);
    bool mayTryMore = true;
    if (!param.earlySkip)
    {
        tryInter(PART_2Nx2N, false);
        if (param.fastCbf)
            mayTryMore = best->getQtRootCbf(0);
    }
    // Ends the whole decision for the unsplit CU: intra and PCM are left out too.
    if (skipDetected)
        return;

    // Inter NxN exists only at the deepest CU depth, and not for 8x8 CUs, whose quarters would be
    // 4x4 inter blocks, which HEVC does not allow.
    if (depth == m_maxCuDepth && width > 8 && mayTryMore)
        tryInter(PART_NxN, false);
    if (param.rect && mayTryMore)
    {
        tryInter(PART_Nx2N, false);
        if (param.fastCbf && noResidualWith(PART_Nx2N))
            mayTryMore = false;
        if (mayTryMore)
        {
            tryInter(PART_2NxN, false);
            if (param.fastCbf && noResidualWith(PART_2NxN))
                mayTryMore = false;
        }
    }
    if (sps->m_ampEnabled && sps->m_ampPerDepth[depth])
    {
        bool testHor, testVer, testMergeHor, testMergeVer;
        // Evaluated after the rectangular partitions, because their outcome decides which
        // direction is worth refining.
        deriveTestModeAMP(best, testHor, testVer, testMergeHor, testMergeVer);
        auto tryPair = [&](PartSize first, PartSize second, bool mergeOnly)
        {
            for (PartSize partSize : { first, second })
                if (mayTryMore)
                {
                    // The flag is tested again before each partition of the pair, so a
                    // residual-free first one also cancels the second and, through the shared
                    // flag, the other direction.
                    tryInter(partSize, mergeOnly);
                    if (param.fastCbf && noResidualWith(partSize))
                        mayTryMore = false;
                }
        };
        if (testHor)
            tryPair(PART_2NxnU, PART_2NxnD, false);
        else if (testMergeHor)
            tryPair(PART_2NxnU, PART_2NxnD, true);
        if (testVer)
            tryPair(PART_nLx2N, PART_nRx2N, false);
        else if (testMergeVer)
            tryPair(PART_nLx2N, PART_nRx2N, true);
    }

    if (xIntraWorthTrying(best))
    {
        xCheckRDCostIntra(best, trial, PART_2Nx2N, 0);
        trial->initEstData(depth, qp);
        if (depth == m_maxCuDepth && width > (1u << sps->m_log2MinTbSize))
        {
            xCheckRDCostIntra(best, trial, PART_NxN, 0);
            trial->initEstData(depth, qp);
        }
    }
    // Comes last because it compares the raw size with the best cost found so far.
    xCheckIntraPCMIfCheaper(best, trial, depth);
}

void TEncCu::xCheckIntraPCMIfCheaper(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    const TComSPS* sps = best->m_slice->m_sps;
    const uint32_t width = best->m_widths[0];
    if (sps->m_pcmEnabled && width >= (1u << sps->m_log2MinPcmSize) && width <= (1u << sps->m_log2MaxPcmSize))
    {
        // Raw size of a 4:2:0 CU with 8-bit samples: 8 bits of luma plus two chroma planes at a
        // quarter of the samples make 12 bits per luma sample. An 8x8 CU gives 64 * 24 / 2 = 768
        // bits.
        const uint64_t rawBits = (uint64_t)width * width * 24 / 2;
        // PCM is tried if the best mode needs more bits than the raw samples or costs more than
        // those bits alone. The lambda has 16 fractional bits and 32768 rounds: for 768 bits and a
        // lambda of 2.0 (131072) the limit is 1536.
        if (best->m_bits > rawBits || best->m_rdCost > ((rawBits * m_rdCost->m_lambdaFixed + 32768) >> 16))
        {
            xCheckIntraPCM(best, trial);
            trial->initEstData(depth, trial->m_qps[0]);
        }
    }
}

// Ranks predictions by a Hadamard distortion plus estimated mode bits, and codes only the few that
// stay in the pool. Each offered prediction leaves the trial reinitialised, so the partitions can
// follow each other without a reset in between.
void TEncCu::xCheckInterModesEstimate(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    const ovra_param_t& param = m_top->m_param;
    const TComSPS* sps = best->m_slice->m_sps;
    const int qp = trial->m_qps[0];
    const uint32_t width = best->m_widths[0];
    TComYuv* orig = m_origYuv[depth];
    // The Hadamard 8x8 measure of the intra estimate, so that intra and inter compare alike.
    const pixelcmp_t sa8d = primitives.sa8d_inter[PartitionFromSizes((int)width, (int)width)];
    CandidatePool& pool = m_pool[depth];
    // Empties the pool by its count alone. The records and buffers stay in their entries and are
    // reused through swaps.
    pool.count = 0;
    auto offerPrediction = [&](CandidateKind kind, uint32_t mergeIndex)
    {
        // Looked up on each call, since xOfferCandidate() may have exchanged the buffer behind
        // this pointer for the one of a pool entry.
        TComYuv* pred = m_tmpPredYuv[depth];
        const uint64_t distortion = (uint64_t)sa8d(orig->getLumaAddr(), orig->getStride(), pred->getLumaAddr(),
                                                   pred->getStride());
        xOfferCandidate(trial, depth, m_rdCost->calcRdSADCost(distortion, m_search->estimateModeBits(trial)), kind,
                        mergeIndex);
    };

    // Merge candidates of the 2Nx2N CU.
    TComMvField* mvFields = m_mergeFields[depth];
    uint8_t* interDirs = m_mergeDirs[depth];
    int count = 0;
    trial->setPartSizeSubParts(PART_2Nx2N, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    trial->getInterMergeCandidates(0, 0, mvFields, interDirs, count);
    for (int i = 0; i < count; i++)
    {
        if (!m_search->xMotionWithinRowLimit(trial, 0, &mvFields[2 * i], interDirs[i]))
            continue;
        xSetMergeCandidate(trial, (uint32_t)i, &mvFields[2 * i], interDirs[i]);
        m_search->motionCompensation(trial, m_tmpPredYuv[depth]);
        offerPrediction(CAND_MERGE, (uint32_t)i);
    }
    // Inter partitions, searched (or merge only).
    auto tryPartition = [&](PartSize partSize, bool mergeOnly)
    {
        // If no prediction was made, the trial is already partly filled in and has to be
        // reinitialised here. In the other case xOfferCandidate() does that.
        if (xPredictInter(trial, partSize, mergeOnly, m_tmpPredYuv[depth]))
            offerPrediction(CAND_INTER, 0);
        else
            trial->initEstData(depth, qp);
    };
    tryPartition(PART_2Nx2N, false);
    // With --early-skip a merge candidate that the estimate prefers to the searched 2Nx2N is
    // coded at once: a skip CU ends the search.
    if (param.earlySkip && pool.entries[0].kind == CAND_MERGE)
    {
        xCodeCandidate(best, trial, depth, 0);
        // Removed once it is coded, or the loop at the end would code the same candidate a second
        // time.
        xDropCandidate(depth, 0);
        if (best->isSkipped(0))
            return;
    }
    if (depth == m_maxCuDepth && width > 8)
        tryPartition(PART_NxN, false);
    if (param.rect)
    {
        tryPartition(PART_Nx2N, false);
        tryPartition(PART_2NxN, false);
    }
    if (sps->m_ampEnabled && sps->m_ampPerDepth[depth] && pool.count && pool.entries[0].kind != CAND_INTRA)
    {
        bool testHor, testVer, testMergeHor, testMergeVer;
        // The cheapest estimate steers the asymmetric partitions here, because apart from early
        // skip nothing has been coded yet.
        deriveTestModeAMP(pool.entries[0].cu, testHor, testVer, testMergeHor, testMergeVer);
        // If only the merge test applies, the same two partitions are predicted with merge motion
        // alone, which the negated flag passes on.
        if (testHor || testMergeHor)
            for (PartSize partSize : { PART_2NxnU, PART_2NxnD })
                tryPartition(partSize, !testHor);
        if (testVer || testMergeVer)
            for (PartSize partSize : { PART_nLx2N, PART_nRx2N })
                tryPartition(partSize, !testVer);
    }

    // Intra 2Nx2N by its best luma mode's estimate.
    trial->setSkipFlagSubParts(false, 0, depth);
    trial->setPartSizeSubParts(PART_2Nx2N, 0, depth);
    trial->setPredModeSubParts(MODE_INTRA, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    const uint64_t intraCost = m_search->estimateIntraCost(trial, orig);
    xOfferCandidate(trial, depth, m_rdCost->calcRdSADCost(intraCost, m_search->estimateModeBits(trial)), CAND_INTRA, 0);

    // The kept candidates coded cheapest first; with --early-skip a skip CU ends the coding.
    for (uint32_t i = 0; i < pool.count && !(param.earlySkip && best->isSkipped(0)); i++)
        xCodeCandidate(best, trial, depth, i);
    xCheckIntraPCMIfCheaper(best, trial, depth);
}

// Keeps the cheapest m_codedCandidates predictions of a depth, sorted by rising cost. Whether the
// offer is accepted or not, the caller gets back an initialised trial, possibly a different
// object, as the pointer is passed by reference.
void TEncCu::xOfferCandidate(TComDataCU*& trial, uint32_t depth, uint64_t cost, CandidateKind kind, uint32_t mergeIndex)
{
    CandidatePool& pool = m_pool[depth];
    const uint32_t keep = m_codedCandidates;
    // When the pool is full, a candidate that only equals the dearest entry is dropped, so the one
    // offered earlier wins.
    if (pool.count == keep && cost >= pool.entries[keep - 1].cost)
    {
        trial->initEstData(depth, trial->m_qps[0]);
        return;
    }
    // The new entry takes the place of the dropped last one (or the first free one) and moves
    // up past every strictly dearer entry.
    uint32_t slot = pool.count < keep ? pool.count++ : keep - 1;
    Candidate& entry = pool.entries[slot];
    // The pool takes over the filled record and its prediction, and the trial gets the entry's old
    // ones. No samples are copied, and each record keeps exactly one holder.
    std::swap(entry.cu, trial);
    std::swap(entry.pred, m_tmpPredYuv[depth]);
    entry.cost = cost;
    entry.kind = kind;
    entry.mergeIndex = mergeIndex;
    // With three entries kept at costs 10, 20 and 30, an offer of 15 takes the slot of 30, passes
    // 20 and stops behind 10, which gives 10, 15, 20.
    for (; slot > 0 && pool.entries[slot - 1].cost > cost; slot--)
        std::swap(pool.entries[slot - 1], pool.entries[slot]);
    trial->initEstData(depth, trial->m_qps[0]);
}

// Runs the full residual coding for one pool entry and lets the result compete with best. A merge
// candidate that keeps a residual gets a second run as a skip CU.
void TEncCu::xCodeCandidate(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, uint32_t index)
{
    Candidate& entry = m_pool[depth].entries[index];
    const int qp = trial->m_qps[0];
    if (entry.kind == CAND_INTRA)
    {
        // An intra entry stands for the mode type only. Its estimate is discarded and the intra
        // search starts anew with the limited number of modes, so the stored record is not used.
        xCheckRDCostIntra(best, trial, PART_2Nx2N, m_intraModeLimit);
        trial->initEstData(depth, qp);
        return;
    }
    // The entry's record and prediction become the trial's; the trial's go to the entry.
    std::swap(entry.cu, trial);
    std::swap(entry.pred, m_tmpPredYuv[depth]);
    m_search->encodeResAndCalcRdInterCU(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth],
                                        m_bestResiYuv[depth], m_tmpRecoYuv[depth], false);
    // Read before the comparison, since that may swap the trial away and the reset after it clears
    // the flags.
    const bool trySkip = entry.kind == CAND_MERGE && trial->getQtRootCbf(0) && !trial->isLosslessCoded(0);
    xCheckDQP(trial);
    xCheckBestMode(best, trial, depth);
    trial->initEstData(depth, qp);
    if (!trySkip)
        return;
    // The residual's cost left out the header bits that a skip CU saves.
    const uint32_t i = entry.mergeIndex;
    // Motion and prediction are built again: the reset cleared the record, and the prediction
    // buffer may now belong to best.
    xSetMergeCandidate(trial, i, &m_mergeFields[depth][2 * i], m_mergeDirs[depth][i]);
    m_search->motionCompensation(trial, m_tmpPredYuv[depth]);
    m_search->encodeResAndCalcRdInterCU(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth],
                                        m_bestResiYuv[depth], m_tmpRecoYuv[depth], true);
    xCheckDQP(trial);
    xCheckBestMode(best, trial, depth);
    trial->initEstData(depth, qp);
}

// Moves the entry behind the counted ones by swapping, not overwriting, so each slot still has its
// own record and buffer. Dropping the first of A, B, C gives B, C, A with a count of 2. The pool
// must not be empty.
void TEncCu::xDropCandidate(uint32_t depth, uint32_t index)
{
    CandidatePool& pool = m_pool[depth];
    for (uint32_t i = index; i + 1 < pool.count; i++)
        std::swap(pool.entries[i], pool.entries[i + 1]);
    pool.count--;
}

// Codes merge candidates in full, but of the searched partitions only the one whose prediction
// matches best. The current leader always sits in the trial record and its prediction buffer,
// while challengers are built in the alternative ones.
void TEncCu::xCheckInterModesFast(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    const ovra_param_t& param = m_top->m_param;
    const int qp = trial->m_qps[0];
    const uint32_t width = best->m_widths[0];
    TComYuv* orig = m_origYuv[depth];
    const int lumaPart = PartitionFromSizes((int)width, (int)width);

    bool skipDetected = false;
    xCheckRDCostMerge2Nx2N(best, trial, skipDetected);
    trial->initEstData(depth, qp);
    if (skipDetected)
        return;

    // The inter partitions compete by the luma SSE of their prediction alone; the cheapest
    // (the earlier on ties) is then coded for real.
    uint64_t bestSse = MAX_RD_COST;
    bool found = false;
    for (PartSize partSize : { PART_2Nx2N, PART_Nx2N, PART_2NxN })
    {
        if (partSize != PART_2Nx2N && !param.rect)
            break;
        // Until a partition has succeeded, the trial itself is free to use. After that it holds
        // the leader, and writing the next partition there would destroy it.
        TComDataCU* candidate = found ? m_altCU[depth] : trial;
        TComYuv* pred = found ? m_altPredYuv[depth] : m_tmpPredYuv[depth];
        candidate->initEstData(depth, qp);
        if (!xPredictInter(candidate, partSize, false, pred))
            continue;
        const uint64_t sse = (uint64_t)primitives.sse_pp[lumaPart](orig->getLumaAddr(), orig->getStride(),
                                                                   pred->getLumaAddr(), pred->getStride());
        if (!found || sse < bestSse)
        {
            bestSse = sse;
            if (found)
            {
                // Record and prediction move together, so the coding after the loop finds the
                // leader's motion and its samples in the trial's place.
                std::swap(m_altCU[depth], trial);
                std::swap(m_altPredYuv[depth], m_tmpPredYuv[depth]);
            }
            found = true;
        }
    }
    // If no partition gave a prediction, the merge result stays and only intra is left to compete.
    if (found)
    {
        m_search->encodeResAndCalcRdInterCU(trial, orig, m_tmpPredYuv[depth], m_tmpResiYuv[depth], m_bestResiYuv[depth],
                                            m_tmpRecoYuv[depth], false);
        xCheckDQP(trial);
        // The coded inter CU stays unless the merge CU is strictly cheaper.
        if (trial->m_rdCost <= best->m_rdCost)
            xTakeTrial(best, trial, depth);
        trial->initEstData(depth, qp);
    }

    if (xIntraWorthTrying(best))
    {
        xCheckRDCostIntra(best, trial, PART_2Nx2N, 1);
        trial->initEstData(depth, qp);
    }
}

bool TEncCu::xIntraWorthTrying(const TComDataCU* best) const
{
    // Nothing has been coded for this CU yet, so intra is needed whatever the shortcuts below say.
    if (best->m_rdCost == MAX_RD_COST)
        return true;
    if (!best->getQtRootCbf(0))
        return false;
    // A cost below lambda per sample means a distortion near the quantisation noise with few
    // bits: intra rarely beats that.
    const uint64_t samples = (uint64_t)best->m_widths[0] * best->m_widths[0];
    // The limit is the cost of one bit per luma sample without distortion: for a 16x16 CU that of
    // 256 bits. Unless fastInterIntra is set, any CU with a residual goes on to intra.
    return !m_top->m_param.fastInterIntra || best->m_rdCost >= m_rdCost->calcRdCost(0, samples);
}

// Turns the trial into a 2Nx2N merge CU with the given motion. mvFields points at the candidate's
// pair, list 0 and then list 1, which is why callers pass the address of element 2 * i.
void TEncCu::xSetMergeCandidate(TComDataCU* trial, uint32_t index, const TComMvField* mvFields, uint8_t interDir)
{
    const uint32_t depth = trial->m_depths[0];
    trial->setPartSizeSubParts(PART_2Nx2N, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    trial->setPredModeSubParts(MODE_INTER, 0, depth);
    trial->setMergeFlagSubParts(true, 0, 0, depth);
    trial->setMergeIndexSubParts(index, 0, 0, depth);
    trial->setInterDirSubParts(interDir, 0, 0, depth);
    for (int list = 0; list < 2; list++)
    {
        trial->m_motion[list].setAllMvField(mvFields[list], PART_2Nx2N, 0, depth, 0);
        // A merge CU transmits neither a vector difference nor a predictor index, so the
        // difference is zero and the index fields are set to -1.
        trial->m_motion[list].setAllMvd(MV(), PART_2Nx2N, 0, depth, 0);
        trial->setMVPIdxSubParts(-1, (RefPicList)list, 0, 0, depth);
        trial->setMVPNumSubParts(-1, (RefPicList)list, 0, 0, depth);
    }
}

// Thins out the merge candidates by the Hadamard cost of their prediction before the expensive
// coding. With the setting at 0 or no more candidates than it allows, the selection stays as it
// was. The trial's motion is overwritten, so callers set it again for each candidate they code.
void TEncCu::xSelectMergeCandidates(TComDataCU* trial, const TComMvField* mvFields, const uint8_t* interDirs, int count,
                                    bool* selected)
{
    const int keep = m_top->m_param.fastMerge;
    if (keep <= 0 || count <= keep)
        return;
    const uint32_t depth = trial->m_depths[0];
    const uint32_t width = trial->m_widths[0];
    const int lumaPart = PartitionFromSizes((int)width, (int)width);
    TComYuv* orig = m_origYuv[depth];
    TComYuv* pred = m_tmpPredYuv[depth];
    uint64_t satds[MRG_MAX_NUM_CANDS];
    for (int i = 0; i < count; i++)
    {
        // Candidates ruled out earlier get the maximum, so they take no place from a usable one.
        satds[i] = MAX_RD_COST;
        if (!selected[i])
            continue;
        xSetMergeCandidate(trial, (uint32_t)i, &mvFields[2 * i], interDirs[i]);
        m_search->motionCompensation(trial, pred);
        satds[i] = (uint64_t)primitives.satd[lumaPart](orig->getLumaAddr(), orig->getStride(), pred->getLumaAddr(),
                                                       pred->getStride());
    }
    // A candidate stays when fewer than `keep` others are cheaper (the earlier wins ties).
    for (int i = 0; i < count; i++)
    {
        // Ranks by counting cheaper ones. For costs 50, 40, 40 with two to keep, the counts are 2,
        // 0 and 1, so the first is dropped. Comparing costs and not the selection flags lets the
        // flags be changed inside the same loop.
        int cheaper = 0;
        for (int j = 0; j < count; j++)
            cheaper += satds[j] < satds[i] || (satds[j] == satds[i] && j < i);
        selected[i] = selected[i] && cheaper < keep;
    }
}

// Codes the selected merge candidates with their residual in the first pass and as skip CUs in the
// second. skipDetected is written only when early skip finds a reason to stop, so the caller
// initialises it to false.
void TEncCu::xCheckRDCostMerge2Nx2N(TComDataCU*& best, TComDataCU*& trial, bool& skipDetected)
{
    const uint32_t depth = trial->m_depths[0];
    const int qp = trial->m_qps[0];
    TComMvField mvFields[2 * MRG_MAX_NUM_CANDS];
    uint8_t interDirs[MRG_MAX_NUM_CANDS];
    int count = 0;
    trial->setPartSizeSubParts(PART_2Nx2N, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    trial->getInterMergeCandidates(0, 0, mvFields, interDirs, count);

    bool selected[MRG_MAX_NUM_CANDS];
    for (int i = 0; i < count; i++)
        selected[i] = m_search->xMotionWithinRowLimit(trial, 0, &mvFields[2 * i], interDirs[i]);
    xSelectMergeCandidates(trial, mvFields, interDirs, count, selected);

    // The cost test comes first, because the residual flags of a record that was never coded say
    // nothing.
    auto bestHasNoResidual = [&best] { return best->m_rdCost != MAX_RD_COST && !best->getQtRootCbf(0); };
    // A candidate whose residual vanished in the first pass is already a skip CU, so coding it
    // again in the second would repeat the same result.
    bool residualDropped[MRG_MAX_NUM_CANDS] = {};
    const int passes = trial->isLosslessCoded(0) ? 1 : 2;
    for (int pass = 0; pass < passes; pass++)
    {
        const bool skip = pass == 1;
        for (int i = 0; i < count; i++)
        {
            if ((skip && residualDropped[i]) || (!skip && bestHasNoResidual()))
                continue;
            if (!selected[i])
                continue;
            xSetMergeCandidate(trial, (uint32_t)i, &mvFields[2 * i], interDirs[i]);
            m_search->motionCompensation(trial, m_tmpPredYuv[depth]);
            m_search->encodeResAndCalcRdInterCU(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth],
                                                m_bestResiYuv[depth], m_tmpRecoYuv[depth], skip);
            if (!skip && !trial->getQtRootCbf(0))
                residualDropped[i] = true;
            // Set before the comparison, so that a winner without residual already carries the
            // skip flag that xCompressCU() and the early-skip tests look at.
            trial->setSkipFlagSubParts(!trial->getQtRootCbf(0), 0, depth);
            xCheckDQP(trial);
            xCheckBestMode(best, trial, depth);
            trial->initEstData(depth, qp);
        }
        if (pass == 0 && m_top->m_param.earlySkip && bestHasNoResidual())
        {
            // The best CU may also be a searched 2Nx2N tried before the merge check. It ends the
            // search only if its vector differences are all zero; lists without a reference are
            // left out of the sum. The second pass still runs after that.
            int mvdSum = 0;
            for (int list = 0; list < 2; list++)
                if (best->m_motion[list].m_refIndices[0] >= 0)
                    mvdSum += abs(best->m_motion[list].m_mvds[0].x) + abs(best->m_motion[list].m_mvds[0].y);
            skipDetected = best->m_mergeFlags[0] || mvdSum == 0;
        }
    }
}

// Prepares the trial as an inter CU of this partition and searches its motion. The target buffer
// is a parameter because the fast search predicts challengers into the alternative one. On false
// there is no prediction to use, and the caller has to reinitialise the record.
bool TEncCu::xPredictInter(TComDataCU* trial, PartSize partSize, bool mergeOnly, TComYuv* pred)
{
    const uint32_t depth = trial->m_depths[0];
    trial->setSkipFlagSubParts(false, 0, depth);
    trial->setPartSizeSubParts(partSize, 0, depth);
    trial->setPredModeSubParts(MODE_INTER, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    return m_search->predInterSearch(trial, m_origYuv[depth], pred, mergeOnly);
}

void TEncCu::xCheckRDCostInter(TComDataCU*& best, TComDataCU*& trial, PartSize partSize, bool mergeOnly)
{
    const uint32_t depth = trial->m_depths[0];
    if (!xPredictInter(trial, partSize, mergeOnly, m_tmpPredYuv[depth]))
        return;
    m_search->encodeResAndCalcRdInterCU(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth],
                                        m_bestResiYuv[depth], m_tmpRecoYuv[depth], false);
    xCheckDQP(trial);
    xCheckBestMode(best, trial, depth);
}

// Chooses asymmetric partitions from the best mode so far. 2NxN leads to the horizontal pair, Nx2N
// to the vertical one, and a searched 2Nx2N to both. A 2Nx2N merge CU with residual allows both as
// merge only; a skipped CU or another partition allows none.
void TEncCu::deriveTestModeAMP(const TComDataCU* best, bool& testHor, bool& testVer, bool& testMergeHor,
                               bool& testMergeVer) const
{
    const PartSize partSize = (PartSize)best->m_partModes[0];
    const bool plain2Nx2N = partSize == PART_2Nx2N && !best->isSkipped(0);
    testHor = partSize == PART_2NxN || (plain2Nx2N && !best->m_mergeFlags[0]);
    testVer = partSize == PART_Nx2N || (plain2Nx2N && !best->m_mergeFlags[0]);
    testMergeHor = partSize == PART_2NxN || plain2Nx2N;
    testMergeVer = partSize == PART_Nx2N || plain2Nx2N;
    // 64x64 CUs try the asymmetric partitions as merge only.
    if (best->m_widths[0] == 64)
        testHor = testVer = false;
}

// Codes the CU as raw samples and compares it. Unlike the intra check, it loads the CU's starting
// coder state itself before counting the header and sample bits.
void TEncCu::xCheckIntraPCM(TComDataCU*& best, TComDataCU*& trial)
{
    const uint32_t depth = trial->m_depths[0];
    trial->setSkipFlagSubParts(false, 0, depth);
    trial->setIPCMFlagSubParts(true, 0, depth);
    trial->setPartSizeSubParts(PART_2Nx2N, 0, depth);
    trial->setPredModeSubParts(MODE_INTRA, 0, depth);
    trial->setTrIdxSubParts(0, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);
    m_search->IPCMSearch(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth], m_tmpRecoYuv[depth]);

    m_search->getRDGoOnSbacCoder()->load(&m_search->getRDSbacCoders()[depth][CI_CURR_BEST]);
    m_entropyCoder->resetBits();
    if (trial->m_slice->m_pps->m_transquantBypassEnabled)
        m_entropyCoder->encodeCUTransquantBypassFlag(trial, 0, true);
    m_entropyCoder->encodeSkipFlag(trial, 0, true);
    m_entropyCoder->encodePredMode(trial, 0, true);
    m_entropyCoder->encodePartSize(trial, 0, depth, true);
    m_entropyCoder->encodeIPCMInfo(trial, 0, true);
    // Leaves the state after this mode where xTakeTrial() expects it. If this were missing, a
    // winning PCM CU would hand the state of an earlier trial to the next CU.
    m_search->getRDGoOnSbacCoder()->store(&m_search->getRDSbacCoders()[depth][CI_TEMP_BEST]);
    trial->m_bits = m_entropyCoder->getNumberOfWrittenBits();
    trial->m_rdCost = m_rdCost->calcRdCost(trial->m_distortion, trial->m_bits);
    xCheckDQP(trial);
    xCheckBestMode(best, trial, depth);
}

// Searches luma and then chroma for one intra partition, then counts the bits of the complete CU
// syntax. maxModes is passed on to the luma search.
void TEncCu::xCheckRDCostIntra(TComDataCU*& best, TComDataCU*& trial, PartSize partSize, uint32_t maxModes)
{
    const uint32_t depth = trial->m_depths[0];
    const TComPPS* pps = trial->m_slice->m_pps;
    trial->setSkipFlagSubParts(false, 0, depth);
    trial->setPartSizeSubParts(partSize, 0, depth);
    trial->setPredModeSubParts(MODE_INTRA, 0, depth);
    trial->setCUTransquantBypassSubParts(false, 0, depth);

    m_search->estIntraPredQT(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth], m_tmpRecoYuv[depth],
                             maxModes);
    // Puts the trial's luma into the picture even though it may still lose; xCopyYuv2Pic() at the
    // end of xCompressCU() writes the winner over it.
    m_tmpRecoYuv[depth]->copyToPicLuma(trial->m_pic->getPicYuvRec(), (int)trial->m_ctuAddr, (int)trial->m_absPartIdx);
    m_search->estIntraPredChromaQT(trial, m_origYuv[depth], m_tmpPredYuv[depth], m_tmpResiYuv[depth], m_tmpRecoYuv[depth]);

    m_entropyCoder->resetBits();
    if (pps->m_transquantBypassEnabled)
        m_entropyCoder->encodeCUTransquantBypassFlag(trial, 0, true);
    m_entropyCoder->encodeSkipFlag(trial, 0, true);
    m_entropyCoder->encodePredMode(trial, 0, true);
    m_entropyCoder->encodePartSize(trial, 0, depth, true);
    m_entropyCoder->encodeIPCMInfo(trial, 0, true);
    m_entropyCoder->encodePredInfo(trial, 0, true);
    // The trial works on a local copy, so m_encodeDQP is the same for the next mode. The final
    // coding in xEncodeCU() passes the member itself.
    bool codeDQP = m_encodeDQP;
    m_entropyCoder->encodeCoeff(trial, 0, depth, trial->m_widths[0], trial->m_heights[0], codeDQP);
    m_search->getRDGoOnSbacCoder()->store(&m_search->getRDSbacCoders()[depth][CI_TEMP_BEST]);

    trial->m_bits = m_entropyCoder->getNumberOfWrittenBits();
    trial->m_rdCost = m_rdCost->calcRdCost(trial->m_distortion, trial->m_bits);
    xCheckDQP(trial);
    xCheckBestMode(best, trial, depth);
}

// Runs before the comparison, so that a winner already has the right QP. CUs smaller than a
// quantization group are left alone, because their QP is settled for the whole group in
// xCheckSplit().
void TEncCu::xCheckDQP(TComDataCU* cu)
{
    // A CU without residual codes no delta: its QP is the predicted one.
    const TComPPS* pps = cu->m_slice->m_pps;
    if (pps->m_cuQpDeltaEnabled && cu->m_widths[0] >= pps->m_dqpMinSize && !cu->getQtRootCbf(0))
        cu->setQPSubParts(cu->getRefQP(0), 0, cu->m_depths[0]);
}

// Gives the CU a QP that depends on its picture area, starting from the slice QP plus the row's
// offset, and switches the lambdas to match. Without the lambda change, distortion and bits would
// still be weighed for the slice QP.
void TEncCu::xSetCuQp(TComDataCU* best, TComDataCU* trial, uint32_t depth)
{
    const TComSlice* slice = best->m_slice;
    const int qp = areaQp(best->m_pic->m_lowres, slice->m_sliceQp + m_rowQpDelta, -slice->m_sps->m_lumaQpBdOffset, (int)best->m_pelX,
                          (int)best->m_pelY, (int)best->m_widths[0]);
    // The best record needs the QP as well: after a swap it becomes the trial, and its first QP is
    // read again when it is reinitialised.
    best->setQPSubParts(qp, 0, depth);
    trial->setQPSubParts(qp, 0, depth);
    m_altCU[depth]->setQPSubParts(qp, 0, depth);
    xSetLambdas(*slice, qp);
}

// Derives the luma lambda and the chroma weights for a QP and passes them to the cost calculator
// and the search. These are shared by all depths, so after quarters with their own QPs
// xCompressCU() calls this again for the parent.
void TEncCu::xSetLambdas(const TComSlice& slice, int qp)
{
    const TComPPS& pps = *slice.m_pps;
    const double lambda = lambdaForQp(slice.m_lumaLambda, slice.m_sliceQp, qp, slice.m_gopDepth);
    const double cbWeight = chromaDistortionWeight(qp, pps.m_cbQpOffset + slice.m_cbQpOffset);
    const double crWeight = chromaDistortionWeight(qp, pps.m_crQpOffset + slice.m_crQpOffset);
    m_rdCost->setCbDistortionWeight(cbWeight);
    m_rdCost->setCrDistortionWeight(crWeight);
    // Motion vectors keep the cost table of the slice QP: the process-wide tables are built per QP
    // with the lambda of their first user, which with QPs per CU would depend on thread timing.
    m_search->setQPLambda(slice.m_sliceQp, lambda, lambda / crWeight);
}

// Only a strictly lower cost replaces the best, so on a tie the mode tried first stays. Changing
// the order of the trials can therefore change the result.
void TEncCu::xCheckBestMode(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    if (trial->m_rdCost < best->m_rdCost)
        xTakeTrial(best, trial, depth);
}

// Makes the trial the best by exchanging record, prediction and reconstruction and taking over its
// coder state, which must already be in CI_TEMP_BEST. Afterwards the trial holds the former best,
// so callers reinitialise it before the next use.
void TEncCu::xTakeTrial(TComDataCU*& best, TComDataCU*& trial, uint32_t depth)
{
    std::swap(best, trial);
    std::swap(m_bestPredYuv[depth], m_tmpPredYuv[depth]);
    std::swap(m_bestRecoYuv[depth], m_tmpRecoYuv[depth]);
    m_search->getRDSbacCoders()[depth][CI_NEXT_BEST].load(&m_search->getRDSbacCoders()[depth][CI_TEMP_BEST]);
}

// Copies the CU's reconstruction to the picture. A block across the picture edge is divided into
// quarters until each lies fully inside or starts outside, where nothing is copied.
void TEncCu::xCopyYuv2Pic(const TComDataCU* cu, uint32_t offset, uint32_t depth, uint32_t srcDepth)
{
    // offset: first unit of the block of CU depth `depth` inside the CU of srcDepth.
    const TComSPS* sps = cu->m_slice->m_sps;
    const uint32_t ctuIdx = cu->m_absPartIdx + offset;
    // The tables give positions within the CTU while m_pelX is already that of the CU, so the CU's
    // own table position is subtracted. For a CU at 96 with table position 32 and a block at 48,
    // the result is 96 + 48 - 32 = 112.
    const uint32_t pelX = cu->m_pelX + g_rasterToPelX[g_zscanToRaster[ctuIdx]] - g_rasterToPelX[g_zscanToRaster[cu->m_absPartIdx]];
    const uint32_t pelY = cu->m_pelY + g_rasterToPelY[g_zscanToRaster[ctuIdx]] - g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx]];
    const uint32_t width = g_maxCUWidth >> depth;
    if (pelX >= sps->m_picWidth || pelY >= sps->m_picHeight)
        return;
    if (pelX + width > sps->m_picWidth || pelY + width > sps->m_picHeight)
    {
        const uint32_t quarter = unitsOfDepth(depth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
            xCopyYuv2Pic(cu, offset + q * quarter, depth + 1, srcDepth);
        return;
    }
    TComYuv* src = m_bestRecoYuv[srcDepth];
    TComPicYuv* dst = cu->m_pic->getPicYuvRec();
    for (int plane = 0; plane < 3; plane++)
    {
        const int size = (int)(plane ? width >> 1 : width);
        // The two sides count units differently: the picture is addressed from the start of the
        // CTU, the source buffer from the start of the CU it was coded for.
        primitives.blockcpy_pp(size, size, dst->getPlaneAddr(plane, (int)cu->m_ctuAddr, (int)ctuIdx), dst->getPlaneStride(plane),
                               src->getPlaneAddr(plane, (int)offset), src->getPlaneStride(plane));
    }
}

// Adds up the luma area per CU type from the decided CTU. Units outside the picture have no
// prediction mode and are passed over.
void TEncCu::xCountCuTypes(const TComDataCU* ctu)
{
    const uint32_t unitArea = ctu->m_unitSize * ctu->m_unitSize;
    for (uint32_t i = 0; i < ctu->m_numParts;)
    {
        // One step per CU, taken from the depth of its first unit. With 256 units per CTU, a depth
        // 1 CU advances by 64, and with 4x4 units adds 64 * 16 = 1024 samples, a 32x32 area.
        const uint32_t units = unitsOfDepth(ctu->m_depths[i]);
        if (ctu->m_predModes[i] != MODE_NOT_SET)
        {
            // Also the type of merge CUs with several partitions, since only a 2Nx2N merge counts
            // as CU_MERGE below.
            CuType type = CU_INTER;
            if (ctu->isIntra(i))
                type = CU_INTRA;
            else if (ctu->isSkipped(i))
                type = CU_SKIP;
            else if (ctu->m_mergeFlags[i] && ctu->m_partModes[i] == PART_2Nx2N)
                type = CU_MERGE;
            m_cuTypeArea[type] += (uint64_t)units * unitArea;
        }
        i += units;
    }
}

// ---- final coding ----

void TEncCu::encodeCU(TComDataCU* ctu)
{
    // Reads what compressCU() left in the picture's CTU record, so the decision for this CTU has
    // to be complete.
    xEncodeCU(ctu, 0, 0);
}

// Writes one node of the split tree in the order of the HEVC syntax, using absPartIdx to find the
// CU inside the CTU record. The depths stored there decide where the recursion ends.
void TEncCu::xEncodeCU(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth)
{
    const TComSlice* slice = cu->m_slice;
    const TComSPS* sps = slice->m_sps;
    const TComPPS* pps = slice->m_pps;
    const uint32_t width = g_maxCUWidth >> depth;
    const uint32_t lpelX = cu->m_pelX + g_rasterToPelX[g_zscanToRaster[absPartIdx]];
    const uint32_t tpelY = cu->m_pelY + g_rasterToPelY[g_zscanToRaster[absPartIdx]];
    const bool inside = lpelX + width <= sps->m_picWidth && tpelY + width <= sps->m_picHeight;

    if (inside)
        m_entropyCoder->encodeSplitFlag(cu, absPartIdx, depth);
    // A block across the picture edge is divided without looking at the stored depth and without a
    // flag, matching the split a decoder infers.
    if (depth < m_maxCuDepth && (!inside || cu->m_depths[absPartIdx] > depth))
    {
        // A quantization group split into smaller CUs still codes its one QP delta, in the
        // first of them that has a residual.
        if (pps->m_cuQpDeltaEnabled && width == pps->m_dqpMinSize)
            m_encodeDQP = true;
        const uint32_t quarter = unitsOfDepth(depth) >> 2;
        for (uint32_t q = 0; q < 4; q++)
        {
            // Quarters that start outside the picture have no syntax and are left out by the test
            // below.
            const uint32_t sub = absPartIdx + q * quarter;
            if (cu->m_pelX + g_rasterToPelX[g_zscanToRaster[sub]] < sps->m_picWidth &&
                cu->m_pelY + g_rasterToPelY[g_zscanToRaster[sub]] < sps->m_picHeight)
                xEncodeCU(cu, sub, depth + 1);
        }
        return;
    }

    // A CU of at least the group size starts its own delta. Smaller CUs do not touch the flag, so
    // they share the one that was set when their group was split.
    if (pps->m_cuQpDeltaEnabled && width >= pps->m_dqpMinSize)
        m_encodeDQP = true;
    if (pps->m_transquantBypassEnabled)
        m_entropyCoder->encodeCUTransquantBypassFlag(cu, absPartIdx);
    m_entropyCoder->encodeSkipFlag(cu, absPartIdx);
    if (cu->isSkipped(absPartIdx))
    {
        // The merge index is all the remaining syntax of a skipped CU; it has no prediction mode,
        // partition or residual.
        m_entropyCoder->encodeMergeIndex(cu, absPartIdx);
        xFinishCU(cu, absPartIdx, depth);
        return;
    }
    m_entropyCoder->encodePredMode(cu, absPartIdx);
    m_entropyCoder->encodePartSize(cu, absPartIdx, depth);
    if (cu->isIntra(absPartIdx) && cu->m_partModes[absPartIdx] == PART_2Nx2N)
    {
        // The PCM flag exists only for intra 2Nx2N CUs. If it is set, the samples are complete
        // with it, and prediction data and coefficients must not follow.
        m_entropyCoder->encodeIPCMInfo(cu, absPartIdx);
        if (cu->m_pcmFlags[absPartIdx])
        {
            xFinishCU(cu, absPartIdx, depth);
            return;
        }
    }
    m_entropyCoder->encodePredInfo(cu, absPartIdx);
    m_entropyCoder->encodeCoeff(cu, absPartIdx, depth, width, width, m_encodeDQP);
    xFinishCU(cu, absPartIdx, depth);
}

// Called after every coded CU, including the skip and PCM exits, because each of them may be the
// last in its CTU.
void TEncCu::xFinishCU(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth)
{
    // end_of_slice_segment_flag = 0 after the last CU of every CTU but the slice's last; the
    // slice writer codes the final 1.
    const TComSlice* slice = cu->m_slice;
    const TComSPS* sps = slice->m_sps;
    const uint32_t width = g_maxCUWidth >> depth;
    const uint32_t right = cu->m_pelX + g_rasterToPelX[g_zscanToRaster[absPartIdx]] + width;
    const uint32_t bottom = cu->m_pelY + g_rasterToPelY[g_zscanToRaster[absPartIdx]] + width;
    // The last CU is the one whose right and bottom edges both lie on the CTU's border or at the
    // picture's end. The picture test is needed for CTUs that are cut off at the edge.
    const bool ctuEnd = (right % g_maxCUWidth == 0 || right >= sps->m_picWidth) &&
                        (bottom % g_maxCUHeight == 0 || bottom >= sps->m_picHeight);
    const uint32_t unitsPerCtu = 1u << (2 * g_maxCUDepth);
    // The slice end is counted in units. With g_maxCUDepth 4 a CTU has 256 units, so for CTU 9 the
    // product is 2560; if the slice ends at 2560 this is its last CTU and no bit is written here.
    if (ctuEnd && (cu->m_ctuAddr + 1) * unitsPerCtu < slice->m_sliceEndCuAddr)
        m_entropyCoder->encodeTerminatingBit(0);
}

} // namespace ovra
