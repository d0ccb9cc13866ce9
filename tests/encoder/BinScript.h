// Random bin scripts for the engine tests: a sequence of bin operations, the context states they
// start from, and a player that feeds them to an engine.
#ifndef OVRA_TESTS_BINSCRIPT_H
#define OVRA_TESTS_BINSCRIPT_H

#include "CabacReference.h"
#include "ContextModel3DBuffer.h"
#include "ContextTableList.h"
#include "TEncBinIf.h"

#include <random>
#include <vector>

enum class BinKind
{
    Regular,       // value = bin, arg = context index
    Bypass,        // value = bin
    BypassGroup,   // value = bins, arg = count
    Terminate0,
    SubstreamEnd,  // terminating 1, stop bit, alignment, restart
    Pcm            // terminating 1, alignment, raw code of arg bits, restart
};

struct BinOp
{
    BinKind  kind;
    uint32_t value;
    int      arg;
};

struct BinMix
{
    int    regular;       // relative weights of the operation kinds
    int    bypass;
    int    bypassGroup;
    int    terminate0;
    int    restart;       // substream ends and PCM runs
    double skew;          // chance of a 1 is drawn per context from [0, skew] or [1 - skew, 1]
};

// Initial states of a run of contexts, as the encoder holds them and as the reference decoder does.
struct ContextSet
{
    std::vector<ovra::ContextModel> encoder;
    std::vector<cabacref::Context>  decoder;
};

inline ContextSet randomContexts(std::mt19937& rng, int count)
{
    ContextSet set;
    for (int i = 0; i < count; i++)
    {
        int pStateIdx = (int)(rng() % 63);
        int valMps = (int)(rng() & 1);
        ovra::ContextModel ctx;
        ctx.m_stateByte = (uint8_t)((pStateIdx << 1) | valMps);
        set.encoder.push_back(ctx);
        set.decoder.push_back(cabacref::Context{ pStateIdx, valMps });
    }
    return set;
}

// All contexts of a coder initialised from their tables for one slice type and QP.
inline ContextSet tableContexts(ovra::SliceType sliceType, int qp)
{
    ContextSet set;
    set.encoder.resize(ovra::NUM_CONTEXTS);
    uint32_t offset = 0;
    for (const InitTable& table : kInitTables)
    {
        ovra::ContextModel3DBuffer buffer(1, 1, table.count, set.encoder.data(), offset);
        buffer.initBuffer(sliceType, qp, table.values);
        for (uint32_t i = 0; i < table.count; i++)
            set.decoder.push_back(cabacref::initContext(table.values[sliceType * table.count + i], qp));
    }
    return set;
}

inline std::vector<BinOp> randomScript(std::mt19937& rng, int numOps, int numContexts, const BinMix& mix)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> probOne(numContexts);
    for (double& p : probOne)
        p = (rng() & 1) ? mix.skew * unit(rng) : 1.0 - mix.skew * unit(rng);

    int total = mix.regular + mix.bypass + mix.bypassGroup + mix.terminate0 + mix.restart;
    std::vector<BinOp> ops;
    for (int i = 0; i < numOps; i++)
    {
        int pick = (int)(rng() % total);
        if ((pick -= mix.regular) < 0)
        {
            int ctx = (int)(rng() % numContexts);
            ops.push_back({ BinKind::Regular, unit(rng) < probOne[ctx] ? 1u : 0u, ctx });
        }
        else if ((pick -= mix.bypass) < 0)
            ops.push_back({ BinKind::Bypass, (uint32_t)(rng() & 1), 0 });
        else if ((pick -= mix.bypassGroup) < 0)
        {
            int count = 1 + (int)(rng() % 32);
            ops.push_back({ BinKind::BypassGroup, (uint32_t)(rng() & (0xffffffffu >> (32 - count))), count });
        }
        else if ((pick -= mix.terminate0) < 0)
            ops.push_back({ BinKind::Terminate0, 0, 0 });
        else if (rng() & 1)
            ops.push_back({ BinKind::SubstreamEnd, 0, 0 });
        else
        {
            int length = 1 + (int)(rng() % 16);
            ops.push_back({ BinKind::Pcm, (uint32_t)(rng() & ((1u << length) - 1)), length });
        }
    }
    ops.push_back({ BinKind::SubstreamEnd, 0, 0 });
    return ops;
}

inline void playOp(ovra::TEncBinIf& engine, std::vector<ovra::ContextModel>& contexts, const BinOp& op)
{
    switch (op.kind)
    {
    case BinKind::Regular:     engine.encodeBin(op.value, contexts[op.arg]); break;
    case BinKind::Bypass:      engine.encodeBinEP(op.value); break;
    case BinKind::BypassGroup: engine.encodeBinsEP(op.value, op.arg); break;
    case BinKind::Terminate0:  engine.encodeBinTrm(0); break;
    case BinKind::SubstreamEnd: engine.flush(); break;
    case BinKind::Pcm:
        engine.encodeBinTrm(1);
        engine.encodePCMAlignBits();
        engine.xWritePCMCode(op.value, op.arg);
        engine.resetBac();
        break;
    }
}

inline void playScript(ovra::TEncBinIf& engine, std::vector<ovra::ContextModel>& contexts, const std::vector<BinOp>& ops)
{
    for (const BinOp& op : ops)
        playOp(engine, contexts, op);
}

#endif // OVRA_TESTS_BINSCRIPT_H
