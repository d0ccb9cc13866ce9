// SSE4.1 SAO statistics: the edge-offset classes 16 samples at a time.
#include "sao-stats.h"

namespace ovra {

namespace {

void saoEdgeStats(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width, int height,
                  intptr_t offA, intptr_t offB, int32_t count[5], int32_t diffSum[5])
{
    EdgeSums sums;
    for (int y = 0; y < height; y++, rec += recStride, org += orgStride)
        edgeStatsRowTail(sums, rec, org, 0, width, offA, offB, count, diffSum);
    sums.addTo(count, diffSum);
}

} // namespace

void Setup_Vec_SaoPrimitives_sse41(EncoderPrimitives& p)
{
    p.saoEdgeStats = saoEdgeStats;
}

} // namespace ovra
