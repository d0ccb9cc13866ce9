// Integer-sample search patterns (diamond, hexagon, uneven multi-hexagon, star, exhaustive) and
// the sub-sample refinement. Every integer point costs SAD plus the vector's rate, a point
// replaces the best only when strictly cheaper, and no point outside the search bounds is ever
// measured, so the vector found always lies within them.
#include "MotionEstimate.h"
#include "TComPrediction.h"
#include "ipfilter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace ovra {

namespace {

const int MAX_BLOCK = 64;
const int MAX_START_CANDIDATES = 8;  // candidates an integer search may start from

// The centre comes first, so callers that want just the eight neighbours start at index 1. Ties
// keep the earlier point, so reordering the table can change which vector wins.
const MV square1[9] = { { 0, 0 }, { 0, -1 }, { 0, 1 }, { -1, 0 }, { 1, 0 }, { -1, -1 }, { -1, 1 }, { 1, -1 }, { 1, 1 } };

// Hexagon of radius 2, repeated so that any three consecutive points of a direction are adjacent.
const MV hex2[8] = { { -1, -2 }, { -2, 0 }, { -1, 2 }, { 1, 2 }, { 2, 0 }, { 1, -2 }, { -1, -2 }, { -2, 0 } };
// Entry k is (k - 1) mod 6. After a move to hex2[k] it gives the index where the next half hexagon
// starts so that the same direction lies in its middle: a move to hex2[0], or to its repeat
// hex2[6], gives 5 and leads to hex2[5] to hex2[7].
const int mod6m1[8] = { 5, 0, 1, 2, 3, 4, 5, 0 };

// The innermost ring of a grid; unevenMultiHex multiplies it by 1, 2, 3 and so on. Sixteen points
// is also the most checkAround has room for.
const MV hex4[16] =
{
    { 0, -4 }, { 0, 4 }, { -2, -3 }, { 2, -3 }, { -4, -2 }, { 4, -2 }, { -4, -1 }, { 4, -1 },
    { -4, 0 }, { 4, 0 }, { -4, 1 }, { 4, 1 }, { -4, 2 }, { 4, 2 }, { -2, 3 }, { 2, 3 }
};

// For star point 1..8 at distance 1, the two outer points next to it.
const MV offsets[16] =
{
    { -1, 0 }, { 0, -1 }, { -1, -1 }, { 1, -1 }, { -1, 0 }, { 1, 0 }, { -1, 1 }, { -1, -1 },
    { 1, -1 }, { 1, 1 }, { -1, 0 }, { 0, 1 }, { -1, 1 }, { 1, 1 }, { 1, 0 }, { 0, 1 }
};

// Search-range multipliers (quarters) by predictor disagreement (row) and cost (column).
const int range_mul[4][4] = { { 3, 3, 4, 4 }, { 3, 4, 4, 4 }, { 4, 4, 4, 5 }, { 4, 4, 5, 6 } };

const MV diamond1[4] = { { 0, -1 }, { 0, 1 }, { -1, 0 }, { 1, 0 } };

MV qpel(const MV& fpel) { return MV((int16_t)(fpel.x * 4), (int16_t)(fpel.y * 4)); }
// Halves round upwards: 6 gives 2 and -6 gives -1. A vector clipped to bounds on whole samples is
// still within them after rounding, which motionEstimate relies on when it passes the result to
// cost(), where no bounds are checked.
MV roundToFPel(const MV& q) { return MV((int16_t)((q.x + 2) >> 2), (int16_t)((q.y + 2) >> 2)); }
MV scaled(const MV& v, int k) { return MV((int16_t)(v.x * k), (int16_t)(v.y * k)); }
bool isZero(const MV& v) { return v.word() == 0; }
bool inside(const MV& v, const MV& lo, const MV& hi) { return v.x >= lo.x && v.x <= hi.x && v.y >= lo.y && v.y <= hi.y; }
MV clipped(const MV& v, const MV& lo, const MV& hi)
{
    return MV(Clip3(lo.x, hi.x, v.x), Clip3(lo.y, hi.y, v.y));
}
int distance(const MV& a, const MV& b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }

// The integer-sample stage of one search: costs of full-sample vectors within the bounds.
class IntegerSearch
{
public:

