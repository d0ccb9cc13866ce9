// The complete set of coding tools of one CTU row, so that rows can be compressed on different
// threads at once.
#ifndef OVRA_CTUROW_H
#define OVRA_CTUROW_H

#include "TComBitStream.h"
#include "TComRdCost.h"
#include "TComTrQuant.h"
#include "TEncBinCABAC.h"
#include "TEncBinCABACCounter.h"
#include "TEncCu.h"
#include "TEncEntropy.h"
#include "TEncSbac.h"
#include "TEncSearch.h"
#include "threading.h"

#include <atomic>

namespace ovra {

class TComDataCU;
class TComSlice;
class TEncTop;

struct CTURow
{
    TEncSbac            m_rdGoOnSbacCoder;    // working coder of the rate estimates
    TEncSbac            m_sbacCoder;          // the row's coder of the real slice data
    TEncSbac            m_bufferSbacCoder;    // contexts after the row's second CTU, for the row below
    TEncBinCABAC        m_binCoderCABAC;
    TEncBinCABACCounter m_rdGoOnBinCodersCABAC;
    TComBitCounter      m_bitCounter;
    TComRdCost          m_rdCost;
    TEncEntropy         m_entropyCoder;
    TEncSearch          m_search;
    TEncCu              m_cuCoder;
    TComTrQuant         m_trQuant;

    // Coder states of the mode decision per CU depth, each on its own counting engine.
    TEncSbac            (*m_rdSbacCoders)[CI_NUM] = nullptr;
    TEncBinCABACCounter (*m_binCodersCABAC)[CI_NUM] = nullptr;

    Lock              m_lock;      // hand-over between this row and the rows next to it
    std::atomic<bool> m_active{false};  // queued or running

    CTURow() = default;
    CTURow(const CTURow&) = delete;
    CTURow& operator=(const CTURow&) = delete;
    ~CTURow() { destroy(); }

    // False (and nothing held) when memory runs out.
    bool create(TEncTop* top);
    void destroy();

    // Decides one CTU and advances the row's coder state over it; returns the bits its syntax
    // counted. contextsFromAbove (the row above's saved contexts) starts a wavefront row; with
    // saveContexts the state after the CTU is kept for the row below.
    uint32_t processCU(TComDataCU* cu, TComSlice* slice, TEncSbac* contextsFromAbove, bool saveContexts);
};

} // namespace ovra

#endif // OVRA_CTUROW_H
