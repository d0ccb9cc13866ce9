// The arithmetic encoder against an independent decoder built from the standard's decoding rules.
#include <gtest/gtest.h>

#include "BinScript.h"
#include "TComBitStream.h"
#include "TEncBinCABAC.h"

#include <string>

using namespace ovra;

namespace {

// Exposes the held-byte bookkeeping, and checks at every finish that the bit estimate matches.
class ProbedCABAC : public TEncBinCABAC
{
public:
    int pendingCount() const { return m_pendingCount; }
    uint32_t pendingByte() const { return m_pendingByte; }
    bool carryReachesHeldRun() const { return (m_low >> (32 - m_freeBits)) && m_pendingCount >= 2; }

    void finish() override
    {
        if (carryReachesHeldRun())
            m_finishRunCarries++;
        if (m_low >> (32 - m_freeBits))
            m_finishCarries++;
        // finish() writes every held bit plus the one that settles the interval.
        uint32_t expected = getNumWrittenBits() + 1;
        TEncBinCABAC::finish();
        if ((uint32_t)m_bitIf->getNumberOfWrittenBits() != expected)
            m_countMismatches++;
    }

    int m_finishCarries = 0;
    int m_finishRunCarries = 0; // carries at finish into a held byte followed by 0xFF bytes
    int m_countMismatches = 0;
};

struct CarryStats
{
    int runCarries = 0;     // carries that reached a held byte followed by 0xFF bytes
    int badRunCarries = 0;  // such carries that did not turn every 0xFF into 0x00
};

// Encodes the script, watching every byte release for a carry into a run of held 0xFF bytes.
void encodeWatchingCarries(ProbedCABAC& engine, TComOutputBitstream& stream, std::vector<ContextModel> contexts,
                           const std::vector<BinOp>& ops, CarryStats& stats)
{
    const std::vector<uint8_t>& bytes = stream.getFIFO();
    for (const BinOp& op : ops)
    {
        int heldCount = engine.pendingCount();
        uint32_t heldByte = engine.pendingByte();
        size_t before = bytes.size();
        playOp(engine, contexts, op);
        bool binOnly = op.kind != BinKind::SubstreamEnd && op.kind != BinKind::Pcm;
        if (binOnly && heldCount >= 2 && bytes.size() > before && bytes[before] == heldByte + 1)
        {
            stats.runCarries++;
            for (size_t i = before + 1; i < before + heldCount; i++)
                if (bytes[i] != 0x00)
                    stats.badRunCarries++;
        }
    }
}

// True when the last bit read was a 1 and only zero bits follow up to the byte boundary.
bool readStopBitAndAlignment(cabacref::BitReader& reader, const std::vector<uint8_t>& bytes)
{
    size_t last = reader.position() - 1;
    if (((bytes[last >> 3] >> (7 - (last & 7))) & 1) != 1)
        return false;
    while (!reader.byteAligned())
        if (reader.readBit())
            return false;
    return true;
}

::testing::AssertionResult decodeScript(const std::vector<uint8_t>& bytes, std::vector<cabacref::Context> contexts,
                                        const std::vector<BinOp>& ops)
{
    cabacref::BitReader reader(bytes);
    cabacref::ArithmeticDecoder decoder(reader);
    decoder.start();
    for (size_t i = 0; i < ops.size(); i++)
    {
        const BinOp& op = ops[i];
        uint32_t got = 0;
        switch (op.kind)
        {
        case BinKind::Regular:    got = decoder.decodeDecision(contexts[op.arg]); break;
        case BinKind::Bypass:     got = decoder.decodeBypass(); break;
        case BinKind::BypassGroup:
            for (int b = 0; b < op.arg; b++)
                got = (got << 1) | decoder.decodeBypass();
            break;
        case BinKind::Terminate0: got = decoder.decodeTerminate(); break;
        case BinKind::SubstreamEnd:
        case BinKind::Pcm:
            if (decoder.decodeTerminate() != 1)
                return ::testing::AssertionFailure() << "op " << i << ": terminating 1 not decoded";
            if (!readStopBitAndAlignment(reader, bytes))
                return ::testing::AssertionFailure() << "op " << i << ": no stop bit and zero alignment";
            if (op.kind == BinKind::Pcm)
                got = reader.readBits(op.arg);
            if (i + 1 < ops.size())
                decoder.start();
            break;
        }
        if (got != op.value)
            return ::testing::AssertionFailure() << "op " << i << " (kind " << (int)op.kind << "): coded "
                                                 << op.value << ", decoded " << got;
    }
    if (reader.position() != bytes.size() * 8)
        return ::testing::AssertionFailure() << "decoder stopped at bit " << reader.position() << " of "
                                             << bytes.size() * 8;
    return ::testing::AssertionSuccess();
}

struct RoundTripCase
{
    const char* name;
    bool        fromTables;  // contexts from the init tables, else random states
    SliceType   sliceType;
    int         qp;
    int         numOps;
    BinMix      mix;
};

const BinMix kBalanced    = { 60, 15, 10, 3, 0, 0.5 };
const BinMix kSkewed      = { 80, 5, 5, 2, 0, 0.03 };
const BinMix kBypassHeavy = { 10, 60, 30, 1, 0, 0.5 };
const BinMix kRestarts    = { 60, 15, 10, 3, 1, 0.2 };

const RoundTripCase kRoundTrips[] =
{
    { "random states, balanced bins",    false, SLICE_I, 0,  300000, kBalanced },
    { "random states, near-certain bins", false, SLICE_I, 0, 300000, kSkewed },
    { "random states, mostly bypass",     false, SLICE_I, 0, 300000, kBypassHeavy },
    { "I slice QP 22",                    true,  SLICE_I, 22, 100000, kBalanced },
    { "P slice QP 37",                    true,  SLICE_P, 37, 100000, kSkewed },
    { "B slice QP 0",                     true,  SLICE_B, 0,  100000, kBalanced },
    { "B slice QP 51",                    true,  SLICE_B, 51, 100000, kSkewed },
    { "P slice QP -6 (clipped)",          true,  SLICE_P, -6, 50000,  kBalanced },
    { "substreams and PCM runs",          false, SLICE_I, 0,  300000, kRestarts },
    { "I slice substreams and PCM runs",  true,  SLICE_I, 32, 300000, kRestarts },
};

} // namespace