    // The bit cost is held by reference and the block and plane by pointer, so the object must not
    // outlive them. The reference pointer addresses the block at vector zero, and sizeScale is the
    // block area divided by 16.
    IntegerSearch(const BitCost& bitCost, pixel* fenc, pixel* fref, intptr_t stride, const MV& mvmin, const MV& mvmax,
                  pixelcmp_t sad, pixelcmp_x3_t sadX3, pixelcmp_x4_t sadX4, int sizeScale, int partEnum)
        : m_bitCost(bitCost), m_fenc(fenc), m_fref(fref), m_stride(stride), m_min(mvmin), m_max(mvmax)
        , m_sad(sad), m_sadX3(sadX3), m_sadX4(sadX4), m_sizeScale(sizeScale), m_partEnum(partEnum)
    {
    }

    bool inBounds(const MV& mv) const { return inside(mv, m_min, m_max); }

    int cost(const MV& mv) const
    {
        return m_sad(m_fenc, ENC_STRIDE, at(mv), m_stride) + (int)m_bitCost.mvcost(qpel(mv));
    }

    // Measures the points in order, three or four per SAD call where all lie within the bounds,
    // skipping those outside; a point becomes the best only when strictly cheaper. Returns the
    // index of the point that ended as the best, or -1 when none improved.
    int check(const MV* points, int count, MV& bmv, int& bcost) const
    {
        // Six points go as two triples, eight as two fours, and seven as a four and a triple. One
        // or two points are measured singly.
        const int group = count % 4 && count % 3 == 0 ? 3 : 4;
        int best = -1;
        for (int first = 0; first < count; first += group)
        {
            const MV* p = points + first;
            const int n = std::min(group, count - first);
            int32_t costs[4];
            // One point outside the bounds sends its whole group down the single-point path,
            // because the grouped SAD calls would read the reference at every point.
            bool all = true;
            for (int i = 0; i < n; i++)
                all = all && inBounds(p[i]);
            if (all && n == 4)
                m_sadX4(m_fenc, at(p[0]), at(p[1]), at(p[2]), at(p[3]), m_stride, costs);
            else if (all && n == 3)
                m_sadX3(m_fenc, at(p[0]), at(p[1]), at(p[2]), m_stride, costs);
            else
                for (int i = 0; i < n; i++)
                    costs[i] = inBounds(p[i]) ? m_sad(m_fenc, ENC_STRIDE, at(p[i]), m_stride) : INT_MAX;
            for (int i = 0; i < n; i++)
            {
                // INT_MAX marks a point that was not measured; adding the vector's rate to it
                // would overflow.
                if (costs[i] == INT_MAX)
                    continue;
                const int c = costs[i] + (int)m_bitCost.mvcost(qpel(p[i]));
                if (c < bcost)
                {
                    bcost = c;
                    bmv = p[i];
                    best = first + i;
                }
            }
        }
        return best;
    }

    // The points origin + pattern[i] x scale.
    int checkAround(const MV& origin, const MV* pattern, int count, int scale, MV& bmv, int& bcost) const
    {
        // Callers often pass the same object as origin and bmv. All points are therefore computed
        // before check can move the best, or the later ones would be placed around the new vector.
        MV points[16];
        for (int i = 0; i < count; i++)
            points[i] = origin + scaled(pattern[i], scale);
        return check(points, count, bmv, bcost);
    }

    void diamond(MV& bmv, int& bcost, int merange) const;
    void hexagon(MV& bmv, int& bcost, int merange) const;
    void unevenMultiHex(const MV& pmv, const MV& qmvp, int numCandidates, const MV* candidates, MV& bmv, int& bcost,
                        int merange) const;
    void star(MV& bmv, int& bcost, int merange) const;
    void starPattern(MV& bmv, int& bcost, int& bestPoint, int& bestDistance, int maxIdleRings, int merange) const;
    void full(MV& bmv, int& bcost) const;

private:

    const BitCost& m_bitCost;
    pixel*         m_fenc;
    pixel*         m_fref;
    intptr_t       m_stride;
    MV             m_min;
    MV             m_max;
    pixelcmp_t     m_sad;
    pixelcmp_x3_t  m_sadX3;
    pixelcmp_x4_t  m_sadX4;
    int            m_sizeScale;
    int            m_partEnum;

    // Rows are stepped with the reference stride, so negative vectors address samples above and to
    // the left of the block.
    pixel* at(const MV& mv) const { return m_fref + mv.y * m_stride + mv.x; }

    // Odd distances start, start + 2, ... below the reach on both sides of each axis.
    void cross(const MV& origin, int start, int xReach, int yReach, MV& bmv, int& bcost) const;
    // Points of a ring of the star pattern, with their numbers and distances.
    bool starRing(const MV* points, const int* numbers, const int* distances, int count, MV& bmv, int& bcost,
                  int& bestPoint, int& bestDistance) const;
    // The two outer points next to star point `point` at distance 1 from bmv; true when one is cheaper.
    bool starOuterPair(int point, MV& bmv, int& bcost) const;
};

// Up to four points per SAD call from a stream of points relative to a fixed origin.
class PointBatch
{
public:

