// Motion-vector rate estimates for the motion search: per-QP tables of lambda-weighted bits of a
// vector component's difference from the predictor. The tables are shared by every search of the
// process, built on first use under one lock and read without locking afterwards.
#ifndef OVRA_BITCOST_H
#define OVRA_BITCOST_H

#include "common.h"
#include "MV.h"
#include "threading.h"

#include <atomic>

namespace ovra {

class BitCost
{
public:

    // Largest magnitude of a component difference the tables cover: any two 16-bit components.
    static const int BC_MAX_MV = 1 << 16;
    static const int BC_MAX_QP = 82;

    // Selects the table of qp, building it with lambda (bits are weighted by lambda) when the
    // process has none for qp yet; a table once built serves every later call for qp whatever
    // its lambda. False, and the selection unchanged, when qp is out of range or memory runs out.
    bool setQP(int qp, double lambda);

    // Vector costs are taken relative to mvp from now on.
    void setMVP(const MV& mvp)
    {
        m_mvp = mvp;
        m_costMvx = m_costTable - mvp.x;
        m_costMvy = m_costTable - mvp.y;
    }

    // Lambda-weighted bits of mv - mvp.
    uint32_t mvcost(const MV& mv) const { return (uint32_t)m_costMvx[mv.x] + m_costMvy[mv.y]; }

    // Bits of mv - mvp as coded: per component the rate of the sign-interleaved magnitude
    // 2|d| + (d < 0), the two added and rounded.
    uint32_t bitcost(const MV& mv) const;

    // Frees every table; only when no search of the process runs any more.
    static void destroy();

protected:

    const uint16_t* m_costMvx = nullptr;
    const uint16_t* m_costMvy = nullptr;
    const uint16_t* m_costTable = nullptr;
    MV              m_mvp;

    // s_bitsizes[i]: estimated bits of a code number i, 2 log2(i + 1) + 1.718 (0.718 for 0).
    static float*                  s_bitsizes;
    // Per QP a table of 2 BC_MAX_MV entries, addressed from its centre by -BC_MAX_MV .. BC_MAX_MV - 1.
    static std::atomic<uint16_t*>  s_costs[BC_MAX_QP];
    static Lock                    s_costCalcLock;

    static bool CalculateLogs();
};

} // namespace ovra

#endif // OVRA_BITCOST_H