TEST(TEncBinCABAC, RoundTripThroughReferenceDecoder)
{
    CarryStats stats;
    int finishCarries = 0;
    std::mt19937 rng(20240611);
    for (const RoundTripCase& c : kRoundTrips)
    {
        SCOPED_TRACE(c.name);
        ContextSet contexts = c.fromTables ? tableContexts(c.sliceType, c.qp) : randomContexts(rng, 60);
        std::vector<BinOp> ops = randomScript(rng, c.numOps, (int)contexts.encoder.size(), c.mix);

        TComOutputBitstream stream;
        ProbedCABAC engine;
        engine.init(&stream);
        engine.start();
        encodeWatchingCarries(engine, stream, contexts.encoder, ops, stats);

        EXPECT_TRUE(decodeScript(stream.getFIFO(), contexts.decoder, ops));
        EXPECT_EQ(engine.m_countMismatches, 0);
        finishCarries += engine.m_finishCarries;
    }
    // The rare paths must have been exercised for the round trips to vouch for them.
    EXPECT_GT(stats.runCarries, 0);
    EXPECT_EQ(stats.badRunCarries, 0);
    EXPECT_GT(finishCarries, 0);
}

// Random scripts seldom end on a run of held 0xFF bytes that the final interval carries into, so
// after a random prefix the 16 bypass bins before the terminating 1 are chosen to make it happen.
TEST(TEncBinCABAC, CarryAtFinishReachesHeldRun)
{
    std::mt19937 rng(99);
    int found = 0;
    for (int prefix = 0; prefix < 200 && found < 5; prefix++)
    {
        ContextSet contexts = randomContexts(rng, 8);
        std::vector<BinOp> ops = randomScript(rng, 30, 8, kBalanced);
        ops.pop_back();

        TComBitCounter counter;
        ProbedCABAC base;
        base.init(&counter);
        base.start();
        std::vector<ContextModel> ctx = contexts.encoder;
        playScript(base, ctx, ops);

        for (uint32_t bins = 0; bins < 0x10000; bins++)
        {
            ProbedCABAC trial;
            trial.init(&counter);
            trial.copyState(&base);
            trial.encodeBinsEP(bins, 16);
            trial.encodeBinTrm(1);
            if (!trial.carryReachesHeldRun())
                continue;

            ops.push_back({ BinKind::BypassGroup, bins, 16 });
            ops.push_back({ BinKind::SubstreamEnd, 0, 0 });
            TComOutputBitstream stream;
            ProbedCABAC engine;
            engine.init(&stream);
            engine.start();
            playScript(engine, contexts.encoder, ops);
            EXPECT_EQ(engine.m_finishRunCarries, 1);
            EXPECT_TRUE(decodeScript(stream.getFIFO(), contexts.decoder, ops));
            found++;
            break;
        }
    }
    EXPECT_EQ(found, 5);
}