    PointBatch(const IntegerSearch& search, MV& bmv, int& bcost) : m_search(search), m_bmv(bmv), m_bcost(bcost) {}
    // The last one to three points are measured here, so the best vector and cost are final only
    // after the batch has gone out of scope. An empty batch measures nothing.
    ~PointBatch() { flush(); }

    void add(int x, int y)
    {
        m_points[m_count++] = MV((int16_t)x, (int16_t)y);
        if (m_count == 4)
            flush();
    }

    void flush()
    {
        m_search.check(m_points, m_count, m_bmv, m_bcost);
        m_count = 0;
    }

private:

    const IntegerSearch& m_search;
    MV&  m_bmv;
    int& m_bcost;
    MV   m_points[4];
    int  m_count = 0;
};

// Moves to the cheapest of the four neighbours until none is cheaper, at most merange times and at
// least once, so merange 16 ends no more than 16 samples from the start.
void IntegerSearch::diamond(MV& bmv, int& bcost, int merange) const
{
    for (int step = 0; step < std::max(merange, 1); step++)
        if (checkAround(bmv, diamond1, 4, 1, bmv, bcost) < 0)
            break;
}

void IntegerSearch::hexagon(MV& bmv, int& bcost, int merange) const
{
    // Skipping hex2[0] leaves each of the six directions once. The index returned is one less than
    // that of the winning point, which makes it the start of the half hexagon centred on that
    // direction.
    int dir = checkAround(bmv, hex2 + 1, 6, 1, bmv, bcost);
    if (dir >= 0)
    {
        // Half hexagons in the direction of the last move, not overlapping the previous one.
        for (int i = (merange >> 1) - 1; i > 0 && inBounds(bmv); i--)
        {
            // After a move to (2, 0) dir is 3 and the points are (1, 2), (2, 0) and (1, -2); the
            // other three would fall on or next to the previous hexagon. With merange 16 the loop
            // allows seven moves after the first, eight steps of at most 2 samples.
            const int move = checkAround(bmv, hex2 + dir, 3, 1, bmv, bcost);
            if (move < 0)
                break;
            dir = mod6m1[dir + move];
        }
    }
    // The hexagon steps over the samples right beside its centre, so the eight neighbours are
    // measured last.
    checkAround(bmv, square1 + 1, 8, 1, bmv, bcost);
}

void IntegerSearch::cross(const MV& origin, int start, int xReach, int yReach, MV& bmv, int& bcost) const
{
    // The batch flushes while points are still being added, so origin must not be the object bmv
    // refers to: the arms would shift as soon as a better point was found. A start of 3 with a
    // reach of 9 measures distances 3, 5 and 7.
    PointBatch batch(*this, bmv, bcost);
    for (int i = start; i < xReach; i += 2)
    {
        batch.add(origin.x + i, origin.y);
        batch.add(origin.x - i, origin.y);
    }
    for (int i = start; i < yReach; i += 2)
    {
        batch.add(origin.x, origin.y + i);
        batch.add(origin.x, origin.y - i);
    }
}

void IntegerSearch::unevenMultiHex(const MV& pmv, const MV& qmvp, int numCandidates, const MV* candidates, MV& bmv,
                                   int& bcost, int merange) const
{
    // With diamond1 and the centre these three patterns cover the 5 x 5 square around a point
    // exactly once. The diamond and octagon are measured only on the early path, the corners
    // whenever the search goes on past it.
    static const MV diamond2[8] = { { 0, -2 }, { -1, -1 }, { 1, -1 }, { -2, 0 }, { 2, 0 }, { -1, 1 }, { 1, 1 }, { 0, 2 } };
    static const MV octagon2[8] = { { -1, -2 }, { 1, -2 }, { -2, -1 }, { 2, -1 }, { -2, 1 }, { 2, 1 }, { -1, 2 }, { 1, 2 } };
    static const MV corners2[4] = { { -2, -2 }, { -2, 2 }, { 2, -2 }, { 2, 2 } };
    // Cost thresholds are given per 16 samples: an 8x8 block has a scale of 4, so the limits of 31
    // and 125 become 124 and 500.
    const int s = m_sizeScale;

    // Refine the predictors.
    const int ucost1 = bcost;
    checkAround(pmv, diamond1, 4, 1, bmv, bcost);
    if (!isZero(pmv))
        checkAround(MV(), diamond1, 4, 1, bmv, bcost);
    const int ucost2 = bcost;
    if (!isZero(bmv) && bmv != pmv)
        checkAround(bmv, diamond1, 4, 1, bmv, bcost);
    // An unchanged cost means the four neighbours of the best point have been measured, by one of
    // the diamonds above, so the cross can begin at 3. If the last diamond moved the best, its new
    // neighbours are unknown and the cross begins at 1.
    int crossStart = bcost == ucost2 ? 3 : 1;

    // Early termination around a good predictor.
    const MV origin = bmv;
    if (bcost == ucost2 && bcost < 125 * s)
    {
        checkAround(origin, diamond2, 8, 1, bmv, bcost);
        // Equality with ucost1 means nothing has improved on the cost the search came in with; a
        // start that good ends it at once.
        if (bcost == ucost1 && bcost < 31 * s)
            return;
        if (bcost == ucost2)
        {
            const int range = (merange >> 1) | 1;
            cross(origin, 3, range, range, bmv, bcost);
            checkAround(origin, octagon2, 8, 1, bmv, bcost);
            if (bcost == ucost2)
                return;
            crossStart = range + 2;
        }
    }

    // Adapt the range to how much the candidates disagree and how good the match is already.
    if (numCandidates)
    {
        // Distances are in quarter samples, as are the predictor and the candidates. Three
        // candidates give three distances, predictor to first, first to second and second to
        // third, with denom 3. Comparing the sum with multiples of denom tests the mean without a
        // division. A 64x64 block leaves the predictor out, and with one candidate takes 25, which
        // selects row 2.
        int mvd;
        int denom = 1;
        if (numCandidates == 1)
            mvd = m_partEnum == BLK_64x64 ? 25 : distance(qmvp, candidates[0]);
        else
        {
            denom = numCandidates - 1;
            mvd = 0;
            if (m_partEnum != BLK_64x64)
            {
                mvd = distance(qmvp, candidates[0]);
                denom++;
            }
            for (int i = 0; i + 1 < numCandidates; i++)
                mvd += distance(candidates[i], candidates[i + 1]);
        }
        const int sadCtx = bcost < 62 * s ? 0 : bcost < 125 * s ? 1 : bcost < 250 * s ? 2 : 3;
        const int mvdCtx = mvd < 10 * denom ? 0 : mvd < 20 * denom ? 1 : mvd < 40 * denom ? 2 : 3;
        // The table gives from 3/4 to 6/4 of the range: merange 16 becomes 12 when the candidates
        // agree and the cost is low, and 24 when both are in the highest class.
        merange = (merange * range_mul[mvdCtx][sadCtx]) >> 2;
    }

    // The cross reaches twice as far sideways as up and down: merange 16 and a start of 1 give
    // distances up to 15 in x and up to 7 in y.
    cross(origin, crossStart, merange, merange >> 1, bmv, bcost);
    checkAround(origin, corners2, 4, 1, bmv, bcost);

    // Hexagon grid of growing radius around the best so far.
    const MV grid = bmv;
    // The rings stay centred on the copy while bmv moves. An adapted range of 16 gives four rings,
    // the outermost reaching 16 samples.
    for (int i = 1; i <= merange >> 2; i++)
        checkAround(grid, hex4, 16, i, bmv, bcost);

    if (inBounds(bmv))
        hexagon(bmv, bcost, merange);
}

bool IntegerSearch::starRing(const MV* points, const int* numbers, const int* distances, int count, MV& bmv, int& bcost,
                             int& bestPoint, int& bestDistance) const
{
    // The point number and distance change only when a point of this ring wins, so after several
    // rings they describe the last ring that improved the cost.
    const int best = check(points, count, bmv, bcost);
    if (best < 0)
        return false;
    bestPoint = numbers[best];
    bestDistance = distances[best];
    return true;
}

void IntegerSearch::starPattern(MV& bmv, int& bcost, int& bestPoint, int& bestDistance, int maxIdleRings, int merange) const
{
    // Every ring is placed around this copy, since bmv may move during the pass. The idle count
    // restarts with each improvement, so maxIdleRings counts consecutive rings without one.
    const MV o = bmv;
    int idle = 0;
    auto ringDone = [&](bool improved) { idle = improved ? 0 : idle + 1; return idle >= maxIdleRings; };

    {
        const MV points[4] = { MV(o.x, o.y - 1), MV(o.x - 1, o.y), MV(o.x + 1, o.y), MV(o.x, o.y + 1) };
        const int numbers[4] = { 2, 4, 5, 7 };
        const int distances[4] = { 1, 1, 1, 1 };
        if (ringDone(starRing(points, numbers, distances, 4, bmv, bcost, bestPoint, bestDistance)))
            return;
    }

    for (int d = 2; d <= 8; d <<= 1)
    {
        const int h = d >> 1;
        const MV points[8] = { MV(o.x, o.y - d), MV(o.x - h, o.y - h), MV(o.x + h, o.y - h), MV(o.x - d, o.y),
                               MV(o.x + d, o.y), MV(o.x - h, o.y + h), MV(o.x + h, o.y + h), MV(o.x, o.y + d) };
        // Numbers run from 1 at the top left to 8 at the bottom right, row by row without the
        // centre. The diagonal points lie at half the ring's distance, so the ring of 2 measures
        // the diagonal neighbours at distance 1 that the first ring left out.
        const int numbers[8] = { 2, 1, 3, 4, 5, 6, 8, 7 };
        const int distances[8] = { d, h, h, d, d, h, h, d };
        if (ringDone(starRing(points, numbers, distances, 8, bmv, bcost, bestPoint, bestDistance)))
            return;
    }

    for (int d = 16; d <= merange; d <<= 1)
    {
        MV points[16] = { MV(o.x, o.y - d), MV(o.x - d, o.y), MV(o.x + d, o.y), MV(o.x, o.y + d) };
        const int q = d >> 2;
        for (int k = 1; k < 4; k++)
        {
            // Three points on each side of the diamond between its tips: for d = 16 the step q is
            // 4 and the first pair above is (-4, -12) and (4, -12).
            points[4 * k + 0] = MV(o.x - q * k, o.y - d + q * k);
            points[4 * k + 1] = MV(o.x + q * k, o.y - d + q * k);
            points[4 * k + 2] = MV(o.x - q * k, o.y + d - q * k);
            points[4 * k + 3] = MV(o.x + q * k, o.y + d - q * k);
        }
        // Points this far out have no number; zero tells star that there is no outer pair to look
        // up.
        int numbers[16] = {};
        int distances[16];
        std::fill(distances, distances + 16, d);
        if (ringDone(starRing(points, numbers, distances, 16, bmv, bcost, bestPoint, bestDistance)))
            return;
    }
}

bool IntegerSearch::starOuterPair(int point, MV& bmv, int& bcost) const
{
    // The pair is built before check may move bmv. If point 2, straight above the centre, won, the
    // two are (-1, -2) and (1, -2) seen from that centre, which the rings have not measured.
    const MV pair[2] = { bmv + offsets[2 * (point - 1)], bmv + offsets[2 * (point - 1) + 1] };
    return check(pair, 2, bmv, bcost) >= 0;
}

void IntegerSearch::star(MV& bmv, int& bcost, int merange) const
{
    const int rasterDistance = 5;
    int bestPoint = 0;
    int bestDistance = 0;
    starPattern(bmv, bcost, bestPoint, bestDistance, 3, merange);
    // A win at distance 1 is finished unless one of its outer points is cheaper; then bestDistance
    // is still 1, the raster is skipped and the loop below goes on from the new best.
    if (bestDistance == 1 && (!bestPoint || !starOuterPair(bestPoint, bmv, bcost)))
        return;

    if (bestDistance > rasterDistance)
    {
        // The best point was far away: a coarse raster over the whole window.
        PointBatch batch(*this, bmv, bcost);
        // The raster covers the whole window whatever merange is, on every fifth column and row,
        // about one position in 25. The loop below then refines around the best, after the batch
        // has measured its remainder at the closing brace.
        for (int y = m_min.y; y <= m_max.y; y += rasterDistance)
            for (int x = m_min.x; x <= m_max.x; x += rasterDistance)
                batch.add(x, y);
    }

    // Each pass starts from the best so far and repeats only if it found something strictly
    // cheaper farther than one sample away, so the loop must end. An idle limit of 32 lets the
    // rings run to merange: a range of 64 has just seven.
    while (bestDistance > 0)
    {
        bestPoint = 0;
        bestDistance = 0;
        starPattern(bmv, bcost, bestPoint, bestDistance, 32, merange);
        if (bestDistance == 1)
        {
            if (bestPoint)
                starOuterPair(bestPoint, bmv, bcost);
            break;
        }
    }
}

// Takes no range: the bounds alone set the work, so -16 to 16 on both axes means 33 x 33 = 1089
// points. Equal costs keep the starting vector or the point met first.
void IntegerSearch::full(MV& bmv, int& bcost) const
{
    PointBatch batch(*this, bmv, bcost);
    for (int y = m_min.y; y <= m_max.y; y++)
        for (int x = m_min.x; x <= m_max.x; x++)
            batch.add(x, y);
}

} // namespace

