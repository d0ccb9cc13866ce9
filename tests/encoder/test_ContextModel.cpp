// Context initialisation, state transitions, buffer layout and initialisation-type costing.
#include <gtest/gtest.h>

#include "CabacReference.h"
#include "ContextModel3DBuffer.h"
#include "ContextTableList.h"

using namespace ovra;

namespace {

// Packs a reference context the way m_stateByte holds it: state index in the upper bits, MPS in
// bit 0. State 40 with MPS 0 becomes 80, and state 0 with MPS 1 becomes 1.
uint8_t stateByte(cabacref::Context ctx) { return (uint8_t)((ctx.pStateIdx << 1) | ctx.valMps); }

// Initialises a one-table buffer and returns the state of context `index`.
ContextModel initialised(const uint8_t* table, uint32_t count, SliceType sliceType, int qp, uint32_t index)
{
    // The buffer writes its contexts into this local vector, so the result is returned by value
    // before the storage goes away. `index` must be below `count`, and `table` points at the first
    // row of the whole table, not at the row for `sliceType`.
    std::vector<ContextModel> contexts(count);
    uint32_t offset = 0;
    ContextModel3DBuffer buffer(1, 1, count, contexts.data(), offset);
    buffer.initBuffer(sliceType, qp, table);
    return contexts[index];
}

} // namespace

TEST(ContextModel, InitMatchesWorkedExamples)
{
    struct Example { int initValue, qp, pStateIdx, valMps; };
    // Grouped by init value over rising QP. 154 has zero slope, so QP never moves it. 139 falls
    // slowly and crosses the midpoint: 65 at QP 22 is state 1 with MPS 1, while 63 at QP 27 is
    // state 0 with MPS 0.
    const Example examples[] =
    {
        { 154, 22, 0, 1 },  { 154, 37, 0, 1 },  { 154, 0, 0, 1 },  { 154, 51, 0, 1 },
        { 139, 22, 1, 1 },  { 139, 27, 0, 0 },  { 139, 32, 1, 0 },  { 139, 37, 3, 0 },
        { 63, 22, 1, 0 },   { 63, 27, 10, 0 },  { 63, 32, 19, 0 },  { 63, 37, 29, 0 },
        { 197, 22, 19, 0 }, { 197, 27, 14, 0 }, { 197, 32, 9, 0 },  { 197, 37, 5, 0 },
        { 79, 22, 5, 1 },   { 79, 27, 2, 0 },   { 79, 32, 9, 0 },   { 79, 37, 17, 0 },
        { 224, 22, 45, 0 }, { 224, 27, 37, 0 }, { 224, 32, 29, 0 }, { 224, 37, 22, 0 },
    };
    for (const Example& e : examples)
    {
        ContextModel ctx;
        // QP comes first here, whereas cabacref::initContext takes the init value first.
        ctx.init(e.qp, e.initValue);
        EXPECT_EQ(ctx.getState(), (uint32_t)e.pStateIdx) << "initValue " << e.initValue << " QP " << e.qp;
        EXPECT_EQ(ctx.getMps(), (uint32_t)e.valMps) << "initValue " << e.initValue << " QP " << e.qp;
    }
}

