// A picture whose CTU records are filled with random but valid coding decisions (coding trees,
// intra and inter CUs of every partition, motion data, transform trees, coefficients), a writer
// that codes them in the standard's coding-quadtree order through the entropy front, and the
// settings the reference parser needs to read the result back.
#ifndef OVRA_TESTS_SLICEDATAFIXTURE_H
#define OVRA_TESTS_SLICEDATAFIXTURE_H

#include "PartGeometry.h"
#include "SliceDataReference.h"
#include "TComBitStream.h"
#include "TComPic.h"
#include "TEncBinCABAC.h"
#include "TEncEntropy.h"
#include "TEncSbac.h"
#include "primitives.h"
#include "common/picture_helpers.h"

#include <random>

namespace slicedata {

using namespace ovra;

// Chances that steer the random decisions.
struct DecisionMix
{
    double split;     // a CU above the minimum size splits
    double skip;      // inter slices: a CU is skipped
    double intra;     // inter slices: a CU that is not skipped is intra
    double nxn;       // an intra CU at the minimum size is NxN
    double merge;     // an inter PU is merged
    double tuSplit;   // a transform node splits where the split is coded
    double residual;  // a transform block has coefficients
    double bigLevels; // a block with coefficients has some very large levels
};

struct CodingCase
{
    const char* name;
    SliceType   sliceType;
    int         ctuSize;
    int         minCuSize;
    int         width;
    int         height;
    int         qp;
    int         log2MaxTb;
    int         tuDepthIntra;   // option values, 1..4
    int         tuDepthInter;
    bool        amp;
    bool        transformSkip;
    bool        signHiding;
    bool        transquantBypass;
    bool        mvdL1Zero;
    bool        cabacInitFlag;  // the inter slice starts from the other inter type's row
    // Has to be at least 1 wherever inter CUs can occur, because CtuBuilder picks merge indices
    // from 0 to mergeCand - 1 with a modulo. The same holds for each numRef entry whose list the
    // slice type uses.
    int         mergeCand;
    int         numRef[2];
    bool        cuQpDelta;
    int         dqpDepth;
    DecisionMix mix;
    uint32_t    seed;
};

// Geometry globals, parameter sets and a picture for one case; restores the 64x64 geometry.
class SliceSetup
{
public:
    // The CTU geometry and the CU depth offset are globals, so two setups with different CTU sizes
    // cannot be alive at once. setGeometry has to run before g_maxCUDepth is read and before the
    // picture is created.
    explicit SliceSetup(const CodingCase& c) : m_case(c)
    {
        initROM();
        ContextModel::buildNextStateTable();
        Setup_C_Primitives(primitives); // the coefficient coder counts levels through the table
        setGeometry((uint32_t)c.ctuSize);
        uint32_t cuLevels = 0;
        // Counts the halvings from the CTU size to the smallest CU: 64 and 8 give 3, since 64 >> 3
        // is no longer above 8. Equal sizes give 0, and then no CU inside the picture splits.
        while ((c.ctuSize >> cuLevels) > c.minCuSize)
            cuLevels++;
        // The depths left between the smallest CU and the deepest geometry level. With a
        // g_maxCUDepth of 4 and three CU levels this is 1, the value the destructor puts back.
        g_addCUDepth = g_maxCUDepth - cuLevels;
        m_minCuDepth = cuLevels;

        m_sps.m_picWidth = (uint32_t)c.width;
        m_sps.m_picHeight = (uint32_t)c.height;
        m_sps.m_log2MinTbSize = 2;
        m_sps.m_log2MaxTbSize = (uint32_t)c.log2MaxTb;
        m_sps.m_maxTuDepthIntra = (uint32_t)c.tuDepthIntra;
        m_sps.m_maxTuDepthInter = (uint32_t)c.tuDepthInter;
        m_sps.m_ampEnabled = c.amp;
        // Asymmetric partitions are switched on only above the smallest CU size, the same limit
        // CtuBuilder::leaf applies when it offers them.
        for (uint32_t d = 0; d < MAX_CU_DEPTH_LEVELS; d++)
            m_sps.m_ampPerDepth[d] = c.amp && d < cuLevels ? 1 : 0;
        // The parameter sets and the slice point at members of this object, so the setup must stay
        // where it was built and outlive whatever uses its picture.
        m_pps.m_sps = &m_sps;
        m_pps.m_transformSkipEnabled = c.transformSkip;
        m_pps.m_signHiding = c.signHiding;
        m_pps.m_transquantBypassEnabled = c.transquantBypass;
        m_pps.m_cuQpDeltaEnabled = c.cuQpDelta;
        m_pps.m_dqpDepth = c.cuQpDelta ? (uint32_t)c.dqpDepth : 0;
        m_pps.m_cabacInitPresent = true;
        // Without the flag the slice starts from its own type's contexts. With it, a P slice names
        // B and a B slice names P.
        m_pps.m_preferredInitType = !c.cabacInitFlag ? c.sliceType : c.sliceType == SLICE_P ? SLICE_B : SLICE_P;

        // A constructor has no return value, so the outcome is kept for ok(), which a test should
        // check before building or writing the picture.
        m_ok = m_pic.create(c.width, c.height, c.ctuSize, c.ctuSize, (int)g_maxCUDepth, TComCropWindow(),
                            TComCropWindow(), 0);
        TComSlice* slice = m_pic.getSlice();
        slice->m_sps = &m_sps;
        slice->m_pps = &m_pps;
        slice->m_pic = &m_pic;
        slice->m_sliceType = c.sliceType;
        slice->m_sliceQp = c.qp;
        slice->m_mergeCandCount = (uint32_t)c.mergeCand;
        slice->m_mvdL1Zero = c.mvdL1Zero;
        slice->m_numRefIdx[0] = c.sliceType == SLICE_I ? 0 : c.numRef[0];
        slice->m_numRefIdx[1] = c.sliceType == SLICE_B ? c.numRef[1] : 0;
    }