MotionEstimate::MotionEstimate()
{
    // The buffers are sized once for blocks of up to 64x64 and reused for every block. The
    // unweighted copy has its own buffer because xWeightedCompare still needs the original
    // samples.
    m_fenc = (pixel*)ovra_malloc(sizeof(pixel) * ENC_STRIDE * MAX_BLOCK);
    m_subpelBuf = (pixel*)ovra_malloc(sizeof(pixel) * ENC_STRIDE * MAX_BLOCK);
    // One row more than a block needs: refinement points one row apart share a horizontal pass.
    m_immedVal = (int16_t*)ovra_malloc(sizeof(int16_t) * MAX_BLOCK * (MAX_BLOCK + NTAPS_LUMA));
    m_fencUnweighted = (pixel*)ovra_malloc(sizeof(pixel) * ENC_STRIDE * MAX_BLOCK);
}

MotionEstimate::~MotionEstimate()
{
    ovra_free(m_fenc);
    ovra_free(m_subpelBuf);
    ovra_free(m_immedVal);
    ovra_free(m_fencUnweighted);
}

void MotionEstimate::setSourcePU(int offset, int width, int height)
{
    // The same offset later addresses the block in the reference planes, so a reference must have
    // the layout and stride of the source plane.
    m_blockOffset = offset;
    m_blockWidth = width;
    m_blockHeight = height;
    m_partEnum = PartitionFromSizes(width, height);
    m_sad = primitives.sad[m_partEnum];
    m_satd = primitives.satd[m_partEnum];
    m_sadX3 = primitives.sad_x3[m_partEnum];
    m_sadX4 = primitives.sad_x4[m_partEnum];
    primitives.blockcpy_pp(width, height, m_fenc, ENC_STRIDE, m_fencPlane + offset, m_fencStride);
    // The unweighted copy was made from the previous block, so it must be rebuilt even if the same
    // reference comes next.
    m_unweightedFor = nullptr;
}

