// The coding data of one picture: its slice and one TComDataCU per CTU.
#ifndef OVRA_TCOMPICSYM_H
#define OVRA_TCOMPICSYM_H

#include "TComDataCU.h"
#include "ResidualStore.h"
#include "TComSlice.h"

namespace ovra {

struct SAOParam;
class TComSampleAdaptiveOffset;

class TComPicSym
{
public:

    uint32_t m_ctusPerRow = 0;
    uint32_t m_ctuRows = 0;
    uint32_t m_ctuWidth = 0;
    uint32_t m_ctuHeight = 0;
    uint32_t m_unitWidth = 0;   // CTU size >> depth
    uint32_t m_unitHeight = 0;
    uint8_t  m_depth = 0;
    uint32_t m_unitsPerCtu = 0; // 4^depth
    uint32_t m_unitsPerCtuRow = 0;
    uint32_t m_unitsPerCtuCol = 0;
    uint32_t m_ctuCount = 0;
    uint32_t m_picWidth = 0;
    uint32_t m_picHeight = 0;

    TComSlice   m_slice;
    TComDataCU* m_ctus = nullptr;
    SAOParam*   m_saoParam = nullptr; // none until SAO storage is given to the picture
    bool        m_ownResidualStore = true;

    TComPicSym() = default;
    TComPicSym(const TComPicSym&) = delete;
    TComPicSym& operator=(const TComPicSym&) = delete;
    ~TComPicSym() { destroy(); }

    // False (and nothing held) when an allocation fails. Without `ownResidualStore` the CTUs get
    // their coefficients and PCM samples from attachResidualStore. Without `withCtus` only the
    // geometry is set; createCtus adds the CTU records later.
    bool create(int width, int height, int ctuWidth, int ctuHeight, int depth, bool ownResidualStore = true,
                bool withCtus = true);
    bool createCtus();
    void destroy();

    // Exchanges the CTU records and the SAO storage with a record of the same geometry.
    void swapCodingData(TComPicSym& other);

    // Lends every CTU its part of `store` (sized for this picture); null takes the parts back.
    void attachResidualStore(const ResidualStore* store);

    // Gives the picture SAO parameter storage sized by the SAO filter; false when allocation fails.
    bool allocSaoParam(const TComSampleAdaptiveOffset* sao);
    SAOParam* getSaoParam() { return m_saoParam; }

    TComDataCU* getCU(uint32_t ctuAddr) { return &m_ctus[ctuAddr]; }
    const TComDataCU* getCU(uint32_t ctuAddr) const { return &m_ctus[ctuAddr]; }
    TComSlice* getSlice() { return &m_slice; }
};

} // namespace ovra

#endif // OVRA_TCOMPICSYM_H