    // Destroys the picture while the geometry it was created under is still in force, then
    // restores the globals for whatever runs next.
    ~SliceSetup()
    {
        m_pic.destroy();
        setGeometry(64);
        g_addCUDepth = 1;
    }

    bool ok() const { return m_ok; }
    TComPic& pic() { return m_pic; }
    TComSlice* slice() { return m_pic.getSlice(); }
    uint32_t ctuCount() { return m_pic.m_picSym.m_ctuCount; }
    uint32_t minCuDepth() const { return m_minCuDepth; }
    const CodingCase& codingCase() const { return m_case; }

    // Reads the case alone and not the parameter sets filled above, so the parser's settings do
    // not depend on the encoder's structures.
    sliceref::Settings parserSettings() const
    {
        sliceref::Settings s;
        const CodingCase& c = m_case;
        s.sliceType = c.sliceType;
        s.cabacInitFlag = c.cabacInitFlag && c.sliceType != SLICE_I;
        s.qp = c.qp;
        s.picWidth = c.width;
        s.picHeight = c.height;
        s.log2CtbSize = log2Of(c.ctuSize);
        s.log2MinCbSize = log2Of(c.minCuSize);
        s.log2MinTbSize = 2;
        s.log2MaxTbSize = c.log2MaxTb;
        // The case counts transform depths from 1, the syntax element from 0: an option value of 3
        // becomes 2, and 1 becomes 0. The builder does the same subtraction for m_maxTrafoDepth.
        s.maxTransformHierarchyDepthIntra = c.tuDepthIntra - 1;
        s.maxTransformHierarchyDepthInter = c.tuDepthInter - 1;
        s.ampEnabled = c.amp;
        s.transquantBypassEnabled = c.transquantBypass;
        s.transformSkipEnabled = c.transformSkip;
        s.signDataHidingEnabled = c.signHiding;
        s.mvdL1Zero = c.mvdL1Zero;
        s.maxNumMergeCand = c.mergeCand;
        s.numRefIdxActive[0] = c.numRef[0];
        s.numRefIdxActive[1] = c.numRef[1];
        s.cuQpDeltaEnabled = c.cuQpDelta;
        s.diffCuQpDeltaDepth = c.dqpDepth;
        return s;
    }

