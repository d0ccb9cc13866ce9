// A slice-data parser written from the standard's syntax tables, binarisations and context
// selection (coding quadtree, prediction units, transform tree, residual coding, SAO), on top of
// the reference arithmetic decoder. It keeps its own map of what it decoded, as a decoder does, so
// that neighbour-dependent contexts and most probable modes are derived independently of the
// encoder's coding-unit records.
#ifndef OVRA_TESTS_SLICEDATAREFERENCE_H
#define OVRA_TESTS_SLICEDATAREFERENCE_H

#include "CabacReference.h"
#include "CodingTypes.h"
#include "ContextTables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sliceref {

using cabacref::Context;

// Scan positions (x, y) of a square of side 1 << log2Size: 0 up-right diagonal, 1 horizontal,
// 2 vertical.
struct ScanPos
{
    // x counts columns and y rows, in coefficients inside a 4x4 group or in groups inside a block,
    // depending on which square was scanned.
    int x;
    int y;
};

// Entry n of the result is the position scanned n-th, starting at the DC corner. The residual
// parser walks these lists backwards, from the last significant coefficient towards entry 0. A
// log2Size of 0 gives the single position (0, 0), which is the sub-block scan of a 4x4 block.
inline std::vector<ScanPos> scanOrder(int log2Size, int scanIdx)
{
    const int size = 1 << log2Size;
    std::vector<ScanPos> scan;
    if (scanIdx == 0)
    {
        // Each diagonal is walked from its bottom-left end to its top-right end. For side 2 the
        // order is (0,0), (0,1), (1,0), (1,1).
        int x = 0, y = 0;
        while ((int)scan.size() < size * size)
        {
            while (y >= 0)
            {
                // In the lower-right half a diagonal runs partly outside the square, so those
                // positions are stepped over without being stored. The outer loop ends once size *
                // size positions have been collected.
                if (x < size && y < size)
                    scan.push_back({ x, y });
                y--;
                x++;
            }
            // When y has dropped below 0, x holds the index of the next diagonal, so that value
            // becomes the starting row and x returns to column 0.
            y = x;
            x = 0;
        }
    }
    else
    {
        // Horizontal scan lets b run over the columns of row a; vertical scan swaps the roles, so
        // b runs over the rows of column a.
        for (int a = 0; a < size; a++)
            for (int b = 0; b < size; b++)
                scan.push_back(scanIdx == 1 ? ScanPos{ b, a } : ScanPos{ a, b });
    }
    return scan;
}

// log2TrafoSize is the size of the component's own block, not of the luma block it belongs to: a
// chroma 4x4 block qualifies for a mode-dependent scan, a chroma 8x8 block does not. Everything
// else gets the diagonal scan.
inline int scanIdxFor(bool intra, int log2TrafoSize, int cIdx, int predModeIntra)
{
    if (!intra || !(log2TrafoSize == 2 || (log2TrafoSize == 3 && cIdx == 0)))
        return 0;
    // Modes around horizontal prediction (10) take the vertical scan, and those around vertical
    // prediction (26) take the horizontal scan. The two ranges are centred on these modes, four to
    // either side.
    if (predModeIntra >= 6 && predModeIntra <= 14)
        return 2;
    if (predModeIntra >= 22 && predModeIntra <= 30)
        return 1;
    return 0;
}

// Interleaves unit coordinates into the z-order index inside a CTU.
inline uint32_t zOrder(uint32_t ux, uint32_t uy)
{
    // Bit b of ux goes to bit 2b and bit b of uy to bit 2b + 1. For ux = 3 and uy = 1 the result
    // is 1 + 4 + 2 = 7. Eight bits are taken from each coordinate.
    uint32_t z = 0;
    for (int b = 0; b < 8; b++)
        z |= ((ux >> b) & 1) << (2 * b) | ((uy >> b) & 1) << (2 * b + 1);
    return z;
}

// For coefficient blocks whose sign the decoder will infer: makes the sign of the first
// significant coefficient of every 4x4 group that hides its sign agree with the level parity.
inline void applySignHidingConvention(int32_t* coeff, int log2Size, int scanIdx)
{
    // The scan must be the one the block is coded with, because which coefficient counts as first
    // in a group depends on it. The block has to be at least 4x4, since log2Size - 2 is the size
    // of the sub-block scan.
    const std::vector<ScanPos> sub = scanOrder(log2Size - 2, scanIdx);
    const std::vector<ScanPos> in = scanOrder(2, scanIdx);
    const int size = 1 << log2Size;
    for (const ScanPos& s : sub)
    {
        // first and last are scan positions within the group, and sum collects the absolute levels
        // that residualCoding() later adds up for its parity test.
        int first = -1, last = -1, sum = 0;
        for (int n = 0; n < 16; n++)
        {
            int32_t c = coeff[(s.y * 4 + in[n].y) * size + s.x * 4 + in[n].x];
            if (!c)
                continue;
            if (first < 0)
                first = n;
            last = n;
            sum += std::abs(c);
        }
        // Same distance rule as in residualCoding(): a sign is hidden when the first and last
        // significant positions are more than 3 apart. Groups that are empty or too short keep
        // their signs.
        if (first < 0 || last - first <= 3)
            continue;
        // An odd sum means negative. With levels 2 at scan position 0 and 1 at position 5 the sum
        // is 3, so the coefficient at position 0 becomes -2. Changing a sign leaves the sum of
        // absolute values as it was.
        int32_t& c = coeff[(s.y * 4 + in[first].y) * size + s.x * 4 + in[first].x];
        c = (sum & 1) ? -std::abs(c) : std::abs(c);
    }
}

// sig_coeff_flag context (ctxIdxInc, chroma from 27) of position (xC, yC); prevCsbf has bit 0 for
// a coded sub-block to the right and bit 1 for one below.
inline int sigCtxInc(int cIdx, int log2TrafoSize, int xC, int yC, int scanIdx, int prevCsbf)
{
    // the standard's 15 entries; position (3, 3) is the last position whenever it is significant
    static const int ctxIdxMap[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };
    // Luma results stay within 0..26 and chroma results within 27..41, which together fill the 42
    // contexts that initContexts() loads into m_sig.
    int sigCtx;
    if (log2TrafoSize == 2)
        sigCtx = ctxIdxMap[(yC << 2) + xC];
    else if (xC + yC == 0)
        sigCtx = 0;
    else
    {
        // Outside 4x4 blocks the context depends on the position inside the 4x4 sub-block and on
        // which neighbouring sub-blocks are coded. Example for a luma 16x16 block, position (5,
        // 2), prevCsbf 1: xP = 1 and yP = 2 give 0, then 3 is added for not being in the first
        // sub-block and 21 for the size, which makes 24.
        int xP = xC & 3, yP = yC & 3;
        if (prevCsbf == 0)
            sigCtx = (xP + yP == 0) ? 2 : (xP + yP < 3) ? 1 : 0;
        else if (prevCsbf == 1)
            sigCtx = yP == 0 ? 2 : yP == 1 ? 1 : 0;
        else if (prevCsbf == 2)
            sigCtx = xP == 0 ? 2 : xP == 1 ? 1 : 0;
        else
            sigCtx = 2;
        // Luma keeps separate contexts for the sub-block holding the DC coefficient and for the
        // others. Chroma does not make this distinction.
        if (cIdx == 0 && ((xC >> 2) > 0 || (yC >> 2) > 0))
            sigCtx += 3;
        // In luma the scan matters for 8x8 blocks alone: 9 for diagonal and 15 for the other two.
        // Larger blocks share the offset 21.
        if (cIdx == 0)
            sigCtx += log2TrafoSize == 3 ? (scanIdx == 0 ? 9 : 15) : 21;
        else
            sigCtx += log2TrafoSize == 3 ? 9 : 12;
    }
    return cIdx == 0 ? sigCtx : 27 + sigCtx;
}

