/*
 * Converts floating-point lambda and chroma weights into the truncated integers used by the inline
 * cost functions.
 */
#include "TComRdCost.h"

#include <cmath>

namespace ovra {

void TComRdCost::setLambda(double lambda)
{
    m_lambda = lambda;
    m_lambdaSqrt = std::sqrt(lambda);
    // A lambda of 0.5 becomes 32768.
    m_lambdaFixed = (uint64_t)std::floor(m_lambda * 65536.0);
    m_lambdaSqrtFixed = (uint64_t)std::floor(m_lambdaSqrt * 65536.0);
}

void TComRdCost::setCbDistortionWeight(double weight)
{
    // A weight of 1.3 gives 332.
    m_weightCb = (uint32_t)std::floor(weight * 256.0);
}

void TComRdCost::setCrDistortionWeight(double weight)
{
    m_weightCr = (uint32_t)std::floor(weight * 256.0);
}

} // namespace ovra