    // Returns the smallest exponent whose power of two reaches v, so 64 gives 6, 8 gives 3 and 1
    // gives 0. Other values round up. The shift limits v to 1 << 30.
    static int log2Of(int v)
    {
        int l = 0;
        while ((1 << l) < v)
            l++;
        return l;
    }

private:
    CodingCase m_case;
    TComSPS    m_sps;
    TComPPS    m_pps;
    TComPic    m_pic;
    uint32_t   m_minCuDepth = 0;
    bool       m_ok = false;
};

// Fills the picture's CTU records with random decisions that a conforming encoder could make.
// The records' own derivations (most probable modes, allowed chroma modes, predicted QP) only
// help choose values; the parser derives all of them again from what it decoded.
class CtuBuilder
{
public:
    // The generator is seeded through m_case, which works because m_case is declared before m_rng
    // and members are initialised in declaration order. Both the setup and its case are held by
    // reference and must outlive the builder.
    CtuBuilder(SliceSetup& setup) : m_setup(setup), m_case(setup.codingCase()), m_rng(m_case.seed) {}

    // CTUs are filled in address order, the order SliceWriter codes them in. Predicted values such
    // as most probable modes depend on neighbours coded earlier, so those records must be complete
    // first.
    void buildPicture()
    {
        for (uint32_t addr = 0; addr < m_setup.ctuCount(); addr++)
        {
            TComDataCU& ctu = *m_setup.pic().getCU(addr);
            ctu.initCU(&m_setup.pic(), addr);
            m_cu = &ctu;
            quadtree(0, 0);
        }
    }

private:
    // Draws from the half-open range [0, 1), so a chance of 0 never succeeds and 1 does every
    // time. Each call advances the generator: adding, removing or reordering draws changes the
    // later decisions for a given seed.
    bool coin(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p; }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t pick(uint32_t n) { return (uint32_t)(m_rng() % n); }
    // absIdx counts 4x4 units in z-order within the CTU. The tables turn it into a raster position
    // and then a pixel offset, to which the CTU's own origin is added.
    uint32_t pelX(uint32_t absIdx) const { return m_cu->m_pelX + g_rasterToPelX[g_zscanToRaster[absIdx]]; }
    uint32_t pelY(uint32_t absIdx) const { return m_cu->m_pelY + g_rasterToPelY[g_zscanToRaster[absIdx]]; }

    void quadtree(uint32_t absIdx, uint32_t depth)
    {
        const uint32_t size = g_maxCUWidth >> depth;
        // Nodes down to dqpDepth each open a group, and deeper CUs share the one above them. With
        // 64x64 CTUs and dqpDepth 1, all CUs inside a 32x32 node share a QP. The QP lies within 10
        // of the slice QP and is clipped to 0..51, so a slice QP of 45 gives 35 to 51.
        if (depth <= (uint32_t)m_case.dqpDepth)
        {
            // a new quantization group: its QP, not coded yet
            m_groupQp = Clip3(0, 51, m_case.qp + (int)pick(21) - 10);
            m_groupDeltaCoded = false;
        }
        // A node crossing the right or bottom edge must split, without a random draw. For a width
        // of 80 and 64x64 CTUs, the second CTU starts at 64 and splits until its 16x16 nodes end
        // exactly at 80. The picture size has to be a multiple of the smallest CU size, or
        // splitting would go below it.
        const bool inside = pelX(absIdx) + size <= (uint32_t)m_case.width && pelY(absIdx) + size <= (uint32_t)m_case.height;
        if (!inside || (depth < m_setup.minCuDepth() && coin(m_case.mix.split)))
        {
            const uint32_t quarter = unitsOfDepth(depth) / 4;
            for (uint32_t q = 0; q < 4; q++)
            {
                // In z-order the four children occupy consecutive runs of units. A child is
                // dropped only if its top-left corner is outside the picture; one that is partly
                // inside is visited and splits further.
                uint32_t child = absIdx + q * quarter;
                if (pelX(child) < (uint32_t)m_case.width && pelY(child) < (uint32_t)m_case.height)
                    quadtree(child, depth + 1);
            }
            return;
        }
        leaf(absIdx, depth);
    }