// Context of bin binIdx of last_sig_coeff_x_prefix / last_sig_coeff_y_prefix.
inline int lastPrefixCtxInc(int log2TrafoSize, int cIdx, int binIdx)
{
    // Luma contexts of the sizes do not overlap: 4x4 uses 0..2, 8x8 uses 3..5, 16x16 uses 6..9 and
    // 32x32 uses 10..14. From 8x8 on, two successive bins share a context.
    if (cIdx == 0)
        return 3 * (log2TrafoSize - 2) + ((log2TrafoSize - 1) >> 2) + (binIdx >> ((log2TrafoSize + 1) >> 2));
    // Chroma sizes all start at context 15 and spread their bins more coarsely as the block grows:
    // 4x4 and 8x8 use 15..17, 16x16 uses 15..16.
    return 15 + (binIdx >> (log2TrafoSize - 2));
}

// These values stand in for the parameter sets and the slice header, which the parser does not
// read. They have to match what the stream was coded with, since a wrong value changes which bins
// are read and shifts everything after them.
struct Settings
{
    ovra::SliceType sliceType = ovra::SLICE_I;
    bool cabacInitFlag = false;
    int qp = 32;
    // Picture size in luma samples. It has to be a multiple of the minimum coding block size,
    // because a block of that size is not split further and its units are all written.
    int picWidth = 64;
    int picHeight = 32;
    int log2CtbSize = 5;
    int log2MinCbSize = 3;
    int log2MinTbSize = 2;
    int log2MaxTbSize = 5;
    int maxTransformHierarchyDepthIntra = 1; // syntax values
    // With 0 here, inter coding units that are not 2Nx2N get an inferred transform split at their
    // root; see m_interSplit.
    int maxTransformHierarchyDepthInter = 1;
    bool ampEnabled = true;
    bool transquantBypassEnabled = false;
    bool transformSkipEnabled = false;
    bool signDataHidingEnabled = false;
    bool mvdL1Zero = false;
    int maxNumMergeCand = 5;
    // Indexed by reference list. With one active entry no reference index is read and 0 is stored.
    int numRefIdxActive[2] = { 1, 1 };
    bool saoLuma = false;
    bool saoChroma = false;
    bool cuQpDeltaEnabled = false;
    // How many quadtree levels below the CTB a quantization group lies. It has an effect just when
    // cuQpDeltaEnabled is set; otherwise the whole CTB is one group.
    int diffCuQpDeltaDepth = 0;
};

// Decoded values per 4x4 unit of the picture (raster order over the picture's units).
struct UnitRecord
{
    // Quadtree depth of the coding unit covering this unit. neighbour() relies on the -1, and
    // codingUnit() replaces it before anything else of the unit is decoded.
    int depth = -1;       // -1: not decoded yet
    int skip = 0;
    int bypass = 0;
    int intra = 0;
    // 0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN, 4 2NxnU, 5 2NxnD, 6 nLx2N, 7 nRx2N, as predictionBlocks()
    // lays them out.
    int partMode = -1;
    int lumaMode = 1;
    int chromaMode = -1;  // derived IntraPredModeC
    int mergeFlag = 0;
    int mergeIdx = 0;
    int interPredIdc = -1; // 0 list 0, 1 list 1, 2 both
    int refIdx[2] = { -1, -1 };
    // First index is the reference list, second the component (0 horizontal, 1 vertical). These
    // are the coded differences, not full motion vectors, as no motion prediction is done here.
    int mvd[2][2] = {};
    int mvpFlag[2] = { -1, -1 };
    int tuDepth = 0;
    // Transform skip flag per colour component.
    int tskip[3] = {};
    int qp = 0;           // QpY
};

// Holds the SAO syntax as read. When one of the merge flags is set the remaining fields stay 0,
// and the parameters are those of the left or above CTU, which the caller has to look up.
struct SaoRecord
{
    int mergeLeft = 0;
    int mergeUp = 0;
    int typeIdx[3] = {};      // sao_type_idx: 0 off, 1 band, 2 edge
    int offsetAbs[3][4] = {};
    // 1 marks a negative offset.
    int offsetSign[3][4] = {};
    int bandPosition[3] = {};
    int eoClass[3] = {};
};

// One parser serves one picture, since decoded units do not go back to the undecoded state. For
// each CTU the caller reads sao() if the slice uses it, then codingTreeUnit(), then
// decodeTerminate(), in stream order. Control descends from the quadtree to coding units,
// prediction units, transform tree and residuals; syntax values end up in the unit map and levels
// in m_coeff.
class Parser
{
public:
    Parser(const std::vector<uint8_t>& bytes, const Settings& settings)
        : m_reader(bytes), m_dec(m_reader), m_set(settings)
    {
        m_unitsX = settings.picWidth >> 2;
        m_unitsY = settings.picHeight >> 2;
        m_units.resize((size_t)m_unitsX * m_unitsY);
        // 4x4 units in one CTU, for instance 64 when the CTB is 32x32.
        const int ctbUnits = 1 << (2 * (settings.log2CtbSize - 2));
        // CTUs cut by the right or bottom picture edge count as whole ones, so their z-order
        // offsets fit into the planes too.
        const int ctus = ((settings.picWidth + (1 << settings.log2CtbSize) - 1) >> settings.log2CtbSize) *
                         ((settings.picHeight + (1 << settings.log2CtbSize) - 1) >> settings.log2CtbSize);
        // The zero fill matters: residualCoding() writes significant coefficients alone, so
        // whatever it does not touch must already read as 0. The chroma planes get the luma size
        // although they are addressed with 4 values per unit.
        for (auto& plane : m_coeff)
            plane.assign((size_t)ctus * ctbUnits * 16, 0);
        // Contexts depend on the slice QP and type, so this needs m_set. The coefficient planes
        // and the unit map have to be sized before the first CTU is parsed.
        initContexts();
        m_lastCuQp = settings.qp;
        m_dec.start();
    }

    // Coefficients per CTU laid out as the encoder's records store them: a TU's block, packed,
    // starting at its first unit's z-order index x 16 (luma) or x 4 (chroma).
    std::vector<int32_t> m_coeff[3];

    // Takes unit coordinates, that is sample positions divided by 4, unlike at(), which takes
    // sample positions.
    const UnitRecord& unit(int ux, int uy) const { return m_units[(size_t)uy * m_unitsX + ux]; }
    int decodeTerminate() { return m_dec.decodeTerminate(); }

    // Wavefront substreams: the contexts after the second CTU of a row, which the next row starts from.
    std::vector<std::vector<Context>> saveContexts()
    {
        // Copies the context sets in the order of contextSets(). startSubstream() puts them back
        // by index, so both depend on that one list.
        std::vector<std::vector<Context>> saved;
        for (const std::vector<Context>* set : contextSets())
            saved.push_back(*set);
        return saved;
    }

    // A new substream at byte `byte` of the data: the arithmetic decoder starts again there, with
    // the contexts `saved` (initialised afresh when empty), and the QP prediction starts from the
    // slice QP as at the start of the slice.
    void startSubstream(size_t byte, const std::vector<std::vector<Context>>& saved)
    {
        if (saved.empty())
            initContexts();
        else
        {
            // Every set is restored, so a non-empty `saved` must hold as many entries as
            // contextSets() lists, as the result of saveContexts() does.
            std::vector<std::vector<Context>*> sets = contextSets();
            for (size_t i = 0; i < sets.size(); i++)
                *sets[i] = saved[i];
        }
        m_lastCuQp = m_set.qp;
        // The reader moves first, so that the arithmetic decoder initialises itself from the bytes
        // of the new substream.
        m_reader.seekByte(byte);
        m_dec.start();
    }

