// The slice-data syntax coder against a parser written from the standard: coding trees, every
// partition, motion data, intra modes, transform trees, residual coding, QP deltas and SAO parse
// back to what was coded; context initialisation, state transfer and the coefficient rate
// estimates follow the context states.
#include <gtest/gtest.h>

#include "ContextTableList.h"
#include "SaoLcuParam.h"
#include "SliceDataFixture.h"
#include "TEncBinCABACCounter.h"
#include "estBitsSbacStruct.h"

#include <set>

using namespace ovra;
using namespace slicedata;

namespace {

const DecisionMix kIntraMix = { 0.6, 0.0, 0.0, 0.5, 0.0, 0.5, 0.7, 0.15 };
const DecisionMix kInterMix = { 0.55, 0.2, 0.15, 0.5, 0.35, 0.4, 0.6, 0.1 };
const DecisionMix kSparseMix = { 0.4, 0.3, 0.1, 0.3, 0.5, 0.3, 0.25, 0.0 };

// name, slice, CTU, min CU, width, height, QP, log2 max TB, TU depth intra / inter, AMP,
// transform skip, sign hiding, lossless, mvd_l1_zero, cabac_init_flag, merge candidates,
// references per list, QP deltas and their depth, decisions, seed
const CodingCase kCases[] =
{
    { "I slice, 64x64 CTUs, partial CTUs at the right and bottom", SLICE_I, 64, 8, 176, 144, 32, 5, 3, 1,
      false, false, false, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 11 },
    { "I slice, sign hiding and transform skip", SLICE_I, 32, 8, 96, 64, 27, 5, 2, 1,
      false, true, true, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 12 },
    { "I slice, lossless CUs among lossy ones", SLICE_I, 32, 8, 64, 64, 22, 5, 3, 1,
      false, true, true, true, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 13 },
    { "I slice, 16x16 CTUs, largest transform 8x8", SLICE_I, 16, 8, 48, 40, 40, 3, 1, 1,
      false, false, false, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 14 },
    { "I slice, QP deltas per 16x16 group", SLICE_I, 64, 8, 128, 128, 30, 5, 2, 1,
      false, false, true, false, false, false, 5, { 0, 0 }, true, 2, kIntraMix, 15 },
    { "P slice, AMP at every size, one reference", SLICE_P, 64, 8, 192, 128, 30, 5, 3, 3,
      true, false, false, false, false, false, 5, { 1, 0 }, false, 0, kInterMix, 21 },
    { "P slice, three references, two merge candidates, implied inter splits", SLICE_P, 32, 8, 96, 96, 35, 5, 2, 1,
      true, false, true, false, false, false, 2, { 3, 0 }, false, 0, kInterMix, 22 },
    { "P slice, 16x16 minimum CUs allow inter NxN", SLICE_P, 64, 16, 128, 128, 30, 5, 2, 2,
      false, false, false, false, false, false, 5, { 2, 0 }, false, 0, kInterMix, 23 },
    { "P slice, cabac_init_flag, QP deltas per CTU", SLICE_P, 32, 8, 96, 64, 33, 5, 2, 2,
      true, true, true, false, false, true, 4, { 2, 0 }, true, 0, kSparseMix, 24 },
    { "B slice, bi-prediction and the 8x4 restriction", SLICE_B, 32, 8, 96, 64, 33, 5, 2, 2,
      true, false, false, false, false, false, 5, { 2, 2 }, false, 0, kInterMix, 31 },
    { "B slice, mvd_l1_zero, cabac_init_flag, one merge candidate", SLICE_B, 64, 8, 128, 72, 37, 5, 2, 2,
      true, false, true, false, true, true, 1, { 4, 1 }, false, 0, kInterMix, 32 },
    { "B slice, lossless, transform skip, sign hiding, QP deltas per 32x32 group", SLICE_B, 64, 8, 128, 64, 28, 5, 3, 3,
      true, true, true, true, false, false, 3, { 1, 3 }, true, 1, kInterMix, 33 },
};

// What the parsed slices contained, so the cases are known to reach every path.
struct Coverage
{
    // A set, because the final check only asks whether each part mode occurred. It is filled from
    // the first unit of each inter CU that is not skipped, merged or not.
    std::set<int> interParts;
    bool intraNxN = false;
    // Counted once per CU, at its first unit. The merge, direction and QP counters below instead
    // grow with every 4x4 unit, so the numbers are not comparable; the test only requires them to
    // be above zero.
    int skips = 0;
    int merges = 0;
    int biPredicted = 0;
    int list1Only = 0;
    int transformSkips = 0;
    int lossless = 0;
    // Looks at the horizontal component only, per unit and used list, and counts magnitudes above
    // 255.
    int largeMvd = 0;
    // Counted once per intra CU, for its first unit, when the luma mode is one of the three
    // predictor candidates.
    int mpmHits = 0;
    int deltaQps = 0;
};

// Compares the parsed decisions of every unit of the picture with the CTU records; stops at the
// first difference.
void expectSameDecisions(SliceSetup& setup, const sliceref::Parser& parser, Coverage& seen)
{
    const CodingCase& c = setup.codingCase();
    // Records are kept per 4x4 unit, so a 64x64 CTU has 16 units per row and a 16x16 CTU has 4.
    const uint32_t perRow = g_maxCUWidth / 4;
    const uint32_t ctusPerRow = setup.pic().m_picSym.m_ctusPerRow;
    for (int uy = 0; uy < c.height / 4; uy++)
    {
        for (int ux = 0; ux < c.width / 4; ux++)
        {
            const sliceref::UnitRecord& p = parser.unit(ux, uy);
            // Splits picture unit coordinates into a CTU address and a position inside it. With
            // 64x64 CTUs and three per row, unit (20, 17) lies in CTU 1 * 3 + 1 = 4.
            const uint32_t addr = (uy / perRow) * ctusPerRow + ux / perRow;
            const TComDataCU& cu = *setup.pic().getCU(addr);
            // The parser stores units in picture raster order and the CTU records in z-scan order.
            // Unit (20, 17) from above is at column 4, row 1 of its CTU, so raster index 20 goes
            // through the table.
            const uint32_t z = g_rasterToZscan[(uy % perRow) * perRow + ux % perRow];
            SCOPED_TRACE(testing::Message() << "unit (" << ux << ", " << uy << ")");

            ASSERT_EQ(p.depth, cu.m_depths[z]);
            ASSERT_EQ(p.skip, cu.m_skipFlags[z]);
            ASSERT_EQ(p.intra, cu.m_predModes[z] == MODE_INTRA);
            ASSERT_EQ(p.partMode, cu.m_partModes[z]);
            ASSERT_EQ(p.qp, cu.m_qps[z]);
            // The bypass flag is compared only where the case enables lossless CUs.
            if (c.transquantBypass)
            {
                ASSERT_EQ(p.bypass, cu.m_bypassFlags[z]);
            }
            ASSERT_EQ(p.tuDepth, cu.m_tuDepths[z]);
            for (int plane = 0; plane < 3; plane++)
                ASSERT_EQ(p.tskip[plane], cu.m_tskipFlags[plane][z]) << "plane " << plane;

            // A CU covers a power-of-two run of units in z-order that starts at a multiple of its
            // length, so clearing the low bits gives its first unit. For a CU of 16 units, z = 37
            // gives 37 & ~15 = 32.
            const uint32_t cuFirst = z & ~(unitsOfDepth(cu.m_depths[z]) - 1);
            if (p.intra)
            {
                ASSERT_EQ(p.lumaMode, cu.m_lumaModes[z]);
                // The record may hold the derived-mode marker while the parser holds the resolved
                // mode. The marker resolves to the luma mode of the CU's first unit, even for
                // units in the other partitions of an NxN CU.
                int chroma = cu.m_chromaModes[z] == DM_CHROMA_IDX ? cu.m_lumaModes[cuFirst] : cu.m_chromaModes[z];
                ASSERT_EQ(p.chromaMode, chroma);
                seen.intraNxN |= p.partMode == PART_NxN;
                int candidates[3];
                if (z == cuFirst)
                {
                    // the records keep their final state: neighbours later in coding order are
                    // never consulted by the predictor, so its list is the one that was coded
                    cu.getIntraDirLumaPredictor(z, candidates);
                    seen.mpmHits += std::count(candidates, candidates + 3, (int)cu.m_lumaModes[z]) > 0;
                }
            }
            else
            {
                // Skip and partition mode belong to the whole CU, so they are counted at its first
                // unit only; otherwise a large CU would weigh more than a small one.
                if (z == cuFirst)
                {
                    seen.skips += p.skip;
                    if (!p.skip)
                        seen.interParts.insert(p.partMode);
                }
                ASSERT_EQ(p.mergeFlag, cu.m_mergeFlags[z]);
                // A merged unit codes only its merge index. Its vectors, references and predictor
                // flags are inherited rather than parsed, so there is nothing further to compare
                // and the loop goes on to the next unit.
                if (p.mergeFlag)
                {
                    ASSERT_EQ(p.mergeIdx, cu.m_mergeIndices[z]);
                    seen.merges++;
                    continue;
                }
                // The parser counts directions 0, 1, 2 for list 0, list 1 and both, while the
                // record is a bit mask with 1, 2, 3 for the same. Adding one converts:
                // bi-prediction 2 becomes 3, both bits set.
                ASSERT_EQ(p.interPredIdc + 1, cu.m_interDirs[z]);
                seen.biPredicted += p.interPredIdc == 2;
                seen.list1Only += p.interPredIdc == 1;
                for (int list = 0; list < 2; list++)
                {
                    // Fields of a list that the unit does not use are never coded, so comparing
                    // them would compare leftovers.
                    if (!(cu.m_interDirs[z] & (1 << list)))
                        continue;
                    ASSERT_EQ(p.refIdx[list], cu.m_motion[list].m_refIndices[z]) << "list " << list;
                    ASSERT_EQ(p.mvd[list][0], cu.m_motion[list].m_mvds[z].x) << "list " << list;
                    ASSERT_EQ(p.mvd[list][1], cu.m_motion[list].m_mvds[z].y) << "list " << list;
                    ASSERT_EQ(p.mvpFlag[list], cu.m_mvpIndices[list][z]) << "list " << list;
                    seen.largeMvd += std::abs(p.mvd[list][0]) > 255;
                }
            }
            // Merged units have left through the continue above, so these last three counters see
            // only intra units and inter units with explicitly coded motion.
            seen.lossless += p.bypass;
            seen.transformSkips += p.tskip[0] + p.tskip[1];
            seen.deltaQps += p.qp != c.qp;
        }
    }

    // Coefficients, in the records' layout, for every CTU.
    const uint32_t lumaCount = g_maxCUWidth * g_maxCUWidth;
    // Runs over whole CTUs, including the area of a partial CTU that lies outside the picture;
    // both sides must agree there too.
    for (uint32_t addr = 0; addr < setup.ctuCount(); addr++)
    {
        const TComDataCU& cu = *setup.pic().getCU(addr);
        const int32_t* coded[3] = { cu.m_coeffY, cu.m_coeffCb, cu.m_coeffCr };
        for (int plane = 0; plane < 3; plane++)
        {
            // Chroma planes have half the width and height, so a quarter of the coefficients: 1024
            // against 4096 for a 64x64 CTU.
            const uint32_t count = plane ? lumaCount / 4 : lumaCount;
            // The parser keeps one array per plane with the CTUs back to back in address order.
            // With 1024 coefficients per chroma CTU, CTU 2 starts at 2048. The cast makes the
            // product a size_t calculation.
            const int32_t* parsed = &parser.m_coeff[plane][(size_t)addr * count];
            for (uint32_t i = 0; i < count; i++)
                ASSERT_EQ(parsed[i], coded[plane][i]) << "CTU " << addr << " plane " << plane << " coefficient " << i;
        }
    }
}

// A real CABAC coder for a slice, writing into its own stream.
struct SliceCoder
{
    TComOutputBitstream stream;
    TEncBinCABAC engine;
    TEncSbac sbac;
    TEncEntropy entropy;