    // Fills one CU in dependency order: prediction mode, partition and modes first, then the
    // transform tree, whose scans need the modes, and the QP last, because it depends on whether
    // any coefficients exist.
    void leaf(uint32_t absIdx, uint32_t depth)
    {
        TComDataCU& cu = *m_cu;
        const uint32_t size = g_maxCUWidth >> depth;
        cu.setDepthSubParts(depth, absIdx);
        cu.setSizeSubParts(size, size, absIdx, depth);
        const bool bypass = m_case.transquantBypass && coin(0.3);
        cu.setCUTransquantBypassSubParts(bypass, absIdx, depth);

        bool intra = m_case.sliceType == SLICE_I;
        bool skip = false;
        if (!intra)
        {
            // The intra chance applies only to CUs that were not skipped: with skip and intra both
            // at 0.5, about a quarter of the CUs are intra.
            skip = coin(m_case.mix.skip);
            intra = !skip && coin(m_case.mix.intra);
        }
        cu.setPredModeSubParts(intra ? MODE_INTRA : MODE_INTER, absIdx, depth);
        // the QP is only known once the residual is; units not yet given one count as coded
        cu.setQPSubParts(m_case.qp, absIdx, depth);

        if (skip)
            return xSkip(absIdx, depth);

        PartSize part = PART_2Nx2N;
        if (intra)
        {
            // Intra NxN exists only at the smallest CU size, so larger CUs do not even draw for
            // it.
            part = depth == m_setup.minCuDepth() && coin(m_case.mix.nxn) ? PART_NxN : PART_2Nx2N;
            cu.setPartSizeSubParts(part, absIdx, depth);
            xIntraModes(absIdx, depth, part == PART_NxN);
        }
        else
        {
            std::vector<PartSize> parts = { PART_2Nx2N, PART_2NxN, PART_Nx2N };
            // Above the smallest size, AMP raises the choice from three shapes to seven.
            if (depth < m_setup.minCuDepth() && m_case.amp)
                parts.insert(parts.end(), { PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N });
            // Inter NxN is limited to the smallest CU size and excluded at 8x8, where it would
            // create 4x4 prediction blocks, which HEVC does not allow.
            if (depth == m_setup.minCuDepth() && size > 8)
                parts.push_back(PART_NxN);
            part = parts[pick((uint32_t)parts.size())];
            cu.setPartSizeSubParts(part, absIdx, depth);
            xInterModes(absIdx, depth, part, size);
        }

        const bool intraSplit = intra && part == PART_NxN;
        // Intra NxN forces the first transform split without coding it, so it gets one extra
        // level. With tuDepthIntra 1 the limit is 0 for 2Nx2N and 1 for NxN.
        m_maxTrafoDepth = intra ? m_case.tuDepthIntra - 1 + (intraSplit ? 1 : 0) : m_case.tuDepthInter - 1;
        m_intraSplit = intraSplit;
        // When inter transform trees have no coded depth, a partitioned CU still splits once, by
        // inference.
        m_interSplit = !intra && m_case.tuDepthInter == 1 && part != PART_2Nx2N;
        // xTransformNode and xBlock read these members instead of taking parameters, so they must
        // all be set before the tree is built.
        m_intra = intra;
        m_bypass = bypass;
        m_cuDepth = depth;
        m_cuFirst = absIdx;
        uint32_t cbf = xTransformNode(absIdx, (uint32_t)SliceSetup::log2Of((int)size), 0);

        if (!intra && !cbf)
        {
            // a merged 2Nx2N CU without residual is coded as a skip; other inter CUs say
            // rqt_root_cbf 0 and have no transform tree
            if (part == PART_2Nx2N && cu.m_mergeFlags[absIdx])
            {
                cu.setSkipFlagSubParts(true, absIdx, depth);
                cu.setTrIdxSubParts(0, absIdx, depth);
                return xAssignQp(absIdx, depth, false);
            }
            // The tree may have split and stored deeper leaf depths before every block turned out
            // empty. With no transform tree to code, the depth goes back to 0.
            cu.setTrIdxSubParts(0, absIdx, depth);
        }
        xAssignQp(absIdx, depth, cbf != 0);
    }

