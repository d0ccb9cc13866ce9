// Coefficients and PCM samples of every CTU of one picture.
#include "ResidualStore.h"

#include <cstring>

namespace ovra {

bool ResidualStore::create(uint32_t ctuCount, uint32_t ctuLumaSamples, bool withPcm)
{
    // Releases the buffers of an earlier call, and leaves m_pcm null for a store without PCM.
    destroy();
    m_ctuCount = ctuCount;
    // 4:2:0 chroma adds half as many samples again: 4096 luma samples make 6144. The cast keeps
    // the product out of 32-bit arithmetic.
    m_ctuSamples = (size_t)ctuLumaSamples * 3 / 2;
    const size_t samples = m_ctuSamples * ctuCount;
    m_coeff = (int32_t*)ovra_malloc(sizeof(int32_t) * samples);
    if (withPcm)
        m_pcm = (pixel*)ovra_malloc(sizeof(pixel) * samples);
    if (!m_coeff || (withPcm && !m_pcm))
    {
        // One of the two allocations may have succeeded, so both are released and the sizes return
        // to zero.
        destroy();
        return false;
    }
    memset(m_coeff, 0, sizeof(int32_t) * samples);
    if (m_pcm)
        memset(m_pcm, 0, sizeof(pixel) * samples);
    return true;
}

// Clearing the pointers matters because create and the destructor both call this, and a stale
// pointer would be freed twice.
void ResidualStore::destroy()
{
    ovra_free(m_coeff);
    ovra_free(m_pcm);
    m_coeff = nullptr;
    m_pcm = nullptr;
    m_ctuCount = 0;
    m_ctuSamples = 0;
}

} // namespace ovra