    // Links the members to each other by address: the front to the syntax coder, and that to the
    // arithmetic engine. A copied or moved object would therefore still refer to the members of
    // the old one. The contexts are not initialised here, so callers run resetEntropy before
    // coding.
    explicit SliceCoder(TComSlice* slice)
    {
        sbac.init(&engine);
        entropy.setEntropyCoder(&sbac, slice);
        entropy.setBitstream(&stream);
    }
};

} // namespace

TEST(TEncSbac, SliceDataParsesBackToTheCodedDecisions)
{
    // Declared outside the loop so that coverage adds up over all cases; no single case is
    // expected to reach every path.
    Coverage seen;
    for (const CodingCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SliceSetup setup(c);
        ASSERT_TRUE(setup.ok());
        CtuBuilder(setup).buildPicture();

        SliceCoder coder(setup.slice());
        // Contexts must start from the slice's initialisation row, as the parser's do; from any
        // other state the two would decode different bins.
        coder.entropy.resetEntropy();
        SliceWriter(setup, coder.entropy).writeSlice();
        // The parser reads whole bytes from the FIFO, so the bits of an unfinished last byte have
        // to be pushed out first.
        coder.stream.writeByteAlignment();

        sliceref::Parser parser(coder.stream.getFIFO(), setup.parserSettings());
        for (uint32_t addr = 0; addr < setup.ctuCount(); addr++)
        {
            parser.codingTreeUnit((int)addr);
            // The end-of-slice bin follows every CTU and is 1 only after the last one. Checking it
            // here also catches a parser that has lost step with the stream close to the CTU where
            // it happened.
            ASSERT_EQ(parser.decodeTerminate(), addr + 1 == setup.ctuCount() ? 1 : 0) << "after CTU " << addr;
        }
        expectSameDecisions(setup, parser, seen);
        // A fatal assertion inside the helper returns only from the helper. Without this check the
        // test would run on with the remaining cases and report follow-up failures.
        if (HasFatalFailure())
            return;
    }

    // The range includes PART_NxN, which inter CUs may use only when the minimum CU is larger than
    // 8x8. The case with 16x16 minimum CUs is there to supply it.
    for (int part = PART_2Nx2N; part <= PART_nRx2N; part++)
        EXPECT_TRUE(seen.interParts.count(part)) << "no inter CU of part mode " << part;
    EXPECT_TRUE(seen.intraNxN);
    EXPECT_GT(seen.skips, 0);
    EXPECT_GT(seen.merges, 0);
    EXPECT_GT(seen.biPredicted, 0);
    EXPECT_GT(seen.list1Only, 0);
    EXPECT_GT(seen.transformSkips, 0);
    EXPECT_GT(seen.lossless, 0);
    EXPECT_GT(seen.largeMvd, 0);
    EXPECT_GT(seen.mpmHits, 0);
    EXPECT_GT(seen.deltaQps, 0);
}