TEST(TEncBinCABAC, StartThenFinishWritesOneZeroBit)
{
    TComOutputBitstream stream;
    TEncBinCABAC engine;
    engine.init(&stream);
    engine.start();
    EXPECT_EQ(engine.getNumWrittenBits(), 0u);
    engine.finish();
    ASSERT_EQ(stream.getNumberOfWrittenBits(), 1);
    stream.writeAlignOne();
    EXPECT_EQ(stream.getFIFO()[0], 0x7f);
}

// Terminating 1 straight after the start, then the stop bit: 1111111 01 by the standard's
// encoder procedure (seven outstanding ones after the suppressed first bit, then 01).
TEST(TEncBinCABAC, FlushOfEmptySubstream)
{
    TComOutputBitstream stream;
    TEncBinCABAC engine;
    engine.init(&stream);
    engine.start();
    engine.flush();
    ASSERT_EQ(stream.getFIFO().size(), 2u);
    EXPECT_EQ(stream.getFIFO()[0], 0xfe);
    EXPECT_EQ(stream.getFIFO()[1], 0x80);
}

// A coder that takes over the state mid-stream continues the same bytes: the held bytes and
// the interval travel with the state, the bytes already written stay with the first sink.
TEST(TEncBinCABAC, CopyStateContinuesTheStream)
{
    std::mt19937 rng(7);
    ContextSet contexts = randomContexts(rng, 40);
    std::vector<BinOp> ops = randomScript(rng, 20000, 40, kBalanced);
    ops.pop_back(); // no flush at the split point
    size_t split = ops.size() / 2;

    TComOutputBitstream whole;
    TEncBinCABAC first;
    first.init(&whole);
    first.start();
    std::vector<ContextModel> ctx = contexts.encoder;
    for (size_t i = 0; i < split; i++)
        playOp(first, ctx, ops[i]);

    std::vector<uint8_t> head = whole.getFIFO();
    TComOutputBitstream tail;
    TEncBinCABAC second;
    second.init(&tail);
    second.copyState(&first);
    std::vector<ContextModel> ctxCopy = ctx;
    for (size_t i = split; i < ops.size(); i++)
    {
        playOp(first, ctx, ops[i]);
        playOp(second, ctxCopy, ops[i]);
    }
    first.flush();
    second.flush();

    head.insert(head.end(), tail.getFIFO().begin(), tail.getFIFO().end());
    EXPECT_EQ(head, whole.getFIFO());
}

TEST(TEncBinCABAC, BinCountFollowsTheStep)
{
    TComOutputBitstream stream;
    TEncBinCABAC engine;
    engine.init(&stream);
    engine.start();
    ContextModel ctx;
    engine.encodeBin(1, ctx);
    EXPECT_EQ(engine.getBinCount(), 0u);

    engine.setBinCounting(true);
    engine.encodeBin(1, ctx);
    engine.encodeBinEP(0);
    engine.encodeBinsEP(5, 3);
    engine.encodeBinTrm(0);
    EXPECT_EQ(engine.getBinCount(), 6u);
    engine.resetBits();
    EXPECT_EQ(engine.getBinCount(), 0u);

    engine.encodeBinEP(1);
    engine.setBinCounting(false);
    engine.resetBits();
    EXPECT_EQ(engine.getBinCount(), 1u);
    engine.clearBinCount();
    EXPECT_EQ(engine.getBinCount(), 0u);
}

TEST(TEncBinCABAC, RealEngineMarksContextsTouched)
{
    TComOutputBitstream stream;
    TEncBinCABAC engine;
    engine.init(&stream);
    engine.start();
    ContextModel used, unused;
    used.init(26, 139);
    unused.init(26, 139);
    engine.encodeBin(0, used);
    EXPECT_EQ(used.m_touched, 1u);
    EXPECT_EQ(unused.m_touched, 0u);
}