pixel* MotionEstimate::xSearchBlock(const ReferencePlanes* ref)
{
    // A weight of zero or below has no inverse that orders vectors sensibly: such a reference is
    // searched unweighted.
    if (!ref->m_isWeighted || ref->m_weight <= 0)
        return m_fenc;
    if (m_unweightedFor == ref)
        return m_fencUnweighted;
    // s = ((r x w + round) >> shift) + offset, solved for r and rounded to the nearest sample.
    const int denominator = 2 * ref->m_weight;
    for (int y = 0; y < m_blockHeight; y++)
        for (int x = 0; x < m_blockWidth; x++)
        {
            const int scaled = (m_fenc[y * ENC_STRIDE + x] - ref->m_offset) * (1 << ref->m_shift);
            const int r = scaled <= 0 ? 0 : (2 * scaled + ref->m_weight) / denominator;
            m_fencUnweighted[y * ENC_STRIDE + x] = (pixel)std::min(r, PIXEL_MAX);
        }
    m_unweightedFor = ref;
    return m_fencUnweighted;
}

int MotionEstimate::xWeightedCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp)
{
    const intptr_t stride = ref->m_stride;
    pixel* fref = ref->m_fullPelPlane + m_blockOffset + (qmv.y >> 2) * stride + (qmv.x >> 2);
    if ((qmv.x | qmv.y) & 3)
        TComPrediction::predInterPlane(true, fref, stride, qmv.x & 3, qmv.y & 3, m_blockWidth, m_blockHeight,
                                       m_subpelBuf, ENC_STRIDE, m_immedVal);
    else
        primitives.blockcpy_pp(m_blockWidth, m_blockHeight, m_subpelBuf, ENC_STRIDE, fref, stride);
    for (int y = 0; y < m_blockHeight; y++)
        for (int x = 0; x < m_blockWidth; x++)
        {
            pixel& p = m_subpelBuf[y * ENC_STRIDE + x];
            p = (pixel)std::clamp(((p * ref->m_weight + ref->m_round) >> ref->m_shift) + ref->m_offset, 0, PIXEL_MAX);
        }
    return cmp(m_fenc, ENC_STRIDE, m_subpelBuf, ENC_STRIDE);
}