namespace {

// The two plane flags decide both what is coded and what the parser is told to expect. The
// per-plane route codes luma alone, so a case that uses it must have chroma off.
struct SaoCase
{
    const char* name;
    bool        luma;
    bool        chroma;
    bool        perPlaneFront; // luma through encodeSaoUnitInterleaving, which codes the merges too
};

const SaoCase kSaoCases[] =
{
    { "luma only, through the per-plane front", true, false, true },
    { "luma and chroma", true, true, false },
    { "chroma only", false, true, false },
};

// Draws parameters that the syntax can represent; a value outside its ranges could not parse back
// unchanged. The merge flags are left to the caller, which knows the neighbours.
SaoLcuParam randomSao(std::mt19937& rng, int type)
{
    SaoLcuParam p;
    p.typeIdx = type;
    p.length = type == SAO_OFF ? 0 : SAO_NUM_OFFSETS;
    // One of the 32 bands. It is drawn for every type but compared only for band offset, the only
    // type that codes it.
    p.bandPosition = (int)(rng() % 32);
    for (int i = 0; i < SAO_NUM_OFFSETS; i++)
    {
        // Gives 0 to 7, where 7 is the largest magnitude the syntax allows for 8-bit samples.
        int magnitude = (int)(rng() % 8);
        if (type == SAO_BO)
            p.offset[i] = (rng() & 1) ? -magnitude : magnitude;
        else if (type != SAO_OFF)
            p.offset[i] = i < 2 ? magnitude : -magnitude;
    }
    return p;
}

} // namespace

