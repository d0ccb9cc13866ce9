// AVX2 interpolation of 16-bit samples (the 10-bit encoder), 16 outputs per step. Each gives exactly
// the portable result.
#include "interpolation16.h"

namespace ovra {

void Setup_Vec_IPFilterPrimitives16_avx2(EncoderPrimitives& p)
{
    setInterpolation16<Ops256>(p);
}

} // namespace ovra