    // A skipped CU has no transform tree, so none is built and the QP is assigned as for a CU
    // without residual. Direction 1 merely fills the record; the merge index is what gets coded.
    void xSkip(uint32_t absIdx, uint32_t depth)
    {
        TComDataCU& cu = *m_cu;
        cu.setSkipFlagSubParts(true, absIdx, depth);
        cu.setPartSizeSubParts(PART_2Nx2N, absIdx, depth);
        cu.setMergeFlagSubParts(true, absIdx, 0, depth);
        cu.setMergeIndexSubParts(pick((uint32_t)m_case.mergeCand), absIdx, 0, depth);
        cu.setInterDirSubParts(1, absIdx, 0, depth);
        xAssignQp(absIdx, depth, false);
    }

    // The QP of a CU in a quantization group: the group's QP from the CU that codes the delta
    // on, the predicted QP before it.
    void xAssignQp(uint32_t absIdx, uint32_t depth, bool hasResidual)
    {
        int qp = m_case.qp;
        if (m_case.cuQpDelta)
        {
            // Must be called in coding order. In a group whose CUs have no residual, residual, no
            // residual, the first keeps the predicted QP and the other two take the group's QP.
            if (!m_groupDeltaCoded && hasResidual)
                m_groupDeltaCoded = true;
            qp = m_groupDeltaCoded ? m_groupQp : m_cu->getRefQP(absIdx);
        }
        m_cu->setQPSubParts(qp, absIdx, depth);
    }

    void xIntraModes(uint32_t absIdx, uint32_t depth, bool nxn)
    {
        TComDataCU& cu = *m_cu;
        const uint32_t parts = nxn ? 4 : 1;
        const uint32_t partUnits = unitsOfDepth(depth) / parts;
        for (uint32_t j = 0; j < parts; j++)
        {
            uint32_t idx = absIdx + j * partUnits;
            int candidates[3];
            // Partitions are handled one after another, each mode being stored before the next
            // call, since the candidates of a later partition can come from an earlier one.
            cu.getIntraDirLumaPredictor(idx, candidates);
            // About 40 percent of modes are taken from the candidates so that their short coding
            // is well exercised; a free choice among the 35 modes would hit them rarely. For NxN,
            // depth + 1 limits the write to one quarter of the CU.
            uint32_t mode = coin(0.4) ? (uint32_t)candidates[pick(3)] : pick(35);
            cu.setLumaIntraDirSubParts(mode, idx, depth + (nxn ? 1 : 0));
        }
        uint32_t allowed[NUM_CHROMA_MODE];
        // One chroma mode serves the whole CU, even for NxN. The permitted list is requested after
        // the luma modes have been stored, at the first partition.
        cu.getAllowedChromaDir(absIdx, allowed);
        cu.setChromIntraDirSubParts(allowed[pick(NUM_CHROMA_MODE)], absIdx, depth);
    }

    void xInterModes(uint32_t absIdx, uint32_t depth, PartSize part, uint32_t size)
    {
        TComDataCU& cu = *m_cu;
        // The table holds the distance between prediction units in sixteenths of the CU: an entry
        // of 8 in a CU of 64 units puts the second one 32 units on.
        const uint32_t puOffset = (g_puOffset[part] * unitsOfDepth(depth)) >> 4;
        // HEVC forbids bi-prediction for 8x4 and 4x8 blocks. Directions are bit masks, 1 for list
        // 0, 2 for list 1 and 3 for both, so pick(2) leaves out 3.
        const bool biAllowed = !(size == 8 && part != PART_2Nx2N);
        for (int pu = 0; pu < getNumPartInter(part); pu++)
        {
            uint32_t idx = absIdx + pu * puOffset;
            bool merge = coin(m_case.mix.merge);
            cu.setMergeFlagSubParts(merge, idx, pu, depth);
            if (merge)
            {
                cu.setMergeIndexSubParts(pick((uint32_t)m_case.mergeCand), idx, pu, depth);
                cu.setInterDirSubParts(1, idx, pu, depth);
                continue;
            }
            uint32_t dir = m_case.sliceType == SLICE_P ? 1 : 1 + pick(biAllowed ? 3 : 2);
            cu.setInterDirSubParts(dir, idx, pu, depth);
            for (int list = 0; list < 2; list++)
            {
                if (!(dir & (1u << list)))
                    continue;
                MV mvd = xRandomMvd();
                // With this flag the list 1 difference of a bi-predicted block is not coded and is
                // inferred as zero, so the record has to hold zero too. The vector is drawn
                // beforehand either way, which keeps later random decisions unaffected by this
                // reset.
                if (list == 1 && m_case.mvdL1Zero && dir == 3)
                    mvd = MV();
                cu.m_motion[list].setAllRefIdx((int)pick((uint32_t)m_case.numRef[list]), part, idx, depth, pu);
                cu.m_motion[list].setAllMvd(mvd, part, idx, depth, pu);
                cu.setMVPIdxSubParts((int)pick(2), (RefPicList)list, idx, pu, depth);
            }
        }
    }