// SAO parameters of a grid of CTUs, with merges where the neighbours exist, parse back to the
// same merges, types, offsets, band positions and edge classes.
TEST(TEncSbac, SaoSyntaxParsesBackToTheParameters)
{
    const CodingCase picture = { "sao", SLICE_P, 64, 8, 256, 192, 30, 5, 2, 2, false, false, false, false,
                                 false, false, 5, { 1, 0 }, false, 0, kInterMix, 1 };
    // Must match the picture above: 256 / 64 = 4 columns and 192 / 64 = 3 rows.
    const int ctusX = 4, ctusY = 3;
    std::mt19937 rng(77);
    for (const SaoCase& c : kSaoCases)
    {
        SCOPED_TRACE(c.name);
        SliceSetup setup(picture);
        ASSERT_TRUE(setup.ok());
        std::vector<SaoLcuParam> params[3];
        for (int addr = 0; addr < ctusX * ctusY; addr++)
        {
            const int rx = addr % ctusX, ry = addr / ctusX;
            // Drawn once per CTU because Cb and Cr share their type, and with it the edge class,
            // in the syntax; their offsets and band positions are still drawn separately. The six
            // values -1 to 4 cover off, the four edge classes and band offset.
            const int chromaType = (int)(rng() % 6) - 1;
            for (int plane = 0; plane < 3; plane++)
                params[plane].push_back(randomSao(rng, plane ? chromaType : (int)(rng() % 6) - 1));
            // Only the luma record carries the merge flags, since one pair of flags applies to all
            // planes of a CTU. The column test keeps the first column from pointing at a missing
            // neighbour.
            params[0][addr].mergeLeftFlag = rx > 0 && rng() % 3 == 0;
            // Merge-up is not coded once merge-left is set, and the parser then reports it as
            // false. Setting both here would make the comparison fail.
            params[0][addr].mergeUpFlag = !params[0][addr].mergeLeftFlag && ry > 0 && rng() % 3 == 0;
        }

        SliceCoder coder(setup.slice());
        coder.entropy.resetEntropy();
        for (int addr = 0; addr < ctusX * ctusY; addr++)
        {
            const int rx = addr % ctusX, ry = addr / ctusX;
            SaoLcuParam& luma = params[0][addr];
            if (c.perPlaneFront)
            {
                // In the top row the address of the CTU above is passed as -1. In the second row
                // CTU 6 passes 6 - 4 = 2.
                coder.entropy.encodeSaoUnitInterleaving(0, true, rx, ry, &luma, addr, ry ? addr - ctusX : -1, 1, 1);
                continue;
            }
            // A merge flag exists in the stream only where the neighbour does. Writing one in the
            // first column would shift every later bin for the parser.
            if (rx > 0)
                coder.sbac.codeSaoMerge(luma.mergeLeftFlag);
            if (!luma.mergeLeftFlag && ry > 0)
                coder.sbac.codeSaoMerge(luma.mergeUpFlag);
            // A merged CTU takes its parameters from the neighbour and codes nothing more, for
            // luma or chroma.
            if (luma.mergeLeftFlag || luma.mergeUpFlag)
                continue;
            // The plane order matters: Cr relies on the type and edge class already coded with Cb.
            for (uint32_t plane = 0; plane < 3; plane++)
                if (plane ? c.chroma : c.luma)
                    coder.entropy.encodeSaoOffset(&params[plane][addr], plane);
        }
        // The terminating bin has to precede the finish, which flushes the arithmetic coder, and
        // alignment then completes the last byte.
        coder.entropy.encodeTerminatingBit(1);
        coder.entropy.encodeSliceFinish();
        coder.stream.writeByteAlignment();

        sliceref::Settings settings = setup.parserSettings();
        // The parser cannot tell from the CTU data which planes are present; without these flags
        // it would read syntax that was never written.
        settings.saoLuma = c.luma;
        settings.saoChroma = c.chroma;
        sliceref::Parser parser(coder.stream.getFIFO(), settings);
        for (int addr = 0; addr < ctusX * ctusY; addr++)
        {
            SCOPED_TRACE(testing::Message() << "CTU " << addr);
            const sliceref::SaoRecord rec = parser.sao(addr % ctusX, addr / ctusX);
            ASSERT_EQ(rec.mergeLeft, params[0][addr].mergeLeftFlag);
            ASSERT_EQ(rec.mergeUp, params[0][addr].mergeUpFlag);
            // The random parameters of a merged CTU were never coded, so they have no counterpart
            // in the stream.
            if (rec.mergeLeft || rec.mergeUp)
                continue;
            for (int plane = 0; plane < 3; plane++)
            {
                if (!(plane ? c.chroma : c.luma))
                    continue;
                const SaoLcuParam& p = params[plane][addr];
                // The coded type has three values: 0 for off, 1 for band and 2 for any edge type.
                // Which edge type it is travels separately as the class.
                const int expectedType = p.typeIdx == SAO_OFF ? 0 : p.typeIdx == SAO_BO ? 1 : 2;
                ASSERT_EQ(rec.typeIdx[plane], expectedType) << "plane " << plane;
                if (!expectedType)
                    continue;
                // The parser keeps sign and magnitude apart. A zero offset compares equal
                // whichever sign is recorded.
                for (int i = 0; i < SAO_NUM_OFFSETS; i++)
                    ASSERT_EQ(rec.offsetSign[plane][i] ? -rec.offsetAbs[plane][i] : rec.offsetAbs[plane][i], p.offset[i])
                        << "plane " << plane << " offset " << i;
                // Band position and edge class exclude each other. The edge types are numbered
                // like the coded classes, so the class compares directly with typeIdx.
                if (expectedType == 1)
                    ASSERT_EQ(rec.bandPosition[plane], p.bandPosition) << "plane " << plane;
                else
                    ASSERT_EQ(rec.eoClass[plane], p.typeIdx) << "plane " << plane;
            }
        }
        // Reading one SAO bin too many or too few would most likely leave the terminating bin
        // undecodable here, even if all values before it matched.
        ASSERT_EQ(parser.decodeTerminate(), 1);
    }
}

