// SSE4.1 interpolation: the luma and chroma filters of every pass and the pixel / intermediate
// conversions, 8 outputs per step. Each gives exactly the portable result.
#include "interpolation.h"

namespace ovra {

void Setup_Vec_IPFilterPrimitives_sse41(EncoderPrimitives& p)
{
    setInterpolation<Ops128<8>>(p);
}

} // namespace ovra