int MotionEstimate::subpelCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp)
{
    const intptr_t stride = ref->m_stride;
    pixel* fenc = xSearchBlock(ref);
    if (ref->m_isLowres)
    {
        // Half-sample planes; a quarter position averages the two half-sample planes around it.
        pixel* a = ref->lowresPlaneAt(qmv, m_blockOffset);
        if (!((qmv.x | qmv.y) & 1))
            return cmp(fenc, ENC_STRIDE, a, stride);
        pixel* b = ref->lowresPlaneAt(MV((int16_t)(qmv.x + 2 * (qmv.x & 1)), (int16_t)(qmv.y + 2 * (qmv.y & 1))), m_blockOffset);
        for (int y = 0; y < m_blockHeight; y++)
            for (int x = 0; x < m_blockWidth; x++)
                m_subpelBuf[y * ENC_STRIDE + x] = (pixel)((a[y * stride + x] + b[y * stride + x] + 1) >> 1);
        return cmp(fenc, ENC_STRIDE, m_subpelBuf, ENC_STRIDE);
    }

    pixel* fref = ref->m_fullPelPlane + m_blockOffset + (qmv.y >> 2) * stride + (qmv.x >> 2);
    if (!((qmv.x | qmv.y) & 3))
        return cmp(fenc, ENC_STRIDE, fref, stride);
    TComPrediction::predInterPlane(true, fref, stride, qmv.x & 3, qmv.y & 3, m_blockWidth, m_blockHeight, m_subpelBuf,
                                   ENC_STRIDE, m_immedVal);
    return cmp(fenc, ENC_STRIDE, m_subpelBuf, ENC_STRIDE);
}