namespace {

// Position of a syntax element's contexts in the coder's array: the buffers lie back to back in
// the order of the table list; the second use of a table (last_sig_coeff_y_prefix) is
// occurrence 1.
uint32_t contextOffset(const uint8_t* table, int occurrence = 0)
{
    uint32_t offset = 0;
    for (const InitTable& t : kInitTables)
    {
        // The decrement runs only when the table matches. With occurrence 1 the first match tests
        // 1 == 0 and fails, leaving 0, so the second match returns. Tables are identified by
        // address, not by content.
        if (t.values == table && occurrence-- == 0)
            return offset;
        offset += t.count;
    }
    // Reports the failure without stopping the caller, which continues with offset 0.
    ADD_FAILURE() << "table not in the layout";
    return 0;
}

// Packs the probability state above the most probable symbol in bit 0: state 10 with symbol 1
// gives 21.
uint8_t stateByte(const cabacref::Context& ctx) { return (uint8_t)((ctx.pStateIdx << 1) | ctx.valMps); }

// A coder with its counting engine and bit counter, bound to a slice through its own front.
struct CountingCoder
{
    TComBitCounter      counter;
    TEncBinCABACCounter engine;
    TEncSbac            sbac;
    TEncEntropy         entropy;

    // Unlike SliceCoder, this resets the contexts at once, so a new object can code immediately.
    // The slice's type, QP and cabac_init_flag must be set before construction.
    explicit CountingCoder(TComSlice* slice)
    {
        sbac.init(&engine);
        entropy.setEntropyCoder(&sbac, slice);
        entropy.setBitstream(&counter);
        entropy.resetEntropy();
    }
};

CodingCase caseWith(SliceType sliceType, bool cabacInitFlag, int qp)
{
    // Picks the first I, P and B case by position: 0, 5 and 9. Inserting or reordering entries of
    // kCases means adjusting these indices.
    CodingCase c = kCases[sliceType == SLICE_I ? 0 : sliceType == SLICE_P ? 5 : 9];
    c.sliceType = sliceType;
    c.cabacInitFlag = cabacInitFlag;
    c.qp = qp;
    return c;
}

} // namespace

