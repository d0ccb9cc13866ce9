// The rate-counting engine: its estimates against the real coder's bits, its prices, and the
// store/load of coder state around trials.
#include <gtest/gtest.h>

#include "BinScript.h"
#include "TComBitStream.h"
#include "TEncBinCABACCounter.h"

using namespace ovra;

namespace {

// One material set for comparing the two engines. sliceType and qp matter only when fromTables is
// true; otherwise the contexts come from the random generator and both fields are ignored.
struct EstimateCase
{
    const char* name;
    bool        fromTables;
    SliceType   sliceType;
    int         qp;
    BinMix      mix;
};

const EstimateCase kEstimates[] =
{
    { "random states, balanced bins",  false, SLICE_I, 0,  { 70, 15, 10, 1, 0, 0.5 } },
    { "random states, skewed bins",    false, SLICE_I, 0,  { 85, 5, 5, 1, 0, 0.05 } },
    { "random states, mostly bypass",  false, SLICE_I, 0,  { 20, 50, 30, 1, 0, 0.2 } },
    { "I slice QP 22, skewed bins",    true,  SLICE_I, 22, { 85, 5, 5, 1, 0, 0.1 } },
    { "P slice QP 32",                 true,  SLICE_P, 32, { 70, 15, 10, 1, 0, 0.3 } },
    { "B slice QP 45, very skewed",    true,  SLICE_B, 45, { 90, 5, 5, 0, 0, 0.01 } },
};

// Runs a script from a fresh start. The sink has to be attached with init() before start(). The
// contexts are advanced in place, so a caller that needs the starting states again must pass a
// copy. StoreAndLoadAroundATrial relies on this to go on coding with the same vector.
void playStandalone(TEncBinIf& engine, TComBitIf& sink, std::vector<ContextModel>& contexts, const std::vector<BinOp>& ops)
{
    engine.init(&sink);
    engine.start();
    playScript(engine, contexts, ops);
}

} // namespace

TEST(TEncBinCABACCounter, EstimateWithinOnePercentOfWrittenBits)
{
    // The tests here that code context bins build this table first. The finish test codes none and
    // does without it.
    ContextModel::buildNextStateTable();
    std::mt19937 rng(4242);
    for (const EstimateCase& c : kEstimates)
    {
        SCOPED_TRACE(c.name);
        // The generator is shared by the whole loop, so inserting or reordering cases changes the
        // scripts of the cases after them.
        ContextSet contexts = c.fromTables ? tableContexts(c.sliceType, c.qp) : randomContexts(rng, 50);
        std::vector<BinOp> ops = randomScript(rng, 400000, (int)contexts.encoder.size(), c.mix);

        TComOutputBitstream stream;
        TEncBinCABAC real;
        // Each engine gets its own copy of the starting contexts. Sharing one vector would start
        // the estimate from the states the real coder left behind, and the comparison of final
        // states below would mean nothing.
        std::vector<ContextModel> realContexts = contexts.encoder;
        playStandalone(real, stream, realContexts, ops);

        TComBitCounter counter;
        TEncBinCABACCounter estimate;
        std::vector<ContextModel> estimateContexts = contexts.encoder;
        playStandalone(estimate, counter, estimateContexts, ops);

        double written = stream.getNumberOfWrittenBits();
        double estimated = estimate.getNumWrittenBits();
        EXPECT_NEAR(estimated / written, 1.0, 0.01) << "written " << written << ", estimated " << estimated;

        // Both engines move the contexts through the same states.
        for (size_t i = 0; i < realContexts.size(); i++)
            ASSERT_EQ(realContexts[i].m_stateByte, estimateContexts[i].m_stateByte) << "context " << i;
    }
}