    MV xRandomMvd()
    {
        static const int16_t small[] = { 0, 1, -1, 2, -2, 3, -3, 4, -5 };
        auto component = [&]() -> int16_t {
            if (coin(0.7))
                return small[pick(9)];
            // The remaining 30 percent spread evenly over -2000 to 2000, which reaches the long
            // codes.
            return (int16_t)((int)pick(4001) - 2000);
        };
        // x is drawn in its own statement because C++ does not fix the order in which arguments
        // are evaluated; two calls inside MV(...) could swap the components between compilers.
        int16_t x = component();
        return MV(x, component());
    }

    // Builds the transform node at absIdx and returns its coded-block flags (bit 0 luma, 1 Cb,
    // 2 Cr); stores leaf depths, flags of this node and every ancestor, and coefficients.
    uint32_t xTransformNode(uint32_t absIdx, uint32_t log2Size, uint32_t trIdx)
    {
        TComDataCU& cu = *m_cu;
        const CodingCase& c = m_case;
        const uint32_t nodeDepth = m_cuDepth + trIdx;
        // True where the bitstream carries a split flag. The inferred inter split needs no term of
        // its own: it occurs only when m_maxTrafoDepth is 0, which already makes this false.
        const bool codable = (int)log2Size <= c.log2MaxTb && log2Size > 2 && (int)trIdx < m_maxTrafoDepth &&
                             !(m_intraSplit && trIdx == 0);
        // Without a coded flag the split is inferred: a 64x64 CU with log2MaxTb 5 must become four
        // 32x32 nodes, and the root of a partitioned CU splits if either forced-split member is
        // set. Otherwise the node is a leaf.
        const bool split = codable ? coin(c.mix.tuSplit)
                                   : ((int)log2Size > c.log2MaxTb || (trIdx == 0 && (m_intraSplit || m_interSplit)));
        uint32_t cbf = 0;
        if (split)
        {
            const uint32_t quarter = unitsOfDepth(nodeDepth) / 4;
            for (uint32_t q = 0; q < 4; q++)
                cbf |= xTransformNode(absIdx + q * quarter, log2Size - 1, trIdx + 1);
            // 4x4 luma blocks share one chroma block per plane, held by their 8x8 parent
            if (log2Size == 3)
                cbf |= xChromaBlocks(absIdx, 2, nodeDepth);
        }
        else
        {
            cu.setTrIdxSubParts(trIdx, absIdx, nodeDepth);
            // Each 4x4 unit owns 16 luma coefficients, so a block's levels start at absIdx * 16
            // and run on contiguously.
            if (xBlock(cu.m_coeffY + absIdx * 16, log2Size, TT_LUMA, absIdx, nodeDepth))
                cbf |= 1;
            // Chroma has half the luma size in each direction. A 4x4 luma leaf skips it here
            // because its parent adds the shared blocks after all four children.
            if (log2Size > 2)
                cbf |= xChromaBlocks(absIdx, log2Size - 1, nodeDepth);
        }
        // Bit trIdx of a unit's flags belongs to the node at that depth. A luma leaf at depth 2
        // with coefficients sets bit 2 on its own units, then its ancestors set bits 1 and 0
        // across theirs. Bits are only ORed in, so the flags must be zero when a CTU is begun.
        for (int plane = 0; plane < 3; plane++)
            if (cbf & (1u << plane))
                for (uint32_t u = 0; u < unitsOfDepth(nodeDepth); u++)
                    cu.m_cbfBits[plane][absIdx + u] |= (uint8_t)(1u << trIdx);
        return cbf;
    }