// A slice starts every context from the row of its initialisation type: I, P, B, or with
// cabac_init_flag the other inter type's, at the slice QP clipped to 0..51.
TEST(TEncSbac, ResetEntropyStartsEveryContextFromTheSliceRow)
{
    // The row field names the slice type whose initialisation values are expected, which differs
    // from the slice's own type when cabac_init_flag is set.
    struct ResetCase { SliceType sliceType; bool cabacInitFlag; int qp; SliceType row; };
    const ResetCase cases[] =
    {
        { SLICE_I, false, 22, SLICE_I },
        { SLICE_P, false, 32, SLICE_P },
        { SLICE_P, true, 32, SLICE_B },
        { SLICE_B, false, 40, SLICE_B },
        { SLICE_B, true, 51, SLICE_P },
        { SLICE_P, false, -4, SLICE_P },
    };
    for (const ResetCase& r : cases)
    {
        SCOPED_TRACE(testing::Message() << "slice type " << r.sliceType << " cabac_init_flag " << r.cabacInitFlag
                                        << " QP " << r.qp);
        SliceSetup setup(caseWith(r.sliceType, r.cabacInitFlag, r.qp));
        ASSERT_TRUE(setup.ok());
        CountingCoder coder(setup.slice());
        ASSERT_EQ(coder.sbac.getNumContexts(), NUM_CONTEXTS);
        const ContextModel* contexts = coder.sbac.getContexts();
        uint32_t offset = 0;
        for (const InitTable& table : kInitTables)
        {
            for (uint32_t i = 0; i < table.count; i++)
            {
                // Each table holds one row of count values per slice type, so entry i of a row is
                // at row * count + i. The QP goes in unclipped, so the case with -4 checks the
                // lower limit.
                cabacref::Context expected = cabacref::initContext(table.values[r.row * table.count + i], r.qp);
                EXPECT_EQ(contexts[offset + i].m_stateByte, stateByte(expected)) << table.name << " context " << i;
                // Resetting must also clear the usage mark, or contexts used by the previous slice
                // would count for this one.
                EXPECT_EQ(contexts[offset + i].m_touched, 0u) << table.name << " context " << i;
            }
            offset += table.count;
        }
    }
}

// After an I slice the next picture's preferred type is I, so its P slice takes the P row; an
// inter slice that touched no context ties and prefers B.
TEST(TEncSbac, DetermineCabacInitIdxAfterIntraAndUntouchedSlices)
{
    SliceSetup setup(caseWith(SLICE_I, false, 30));
    ASSERT_TRUE(setup.ok());
    CtuBuilder(setup).buildPicture();
    SliceCoder coder(setup.slice());
    TComPPS& pps = *setup.slice()->m_pps;
    pps.m_preferredInitType = SLICE_B;
    coder.entropy.resetEntropy();
    SliceWriter(setup, coder.entropy).writeSlice();
    coder.entropy.determineCabacInitIdx();
    EXPECT_EQ(pps.m_preferredInitType, SLICE_I);

    // The coder is bound to this slice object, so changing its type and resetting is enough to
    // begin a P slice with the same coder.
    setup.slice()->m_sliceType = SLICE_P;
    coder.entropy.resetEntropy();
    // the chroma cbf context of depth 1 tells the P row from the B row
    const uint32_t cbf = contextOffset(&INIT_QT_CBF[0][0]) + 6;
    // Guards the next check: if both rows gave the same state at QP 30, a wrong row would go
    // unnoticed.
    ASSERT_NE(stateByte(cabacref::initContext(INIT_QT_CBF[SLICE_P][6], 30)), stateByte(cabacref::initContext(INIT_QT_CBF[SLICE_B][6], 30)));
    EXPECT_EQ(coder.sbac.getContexts()[cbf].m_stateByte, stateByte(cabacref::initContext(INIT_QT_CBF[SLICE_P][6], 30)));

    // Nothing has been coded since the reset, so no context has been touched and neither row can
    // come out cheaper.
    coder.entropy.determineCabacInitIdx();
    EXPECT_EQ(pps.m_preferredInitType, SLICE_B);
}