// Values typed from the standard's tables, one per table row, to catch a wrong value or a row
// order other than B, P, I.
TEST(ContextModel, TablesHoldTheStandardValuesPerSliceType)
{
    // `count` is also the row stride: the value under test sits at sliceType * count + index from
    // `table`.
    struct Spot { const uint8_t* table; uint32_t count; SliceType sliceType; uint32_t index; int initValue; };
    const Spot spots[] =
    {
        { &INIT_SPLIT_FLAG[0][0], NUM_SPLIT_FLAG_CTX, SLICE_I, 2, 157 },
        { &INIT_SKIP_FLAG[0][0], NUM_SKIP_FLAG_CTX, SLICE_P, 1, 185 },
        { &INIT_MERGE_FLAG_EXT[0][0], NUM_MERGE_FLAG_EXT_CTX, SLICE_P, 0, 110 },
        { &INIT_MERGE_IDX_EXT[0][0], NUM_MERGE_IDX_EXT_CTX, SLICE_B, 0, 137 },
        { &INIT_PART_SIZE[0][0], NUM_PART_SIZE_CTX, SLICE_I, 0, 184 },
        { &INIT_PART_SIZE[0][0], NUM_PART_SIZE_CTX, SLICE_B, 1, 139 },
        { &INIT_PRED_MODE[0][0], NUM_PRED_MODE_CTX, SLICE_B, 0, 134 },
        { &INIT_INTRA_PRED_MODE[0][0], NUM_ADI_CTX, SLICE_B, 0, 183 },
        { &INIT_CHROMA_PRED_MODE[0][0], NUM_CHROMA_PRED_CTX, SLICE_I, 0, 63 },
        { &INIT_INTER_DIR[0][0], NUM_INTER_DIR_CTX, SLICE_P, 3, 31 },
        { &INIT_MVD[0][0], NUM_MV_RES_CTX, SLICE_P, 0, 140 },
        { &INIT_MVD[0][0], NUM_MV_RES_CTX, SLICE_B, 0, 169 },
        { &INIT_QT_CBF[0][0], NUM_QT_CBF_CTX, SLICE_I, 0, 111 },
        { &INIT_QT_CBF[0][0], NUM_QT_CBF_CTX, SLICE_I, 5, 94 },
        { &INIT_QT_CBF[0][0], NUM_QT_CBF_CTX, SLICE_B, 6, 92 },
        { &INIT_QT_CBF[0][0], NUM_QT_CBF_CTX, SLICE_P, 6, 107 },
        { &INIT_QT_ROOT_CBF[0][0], NUM_QT_ROOT_CBF_CTX, SLICE_P, 0, 79 },
        { &INIT_LAST[0][0], NUM_LAST_FLAG_XY_CTX, SLICE_I, 3, 125 },
        { &INIT_LAST[0][0], NUM_LAST_FLAG_XY_CTX, SLICE_P, 9, 78 },
        { &INIT_LAST[0][0], NUM_LAST_FLAG_XY_CTX, SLICE_B, 17, 93 },
        { &INIT_LAST[0][0], NUM_LAST_FLAG_XY_CTX, SLICE_I, 17, 63 },
        { &INIT_SIG_CG_FLAG[0][0], NUM_SIG_CG_FLAG_CTX, SLICE_I, 1, 171 },
        { &INIT_SIG_CG_FLAG[0][0], NUM_SIG_CG_FLAG_CTX, SLICE_P, 2, 61 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_B, 0, 170 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_P, 0, 155 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_P, 8, 153 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_B, 29, 138 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_I, 27, 140 },
        { &INIT_SIG_FLAG[0][0], NUM_SIG_FLAG_CTX, SLICE_I, 41, 111 },
        { &INIT_ONE_FLAG[0][0], NUM_ONE_FLAG_CTX, SLICE_I, 21, 227 },
        { &INIT_ONE_FLAG[0][0], NUM_ONE_FLAG_CTX, SLICE_P, 17, 194 },
        { &INIT_ONE_FLAG[0][0], NUM_ONE_FLAG_CTX, SLICE_B, 17, 208 },
        { &INIT_ABS_FLAG[0][0], NUM_ABS_FLAG_CTX, SLICE_P, 3, 122 },
        { &INIT_ABS_FLAG[0][0], NUM_ABS_FLAG_CTX, SLICE_B, 3, 107 },
        { &INIT_MVP_IDX[0][0], NUM_MVP_IDX_CTX, SLICE_B, 0, 168 },
        { &INIT_CU_AMP_POS[0][0], NUM_CU_AMP_CTX, SLICE_P, 0, 154 },
        { &INIT_SAO_MERGE_FLAG[0][0], NUM_SAO_MERGE_FLAG_CTX, SLICE_I, 0, 153 },
        { &INIT_SAO_TYPE_IDX[0][0], NUM_SAO_TYPE_IDX_CTX, SLICE_I, 0, 200 },
        { &INIT_SAO_TYPE_IDX[0][0], NUM_SAO_TYPE_IDX_CTX, SLICE_P, 0, 185 },
        { &INIT_SAO_TYPE_IDX[0][0], NUM_SAO_TYPE_IDX_CTX, SLICE_B, 0, 160 },
        { &INIT_TRANS_SUBDIV_FLAG[0][0], NUM_TRANS_SUBDIV_FLAG_CTX, SLICE_B, 0, 224 },
        { &INIT_TRANS_SUBDIV_FLAG[0][0], NUM_TRANS_SUBDIV_FLAG_CTX, SLICE_P, 2, 94 },
        { &INIT_TRANSFORMSKIP_FLAG[0][0], NUM_TRANSFORMSKIP_FLAG_CTX, SLICE_I, 1, 139 },
        { &INIT_CU_TRANSQUANT_BYPASS_FLAG[0][0], NUM_CU_TRANSQUANT_BYPASS_FLAG_CTX, SLICE_B, 0, 154 },
    };
    for (const Spot& s : spots)
    {
        // One QP can't tell all init values apart. At QP 0 the slope drops out, so 138 and 154
        // both give state 0 with MPS 1; at QP 37 they separate, 138 reaching state 11 with MPS 0.
        for (int qp : { 0, 22, 37, 51 })
        {
            ContextModel ctx = initialised(s.table, s.count, s.sliceType, qp, s.index);
            EXPECT_EQ(ctx.m_stateByte, stateByte(cabacref::initContext(s.initValue, qp)))
                << "slice type " << s.sliceType << " context " << s.index << " QP " << qp;
        }
    }
}