    // ctuAddr is the raster address in the picture. With a width of 80 and 32x32 CTBs a row has 3
    // CTUs, so address 4 starts at sample (32, 32). m_ctuAddr, m_ctbX and m_ctbY are kept for
    // residualCoding(), which places coefficients relative to them.
    void codingTreeUnit(int ctuAddr)
    {
        const int ctbsPerRow = (m_set.picWidth + (1 << m_set.log2CtbSize) - 1) >> m_set.log2CtbSize;
        m_ctuAddr = ctuAddr;
        m_ctbX = (ctuAddr % ctbsPerRow) << m_set.log2CtbSize;
        m_ctbY = (ctuAddr / ctbsPerRow) << m_set.log2CtbSize;
        codingQuadtree(m_ctbX, m_ctbY, m_set.log2CtbSize, 0);
    }

    // sao(rx, ry) for a CTU whose left and above neighbours are in the slice when they exist.
    SaoRecord sao(int rx, int ry)
    {
        SaoRecord rec;
        // Both merge flags share one context. The left one is not read in the first column, the
        // upper one not in the first row nor after a left merge.
        if (rx > 0)
            rec.mergeLeft = m_dec.decodeDecision(m_saoMerge[0]);
        if (!rec.mergeLeft && ry > 0)
            rec.mergeUp = m_dec.decodeDecision(m_saoMerge[0]);
        // A merged CTU carries no further SAO syntax, so reading on would consume bins of the
        // coding quadtree.
        if (rec.mergeLeft || rec.mergeUp)
            return rec;
        for (int cIdx = 0; cIdx < 3; cIdx++)
        {
            if (!((m_set.saoLuma && cIdx == 0) || (m_set.saoChroma && cIdx > 0)))
                continue;
            if (cIdx < 2)
            {
                // TR cMax 2: first bin with the context, second bypass
                int type = m_dec.decodeDecision(m_saoType[0]);
                // A first bin of 0 means off. Otherwise the bypass bin picks band offset (0) or
                // edge offset (1), stored as 1 and 2.
                if (type)
                    type = m_dec.decodeBypass() ? 2 : 1;
                rec.typeIdx[cIdx] = type;
            }
            else
                rec.typeIdx[2] = rec.typeIdx[1];
            // Cr has no type of its own and takes that of Cb, but when the type is not 0 it still
            // reads its own offsets, and its own band position.
            if (!rec.typeIdx[cIdx])
                continue;
            // All four magnitudes come before any sign. The limit of 7 is the one for 8-bit
            // samples.
            for (int i = 0; i < 4; i++)
                rec.offsetAbs[cIdx][i] = truncatedUnaryBypass(7);
            if (rec.typeIdx[cIdx] == 1)
            {
                // Band offsets have explicit signs, sent just for nonzero magnitudes; the band
                // position follows after them.
                for (int i = 0; i < 4; i++)
                    if (rec.offsetAbs[cIdx][i])
                        rec.offsetSign[cIdx][i] = m_dec.decodeBypass();
                rec.bandPosition[cIdx] = bypassBits(5);
            }
            else
            {
                // Edge offsets have no coded signs: the first two categories are positive and the
                // last two negative.
                rec.offsetSign[cIdx][2] = rec.offsetSign[cIdx][3] = 1;
                if (cIdx == 0)
                    rec.eoClass[0] = bypassBits(2);
                if (cIdx == 1)
                    rec.eoClass[1] = bypassBits(2);
                // Cr shares the edge direction of Cb, so no bits are read for it.
                if (cIdx == 2)
                    rec.eoClass[2] = rec.eoClass[1];
            }
        }
        return rec;
    }

    // Contexts of the standard, initialised for the slice (initType from slice type and
    // cabac_init_flag) from the initValue rows of the encoder's tables.
    std::vector<Context> m_split, m_skip, m_mergeFlag, m_mergeIdx, m_partMode, m_predMode, m_prevIntraLuma,
        m_chroma, m_dqp, m_interPred, m_refIdx, m_mvdGreater0, m_mvdGreater1, m_mvp, m_cbfLuma, m_cbfChroma,
        m_splitTransform, m_rootCbf, m_csbf, m_sig, m_lastX, m_lastY, m_gt1, m_gt2, m_saoMerge, m_saoType,
        m_tskip, m_bypass;

private:
    std::vector<std::vector<Context>*> contextSets()
    {
        // The list defines both what a substream switch saves and the order it is saved in. A new
        // context member has to be added here as well, or it would keep the state of the previous
        // substream after startSubstream().
        return { &m_split, &m_skip, &m_mergeFlag, &m_mergeIdx, &m_partMode, &m_predMode, &m_prevIntraLuma,
                 &m_chroma, &m_dqp, &m_interPred, &m_refIdx, &m_mvdGreater0, &m_mvdGreater1, &m_mvp, &m_cbfLuma,
                 &m_cbfChroma, &m_splitTransform, &m_rootCbf, &m_csbf, &m_sig, &m_lastX, &m_lastY, &m_gt1, &m_gt2,
                 &m_saoMerge, &m_saoType, &m_tskip, &m_bypass };
    }

    // Builds `count` contexts from consecutive init values of a table row, beginning at index
    // `first`.
    static std::vector<Context> ctx(const uint8_t* row, int first, int count, int qp)
    {
        std::vector<Context> v;
        for (int i = 0; i < count; i++)
            v.push_back(cabacref::initContext(row[first + i], qp));
        return v;
    }

    void initContexts()
    {
        using namespace ovra;
        int initType = m_set.sliceType == SLICE_I ? 0 : m_set.sliceType == SLICE_P ? (m_set.cabacInitFlag ? 2 : 1)
                                                                                  : (m_set.cabacInitFlag ? 1 : 2);
        // A P slice without the flag thus has initType 1 and row 1; with the flag it has initType
        // 2 and reads row 0, the row of B slices.
        int row = 2 - initType; // the tables' rows are B, P, I
        int qp = m_set.qp;
        m_split = ctx(INIT_SPLIT_FLAG[row], 0, 3, qp);
        m_skip = ctx(INIT_SKIP_FLAG[row], 0, 3, qp);
        m_mergeFlag = ctx(INIT_MERGE_FLAG_EXT[row], 0, 1, qp);
        m_mergeIdx = ctx(INIT_MERGE_IDX_EXT[row], 0, 1, qp);
        m_partMode = ctx(INIT_PART_SIZE[row], 0, 4, qp);
        m_predMode = ctx(INIT_PRED_MODE[row], 0, 1, qp);
        m_prevIntraLuma = ctx(INIT_INTRA_PRED_MODE[row], 0, 1, qp);
        m_chroma = ctx(INIT_CHROMA_PRED_MODE[row], 0, 1, qp);
        m_dqp = ctx(INIT_DQP[row], 0, 2, qp);
        m_interPred = ctx(INIT_INTER_DIR[row], 0, 5, qp);
        m_refIdx = ctx(INIT_REF_PIC[row], 0, 2, qp);
        // The table row keeps both motion vector difference contexts side by side: index 0 is for
        // the greater-than-0 flag, index 1 for the greater-than-1 flag.
        m_mvdGreater0 = ctx(INIT_MVD[row], 0, 1, qp);
        m_mvdGreater1 = ctx(INIT_MVD[row], 1, 1, qp);
        m_mvp = ctx(INIT_MVP_IDX[row], 0, 1, qp);
        // One table row serves both kinds of coded block flag: luma starts at index 0, chroma at
        // index 5. The chroma contexts are indexed by transform depth.
        m_cbfLuma = ctx(INIT_QT_CBF[row], 0, 2, qp);
        m_cbfChroma = ctx(INIT_QT_CBF[row], 5, 4, qp);
        m_splitTransform = ctx(INIT_TRANS_SUBDIV_FLAG[row], 0, 3, qp);
        m_rootCbf = ctx(INIT_QT_ROOT_CBF[row], 0, 1, qp);
        m_csbf = ctx(INIT_SIG_CG_FLAG[row], 0, 4, qp);
        // 27 luma contexts followed by 15 chroma ones, matching the numbering of sigCtxInc().
        m_sig = ctx(INIT_SIG_FLAG[row], 0, 42, qp);
        // The x and y prefixes start from the same values but need separate sets, since each
        // adapts to its own bins.
        m_lastX = ctx(INIT_LAST[row], 0, 18, qp);
        m_lastY = ctx(INIT_LAST[row], 0, 18, qp);
        // Four luma and two chroma context sets of 4 contexts each; the chroma ones begin at 16.
        m_gt1 = ctx(INIT_ONE_FLAG[row], 0, 24, qp);
        m_gt2 = ctx(INIT_ABS_FLAG[row], 0, 6, qp);
        m_saoMerge = ctx(INIT_SAO_MERGE_FLAG[row], 0, 1, qp);
        m_saoType = ctx(INIT_SAO_TYPE_IDX[row], 0, 1, qp);
        m_tskip = ctx(INIT_TRANSFORMSKIP_FLAG[row], 0, 2, qp);
        m_bypass = ctx(INIT_CU_TRANSQUANT_BYPASS_FLAG[row], 0, 1, qp);
    }