// load after store restores the contexts and the exact fractional count, so a trial leaves no
// trace; the partial loads take only their share.
TEST(TEncSbac, StoreAndLoadRestoreTheCoderState)
{
    CodingCase c = kCases[9];
    // Sets the intra share so that the slice contains intra CUs; the partial load at the end needs
    // their luma mode context to have adapted.
    c.mix.intra = 0.6;
    SliceSetup setup(c);
    ASSERT_TRUE(setup.ok());
    ASSERT_GE(setup.ctuCount(), 3u);
    CtuBuilder(setup).buildPicture();

    // One coder makes the trial, saved holds the snapshot, and reference codes the same CTUs
    // without ever making the trial.
    CountingCoder coder(setup.slice()), saved(setup.slice()), reference(setup.slice());
    SliceWriter coderWriter(setup, coder.entropy), referenceWriter(setup, reference.entropy);
    coderWriter.writeCtu(0);
    referenceWriter.writeCtu(0);
    coder.sbac.store(&saved.sbac);
    coderWriter.writeCtu(1);
    // Makes sure the trial cost bits; otherwise a load that did nothing would also pass.
    ASSERT_NE(coder.engine.getFractionalBits(), saved.engine.getFractionalBits());
    coder.sbac.load(&saved.sbac);
    EXPECT_EQ(coder.engine.getFractionalBits(), saved.engine.getFractionalBits());
    // Coding another CTU after the load shows that the restored state also behaves like the
    // untouched one. The coder went 0, 1, back, 2 and the reference went 0, 2, and both must end
    // with the same count and contexts.
    coderWriter.writeCtu(2);
    referenceWriter.writeCtu(2);
    EXPECT_EQ(coder.engine.getFractionalBits(), reference.engine.getFractionalBits());
    const uint32_t count = coder.sbac.getNumContexts();
    for (uint32_t i = 0; i < count; i++)
        ASSERT_EQ(coder.sbac.getContexts()[i].m_stateByte, reference.sbac.getContexts()[i].m_stateByte) << "context " << i;

    // Contexts only: the engine keeps its count.
    const uint64_t before = coder.engine.getFractionalBits();
    // Contexts return to their state after CTU 0 while the count stays at its value after CTU 2.
    // This also prepares the next step, where every context not loaded must still equal the
    // snapshot.
    coder.sbac.loadContexts(&saved.sbac);
    EXPECT_EQ(coder.engine.getFractionalBits(), before);
    for (uint32_t i = 0; i < count; i++)
        ASSERT_EQ(coder.sbac.getContexts()[i].m_stateByte, saved.sbac.getContexts()[i].m_stateByte) << "context " << i;

    // Engine state and the prev_intra_luma_pred_flag context only, from a coder that went
    // through the whole slice and its intra CUs.
    CountingCoder whole(setup.slice());
    SliceWriter(setup, whole.entropy).writeSlice();
    const uint32_t lumaModeCtx = contextOffset(&INIT_INTRA_PRED_MODE[0][0]);
    // If the two states were equal, the loop below could not tell whether the context had been
    // copied.
    ASSERT_NE(whole.sbac.getContexts()[lumaModeCtx].m_stateByte, saved.sbac.getContexts()[lumaModeCtx].m_stateByte);
    coder.sbac.loadIntraDirModeLuma(&whole.sbac);
    EXPECT_EQ(coder.engine.getFractionalBits(), whole.engine.getFractionalBits());
    for (uint32_t i = 0; i < count; i++)
    {
        // Exactly one context is expected from the coder of the whole slice; every other one must
        // still be the snapshot's.
        const TEncSbac& from = i == lumaModeCtx ? whole.sbac : saved.sbac;
        ASSERT_EQ(coder.sbac.getContexts()[i].m_stateByte, from.getContexts()[i].m_stateByte) << "context " << i;
    }
}