void MotionEstimate::xPelRefine(ReferencePlanes* ref, const MV& qmvmin, const MV& qmvmax, int step, int first, MV& bmv, int& bcost)
{
    // The square stays around the starting vector while bmv follows the winner.
    const MV centre = bmv;
    MV qmv[9];
    bool measured[9] = {};
    int cost[9];
    bool costKnown[9] = {};
    for (int i = first; i < 9; i++)
    {
        qmv[i] = centre + scaled(square1[i], step);
        measured[i] = inside(qmv[i], qmvmin, qmvmax);
    }

    // Points of one column with fractional x and y share the horizontal pass of their
    // interpolation when their rows start at most one sample apart.
    if (!ref->m_isLowres)
        for (int column = -1; column <= 1; column++)
        {
            // A column has one x and so one horizontal filter phase. Points on whole rows or
            // columns are left to subpelCompare, which needs no two-pass filter for them.
            int points[3];
            int count = 0;
            for (int i = first; i < 9; i++)
                if (measured[i] && square1[i].x == column && (qmv[i].x & 3) && (qmv[i].y & 3))
                    points[count++] = i;
            if (count < 2)
                continue;
            int top = INT_MAX, bottom = INT_MIN;
            for (int p = 0; p < count; p++)
            {
                top = std::min(top, qmv[points[p]].y >> 2);
                bottom = std::max(bottom, qmv[points[p]].y >> 2);
            }
            // The shared intermediate buffer has room for a single extra row. Steps of 1 and 2
            // keep a column within 4 quarters, so its rows differ by at most one: y = -2 and 2
            // start in rows -1 and 0.
            if (bottom - top > 1)
                continue;

            const intptr_t stride = ref->m_stride;
            // The vertical filter reads this many rows above each output row, so the horizontal
            // pass starts that far up and yields NTAPS_LUMA - 1 rows more than the block, plus one
            // if the points start in two rows.
            const int above = NTAPS_LUMA / 2 - 1;
            const int width = m_blockWidth;
            pixel* src = ref->m_fullPelPlane + m_blockOffset + top * stride + (qmv[points[0]].x >> 2);
            primitives.ipfilter_ps[FILTER_H_P_S_8](src - above * stride, stride, m_immedVal, width, width,
                                                   m_blockHeight + NTAPS_LUMA - 1 + bottom - top,
                                                   g_lumaFilter[qmv[points[0]].x & 3]);
            pixel* fenc = xSearchBlock(ref);
            for (int p = 0; p < count; p++)
            {
                const MV& v = qmv[points[p]];
                primitives.ipfilter_sp[FILTER_V_S_P_8](m_immedVal + (above + (v.y >> 2) - top) * width, width, m_subpelBuf,
                                                       ENC_STRIDE, width, m_blockHeight, g_lumaFilter[v.y & 3]);
                cost[points[p]] = m_satd(fenc, ENC_STRIDE, m_subpelBuf, ENC_STRIDE);
                costKnown[points[p]] = true;
            }
        }

    // The points in their fixed order, so that ties resolve as always.
    for (int i = first; i < 9; i++)
    {
        if (!measured[i])
            continue;
        // Shared and single measurements both give the Hadamard cost without the vector's rate,
        // which is added here for either.
        const int total = (costKnown[i] ? cost[i] : subpelCompare(ref, qmv[i], m_satd)) + (int)mvcost(qmv[i]);
        if (total < bcost)
        {
            bcost = total;
            bmv = qmv[i];
        }
    }
}

