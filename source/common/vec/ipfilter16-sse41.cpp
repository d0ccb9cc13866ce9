// SSE4.1 interpolation of 16-bit samples (the 10-bit encoder), 8 outputs per step. Each gives exactly
// the portable result.
#include "interpolation16.h"

namespace ovra {

void Setup_Vec_IPFilterPrimitives16_sse41(EncoderPrimitives& p)
{
    setInterpolation16<Ops128>(p);
}

} // namespace ovra