    // Chroma planes hold 4 coefficients per unit. For an 8x8 parent of 4x4 luma blocks, its four
    // units together make up the 16 coefficients of one 4x4 chroma block.
    uint32_t xChromaBlocks(uint32_t absIdx, uint32_t log2Size, uint32_t nodeDepth)
    {
        uint32_t cbf = 0;
        if (xBlock(m_cu->m_coeffCb + absIdx * 4, log2Size, TT_CB, absIdx, nodeDepth))
            cbf |= 2;
        if (xBlock(m_cu->m_coeffCr + absIdx * 4, log2Size, TT_CR, absIdx, nodeDepth))
            cbf |= 4;
        return cbf;
    }

    // Random levels for one block, most of them small and near DC, some rows of large ones;
    // returns whether any is non-zero.
    bool xBlock(int32_t* coeff, uint32_t log2Size, TextType ttype, uint32_t absIdx, uint32_t nodeDepth)
    {
        const int size = 1 << log2Size;
        // Cleared before the early return, so an empty block leaves no old levels behind.
        std::fill(coeff, coeff + size * size, 0);
        if (!coin(m_case.mix.residual))
            return false;
        const double density = std::uniform_real_distribution<double>(0.02, 1.0)(m_rng);
        const bool big = coin(m_case.mix.bigLevels);
        bool any = false;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                // The chance falls with distance from DC: a density of 0.5 gives 0.5 at DC but
                // 0.125 where x + y is 10.
                double p = density / (1.0 + 0.3 * (x + y));
                if (!coin(p))
                    continue;
                // Later draws overwrite earlier ones. In a block without big levels, about 40
                // percent of the levels are 1, 40 percent are 2 to 4 and 20 percent are 5 to 44;
                // big blocks replace a tenth with 50 to 5049.
                int level = 1;
                if (coin(0.5))
                    level = 2 + (int)pick(3);
                if (coin(0.2))
                    level = 5 + (int)pick(40);
                if (big && coin(0.1))
                    level = 50 + (int)pick(5000);
                coeff[y * size + x] = coin(0.5) ? -level : level;
                any = true;
            }
        // The caller sets a coded-block flag on the strength of a true result, so at least one
        // level has to exist even if every draw failed.
        if (!any)
            coeff[pick((uint32_t)(size * size))] = coin(0.5) ? 1 : -1;

        TComDataCU& cu = *m_cu;
        const bool luma = ttype == TT_LUMA;
        if (m_case.signHiding && !m_bypass)
        {
            int mode = cu.m_lumaModes[absIdx];
            // Chroma uses its own mode unless it is derived from luma; then the mode comes from
            // the CU's first partition, not from the luma mode at absIdx.
            if (!luma && cu.m_chromaModes[absIdx] != DM_CHROMA_IDX)
                mode = cu.m_chromaModes[absIdx];
            else if (!luma)
                mode = cu.m_lumaModes[m_cuFirst];
            // The scan has to be the one the parser will use: sign hiding infers the sign of a
            // group's first coefficient in scan order from the parity of its levels.
            int scanIdx = sliceref::scanIdxFor(m_intra, (int)log2Size, luma ? 0 : 1, mode);
            sliceref::applySignHidingConvention(coeff, (int)log2Size, scanIdx);
        }
        // Only 4x4 blocks with coefficients reach this choice. nodeDepth sets the area marked, so
        // shared chroma blocks mark all the units of their 8x8 parent.
        if (log2Size == 2 && m_case.transformSkip && !m_bypass)
            cu.setTransformSkipSubParts(coin(0.5) ? 1 : 0, ttype, absIdx, nodeDepth);
        return true;
    }

