// Rate-distortion cost arithmetic shared by every search: one lambda per slice held in 16-bit
// fixed point, and the weights that bring chroma distortion onto the luma scale.
#ifndef OVRA_TCOMRDCOST_H
#define OVRA_TCOMRDCOST_H

#include "common.h"

namespace ovra {

class TComRdCost
{
public:

    double   m_lambda = 0;
    double   m_lambdaSqrt = 0;
    uint64_t m_lambdaFixed = 0;      // floor(m_lambda * 65536)
    uint64_t m_lambdaSqrtFixed = 0;  // floor(m_lambdaSqrt * 65536)
    uint32_t m_weightCb = 256;       // 8 fraction bits, 256 = 1.0
    uint32_t m_weightCr = 256;

    // Sets the slice lambda and derives its square root and both fixed-point forms.
    void setLambda(double lambda);

    // Chroma weights are given as plain factors and kept as floor(weight * 256).
    void setCbDistortionWeight(double weight);
    void setCrDistortionWeight(double weight);

    // Cost of a reconstruction: sum of squared errors plus lambda times bits.
    uint64_t calcRdCost(uint64_t distortion, uint64_t bits) const
    {
        return distortion + ((bits * m_lambdaFixed + 32768) >> 16);
    }

    // Cost of a prediction estimate: sum of absolute (Hadamard) differences plus sqrt(lambda)
    // times bits.
    uint64_t calcRdSADCost(uint64_t sad, uint64_t bits) const
    {
        return sad + ((bits * m_lambdaSqrtFixed + 32768) >> 16);
    }

    uint64_t scaleChromaDistCb(uint64_t sse) const { return (sse * m_weightCb + 128) >> 8; }
    uint64_t scaleChromaDistCr(uint64_t sse) const { return (sse * m_weightCr + 128) >> 8; }
};

} // namespace ovra

#endif // OVRA_TCOMRDCOST_H