    // Reads a fixed-length value, most significant bit first. A count of 0 reads nothing and
    // returns 0, which the Rice and Exp-Golomb callers rely on.
    int bypassBits(int count)
    {
        int v = 0;
        for (int i = 0; i < count; i++)
            v = (v << 1) | m_dec.decodeBypass();
        return v;
    }

    // Counts 1 bins up to cMax. When cMax is reached no closing 0 follows in the stream, so the
    // loop must stop without reading one.
    int truncatedUnaryBypass(int cMax)
    {
        int v = 0;
        while (v < cMax && m_dec.decodeBypass())
            v++;
        return v;
    }

    // k-th order Exp-Golomb: each 1 bin adds the current 1 << k and raises k, then a 0 ends the
    // prefix and k bits follow. For k = 1 the bins 1 0 1 1 give 2 + 3 = 5.
    int expGolombBypass(int k)
    {
        int value = 0;
        while (m_dec.decodeBypass())
        {
            value += 1 << k;
            k++;
        }
        return value + bypassBits(k);
    }

    // Takes luma sample positions and does no range check, so the position must lie in the
    // picture. neighbour() is the accessor for positions that may be outside.
    UnitRecord& at(int x, int y) { return m_units[(size_t)(y >> 2) * m_unitsX + (x >> 2)]; }