    SliceSetup&      m_setup;
    const CodingCase& m_case;
    std::mt19937     m_rng;
    TComDataCU*      m_cu = nullptr;
    // Quantization group state, carried from one CU to the next until quadtree opens another
    // group.
    int              m_groupQp = 0;
    bool             m_groupDeltaCoded = false;
    // From here on the members describe the current CU and are rewritten by leaf for each CU that
    // is not skipped.
    int              m_maxTrafoDepth = 0;
    bool             m_intraSplit = false;
    bool             m_interSplit = false;
    bool             m_intra = false;
    bool             m_bypass = false;
    uint32_t         m_cuDepth = 0;
    uint32_t         m_cuFirst = 0;
};

// Codes the picture's CTUs in the standard's coding_quadtree / coding_unit order through the
// entropy front, each CTU followed by end_of_slice_segment_flag.
class SliceWriter
{
public:
    SliceWriter(SliceSetup& setup, TEncEntropy& entropy) : m_setup(setup), m_entropy(entropy) {}

    void writeSlice()
    {
        const uint32_t count = m_setup.ctuCount();
        for (uint32_t addr = 0; addr < count; addr++)
        {
            writeCtu(addr);
            // The flag is 0 after each CTU but the last: three CTUs give 0, 0, 1. Finishing the
            // slice must wait until that final 1 is coded.
            m_entropy.encodeTerminatingBit(addr + 1 == count ? 1 : 0);
        }
        m_entropy.encodeSliceFinish();
    }

    // The coding quadtree of one CTU, without the end-of-slice flag.
    void writeCtu(uint32_t addr)
    {
        m_cu = m_setup.pic().getCU(addr);
        quadtree(0, 0);
    }

private:
    void quadtree(uint32_t absIdx, uint32_t depth)
    {
        const CodingCase& c = m_setup.codingCase();
        const uint32_t size = g_maxCUWidth >> depth;
        const uint32_t x = m_cu->m_pelX + g_rasterToPelX[g_zscanToRaster[absIdx]];
        const uint32_t y = m_cu->m_pelY + g_rasterToPelY[g_zscanToRaster[absIdx]];
        // Armed at the same nodes where CtuBuilder opens a quantization group. Depth 0 always
        // qualifies, so no CTU inherits the previous one's state when QP deltas are enabled;
        // otherwise it stays false.
        if (c.cuQpDelta && depth <= (uint32_t)c.dqpDepth)
            m_codeDQP = true;
        const bool inside = x + size <= (uint32_t)c.width && y + size <= (uint32_t)c.height;
        // At the picture edge the split is inferred, so no flag is written and the node simply
        // descends.
        if (inside)
            m_entropy.encodeSplitFlag(m_cu, absIdx, depth);
        if (!inside || m_cu->m_depths[absIdx] > depth)
        {
            const uint32_t quarter = unitsOfDepth(depth) / 4;
            for (uint32_t q = 0; q < 4; q++)
            {
                // Uses the same corner test as the builder, so the units of children that were
                // never filled are not read.
                uint32_t child = absIdx + q * quarter;
                if (m_cu->m_pelX + g_rasterToPelX[g_zscanToRaster[child]] < (uint32_t)c.width &&
                    m_cu->m_pelY + g_rasterToPelY[g_zscanToRaster[child]] < (uint32_t)c.height)
                    quadtree(child, depth + 1);
            }
            return;
        }
        if (c.transquantBypass)
            m_entropy.encodeCUTransquantBypassFlag(m_cu, absIdx);
        m_entropy.encodeSkipFlag(m_cu, absIdx);
        // A skipped CU ends after its merge index; the parser expects no prediction mode,
        // partition or residual for it.
        if (m_cu->isSkipped(absIdx))
        {
            m_entropy.encodeMergeIndex(m_cu, absIdx);
            return;
        }
        m_entropy.encodePredMode(m_cu, absIdx);
        m_entropy.encodePartSize(m_cu, absIdx, depth);
        m_entropy.encodePredInfo(m_cu, absIdx);
        // The residual comes last because its syntax depends on the prediction mode and partition
        // already written.
        m_entropy.encodeCoeff(m_cu, absIdx, depth, size, size, m_codeDQP);
    }

    SliceSetup&  m_setup;
    TEncEntropy& m_entropy;
    TComDataCU*  m_cu = nullptr;
    bool         m_codeDQP = false;
};

} // namespace slicedata

#endif // OVRA_TESTS_SLICEDATAFIXTURE_H