// Every context of every table and row, over the QP range and beyond it (clipped), against the
// standard's formula; initialisation also clears the touched flag.
TEST(ContextModel, InitBufferFollowsTheFormulaEverywhere)
{
    for (const InitTable& table : kInitTables)
    {
        std::vector<ContextModel> contexts(table.count);
        uint32_t offset = 0;
        ContextModel3DBuffer buffer(1, 1, table.count, contexts.data(), offset);
        for (SliceType sliceType : { SLICE_B, SLICE_P, SLICE_I })
        {
            for (int qp = -8; qp <= 60; qp++)
            {
                // Set before each initialisation; otherwise the flags would already be zero from
                // the previous pass and the check below would prove nothing.
                for (ContextModel& ctx : contexts)
                    ctx.m_touched = 1;
                buffer.initBuffer(sliceType, qp, table.values);
                for (uint32_t i = 0; i < table.count; i++)
                {
                    cabacref::Context expected = cabacref::initContext(table.values[sliceType * table.count + i], qp);
                    // ASSERT ends the test at the first mismatch, so one wrong formula isn't
                    // reported for all 69 QPs of each row.
                    ASSERT_EQ(contexts[i].m_stateByte, stateByte(expected))
                        << table.name << " type " << sliceType << " QP " << qp << " context " << i;
                    ASSERT_EQ(contexts[i].m_touched, 0u);
                }
            }
        }
    }
}

TEST(ContextModel, StateTransitionsFollowTheStandard)
{
    // Must run before the lookups below, which read static tables.
    ContextModel::buildNextStateTable();
    // Stops at 62 because state 63 is reserved for terminating bins and doesn't adapt. The range
    // includes both edges: state 62 stays put on an MPS, and state 0 swaps its MPS on an LPS.
    for (int pStateIdx = 0; pStateIdx < 63; pStateIdx++)
    {
        for (int valMps = 0; valMps < 2; valMps++)
        {
            cabacref::Context ctx{ pStateIdx, valMps };
            int byte = stateByte(ctx);
            EXPECT_EQ(ContextModel::s_nextStateMPS[byte], stateByte(cabacref::nextContext(ctx, valMps)));
            EXPECT_EQ(ContextModel::s_nextStateLPS[byte], stateByte(cabacref::nextContext(ctx, 1 - valMps)));
            // The combined table is indexed by actual bin value, not by MPS or LPS. State 5 with
            // MPS 1 is byte 11, so entry 22 is the LPS step for bin 0 and entry 23 the MPS step
            // for bin 1.
            for (int bin = 0; bin < 2; bin++)
                EXPECT_EQ(ContextModel::m_nextState[byte * 2 + bin], stateByte(cabacref::nextContext(ctx, bin)))
                    << "state " << pStateIdx << " MPS " << valMps << " bin " << bin;
        }
    }
}

