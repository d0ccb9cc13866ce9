// The lookahead's picture cost estimate: block-wise motion search and intra prediction on the
// half-resolution copies of a picture and its references, cached in the pictures' lowres tables.
#include "Lookahead.h"
#include "TComPic.h"
#include "TEncCfg.h"

#include <algorithm>

namespace ovra {

namespace {

const int BLOCK = LOWRES_BLOCK_SIZE;
const int NEIGHBOURS = 2 * BLOCK + 1;  // corner plus 16 samples along one side

static_assert(2 * (LOWRES_DISTANCES - 1) < LOOKAHEAD_FRAMES, "every distance the lowres tables hold fits the frame table");

// The estimate can cache results only for the distances the picture's tables were sized for.
bool withinTables(const Lowres& frame, int distance)
{
    return distance >= 1 && distance <= frame.m_bframes + 1;
}

bool unsearched(const MV* mvs)
{
    return mvs[0].x == LOWRES_UNSEARCHED;
}

int median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Positions 1 to 6 of the corner-first line get the [1 2 1] filter; the corner and positions 7 to
// 16 keep their samples. Positions 9 to 16 repeat the last real sample, where the filter would
// change nothing, so the whole line read by planar and angular prediction is defined.
void smoothNeighbours(const pixel* line, pixel* smoothed)
{
    std::copy(line, line + NEIGHBOURS, smoothed);
    for (int k = 1; k < BLOCK - 1; k++)
        smoothed[k] = (pixel)((line[k - 1] + 2 * line[k] + line[k + 1] + 2) >> 2);
}

// The block's prediction at quarter-sample vector qmv from a half-resolution copy, stride BLOCK:
// a half-sample plane, a quarter position averaging the two half-sample planes around it.
void lowresPrediction(const Lowres& ref, intptr_t offset, const MV& qmv, pixel* dst)
{
    const pixel* a = ref.lowresPlaneAt(qmv, offset);
    const pixel* b = (qmv.x | qmv.y) & 1
        ? ref.lowresPlaneAt(MV((int16_t)(qmv.x + 2 * (qmv.x & 1)), (int16_t)(qmv.y + 2 * (qmv.y & 1))), offset)
        : a;
    for (int y = 0; y < BLOCK; y++)
        for (int x = 0; x < BLOCK; x++)
            dst[y * BLOCK + x] = (pixel)((a[y * ref.m_stride + x] + b[y * ref.m_stride + x] + 1) >> 1);
}

} // namespace

int64_t Lookahead::getEstimatedPictureCost(TComPic* pic)
{
    // The vector-cost table of QP 12 is shared by the whole process: it is selected (and built on
    // first use) only here, so encodes that never estimate do not build it with this lambda.
    m_me.setQP(12 + QP_BD_OFFSET, 1 << (BIT_DEPTH - 8));

    TComSlice* slice = pic->getSlice();
    Lowres& lowres = pic->m_lowres;
    const int poc = pic->getPOC();
    TComPic* ref0 = slice->m_refPicList[0][0];
    TComPic* ref1 = slice->m_refPicList[1][0];

    const bool predicted = slice->m_sliceType == SLICE_P || slice->m_sliceType == SLICE_B;
    if (slice->m_sliceType != SLICE_I && !predicted)
        return -1;

    // Distances from the list-0 reference; b = p1 = 0 is the intra-only estimate. A reference
    // beyond the picture's tables (a very long GOP or an open GOP) would index past them: such a
    // picture gets the intra estimate, its cost when the far reference helps nothing.
    int b = 0;
    int p1 = 0;
    if (predicted && ref0 && withinTables(lowres, poc - ref0->getPOC()))
    {
        b = p1 = poc - ref0->getPOC();
        const int after = ref1 ? ref1->getPOC() - poc : 0;
        if (slice->m_sliceType == SLICE_B && after > 0)
        {
            if (withinTables(lowres, after))
                p1 = b + after;
            else
                b = p1 = 0;
        }
    }

    m_frames[0] = b ? &ref0->m_lowres : &lowres;
    m_frames[b] = &lowres;
    if (p1 != b)
        m_frames[p1] = &ref1->m_lowres;
    return estimateFrameCost(0, p1, b);
}

int64_t Lookahead::estimatePredictedCost(Lowres& reference, Lowres& picture, int distance)
{
    m_me.setQP(12 + QP_BD_OFFSET, 1 << (BIT_DEPTH - 8));
    m_frames[0] = distance ? &reference : &picture;
    m_frames[distance] = &picture;
    return estimateFrameCost(0, distance, distance);
}

int64_t Lookahead::estimateBidirCost(Lowres& ref0, Lowres& picture, Lowres& ref1, int d0, int d1)
{
    m_me.setQP(12, 1.0);
    m_frames[0] = &ref0;
    m_frames[d0] = &picture;
    m_frames[d0 + d1] = &ref1;
    m_weighBlends = true;
    const int64_t cost = estimateFrameCost(0, d0 + d1, d0);
    m_weighBlends = false;
    return cost;
}

int Lookahead::estimateFrameCost(int p0, int p1, int b)
{
    Lowres& frame = *m_frames[b];
    int32_t& cost = frame.m_costEst[b - p0][p1 - b];
    int32_t* rowSatds = frame.m_rowSatds[b - p0][p1 - b];
    if (cost >= 0 && rowSatds[0] != -1)
        return cost;

    bool searches[2] = { p0 != b && unsearched(frame.m_lowresMvs[0][b - p0 - 1]),
                         p1 != b && unsearched(frame.m_lowresMvs[1][p1 - b - 1]) };
    if (searches[0])
        frame.m_lowresMvs[0][b - p0 - 1][0] = MV();
    if (searches[1])
        frame.m_lowresMvs[1][p1 - b - 1][0] = MV();

    m_blocksPerRow = frame.m_blocksPerRow;
    m_blockRows = frame.m_blockRows;
    m_me.setSourcePlane(frame.m_lowresPlanes[0], frame.m_stride);

    cost = 0;
    if (b == p1)
        frame.m_intraMbs[b - p0] = 0;
    if (!frame.m_intraCalculated)
        frame.m_costEst[0][0] = 0;
    for (int y = m_blockRows - 1; y >= 0; y--)
    {
        rowSatds[y] = 0;
        if (!frame.m_intraCalculated)
            frame.m_rowSatds[0][0][y] = 0;
        for (int x = m_blocksPerRow - 1; x >= 0; x--)
            estimateCUCost(x, y, p0, p1, b, searches);
    }
    frame.m_intraCalculated = true;

    if (b != p1)
        cost = (int32_t)((uint64_t)cost * 100 / (uint64_t)(120 + m_config->m_param.bframeBias));
    return cost;
}

void Lookahead::estimateCUCost(int x, int y, int p0, int p1, int b, const bool searches[2])
{
    Lowres& frame = *m_frames[b];
    const int width = m_blocksPerRow;
    const int height = m_blockRows;
    const int index = x + y * width;
    const bool bidir = b < p1;
    const bool onBorder = x == 0 || x == width - 1 || y == 0 || y == height - 1;
    const bool counts = !onBorder || width <= 2 || height <= 2;

    m_me.setSourcePU(BLOCK * y * frame.m_stride + BLOCK * x, BLOCK, BLOCK);

    int bestCost = 1 << 28;
    int bestList = 0;  // 0 intra, 1 list 0, 2 list 1, 3 both
    const MV mvmin((int16_t)(-BLOCK * (x + 1)), (int16_t)(-BLOCK * (y + 1)));
    const MV mvmax((int16_t)(BLOCK * (width - x)), (int16_t)(BLOCK * (height - y)));
    const bool usesList[2] = { p0 != b, bidir };
    for (int list = 0; list < 2; list++)
    {
        if (!usesList[list])
            continue;
        const int distance = list ? p1 - b : b - p0;
        MV* mvs = frame.m_lowresMvs[list][distance - 1];
        int32_t* mvCosts = frame.m_lowresMvCosts[list][distance - 1];
        if (searches[list])
        {
            // The neighbours to the right and below are already searched in this pass.
            MV candidates[4];
            int count = 0;
            const bool right = x + 1 < width;
            const bool below = y + 1 < height;
            if (right)
                candidates[count++] = mvs[index + 1];
            if (below)
                candidates[count++] = mvs[index + width];
            if (below && x > 0)
                candidates[count++] = mvs[index + width - 1];
            if (below && right)
                candidates[count++] = mvs[index + width + 1];

            MV mvp;
            if (count >= 3)
                mvp = MV((int16_t)median(candidates[0].x, candidates[1].x, candidates[2].x),
                         (int16_t)median(candidates[0].y, candidates[1].y, candidates[2].y));
            else if (count)
                mvp = candidates[0];
            mvCosts[index] = m_me.motionEstimate(m_frames[list ? p1 : p0], mvmin, mvmax, mvp, count, candidates,
                                                 LOOKAHEAD_SEARCH_RANGE, mvs[index]);
        }
        if (mvCosts[index] < bestCost)
        {
            bestCost = mvCosts[index];
            bestList = list + 1;
        }
    }

    // The coding structure's B pictures also weigh the average of the two predictions at the
    // searched vectors, and at zero vectors, which the separate searches of a blend may miss.
    if (bidir && (m_config->m_placedStructure || m_weighBlends))
    {
        const MV& mv0 = frame.m_lowresMvs[0][b - p0 - 1][index];
        const MV& mv1 = frame.m_lowresMvs[1][p1 - b - 1][index];
        const intptr_t offset = BLOCK * y * frame.m_stride + BLOCK * x;
        // A searched vector's rate is its search cost less its distortion.
        const pixelcmp_t satd = primitives.satd[BLK_8x8];
        const int rates = frame.m_lowresMvCosts[0][b - p0 - 1][index] - m_me.subpelCompare(m_frames[p0], mv0, satd) +
                          frame.m_lowresMvCosts[1][p1 - b - 1][index] - m_me.subpelCompare(m_frames[p1], mv1, satd);
        int biCost = xBiDistortion(*m_frames[p0], *m_frames[p1], mv0, mv1, offset) + rates;
        if (mv0 != MV() || mv1 != MV())
        {
            m_me.setMVP(MV());
            const int zeroRates = 2 * (int)m_me.mvcost(MV());
            biCost = std::min(biCost, xBiDistortion(*m_frames[p0], *m_frames[p1], MV(), MV(), offset) + zeroRates);
        }
        if (biCost < bestCost)
        {
            bestCost = biCost;
            bestList = 3;
        }
    }

    if (!frame.m_intraCalculated)
    {
        const int intraCost = xIntraCost(frame, x, y);
        frame.m_intraCost[index] = intraCost;
        frame.m_rowSatds[0][0][y] += intraCost;
        if (counts)
            frame.m_costEst[0][0] += intraCost;
    }

    if (!bidir && frame.m_intraCost[index] < bestCost)
    {
        bestCost = frame.m_intraCost[index];
        bestList = 0;
        if (counts)
            frame.m_intraMbs[b - p0]++;
    }

    if (p0 != p1)
    {
        frame.m_rowSatds[b - p0][p1 - b][y] += bestCost;
        if (counts)
            frame.m_costEst[b - p0][p1 - b] += bestCost;
    }
    frame.m_lowresCosts[b - p0][p1 - b][index] = (uint16_t)((bestList << 14) | std::min(bestCost, 16383));
}

int Lookahead::xBiDistortion(const Lowres& ref0, const Lowres& ref1, const MV& mv0, const MV& mv1, intptr_t offset)
{
    ALIGN_VAR_32(pixel, prediction0[BLOCK * BLOCK]);
    ALIGN_VAR_32(pixel, prediction1[BLOCK * BLOCK]);
    lowresPrediction(ref0, offset, mv0, prediction0);
    lowresPrediction(ref1, offset, mv1, prediction1);
    for (int k = 0; k < BLOCK * BLOCK; k++)
        prediction0[k] = (pixel)((prediction0[k] + prediction1[k] + 1) >> 1);
    return primitives.satd[BLK_8x8](m_me.m_fenc, ENC_STRIDE, prediction0, BLOCK);
}

int Lookahead::xIntraCost(const Lowres& frame, int x, int y)
{
    const intptr_t stride = frame.m_stride;
    const pixel* block = frame.m_lowresPlanes[0] + BLOCK * y * stride + BLOCK * x;

    // Corner first, then the 8 neighbours along each side, continued to 16 by repeating the last.
    pixel above[NEIGHBOURS], left[NEIGHBOURS], aboveSmooth[NEIGHBOURS], leftSmooth[NEIGHBOURS];
    above[0] = left[0] = block[-stride - 1];
    for (int k = 0; k < BLOCK; k++)
    {
        above[k + 1] = block[-stride + k];
        left[k + 1] = block[k * stride - 1];
    }
    std::fill(above + BLOCK + 1, above + NEIGHBOURS, above[BLOCK]);
    std::fill(left + BLOCK + 1, left + NEIGHBOURS, left[BLOCK]);
    smoothNeighbours(above, aboveSmooth);
    smoothNeighbours(left, leftSmooth);

    // DC in the first block of the scratch, planar in the second, then modes 2..34.
    const int area = BLOCK * BLOCK;
    pixel* dc = m_predictions;
    pixel* planar = m_predictions + area;
    pixel* angular = m_predictions + 2 * area;
    primitives.intra_pred_dc(above + 1, left + 1, dc, BLOCK, BLOCK, 1);
    primitives.intra_pred_planar(aboveSmooth + 1, leftSmooth + 1, planar, BLOCK, BLOCK);
    primitives.intra_pred_allangs[BLOCK_8x8](angular, above, left, aboveSmooth, leftSmooth, true);

    // The angular generator leaves modes 2..17 transposed: they meet the transposed source.
    pixel* fenc = m_me.m_fenc;
    ALIGN_VAR_32(pixel, transposed[BLOCK * BLOCK]);
    primitives.transpose[BLOCK_8x8](transposed, fenc, ENC_STRIDE);
    const pixelcmp_t satd = primitives.satd[BLK_8x8];

    int best = std::min(satd(fenc, ENC_STRIDE, dc, BLOCK), satd(fenc, ENC_STRIDE, planar, BLOCK));
    for (int mode = 2; mode <= 34; mode++)
    {
        pixel* pred = angular + (mode - 2) * area;
        const int modeCost = mode < 18 ? satd(transposed, BLOCK, pred, BLOCK) : satd(fenc, ENC_STRIDE, pred, BLOCK);
        best = std::min(best, modeCost);
    }
    return best;
}

} // namespace ovra