// The rates handed to rate-distortion optimised quantization are the prices of the contexts in
// their current (adapted) states: each entry from the context that the standard's context
// selection uses for it, the last-position prefixes summed bin by bin.
TEST(TEncSbac, EstBitPricesTheCurrentContextStates)
{
    const CodingCase cases[] = { caseWith(SLICE_I, false, 22), caseWith(SLICE_P, true, 32), caseWith(SLICE_B, false, 45) };
    for (const CodingCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slice type " << c.sliceType << " QP " << c.qp);
        SliceSetup setup(c);
        ASSERT_TRUE(setup.ok());
        CtuBuilder(setup).buildPicture();
        CountingCoder coder(setup.slice());
        // Coding the whole slice moves contexts away from their initial states, so rates taken
        // from the initial tables would not pass.
        SliceWriter(setup, coder.entropy).writeSlice();

        const ContextModel* contexts = coder.sbac.getContexts();
        // Flipping bit 0 by the bin turns the state byte into a price index: even when the bin is
        // the most probable symbol, odd when it is not. For state byte 21, bin 1 reads entry 20
        // and bin 0 reads entry 21.
        auto price = [&](uint32_t ctx, int bin) { return (int32_t)ContextModel::s_entropyBits[contexts[ctx].m_stateByte ^ bin]; };
        for (int cIdx = 0; cIdx < 2; cIdx++)
        {
            // Luma transforms go up to 32x32 and chroma up to 16x16, so chroma stops at 4. Cb
            // stands for both chroma planes, which share their contexts.
            for (int log2Size = 2; log2Size <= (cIdx ? 4 : 5); log2Size++)
            {
                SCOPED_TRACE(testing::Message() << (cIdx ? "chroma " : "luma ") << (1 << log2Size));
                const int size = 1 << log2Size;
                estBitsSbacStruct est;
                // A non-zero filler makes an entry that the estimate leaves unwritten show up as a
                // mismatch instead of passing as a plausible zero.
                memset(&est, 0x5A, sizeof(est));
                coder.entropy.estimateBit(&est, size, size, cIdx ? TT_CB : TT_LUMA);

                const uint32_t cbf = contextOffset(&INIT_QT_CBF[0][0]);
                for (int bin = 0; bin < 2; bin++)
                {
                    for (uint32_t i = 0; i < NUM_QT_CBF_CTX; i++)
                        EXPECT_EQ(est.m_cbfCost[i][bin], price(cbf + i, bin)) << "cbf " << i;
                    EXPECT_EQ(est.m_rootCbfCost[0][bin], price(contextOffset(&INIT_QT_ROOT_CBF[0][0]), bin));
                    // Two contexts for luma come first, then two for chroma.
                    for (uint32_t i = 0; i < 2; i++)
                        EXPECT_EQ(est.m_cgFlagCost[i][bin], price(contextOffset(&INIT_SIG_CG_FLAG[0][0]) + 2 * cIdx + i, bin));

                    // every significance context a block of this size can select
                    std::set<int> used;
                    // Collects the contexts by trying every scan, neighbouring group pattern and
                    // position. Entries this block size cannot select are left out, since the
                    // estimate need not fill them. Chroma increments start at 27, which is
                    // subtracted to index the cost table from zero.
                    for (int scanIdx = 0; scanIdx < 3; scanIdx++)
                        for (int prevCsbf = 0; prevCsbf < 4; prevCsbf++)
                            for (int y = 0; y < size; y++)
                                for (int x = 0; x < size; x++)
                                    used.insert(sliceref::sigCtxInc(cIdx, log2Size, x, y, scanIdx, prevCsbf) - 27 * cIdx);
                    const uint32_t sig = contextOffset(&INIT_SIG_FLAG[0][0]) + 27 * cIdx;
                    for (int ctx : used)
                        EXPECT_EQ(est.m_sigFlagCost[ctx][bin], price(sig + ctx, bin)) << "sig " << ctx;

                    // The 16 luma contexts come first and the 8 chroma ones follow; the greater2
                    // flags below are laid out the same way with 4 and 2.
                    const uint32_t gt1 = contextOffset(&INIT_ONE_FLAG[0][0]) + 16 * cIdx;
                    for (uint32_t i = 0; i < (cIdx ? 8u : 16u); i++)
                        EXPECT_EQ(est.m_gt1Cost[i][bin], price(gt1 + i, bin)) << "greater1 " << i;
                    const uint32_t gt2 = contextOffset(&INIT_ABS_FLAG[0][0]) + 4 * cIdx;
                    for (uint32_t i = 0; i < (cIdx ? 2u : 4u); i++)
                        EXPECT_EQ(est.m_gt2Cost[i][bin], price(gt2 + i, bin)) << "greater2 " << i;
                }

                // The largest prefix value: 3 for a 4x4 block and 9 for 32x32.
                const int cMax = 2 * log2Size - 1;
                const int32_t* lastCosts[2] = { est.m_lastXCost, est.m_lastYCost };
                for (int axis = 0; axis < 2; axis++)
                {
                    // The table appears twice in the layout, first for x and then for y, so the
                    // axis doubles as the occurrence.
                    const uint32_t last = contextOffset(&INIT_LAST[0][0], axis);
                    for (int prefix = 0; prefix <= cMax; prefix++)
                    {
                        int32_t expected = 0;
                        for (int bin = 0; bin < prefix; bin++)
                            expected += price(last + sliceref::lastPrefixCtxInc(log2Size, cIdx, bin), 1);
                        // The prefix is truncated unary: ones, then a closing zero that is dropped
                        // at the maximum. In a 4x4 block prefix 2 costs two ones and a zero, while
                        // prefix 3 costs three ones only.
                        if (prefix < cMax)
                            expected += price(last + sliceref::lastPrefixCtxInc(log2Size, cIdx, prefix), 0);
                        EXPECT_EQ(lastCosts[axis][prefix], expected) << (axis ? "last y " : "last x ") << prefix;
                    }
                }
            }
        }

        // The run of states the quantizer keys its cached rates on holds every context priced above.
        size_t bytes = 0;
        const ContextModel* run = static_cast<const ContextModel*>(coder.entropy.coeffStates(bytes));
        ASSERT_NE(run, nullptr);
        EXPECT_LE(bytes, (size_t)MAX_COEFF_STATE_BYTES) << "a longer run is never cached";
        // Converts the run to a half-open range of context indices. The subtraction is valid
        // because the run points into the coder's own context array.
        const size_t runBegin = (size_t)(run - contexts), runEnd = runBegin + bytes / sizeof(ContextModel);
        // Start and length of each group priced above. A rate that depends on a context outside
        // the run could change without changing the cache key, so a newly priced group belongs in
        // this list as well.
        const std::pair<uint32_t, uint32_t> priced[] = {
            { contextOffset(&INIT_QT_CBF[0][0]), NUM_QT_CBF_CTX },
            { contextOffset(&INIT_QT_ROOT_CBF[0][0]), NUM_QT_ROOT_CBF_CTX },
            { contextOffset(&INIT_SIG_CG_FLAG[0][0]), NUM_SIG_CG_FLAG_CTX },
            { contextOffset(&INIT_SIG_FLAG[0][0]), NUM_SIG_FLAG_CTX },
            { contextOffset(&INIT_LAST[0][0], 0), NUM_LAST_FLAG_XY_CTX },
            { contextOffset(&INIT_LAST[0][0], 1), NUM_LAST_FLAG_XY_CTX },
            { contextOffset(&INIT_ONE_FLAG[0][0]), NUM_ONE_FLAG_CTX },
            { contextOffset(&INIT_ABS_FLAG[0][0]), NUM_ABS_FLAG_CTX },
        };
        for (const auto& contextRun : priced)
        {
            EXPECT_GE(contextRun.first, runBegin);
            EXPECT_LE(contextRun.first + contextRun.second, runEnd);
        }
    }
}