    // Left or above neighbour sample position, or null outside the picture or not decoded yet.
    const UnitRecord* neighbour(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_set.picWidth || y >= m_set.picHeight)
            return nullptr;
        // Availability rests on the unit map alone: a unit counts as soon as its coding unit has
        // been entered. There is no test for slice boundaries, so the whole picture is treated as
        // one slice.
        const UnitRecord& u = m_units[(size_t)(y >> 2) * m_unitsX + (x >> 2)];
        return u.depth < 0 ? nullptr : &u;
    }

    // Calls f for every 4x4 unit of a luma rectangle. The rectangle must lie inside the picture,
    // as at() does not check.
    template<typename F>
    void forUnits(int x0, int y0, int w, int h, F f)
    {
        for (int y = y0; y < y0 + h; y += 4)
            for (int x = x0; x < x0 + w; x += 4)
                f(at(x, y));
    }

    void codingQuadtree(int x0, int y0, int log2CbSize, int cqtDepth)
    {
        const int size = 1 << log2CbSize;
        // A quantization group starts: its QP delta is still to come, and its prediction falls
        // back on the QP of the last coding unit before it (the slice QP for the first group).
        if (log2CbSize >= m_set.log2CtbSize - (m_set.cuQpDeltaEnabled ? m_set.diffCuQpDeltaDepth : 0))
        {
            // Set at every quadtree node at or above the group size, so the smallest such node
            // wins. With a 32x32 CTB and a delta depth of 1, nodes of size 32 and 16 start a
            // group, while four 8x8 units inside a 16x16 node share one.
            m_cuQpDeltaCoded = 0;
            m_cuQpDeltaVal = 0;
            m_qgX = x0;
            m_qgY = y0;
            m_qpPrev = m_lastCuQp;
        }
        int split;
        // The split flag is present just when the block fits into the picture and can still be
        // divided. A block crossing the picture edge is split without a flag until it fits.
        if (x0 + size <= m_set.picWidth && y0 + size <= m_set.picHeight && log2CbSize > m_set.log2MinCbSize)
        {
            const UnitRecord* left = neighbour(x0 - 1, y0);
            const UnitRecord* above = neighbour(x0, y0 - 1);
            // The context, 0 to 2, counts the left and above neighbours that are split deeper than
            // this node; unavailable ones count as not deeper.
            int ctxInc = (left && left->depth > cqtDepth) + (above && above->depth > cqtDepth);
            split = m_dec.decodeDecision(m_split[ctxInc]);
        }
        else
            split = log2CbSize > m_set.log2MinCbSize;

        if (split)
        {
            int half = size >> 1;
            for (int i = 0; i < 4; i++)
            {
                int x = x0 + (i & 1) * half, y = y0 + (i >> 1) * half;
                // Quadrants that start outside the picture are not in the stream at all.
                if (x < m_set.picWidth && y < m_set.picHeight)
                    codingQuadtree(x, y, log2CbSize - 1, cqtDepth + 1);
            }
            return;
        }
        codingUnit(x0, y0, log2CbSize, cqtDepth);
        // Adding 52 before the modulo keeps a negative delta in range and a large one wraps:
        // prediction 50 with delta 5 gives 107 % 52 = 3. Units that come before the group's delta
        // still see 0 and keep the predicted QP.
        const int qp = (predictedQp() + m_cuQpDeltaVal + 52) % 52;
        // This has to follow codingUnit(), which resets the unit records and with them the QP.
        forUnits(x0, y0, size, size, [&](UnitRecord& u) { u.qp = qp; });
        m_lastCuQp = qp;
    }

    // qPY_PRED of the current quantization group: the mean of the QPs left of and above it, each
    // replaced by the previous QP outside the current CTB.
    int predictedQp()
    {
        // Inside the CTB the left and above units precede the group in z-order, so their QP is
        // already stored. At the CTB's left or upper edge m_qpPrev takes their place, which also
        // keeps at() inside the picture.
        const int ctbMask = (1 << m_set.log2CtbSize) - 1;
        const int left = (m_qgX & ctbMask) ? at(m_qgX - 1, m_qgY).qp : m_qpPrev;
        const int above = (m_qgY & ctbMask) ? at(m_qgX, m_qgY - 1).qp : m_qpPrev;
        // The mean rounds up: 30 and 33 give 64 >> 1 = 32.
        return (left + above + 1) >> 1;
    }

    // Reads one coding unit in syntax order and leaves in members what the deeper levels need:
    // m_cuBypass and m_cuDepth for every unit, the transform settings just for units with a
    // residual.
    void codingUnit(int x0, int y0, int log2CbSize, int depth)
    {
        const int size = 1 << log2CbSize;
        m_cuBypass = m_set.transquantBypassEnabled ? m_dec.decodeDecision(m_bypass[0]) : 0;
        int skip = 0;
        if (m_set.sliceType != ovra::SLICE_I)
        {
            const UnitRecord* left = neighbour(x0 - 1, y0);
            const UnitRecord* above = neighbour(x0, y0 - 1);
            // Context 0 to 2, the number of available neighbours that are skipped.
            skip = m_dec.decodeDecision(m_skip[(left && left->skip) + (above && above->skip)]);
        }
        // The whole record is reset first, so that fields this coding unit does not code keep
        // their defaults. From here on the units count as decoded for neighbour().
        forUnits(x0, y0, size, size, [&](UnitRecord& u) {
            u = UnitRecord();
            u.depth = depth;
            u.skip = skip;
            u.bypass = m_cuBypass;
            u.partMode = 0;
        });
        m_cuDepth = depth;
        // A skipped unit consists of one merged prediction block and has no residual, so apart
        // from the merge index nothing more is read.
        if (skip)
        {
            predictionUnit(x0, y0, size, size, true);
            return;
        }

        int intra = m_set.sliceType == ovra::SLICE_I ? 1 : m_dec.decodeDecision(m_predMode[0]);
        int partMode = 0;
        // Intra units carry a partition bin at the minimum size alone: 1 is 2Nx2N, 0 is NxN.
        // Larger intra units are 2Nx2N by inference, while inter units always send it.
        if (!intra || log2CbSize == m_set.log2MinCbSize)
            partMode = intra ? (m_dec.decodeDecision(m_partMode[0]) ? 0 : 3) : interPartMode(log2CbSize);
        // Stored before the prediction data is parsed: predictionUnit() copies the record it
        // finds, and candidateMode() checks the intra flag of earlier blocks in this same unit.
        forUnits(x0, y0, size, size, [&](UnitRecord& u) {
            u.intra = intra;
            u.partMode = partMode;
        });

        if (intra)
            intraModes(x0, y0, size, partMode == 3);
        else
            for (const PbRect& pb : predictionBlocks(partMode, size))
                predictionUnit(x0 + pb.x, y0 + pb.y, pb.w, pb.h, false);

        // The flag is inferred as 1 for intra units and for a merged 2Nx2N unit. The latter
        // without a residual would be a skipped unit.
        int rootCbf = 1;
        if (!intra && !(partMode == 0 && at(x0, y0).mergeFlag))
            rootCbf = m_dec.decodeDecision(m_rootCbf[0]);
        // Coefficients stay at their initial 0, and the transform depth stays 0.
        if (!rootCbf)
            return;
        m_cuIntra = intra;
        // NxN intra forces a transform split at the root, so each luma block is predicted with its
        // own mode. That forced level is added to the allowed depth.
        m_intraSplit = intra && partMode == 3;
        m_interSplit = m_set.maxTransformHierarchyDepthInter == 0 && !intra && partMode != 0;
        m_maxTrafoDepth = intra ? m_set.maxTransformHierarchyDepthIntra + m_intraSplit : m_set.maxTransformHierarchyDepthInter;
        m_cuX = x0;
        m_cuY = y0;
        // The two parent flags given here have no influence, because the root reads its own chroma
        // flags.
        transformTree(x0, y0, x0, y0, log2CbSize, 0, 0, 1, 1);
    }

    int interPartMode(int log2CbSize)
    {
        // Bins in order: 2Nx2N or not, then direction, then the finer choice. Asymmetric shapes
        // exist above the minimum size alone, and NxN at the minimum size alone.
        if (m_dec.decodeDecision(m_partMode[0]))
            return 0; // 2Nx2N
        const bool minSize = log2CbSize == m_set.log2MinCbSize;
        const bool amp = m_set.ampEnabled && !minSize;
        if (m_dec.decodeDecision(m_partMode[1]))
        {
            // horizontal: 2NxN, 2NxnU, 2NxnD
            if (!amp || m_dec.decodeDecision(m_partMode[3]))
                return 1;
            // The context-coded bin said asymmetric; the bypass bin now selects which side has the
            // quarter: 0 for the top, 1 for the bottom.
            return m_dec.decodeBypass() ? 5 : 4;
        }
        if (minSize)
        {
            // An 8x8 unit cannot be split into NxN inter blocks, so Nx2N follows without another
            // bin.
            if (log2CbSize == 3)
                return 2;
            return m_dec.decodeDecision(m_partMode[2]) ? 2 : 3;
        }
        if (!amp || m_dec.decodeDecision(m_partMode[3]))
            return 2;
        return m_dec.decodeBypass() ? 7 : 6;
    }

    struct PbRect
    {
        // Offsets are relative to the coding unit, in luma samples.
        int x, y, w, h;
    };

    // The blocks are listed in coding order. For s = 16, mode 4 gives a 16x4 block above a 16x12
    // one. Asymmetric modes need s of at least 16, so that a quarter still covers a whole 4x4
    // unit.
    static std::vector<PbRect> predictionBlocks(int partMode, int s)
    {
        int h = s / 2, q = s / 4;
        switch (partMode)
        {
        case 1: return { { 0, 0, s, h }, { 0, h, s, h } };
        case 2: return { { 0, 0, h, s }, { h, 0, h, s } };
        case 3: return { { 0, 0, h, h }, { h, 0, h, h }, { 0, h, h, h }, { h, h, h, h } };
        case 4: return { { 0, 0, s, q }, { 0, q, s, s - q } };
        case 5: return { { 0, 0, s, s - q }, { 0, s - q, s, q } };
        case 6: return { { 0, 0, q, s }, { q, 0, s - q, s } };
        case 7: return { { 0, 0, s - q, s }, { s - q, 0, q, s } };
        default: return { { 0, 0, s, s } };
        }
    }

    void predictionUnit(int x0, int y0, int w, int h, bool skip)
    {
        // Works on a copy of the first unit, so the fields codingUnit() has set survive when the
        // record is written over the whole block at the end.
        UnitRecord pu = at(x0, y0);
        pu.mergeFlag = skip ? 1 : m_dec.decodeDecision(m_mergeFlag[0]);
        if (pu.mergeFlag)
        {
            pu.mergeIdx = 0;
            if (m_set.maxNumMergeCand > 1)
            {
                // TR cMax MaxNumMergeCand - 1, first bin with the context
                if (m_dec.decodeDecision(m_mergeIdx[0]))
                {
                    pu.mergeIdx = 1;
                    // With 5 candidates the bins 1 1 1 0 give index 3, and 1 1 1 1 gives 4 with no
                    // closing 0.
                    while (pu.mergeIdx < m_set.maxNumMergeCand - 1 && m_dec.decodeBypass())
                        pu.mergeIdx++;
                }
            }
        }
        else
        {
            pu.interPredIdc = 0;
            if (m_set.sliceType == ovra::SLICE_B)
            {
                // A sum of 12 means an 8x4 or 4x8 block. Those cannot be bi-predicted, so the bin
                // for using both lists is absent and just the choice of list is read.
                if (w + h != 12)
                {
                    if (m_dec.decodeDecision(m_interPred[m_cuDepth]))
                        pu.interPredIdc = 2;
                    else
                        pu.interPredIdc = m_dec.decodeDecision(m_interPred[4]);
                }
                else
                    pu.interPredIdc = m_dec.decodeDecision(m_interPred[4]);
            }
            for (int list = 0; list < 2; list++)
            {
                // Skips the list that is not used: list 1 for value 0, list 0 for value 1. For
                // value 2 neither is skipped.
                if (pu.interPredIdc == 1 - list)
                    continue;
                pu.refIdx[list] = 0;
                if (m_set.numRefIdxActive[list] > 1)
                {
                    int cMax = m_set.numRefIdxActive[list] - 1;
                    int v = 0;
                    // Truncated unary; the first two bins have a context each, later ones are
                    // bypass coded.
                    while (v < cMax && (v < 2 ? m_dec.decodeDecision(m_refIdx[v]) : m_dec.decodeBypass()))
                        v++;
                    pu.refIdx[list] = v;
                }
                // In bi-prediction with this setting the list 1 difference is zero and has no
                // bins. The predictor flag below is still read.
                if (list == 1 && m_set.mvdL1Zero && pu.interPredIdc == 2)
                    pu.mvd[1][0] = pu.mvd[1][1] = 0;
                else
                    mvdCoding(pu.mvd[list]);
                pu.mvpFlag[list] = m_dec.decodeDecision(m_mvp[0]);
            }
        }
        forUnits(x0, y0, w, h, [&](UnitRecord& u) { u = pu; });
    }

    void mvdCoding(int mvd[2])
    {
        int greater0[2], greater1[2] = {};
        // The flags of both components are interleaved before the magnitudes and signs, so the
        // loops cannot be merged into one per component.
        greater0[0] = m_dec.decodeDecision(m_mvdGreater0[0]);
        greater0[1] = m_dec.decodeDecision(m_mvdGreater0[0]);
        for (int c = 0; c < 2; c++)
            if (greater0[c])
                greater1[c] = m_dec.decodeDecision(m_mvdGreater1[0]);
        for (int c = 0; c < 2; c++)
        {
            mvd[c] = 0;
            if (!greater0[c])
                continue;
            // With the greater-than-1 flag set, the bins 0 1 of the Exp-Golomb part mean 1, so the
            // magnitude is 3. Without the flag it is 1 and just the sign follows.
            int magnitude = greater1[c] ? expGolombBypass(1) + 2 : 1;
            mvd[c] = m_dec.decodeBypass() ? -magnitude : magnitude;
        }
    }

    int candidateMode(int x, int y, bool above) const
    {
        const UnitRecord* u = neighbour(x, y);
        // A neighbour that is unavailable or not intra coded counts as DC (mode 1).
        if (!u || !u->intra)
            return 1;
        // y is the row just above the block, so y + 1 is the block's top. The test is true when
        // the above neighbour lies in the CTB row above: with 32x32 CTBs and a block at 32, y = 31
        // is below 32 and DC is used; with a block at 40 it is not.
        if (above && y < ((y + 1) >> m_set.log2CtbSize << m_set.log2CtbSize))
            return 1;
        return u->lumaMode;
    }

    void intraModes(int x0, int y0, int size, bool nxn)
    {
        const int parts = nxn ? 4 : 1;
        const int pb = nxn ? size / 2 : size;
        int prevFlag[4], mpmIdx[4] = {}, rem[4] = {};
        // All flags of the unit come first, and then one index or remainder per block, so two
        // loops are needed.
        for (int j = 0; j < parts; j++)
            prevFlag[j] = m_dec.decodeDecision(m_prevIntraLuma[0]);
        for (int j = 0; j < parts; j++)
        {
            if (prevFlag[j])
                mpmIdx[j] = truncatedUnaryBypass(2);
            else
                rem[j] = bypassBits(5);
            // derive the mode now: later blocks of the CU use it as a neighbour
            int xPb = x0 + (j & 1) * pb, yPb = y0 + (j >> 1) * pb;
            int a = candidateMode(xPb - 1, yPb, false);
            int b = candidateMode(xPb, yPb - 1, true);
            int cand[3];
            if (a == b)
            {
                if (a < 2)
                {
                    // Both neighbours planar or DC: the candidates are planar, DC and vertical.
                    cand[0] = 0; cand[1] = 1; cand[2] = 26;
                }
                else
                {
                    // The angular mode and its two neighbours, wrapping within 2..34. Mode 10
                    // gives 10, 9, 11; mode 2 gives 2, 33, 3.
                    cand[0] = a; cand[1] = 2 + ((a + 29) % 32); cand[2] = 2 + ((a - 2 + 1) % 32);
                }
            }
            else
            {
                cand[0] = a; cand[1] = b;
                // The third candidate is the first of planar, DC and vertical that is not already
                // in the list.
                cand[2] = (a != 0 && b != 0) ? 0 : ((a != 1 && b != 1) ? 1 : 26);
            }
            int mode;
            if (prevFlag[j])
                mode = cand[mpmIdx[j]];
            else
            {
                // The remainder numbers the modes that are not candidates. Stepping over the
                // candidates works in ascending order alone, hence the sort. With candidates 0, 1,
                // 26 a remainder of 8 becomes 9, then 10, and stays 10 since it is below 26.
                std::sort(cand, cand + 3);
                mode = rem[j];
                for (int i = 0; i < 3; i++)
                    if (mode >= cand[i])
                        mode++;
            }
            forUnits(xPb, yPb, pb, pb, [&](UnitRecord& u) { u.lumaMode = mode; });
        }

        // 4 stands for taking over the luma mode, signalled by a single 0 bin.
        int chroma = 4;
        if (m_dec.decodeDecision(m_chroma[0]))
            chroma = bypassBits(2);
        // For an NxN unit the luma mode of its first block decides the chroma mode.
        const int lumaMode = at(x0, y0).lumaMode;
        int derived = lumaMode;
        if (chroma < 4)
        {
            static const int modes[4] = { 0, 26, 10, 1 };
            // A listed mode equal to the luma mode would duplicate value 4, so mode 34 takes its
            // place: luma mode 26 with chroma value 1 yields 34.
            derived = modes[chroma] == lumaMode ? 34 : modes[chroma];
        }
        forUnits(x0, y0, size, size, [&](UnitRecord& u) { u.chromaMode = derived; });
    }

    void transformTree(int x0, int y0, int xBase, int yBase, int log2TrafoSize, int trafoDepth, int blkIdx,
                       int parentCb, int parentCr)
    {
        int split;
        // The flag is read just where both answers are possible. The context is picked by size:
        // 32x32 uses 0, 16x16 uses 1, 8x8 uses 2.
        if (log2TrafoSize <= m_set.log2MaxTbSize && log2TrafoSize > m_set.log2MinTbSize &&
            trafoDepth < m_maxTrafoDepth && !(m_intraSplit && trafoDepth == 0))
            split = m_dec.decodeDecision(m_splitTransform[5 - log2TrafoSize]);
        else
            split = log2TrafoSize > m_set.log2MaxTbSize || (m_intraSplit && trafoDepth == 0) ||
                    (m_interSplit && trafoDepth == 0);

        // Chroma flags of this node; a 4x4 luma node uses its parent's.
        int cbfCb = parentCb, cbfCr = parentCr;
        if (log2TrafoSize > 2)
        {
            // Below the root a chroma flag is present just if the parent's was set; a parent flag
            // of 0 means the entire area is empty.
            cbfCb = (trafoDepth == 0 || parentCb) ? m_dec.decodeDecision(m_cbfChroma[trafoDepth]) : 0;
            cbfCr = (trafoDepth == 0 || parentCr) ? m_dec.decodeDecision(m_cbfChroma[trafoDepth]) : 0;
        }

        if (split)
        {
            int half = 1 << (log2TrafoSize - 1);
            // The children receive this node's origin as their base, which a group of four 4x4
            // luma blocks needs for its common chroma blocks.
            for (int i = 0; i < 4; i++)
                transformTree(x0 + (i & 1) * half, y0 + (i >> 1) * half, x0, y0, log2TrafoSize - 1, trafoDepth + 1, i,
                              cbfCb, cbfCr);
            return;
        }

        // Inferred as 1 for the root of an inter unit without chroma coefficients: the root flag
        // has already said that something is coded, so it must be luma.
        int cbfLuma = 1;
        if (m_cuIntra || trafoDepth != 0 || (log2TrafoSize > 2 && (cbfCb || cbfCr)))
            cbfLuma = m_dec.decodeDecision(m_cbfLuma[trafoDepth == 0 ? 1 : 0]);
        forUnits(x0, y0, 1 << log2TrafoSize, 1 << log2TrafoSize, [&](UnitRecord& u) { u.tuDepth = trafoDepth; });

        // Read once per quantization group, at the first transform unit with coded coefficients.
        // For 4x4 luma blocks the parent's chroma flags count, so the delta can come with the
        // first block although the chroma data follows after the fourth.
        if ((cbfLuma || cbfCb || cbfCr) && m_set.cuQpDeltaEnabled && !m_cuQpDeltaCoded)
        {
            // cu_qp_delta_abs: prefix TR cMax 5 (bin 0 context 0, the others context 1), suffix EG0
            int magnitude = 0;
            while (magnitude < 5 && m_dec.decodeDecision(m_dqp[magnitude ? 1 : 0]))
                magnitude++;
            // Five 1 bins followed by the suffix 1 0 1 mean 5 + 2 = 7.
            if (magnitude == 5)
                magnitude += expGolombBypass(0);
            // The sign bin exists for a nonzero magnitude alone.
            m_cuQpDeltaVal = magnitude && m_dec.decodeBypass() ? -magnitude : magnitude;
            m_cuQpDeltaCoded = 1;
        }

        if (cbfLuma)
            residualCoding(x0, y0, log2TrafoSize, 0);
        if (log2TrafoSize > 2)
        {
            // Chroma has half the luma size in each direction (4:2:0), but the position stays in
            // luma samples.
            if (cbfCb)
                residualCoding(x0, y0, log2TrafoSize - 1, 1);
            if (cbfCr)
                residualCoding(x0, y0, log2TrafoSize - 1, 2);
        }
        else if (blkIdx == 3)
        {
            // Four 4x4 luma blocks share one 4x4 block per chroma component, coded after the
            // fourth of them and placed at the parent's origin.
            if (cbfCb)
                residualCoding(xBase, yBase, 2, 1);
            if (cbfCr)
                residualCoding(xBase, yBase, 2, 2);
        }
    }

    int decodeLastPrefix(std::vector<Context>& ctxs, int log2TrafoSize, int cIdx)
    {
        // The longest prefix depends on the size: 3 for 4x4, 5 for 8x8, 7 for 16x16, 9 for 32x32.
        // At that length no closing 0 is read.
        int cMax = (log2TrafoSize << 1) - 1;
        int v = 0;
        while (v < cMax && m_dec.decodeDecision(ctxs[lastPrefixCtxInc(log2TrafoSize, cIdx, v)]))
            v++;
        return v;
    }

    int lastPosition(int prefix)
    {
        if (prefix <= 3)
            return prefix;
        // Prefixes from 4 on name a range and the suffix a place in it. Prefix 6 has 2 suffix bits
        // and covers 8..11, prefix 7 covers 12..15.
        int suffix = bypassBits((prefix >> 1) - 1);
        return (1 << ((prefix >> 1) - 1)) * (2 + (prefix & 1)) + suffix;
    }

    // Up to three 1 bins form a Rice code: with rice = 1 the bins 1 1 0 1 give (2 << 1) + 1 = 5.
    // Four 1 bins switch to an Exp-Golomb code of order rice + 1 that starts at 4 << rice.
    int coeffAbsLevelRemaining(int rice)
    {
        int prefix = 0;
        while (prefix < 4 && m_dec.decodeBypass())
            prefix++;
        if (prefix < 4)
            return (prefix << rice) + bypassBits(rice);
        return (4 << rice) + expGolombBypass(rice + 1);
    }

    // Parses one block of one component. x0 and y0 are luma positions for chroma too, and
    // log2TrafoSize is the component's own block size. The reads follow the stream order: skip
    // flag, last position, then per 4x4 sub-block its coded flag, significance, greater-than
    // flags, signs and remaining levels.
    void residualCoding(int x0, int y0, int log2TrafoSize, int cIdx)
    {
        const int size = 1 << log2TrafoSize;
        // Position of the block in the CTU: the luma unit it starts at.
        const uint32_t firstUnit = zOrder((uint32_t)(x0 - m_ctbX) >> 2, (uint32_t)(y0 - m_ctbY) >> 2);
        const int ctbUnits = 1 << (2 * (m_set.log2CtbSize - 2));
        // A luma unit holds 16 luma samples but matches 4 in each chroma component, hence the two
        // factors. A 4x4 chroma block spans four units and so fills exactly their 16 places.
        int32_t* out = &m_coeff[cIdx][((size_t)m_ctuAddr * ctbUnits + firstUnit) * (cIdx ? 4 : 16)];

        int tskip = 0;
        if (m_set.transformSkipEnabled && !m_cuBypass && log2TrafoSize == 2)
            tskip = m_dec.decodeDecision(m_tskip[cIdx ? 1 : 0]);
        // A chroma block covers twice its side in luma samples, so the flag is noted for all units
        // it spans.
        forUnits(x0, y0, cIdx ? 2 * size : size, cIdx ? 2 * size : size, [&](UnitRecord& u) { u.tskip[cIdx] = tskip; });

        // Both prefixes precede both suffixes, so each lastPosition() call has to wait until the
        // two prefixes are read.
        int xPrefix = decodeLastPrefix(m_lastX, log2TrafoSize, cIdx);
        int yPrefix = decodeLastPrefix(m_lastY, log2TrafoSize, cIdx);
        int lastX = lastPosition(xPrefix);
        int lastY = lastPosition(yPrefix);

        const UnitRecord& cu = at(m_cuX, m_cuY);
        // In an NxN unit each luma block has its own mode, so it is taken at the block's position;
        // the chroma mode is common to the unit.
        int predMode = cIdx == 0 ? at(x0, y0).lumaMode : cu.chromaMode;
        int scanIdx = scanIdxFor(cu.intra != 0, log2TrafoSize, cIdx, predMode);
        // For the vertical scan the stream carries the two coordinates exchanged.
        if (scanIdx == 2)
            std::swap(lastX, lastY);

        const int log2Sub = log2TrafoSize - 2;
        const std::vector<ScanPos> subScan = scanOrder(log2Sub, scanIdx);
        const std::vector<ScanPos> inScan = scanOrder(2, scanIdx);
        const int subSide = 1 << log2Sub;
        std::vector<int> csbf((size_t)subSide * subSide, 0);

        // Finds the scan position of the last coefficient by stepping back from the end of the
        // block until the coordinates match. Since the position lies inside the block, the search
        // ends.
        int lastSubBlock = subSide * subSide - 1;
        int lastScanPos = 16;
        int xC, yC;
        do
        {
            if (lastScanPos == 0)
            {
                lastScanPos = 16;
                lastSubBlock--;
            }
            lastScanPos--;
            xC = (subScan[lastSubBlock].x << 2) + inScan[lastScanPos].x;
            yC = (subScan[lastSubBlock].y << 2) + inScan[lastScanPos].y;
        } while (xC != lastX || yC != lastY);

        // This state survives from one sub-block to the next, because the context set of a
        // sub-block depends on how the previous one ended.
        bool firstGroupForGreater1 = true;
        int prevGreater1Ctx = 1, prevGreater1Flag = 0;
        // Going backwards through the scan ensures that the sub-blocks to the right and below are
        // decoded before their flags are used.
        for (int i = lastSubBlock; i >= 0; i--)
        {
            const int xS = subScan[i].x, yS = subScan[i].y;
            int right = xS + 1 < subSide ? csbf[yS * subSide + xS + 1] : 0;
            int below = yS + 1 < subSide ? csbf[(yS + 1) * subSide + xS] : 0;
            int inferSbDcSigCoeff = 0;
            // The flag is not sent for the sub-block with the last coefficient nor for the one
            // holding DC; both are taken as coded. Where it is sent and is 1, at least one
            // coefficient must be significant.
            if (i < lastSubBlock && i > 0)
            {
                csbf[yS * subSide + xS] = m_dec.decodeDecision(m_csbf[(cIdx ? 2 : 0) + std::min(right + below, 1)]);
                inferSbDcSigCoeff = 1;
            }
            else
                csbf[yS * subSide + xS] = 1;
            const int coded = csbf[yS * subSide + xS];
            const int prevCsbf = right + 2 * below;

            int sig[16] = {};
            // The last coefficient itself is known to be significant, so in its sub-block reading
            // begins one position below it.
            for (int n = (i == lastSubBlock) ? lastScanPos - 1 : 15; n >= 0; n--)
            {
                xC = (xS << 2) + inScan[n].x;
                yC = (yS << 2) + inScan[n].y;
                // If the coded flag was read as 1 and positions 15 to 1 are all zero, position 0
                // must be significant and has no flag. Any significant coefficient found earlier
                // clears the inference.
                if (coded && (n > 0 || !inferSbDcSigCoeff))
                {
                    sig[n] = m_dec.decodeDecision(m_sig[sigCtxInc(cIdx, log2TrafoSize, xC, yC, scanIdx, prevCsbf)]);
                    if (sig[n])
                        inferSbDcSigCoeff = 0;
                }
                else
                    sig[n] = (n == 0 && inferSbDcSigCoeff && coded) ? 1 : 0;
            }
            if (i == lastSubBlock)
                sig[lastScanPos] = 1;

            int gt1[16] = {}, gt2[16] = {}, sign[16] = {};
            int firstSigScanPos = 16, lastSigScanPos = -1, numGreater1Flag = 0, lastGreater1ScanPos = -1;
            int ctxSet = 0, greater1Ctx = 1;
            for (int n = 15; n >= 0; n--)
            {
                if (!sig[n])
                    continue;
                // At most 8 greater-than-1 flags are sent per sub-block; the coefficients after
                // them rely on the remaining level.
                if (numGreater1Flag < 8)
                {
                    if (numGreater1Flag == 0)
                    {
                        // context set of this sub-block, from the last flag of the previous one
                        ctxSet = (i == 0 || cIdx > 0) ? 0 : 2;
                        int lastGreater1Ctx = 1;
                        if (!firstGroupForGreater1)
                        {
                            // Continues the counter past the previous sub-block's last flag. It
                            // gets to 0 if any greater-than-1 flag there was 1, and then the next
                            // higher context set is used.
                            lastGreater1Ctx = prevGreater1Ctx;
                            if (lastGreater1Ctx > 0)
                                lastGreater1Ctx = prevGreater1Flag ? 0 : lastGreater1Ctx + 1;
                        }
                        if (lastGreater1Ctx == 0)
                            ctxSet++;
                        greater1Ctx = 1;
                    }
                    else if (greater1Ctx > 0)
                        greater1Ctx = prevGreater1Flag ? 0 : greater1Ctx + 1;
                    // Within a set, context 0 is used after a flag of 1 has occurred, otherwise 1,
                    // 2 and then 3 as zeros accumulate. Luma reaches 3 * 4 + 3 = 15 and chroma 16
                    // + 4 + 3 = 23.
                    int ctxInc = ctxSet * 4 + std::min(3, greater1Ctx) + (cIdx ? 16 : 0);
                    gt1[n] = m_dec.decodeDecision(m_gt1[ctxInc]);
                    prevGreater1Ctx = greater1Ctx;
                    prevGreater1Flag = gt1[n];
                    firstGroupForGreater1 = false;
                    numGreater1Flag++;
                    // The first coefficient greater than 1 is the one that gets a greater-than-2
                    // flag.
                    if (gt1[n] && lastGreater1ScanPos == -1)
                        lastGreater1ScanPos = n;
                }
                if (lastSigScanPos == -1)
                    lastSigScanPos = n;
                firstSigScanPos = n;
            }
            // The scan runs downwards, so lastSigScanPos was met first and firstSigScanPos last.
            // For a sub-block without coefficients the difference is -17 and nothing is hidden.
            const bool signHidden = !m_cuBypass && lastSigScanPos - firstSigScanPos > 3;
            if (lastGreater1ScanPos != -1)
                gt2[lastGreater1ScanPos] = m_dec.decodeDecision(m_gt2[ctxSet + (cIdx ? 4 : 0)]);
            // All signs of the sub-block come together before the remaining levels. A hidden sign
            // is not read and stays 0 until the parity decides it.
            for (int n = 15; n >= 0; n--)
                if (sig[n] && (!m_set.signDataHidingEnabled || !signHidden || n != firstSigScanPos))
                    sign[n] = m_dec.decodeBypass();

            int numSigCoeff = 0, sumAbsLevel = 0;
            int lastAbsLevel = 0, lastRice = 0;
            bool firstRemaining = true;
            for (int n = 15; n >= 0; n--)
            {
                if (!sig[n])
                    continue;
                int baseLevel = 1 + gt1[n] + gt2[n];
                int level = baseLevel;
                // A remainder follows just when the flags have reached the highest level they can
                // express: 3 for the coefficient with the greater-than-2 flag, 2 for others among
                // the first eight, 1 after those. A coefficient among the first eight whose
                // greater-than-1 flag is 0 is thus finished at level 1.
                if (baseLevel == ((numSigCoeff < 8) ? ((n == lastGreater1ScanPos) ? 3 : 2) : 1))
                {
                    // The Rice parameter starts at 0 in each sub-block and grows by one, up to 4,
                    // when the previous such level exceeded 3 << rice. A level of 4 raises it from
                    // 0 to 1; the next step then needs a level above 6.
                    int rice = firstRemaining ? 0 : std::min(lastRice + (lastAbsLevel > 3 * (1 << lastRice) ? 1 : 0), 4);
                    level = baseLevel + coeffAbsLevelRemaining(rice);
                    lastAbsLevel = level;
                    lastRice = rice;
                    firstRemaining = false;
                }
                int value = sign[n] ? -level : level;
                if (m_set.signDataHidingEnabled && signHidden)
                {
                    // The coefficient with the hidden sign is visited last, so the sum is complete
                    // when its parity is tested. An odd sum makes it negative.
                    sumAbsLevel += level;
                    if (n == firstSigScanPos && (sumAbsLevel & 1))
                        value = -value;
                }
                xC = (xS << 2) + inScan[n].x;
                yC = (yS << 2) + inScan[n].y;
                out[yC * size + xC] = value;
                numSigCoeff++;
            }
        }
    }

    // Members are constructed in declaration order, and the constructor builds m_dec from
    // m_reader, so the reader has to stay first.
    cabacref::BitReader m_reader;
    cabacref::ArithmeticDecoder m_dec;
    Settings m_set;
    int m_unitsX = 0, m_unitsY = 0;
    std::vector<UnitRecord> m_units;
    int m_ctuAddr = 0, m_ctbX = 0, m_ctbY = 0;
    // State of the current coding unit, set in codingUnit() and read further down the tree. The
    // transform-related ones are left over from an earlier unit while a unit without a residual is
    // parsed.
    int m_cuBypass = 0, m_cuDepth = 0, m_cuIntra = 0, m_intraSplit = 0, m_interSplit = 0, m_maxTrafoDepth = 0;
    int m_cuX = 0, m_cuY = 0;
    // State of the quantization group, except m_lastCuQp, which follows the units in decoding
    // order and becomes m_qpPrev when the next group starts.
    int m_cuQpDeltaCoded = 0, m_cuQpDeltaVal = 0, m_qgX = 0, m_qgY = 0, m_qpPrev = 0, m_lastCuQp = 0;
};

} // namespace sliceref

#endif // OVRA_TESTS_SLICEDATAREFERENCE_H
