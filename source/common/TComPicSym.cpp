// Per-picture coding data.
#include "TComPicSym.h"
#include "TComSampleAdaptiveOffset.h"

#include <new>
#include <utility>

namespace ovra {

// CTU counts round up to include partial CTUs at the right and bottom edges: 1920x1080 with 64x64
// CTUs gives 30 columns and 1143 / 64 = 17 rows, 510 CTUs in all.
bool TComPicSym::create(int width, int height, int ctuWidth, int ctuHeight, int depth, bool ownResidualStore,
                        bool withCtus)
{
    destroy();
    m_picWidth = width;
    m_picHeight = height;
    m_ctuWidth = ctuWidth;
    m_ctuHeight = ctuHeight;
    m_depth = (uint8_t)depth;
    m_unitWidth = ctuWidth >> depth;
    m_unitHeight = ctuHeight >> depth;
    m_unitsPerCtuRow = 1u << depth;
    m_unitsPerCtuCol = 1u << depth;
    m_unitsPerCtu = 1u << (2 * depth);
    m_ctusPerRow = (width + ctuWidth - 1) / ctuWidth;
    m_ctuRows = (height + ctuHeight - 1) / ctuHeight;
    m_ctuCount = m_ctusPerRow * m_ctuRows;
    m_ownResidualStore = ownResidualStore;
    return !withCtus || createCtus();
}

// Takes its sizes from the geometry set by create. m_ctus must be null on entry, as the pointer is
// overwritten.
bool TComPicSym::createCtus()
{
    m_ctus = new (std::nothrow) TComDataCU[m_ctuCount];
    if (!m_ctus)
        return false;
    for (uint32_t i = 0; i < m_ctuCount; i++)
        if (!m_ctus[i].create(m_unitsPerCtu, m_ctuWidth, m_ctuHeight, m_unitWidth, m_ownResidualStore))
        {
            // One failed record drops the whole array, so m_ctus is either null or complete, which
            // TComPic::hasCodingData relies on.
            delete[] m_ctus;
            m_ctus = nullptr;
            return false;
        }
    return true;
}

void TComPicSym::swapCodingData(TComPicSym& other)
{
    std::swap(m_ctus, other.m_ctus);
    std::swap(m_saoParam, other.m_saoParam);
}

void TComPicSym::attachResidualStore(const ResidualStore* store)
{
    // The count is set before the records exist, so createCtus must have run by now.
    for (uint32_t i = 0; i < m_ctuCount; i++)
        m_ctus[i].attachResidualStore(store ? store->ctuCoefficients(i) : nullptr,
                                      store ? store->ctuPcmSamples(i) : nullptr);
}

bool TComPicSym::allocSaoParam(const TComSampleAdaptiveOffset* sao)
{
    // A record from an earlier call is kept; its contents are released and then allocated anew.
    if (!m_saoParam)
        m_saoParam = new (std::nothrow) SAOParam();
    else
        TComSampleAdaptiveOffset::freeSaoParam(m_saoParam);
    if (m_saoParam && sao->allocSaoParam(m_saoParam))
        return true;
    delete m_saoParam;
    m_saoParam = nullptr;
    return false;
}

void TComPicSym::destroy()
{
    if (m_saoParam)
    {
        TComSampleAdaptiveOffset::freeSaoParam(m_saoParam);
        delete m_saoParam;
        m_saoParam = nullptr;
    }
    delete[] m_ctus;
    m_ctus = nullptr;
    // With a zero count, later loops over the CTUs do not touch the released records.
    m_ctuCount = 0;
}

} // namespace ovra
