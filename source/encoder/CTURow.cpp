/*
 * Sets up one row's coders and takes each CTU through two passes that share one bit counter. The
 * mode decision runs first on the working coder; the chosen syntax then goes through the best
 * coder of depth 0, which counts its bits and carries the contexts on to the next CTU. create must
 * succeed before processCU is called.
 */
#include "CTURow.h"
#include "TComRom.h"
#include "TEncTop.h"

#include <new>

namespace ovra {

bool CTURow::create(TEncTop* top)
{
    // Every estimating coder counts into the row's bit counter.
    m_rdGoOnSbacCoder.init(&m_rdGoOnBinCodersCABAC);
    m_rdGoOnSbacCoder.setBitstream(&m_bitCounter);
    m_sbacCoder.init(&m_binCoderCABAC);
    m_bufferSbacCoder.init(&m_binCoderCABAC);
    const ovra_param_t& param = top->m_param;
    m_trQuant.init(g_maxCUWidth >> 1, param.rdoq != 0, param.rdoqts != 0);
    m_trQuant.setFlatScalingList();

    // Depths run from 0 to g_maxCUDepth inclusive, hence one more than the maximum.
    const uint32_t depths = g_maxCUDepth + 1;
    m_rdSbacCoders = new (std::nothrow) TEncSbac[depths][CI_NUM];
    m_binCodersCABAC = new (std::nothrow) TEncBinCABACCounter[depths][CI_NUM];
    if (!m_rdSbacCoders || !m_binCodersCABAC)
    {
        destroy();
        return false;
    }
    for (uint32_t depth = 0; depth < depths; depth++)
        for (int slot = 0; slot < CI_NUM; slot++)
        {
            m_rdSbacCoders[depth][slot].init(&m_binCodersCABAC[depth][slot]);
            m_rdSbacCoders[depth][slot].setBitstream(&m_bitCounter);
        }

    // The search receives the m_rdSbacCoders pointer, so the arrays must be allocated before this.
    if (!m_search.init(top, &m_rdCost, &m_trQuant, &m_entropyCoder, m_rdSbacCoders, &m_rdGoOnSbacCoder) ||
        !m_cuCoder.create(g_maxCUDepth, g_maxCUWidth))
    {
        destroy();
        return false;
    }
    m_cuCoder.init(top, &m_search);
    return true;
}

void CTURow::destroy()
{
    m_cuCoder.destroy();
    delete[] m_rdSbacCoders;
    delete[] m_binCodersCABAC;
    // Null pointers keep the destructor from freeing again what a failed create has already
    // released.
    m_rdSbacCoders = nullptr;
    m_binCodersCABAC = nullptr;
}

uint32_t CTURow::processCU(TComDataCU* cu, TComSlice* slice, TEncSbac* contextsFromAbove, bool saveContexts)
{
    TEncSbac* currentBest = &m_rdSbacCoders[0][CI_CURR_BEST];
    currentBest->resetBits();
    // Without saved contexts the coder goes on from where the previous CTU left it.
    if (contextsFromAbove)
        currentBest->loadContexts(contextsFromAbove);

    m_entropyCoder.setEntropyCoder(&m_rdGoOnSbacCoder, slice);
    m_entropyCoder.setBitstream(&m_bitCounter);
    m_rdGoOnBinCodersCABAC.setBinCounting(true);
    m_cuCoder.setRDGoOnSbacCoder(&m_rdGoOnSbacCoder);
    m_cuCoder.compressCU(cu);
    m_rdGoOnBinCodersCABAC.setBinCounting(false);

    // The final syntax advances the contexts exactly as the real coding of the CTU will.
    m_entropyCoder.setEntropyCoder(currentBest, slice);
    m_entropyCoder.setBitstream(&m_bitCounter);
    m_binCodersCABAC[0][CI_CURR_BEST].setBinCounting(true);
    // The counter is shared with the mode decision, so the CTU's bits are taken as a difference.
    const uint32_t before = currentBest->getNumberOfWrittenBits();
    m_cuCoder.encodeCU(cu);
    const uint32_t bits = currentBest->getNumberOfWrittenBits() - before;
    m_binCodersCABAC[0][CI_CURR_BEST].setBinCounting(false);

    if (saveContexts)
        m_bufferSbacCoder.loadContexts(currentBest);
    return bits;
}

} // namespace ovra
