// Coefficients and PCM samples of every CTU of one picture.
#ifndef OVRA_RESIDUALSTORE_H
#define OVRA_RESIDUALSTORE_H

#include "common.h"

namespace ovra {

// Only a picture in the hands of a frame encoder needs its coefficients and PCM samples (from the
// mode decision to the slice's entropy coding), so each frame encoder owns one store and lends it
// to the picture it codes; pictures waiting in the lookahead or kept as references hold none.
class ResidualStore
{
public:

    ResidualStore() = default;
    ResidualStore(const ResidualStore&) = delete;
    ResidualStore& operator=(const ResidualStore&) = delete;
    ~ResidualStore() { destroy(); }

    // Room for ctuCount CTUs of ctuLumaSamples luma samples each (chroma 4:2:0 beside them); PCM
    // samples only when `withPcm`. False when allocation fails.
    bool create(uint32_t ctuCount, uint32_t ctuLumaSamples, bool withPcm);
    void destroy();

    int32_t* ctuCoefficients(uint32_t ctuAddr) const { return m_coeff + (size_t)ctuAddr * m_ctuSamples; }
    // Null when the store holds no PCM samples.
    pixel* ctuPcmSamples(uint32_t ctuAddr) const { return m_pcm ? m_pcm + (size_t)ctuAddr * m_ctuSamples : nullptr; }
    uint32_t ctuCount() const { return m_ctuCount; }

private:

    int32_t* m_coeff = nullptr;
    pixel*   m_pcm = nullptr;
    uint32_t m_ctuCount = 0;
    size_t   m_ctuSamples = 0; // luma and chroma samples of one CTU
};

} // namespace ovra

#endif // OVRA_RESIDUALSTORE_H