TEST(ContextModel3DBuffer, BuffersLieBackToBack)
{
    ContextModel contexts[40];
    uint32_t offset = 0;
    // Each constructor claims its contexts at `offset` and advances it by the product of its three
    // dimensions: 3, then 2 * 3 * 5 = 30.
    ContextModel3DBuffer first(1, 1, 3, contexts, offset);
    ContextModel3DBuffer second(2, 3, 5, contexts, offset);
    EXPECT_EQ(offset, 33u);
    EXPECT_EQ(first.getCount(), 3u);
    EXPECT_EQ(second.getCount(), 30u);
    EXPECT_EQ(&first.get(0, 0, 2), &contexts[2]);
    EXPECT_EQ(&second.get(0, 0, 0), &contexts[3]);
    // The last dimension varies fastest, so steps are 15, 5 and 1. This is element 32, the last
    // one claimed.
    EXPECT_EQ(&second.get(1, 2, 4), &contexts[3 + 15 + 10 + 4]);
    // The two-argument form returns a pointer to the start of a row, here element 23.
    EXPECT_EQ(second.get(1, 1), &contexts[3 + 15 + 5]);
}

TEST(ContextModel3DBuffer, CalcCostPricesTouchedContextsUnderAnotherInitialisation)
{
    // Row B starts near-certain of 0, row P near-certain of 1, row I equiprobable.
    const uint8_t table[3][2] = { { 0x00, 0x00 }, { 0xff, 0xff }, { 154, 154 } };
    ContextModel contexts[2];
    uint32_t offset = 0;
    ContextModel3DBuffer buffer(1, 1, 2, contexts, offset);
    // At QP 30 the 0x00 and 0xff rows clip to state 62 with MPS 0 and MPS 1.
    buffer.initBuffer(SLICE_I, 30, &table[0][0]);
    // Nothing is touched straight after initialisation, so the cost is zero even though row B
    // differs greatly from the current states.
    EXPECT_EQ(buffer.calcCost(SLICE_B, 30, &table[0][0]), 0);

    // Adapted to pStateIdx 40 with MPS 0: P(0) = 1 - 0.062171741.
    contexts[0].m_stateByte = 40 << 1;
    contexts[0].m_touched = 1;
    // The adapted state supplies the bin probabilities and the chosen row supplies the price of
    // each bin. An equiprobable bin costs about one bit, which puts the scale near 32768 units per
    // bit.
    EXPECT_EQ(buffer.calcCost(SLICE_B, 30, &table[0][0]), 12404);  // 0.938 * 954 + 0.062 * 185123
    // Repeated calls rely on calcCost leaving states and touched flags unchanged.
    EXPECT_EQ(buffer.calcCost(SLICE_P, 30, &table[0][0]), 173672); // 0.938 * 185123 + 0.062 * 954

    // Costs add up over the touched contexts; an equiprobable adapted state against the
    // equiprobable row costs the mean of 31523 and 34297.
    contexts[1].m_stateByte = 1;
    contexts[1].m_touched = 1;
    // Fractions are dropped per context, not from the total: 173672.9 and 93038.5 add up to 266710
    // here, where truncating the sum would give 266711.
    EXPECT_EQ(buffer.calcCost(SLICE_P, 30, &table[0][0]), 173672 + 93038); // (185123 + 954) / 2
    // Clearing the flag alone removes this context from the sum, although its state byte stays at
    // 80.
    contexts[0].m_touched = 0;
    EXPECT_EQ(buffer.calcCost(SLICE_I, 30, &table[0][0]), 32910);
}