void MotionEstimate::StarPatternSearch(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, MV& bmv, int& bcost,
                                       int& bestPoint, int& bestDistance, int maxIdleRings, int merange)
{
    // Unlike motionEstimate this sets no predictor, so the caller must have set one for the vector
    // costs. On entry bmv is in full samples and bcost must be its cost.
    const IntegerSearch search(*this, xSearchBlock(ref), ref->m_fullPelPlane + m_blockOffset, ref->m_stride, mvmin, mvmax,
                               m_sad, m_sadX3, m_sadX4, (m_blockWidth * m_blockHeight) >> 4, m_partEnum);
    search.starPattern(bmv, bcost, bestPoint, bestDistance, maxIdleRings, merange);
}

int MotionEstimate::motionEstimate(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp,
                                   int numCandidates, const MV* candidates, int merange, MV& outQMv)
{
    setMVP(qmvp);
    const MV qmvmin = qpel(mvmin);
    const MV qmvmax = qpel(mvmax);
    const IntegerSearch search(*this, xSearchBlock(ref), ref->m_fullPelPlane + m_blockOffset, ref->m_stride, mvmin, mvmax,
                               m_sad, m_sadX3, m_sadX4, (m_blockWidth * m_blockHeight) >> 4, m_partEnum);

    // The predictor, measured without its vector cost, starts the sub-sample candidates.
    const MV pmv = clipped(qmvp, qmvmin, qmvmax);
    MV bestpre = pmv;
    int bprecost = subpelCompare(ref, pmv, m_sad);

    // The predictor rounded to full samples starts the integer search.
    MV bmv = roundToFPel(pmv);
    int bcost = bprecost;
    if ((pmv.x | pmv.y) & 3)
        bcost = search.cost(bmv);
    if (!isZero(pmv))
    {
        const MV zero;
        search.check(&zero, 1, bmv, bcost);
    }

    if (m_startFromCandidates)
    {
        MV starts[MAX_START_CANDIDATES];
        const int count = std::min(numCandidates, MAX_START_CANDIDATES);
        for (int i = 0; i < count; i++)
            starts[i] = roundToFPel(clipped(candidates[i], qmvmin, qmvmax));
        search.check(starts, count, bmv, bcost);
    }

    for (int i = 0; i < numCandidates; i++)
    {
        const MV m = clipped(candidates[i], qmvmin, qmvmax);
        if (isZero(m) || m == pmv || m == bestpre)
            continue;
        const int cost = subpelCompare(ref, m, m_sad) + (int)mvcost(m);
        if (cost < bprecost)
        {
            bprecost = cost;
            bestpre = m;
        }
    }

    switch (m_searchMethod)
    {
    case DIA_SEARCH:
        search.diamond(bmv, bcost, merange);
        break;
    case HEX_SEARCH:
        search.hexagon(bmv, bcost, merange);
        break;
    case UMH_SEARCH:
        search.unevenMultiHex(roundToFPel(pmv), qmvp, numCandidates, candidates, bmv, bcost, merange);
        break;
    case STAR_SEARCH:
        search.star(bmv, bcost, merange);
        break;
    default:
        search.full(bmv, bcost);
        break;
    }

    bmv = bprecost < bcost ? bestpre : qpel(bmv);

    // Half samples re-measure the centre, so the result is always a Hadamard cost.
    bcost = 0x10000000;
    xPelRefine(ref, qmvmin, qmvmax, 2, 0, bmv, bcost);
    xPelRefine(ref, qmvmin, qmvmax, 1, 1, bmv, bcost);
    outQMv = bmv;
    // The search measured the inverse-weighted block; the cost reported compares the block itself
    // with the weighted prediction, on the scale of the costs of unweighted references.
    if (ref->m_isWeighted)
        bcost = xWeightedCompare(ref, bmv, m_satd) + (int)mvcost(bmv);
    return bcost;
}

} // namespace ovra
