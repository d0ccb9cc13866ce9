// Portable loop-filter primitives: the SAO statistics of the estimation and the deblocking
// filter's sample filters.
#include "primitives.h"

#include <cstdlib>

namespace ovra {

namespace {

inline int signOf(int d) { return (d > 0) - (d < 0); }

void saoEdgeStats(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width, int height,
                  intptr_t offA, intptr_t offB, int32_t count[5], int32_t diffSum[5])
{
    for (int y = 0; y < height; y++, rec += recStride, org += orgStride)
        for (int x = 0; x < width; x++)
        {
            const int edge = 2 + signOf(rec[x] - rec[x + offA]) + signOf(rec[x] - rec[x + offB]);
            count[edge]++;
            diffSum[edge] += org[x] - rec[x];
        }
}

void saoBandStats(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width, int height,
                  int32_t count[32], int32_t diffSum[32])
{
    for (int y = 0; y < height; y++, rec += recStride, org += orgStride)
        for (int x = 0; x < width; x++)
        {
            const int band = rec[x] >> SAO_BAND_SHIFT;
            count[band]++;
            diffSum[band] += org[x] - rec[x];
        }
}

// One line of the strong-filter decision (dSam): flat on both sides and a small step.
bool strongLine(const pixel* q, intptr_t across, int dpq, int beta, int tc)
{
    int p0 = q[-across], p3 = q[-4 * across];
    int q0 = q[0], q3 = q[3 * across];
    return 2 * dpq < (beta >> 2) && abs(p3 - p0) + abs(q0 - q3) < (beta >> 3) && abs(p0 - q0) < ((5 * tc + 1) >> 1);
}

// Second differences of one side of one line: |x2 - 2x1 + x0| with x0 next to the edge.
int sideActivity(const pixel* x0, intptr_t away)
{
    return abs(x0[2 * away] - 2 * x0[away] + x0[0]);
}

// Decisions and filtering of one 4-line luma segment. q points at q0 of the first line; across
// steps from a sample to the next one away from the edge on the q side, along to the next line.
void deblockLuma(pixel* q, intptr_t across, intptr_t along, int beta, int tc, bool filterP, bool filterQ)
{
    pixel* q3Line = q + 3 * along;
    int dp0 = sideActivity(q - across, -across), dq0 = sideActivity(q, across);
    int dp3 = sideActivity(q3Line - across, -across), dq3 = sideActivity(q3Line, across);
    if (dp0 + dq0 + dp3 + dq3 >= beta)
        return;

    bool strong = strongLine(q, across, dp0 + dq0, beta, tc) && strongLine(q3Line, across, dp3 + dq3, beta, tc);
    int sideThreshold = (beta + (beta >> 1)) >> 3;
    bool filterP1 = dp0 + dp3 < sideThreshold;
    bool filterQ1 = dq0 + dq3 < sideThreshold;
    int tc2 = 2 * tc;
    int tcHalf = tc >> 1;

    for (int line = 0; line < 4; line++, q += along)
    {
        int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across], p3 = q[-4 * across];
        int q0 = q[0], q1 = q[across], q2 = q[2 * across], q3 = q[3 * across];
        if (strong)
        {
            if (filterP)
            {
                q[-across] = (pixel)Clip3(p0 - tc2, p0 + tc2, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                q[-2 * across] = (pixel)Clip3(p1 - tc2, p1 + tc2, (p2 + p1 + p0 + q0 + 2) >> 2);
                q[-3 * across] = (pixel)Clip3(p2 - tc2, p2 + tc2, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            }
            if (filterQ)
            {
                q[0] = (pixel)Clip3(q0 - tc2, q0 + tc2, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
                q[across] = (pixel)Clip3(q1 - tc2, q1 + tc2, (p0 + q0 + q1 + q2 + 2) >> 2);
                q[2 * across] = (pixel)Clip3(q2 - tc2, q2 + tc2, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
            }
            continue;
        }

        int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
        if (abs(delta) >= tc * 10)
            continue;
        delta = Clip3(-tc, tc, delta);
        if (filterP)
        {
            q[-across] = ClipPixel(p0 + delta);
            if (filterP1)
                q[-2 * across] = ClipPixel(p1 + Clip3(-tcHalf, tcHalf, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
        }
        if (filterQ)
        {
            q[0] = ClipPixel(q0 - delta);
            if (filterQ1)
                q[across] = ClipPixel(q1 + Clip3(-tcHalf, tcHalf, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
        }
    }
}

// The chroma filter of `lines` lines of an edge with bS 2.
void deblockChroma(pixel* q, intptr_t across, intptr_t along, int lines, int tc, bool filterP, bool filterQ)
{
    for (int line = 0; line < lines; line++, q += along)
    {
        int p0 = q[-across], p1 = q[-2 * across];
        int q0 = q[0], q1 = q[across];
        int delta = Clip3(-tc, tc, ((q0 - p0) * 4 + p1 - q1 + 4) >> 3);
        if (filterP)
            q[-across] = ClipPixel(p0 + delta);
        if (filterQ)
            q[0] = ClipPixel(q0 - delta);
    }
}

} // namespace

void Setup_C_LoopFilterPrimitives(EncoderPrimitives& p)
{
    p.saoEdgeStats = saoEdgeStats;
    p.saoBandStats = saoBandStats;
    p.deblockLuma = deblockLuma;
    p.deblockChroma = deblockChroma;
}

} // namespace ovra
