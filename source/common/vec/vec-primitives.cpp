// Dispatch to the intrinsic versions of the primitives by processor level: the kernels for 8-bit
// samples in the 8-bit encoder, those for 16-bit samples in the 10-bit one.
#include "primitives.h"

namespace ovra {

#if !OVRA_HIGH_BIT_DEPTH
// Each family's intrinsic set for one instruction set, defined in <family>-<isa>.cpp.
void Setup_Vec_PixelPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_IPredPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_DCTPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_PixelPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_BlockCopyPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_DownscalePrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_BlockCopyPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_IPredPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_DCTPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_IPFilterPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_MotionPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_IPFilterPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_MotionPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_SaoPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_DeblockPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_SaoPrimitives_avx2(EncoderPrimitives& p);

void Setup_Vector_Primitives(EncoderPrimitives& p, int cpuLevel)
{
    // Sets overwrite their slots in rising order of instruction set: SSE4.1 from level 5, AVX2 at
    // level 8; levels below 5 keep the portable table.
    if (cpuLevel >= 5)
    {
        Setup_Vec_PixelPrimitives_sse41(p);
        Setup_Vec_IPredPrimitives_sse41(p);
        Setup_Vec_DCTPrimitives_sse41(p);
        Setup_Vec_BlockCopyPrimitives_sse41(p);
        Setup_Vec_DownscalePrimitives_sse41(p);
        Setup_Vec_IPFilterPrimitives_sse41(p);
        Setup_Vec_MotionPrimitives_sse41(p);
        Setup_Vec_SaoPrimitives_sse41(p);
        Setup_Vec_DeblockPrimitives_sse41(p);
    }
    if (cpuLevel >= 8)
    {
        Setup_Vec_PixelPrimitives_avx2(p);
        Setup_Vec_IPredPrimitives_avx2(p);
        Setup_Vec_DCTPrimitives_avx2(p);
        Setup_Vec_BlockCopyPrimitives_avx2(p);
        Setup_Vec_IPFilterPrimitives_avx2(p);
        Setup_Vec_MotionPrimitives_avx2(p);
        Setup_Vec_SaoPrimitives_avx2(p);
    }
}
#else
void Setup_Vec_DCTPrimitives_sse41(EncoderPrimitives& p);
void Setup_Vec_DCTPrimitives_avx2(EncoderPrimitives& p);
void Setup_Vec_PixelPrimitives16_sse41(EncoderPrimitives& p);
void Setup_Vec_IPredPrimitives16_sse41(EncoderPrimitives& p);
void Setup_Vec_PixelPrimitives16_avx2(EncoderPrimitives& p);
void Setup_Vec_IPFilterPrimitives16_sse41(EncoderPrimitives& p);
void Setup_Vec_IPFilterPrimitives16_avx2(EncoderPrimitives& p);
void Setup_Vec_PixelOpsPrimitives16_sse41(EncoderPrimitives& p);
void Setup_Vec_SaoPrimitives16_sse41(EncoderPrimitives& p);

void Setup_Vector_Primitives(EncoderPrimitives& p, int cpuLevel)
{
    if (cpuLevel >= 5)
    {
        Setup_Vec_DCTPrimitives_sse41(p);
        Setup_Vec_PixelPrimitives16_sse41(p);
        Setup_Vec_IPredPrimitives16_sse41(p);
        Setup_Vec_IPFilterPrimitives16_sse41(p);
        Setup_Vec_PixelOpsPrimitives16_sse41(p);
        Setup_Vec_SaoPrimitives16_sse41(p);
    }
    if (cpuLevel >= 8)
    {
        Setup_Vec_DCTPrimitives_avx2(p);
        Setup_Vec_PixelPrimitives16_avx2(p);
        Setup_Vec_IPFilterPrimitives16_avx2(p);
    }
}
#endif

} // namespace ovra