// Prices are in units of 1/32768 bit, so a bypass bin costs exactly 32768. The whole-bit reading
// rounds down: 6 * 32768 + 268 + 245691 = 442567 units is 13.5 bits and reads as 13.
TEST(TEncBinCABACCounter, PricesBinsFromTheContextState)
{
    ContextModel::buildNextStateTable();
    TComBitCounter counter;
    TEncBinCABACCounter engine;
    engine.init(&counter);
    engine.start();

    engine.encodeBinEP(1);
    EXPECT_EQ(engine.getFractionalBits(), 32768u);
    engine.encodeBinsEP(0x15, 5);
    EXPECT_EQ(engine.getFractionalBits(), 6 * 32768u);
    engine.encodeBinTrm(0);
    EXPECT_EQ(engine.getFractionalBits(), 6 * 32768u + 268);
    engine.encodeBinTrm(1); // about 7.5 bits
    EXPECT_EQ(engine.getFractionalBits(), 6 * 32768u + 268 + 245691);
    EXPECT_EQ(engine.getNumWrittenBits(), 13u);

    // An LPS at pStateIdx 0 with MPS 1: the LPS price, and the MPS flips.
    ContextModel ctx;
    // Init value 154 has slope 0 and offset 64, so the start is pStateIdx 0 with MPS 1 at any QP.
    // The LPS then costs slightly more than a bit (34297 / 32768 = 1.05) and the MPS slightly less
    // (31523 / 32768 = 0.96).
    ctx.init(30, 154);
    uint64_t before = engine.getFractionalBits();
    engine.encodeBin(0, ctx);
    EXPECT_EQ(engine.getFractionalBits() - before, 34297u);
    EXPECT_EQ(ctx.m_stateByte, 0u);
    // The counting engine leaves m_touched alone, unlike the real coder, which sets it to 1.
    EXPECT_EQ(ctx.m_touched, 0u);

    before = engine.getFractionalBits();
    engine.encodeBin(0, ctx); // now the MPS at pStateIdx 0
    EXPECT_EQ(engine.getFractionalBits() - before, 31523u);
    EXPECT_EQ(ctx.getState(), 1u);
    EXPECT_EQ(ctx.getMps(), 0u);
}

TEST(TEncBinCABACCounter, FinishMovesWholeBitsAndKeepsTheFraction)
{
    TComBitCounter counter;
    TEncBinCABACCounter engine;
    engine.init(&counter);
    engine.start();
    for (int i = 0; i < 100; i++)
        engine.encodeBinEP(i & 1);
    engine.encodeBinTrm(0);

    // The 100 bypass bins are 100 whole bits and go to the sink; the 268 units of the terminating
    // bin stay in the engine. getNumWrittenBits() adds both parts, so it still reads 100.
    engine.finish();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 100);
    EXPECT_EQ(engine.getFractionalBits(), 268u);
    EXPECT_EQ(engine.getNumWrittenBits(), 100u);

    // resetBits carries the sub-bit remainder into the next estimate.
    engine.encodeBinsEP(3, 2);
    engine.resetBits();
    // The sink still holds the 100 bits from finish(), and the engine's total includes them, so it
    // is cleared as well before expecting 0.
    counter.resetBits();
    EXPECT_EQ(engine.getFractionalBits(), 268u);
    EXPECT_EQ(engine.getNumWrittenBits(), 0u);
}

// A trial between store and load leaves no trace: contexts and the fractional count continue
// exactly as if the trial had never been coded.
TEST(TEncBinCABACCounter, StoreAndLoadAroundATrial)
{
    ContextModel::buildNextStateTable();
    std::mt19937 rng(17);
    ContextSet contexts = randomContexts(rng, 30);
    BinMix mix = { 70, 15, 10, 5, 0, 0.3 };
    std::vector<BinOp> prefix = randomScript(rng, 5000, 30, mix);
    std::vector<BinOp> trial = randomScript(rng, 700, 30, mix);
    std::vector<BinOp> suffix = randomScript(rng, 5000, 30, mix);
    // The last op of a script is its flush. It is dropped here so that coding runs on from prefix
    // to trial to suffix; only the suffix keeps its own.
    prefix.pop_back();
    trial.pop_back();

    TComBitCounter sinkA, sinkStore, sinkRef;
    TEncBinCABACCounter coder, store, reference;
    std::vector<ContextModel> coderContexts = contexts.encoder;
    std::vector<ContextModel> referenceContexts = contexts.encoder;
    playStandalone(coder, sinkA, coderContexts, prefix);
    playStandalone(reference, sinkRef, referenceContexts, prefix);
    store.init(&sinkStore);

    store.copyState(&coder);
    // copyState() covers the engine alone. The contexts live outside it and must be saved and
    // restored next to it, or the suffix would be priced from the states the trial left.
    std::vector<ContextModel> storedContexts = coderContexts;
    playScript(coder, coderContexts, trial);
    // Guards against an empty check: if the trial had not moved the count, restoring it would
    // prove nothing.
    ASSERT_NE(coder.getFractionalBits(), store.getFractionalBits());
    coder.copyState(&store);
    coderContexts = storedContexts;

    playScript(coder, coderContexts, suffix);
    playScript(reference, referenceContexts, suffix);
    EXPECT_EQ(coder.getFractionalBits(), reference.getFractionalBits());
    EXPECT_EQ(sinkA.getNumberOfWrittenBits(), sinkRef.getNumberOfWrittenBits());
    for (size_t i = 0; i < coderContexts.size(); i++)
        EXPECT_EQ(coderContexts[i].m_stateByte, referenceContexts[i].m_stateByte) << "context " << i;
}
