// The lookahead's adaptive placement: key pictures at the key interval and at scene cuts, and the
// length of each B run from the lowres costs (--b-adapt), for the coding structure of the lookahead.
#include "Lookahead.h"
#include "TComPic.h"
#include "TEncCfg.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace ovra {

void Lookahead::xPlaceNextRun()
{
    const ovra_param_t& param = m_config->m_param;
    const KeyType periodKey = param.refreshType == 2 ? KEY_IDR : (param.refreshType == 1 ? KEY_CRA : KEY_INTRA);
    std::vector<PlacedPicture> placed;
    std::vector<TComPic*> pictures;

    int anchor = 1;
    KeyType key = KEY_IDR;
    bool startsPeriod = true;
    if (!m_numDecided)
        pictures.push_back(m_inputQueue.front());
    else
    {
        // Frame 0 is the latest anchor; frames 1.. the queue, as far as a run or the search reaches.
        const int queued = (int)m_inputQueue.size();
        const int runLimit = std::min(queued, param.bframes + 1);
        const int window = std::min(queued, param.bAdapt == 2 ? 2 * (param.bframes + 1) : runLimit);
        pictures.assign(m_inputQueue.begin(), std::next(m_inputQueue.begin(), window));
        m_me.setQP(12 + QP_BD_OFFSET, 1 << (BIT_DEPTH - 8));
        m_frames[0] = &m_lastAnchor->m_lowres;
        for (int i = 1; i <= window; i++)
            m_frames[i] = &pictures[i - 1]->m_lowres;

        // A scene cut sooner than keyframeMin after the latest key picture gets an I picture
        // that starts no random-access period.
        int keyAt = 0;
        KeyType keyType = periodKey;
        startsPeriod = true;
        for (int i = 1; i <= runLimit && !keyAt; i++)
        {
            const int distance = pictures[i - 1]->getPOC() - m_lastKeyPoc;
            if (distance >= param.keyframeMax)
                keyAt = i;
            else if (param.scenecutLimit && xIsSceneCut(i, distance))
            {
                keyAt = i;
                startsPeriod = distance >= param.keyframeMin;
                keyType = startsPeriod ? periodKey : KEY_INTRA;
            }
        }
        // An IDR closes the run before it: it is placed alone, after a P anchor.
        if (keyAt == 1 || (keyAt && keyType != KEY_IDR))
        {
            anchor = keyType == KEY_IDR ? 1 : xChooseAnchor(keyAt, keyAt);
            key = anchor == keyAt ? keyType : KEY_NONE;
        }
        else
        {
            const int limit = keyAt ? keyAt - 1 : runLimit;
            anchor = xChooseAnchor(limit, keyAt ? limit : window);
            key = KEY_NONE;
        }
    }

    TComPic* anchorPic = pictures[anchor - 1];
    m_structure.placeRun(anchorPic->getPOC(), anchor - 1, key, placed);
    for (const PlacedPicture& p : placed)
    {
        TComPic* pic = pictures[anchor - 1 - (anchorPic->getPOC() - p.m_poc)];
        pic->m_lowres.m_placement = p.m_placement;
        pic->m_lowres.m_sliceType = p.m_sliceType;
        pic->m_lowres.m_gopIdx = m_config->placedGopIndex(p.m_placement.m_level, p.m_placement.m_referenced);
        m_outputQueue.push_back(pic);
        m_numDecided++;
    }
    m_inputQueue.erase(m_inputQueue.begin(), std::next(m_inputQueue.begin(), anchor));
    m_lastAnchor = anchorPic;
    if (key != KEY_NONE && startsPeriod)
        m_lastKeyPoc = anchorPic->getPOC();
}

bool Lookahead::xIsSceneCut(int i, int distance)
{
    // The threshold grows with the distance from the latest key picture: a cut soon after one
    // must be clearer to be worth another.
    const ovra_param_t& param = m_config->m_param;
    const double threshMax = param.scenecutLimit / 100.0;
    const double threshMin = threshMax * 0.25;
    double bias;
    if (distance <= param.keyframeMin / 4)
        bias = threshMin / 4;
    else if (distance <= param.keyframeMin)
        bias = threshMin * distance / param.keyframeMin;
    else
        bias = threshMin + (threshMax - threshMin) * (distance - param.keyframeMin) /
                               std::max(1, param.keyframeMax - param.keyframeMin);
    const int64_t intraCost = estimateFrameCost(i, i, i);
    const int64_t interCost = estimateFrameCost(i - 1, i, i);
    return interCost >= (1.0 - bias) * intraCost;
}

int64_t Lookahead::xRunCost(int a, int b)
{
    return estimateFrameCost(a, b, b) + xBetweenCost(a, b, 1);
}

int64_t Lookahead::xBetweenCost(int a, int b, int level)
{
    if (b - a < 2)
        return 0;
    if (!m_config->m_param.bPyramid)
    {
        int64_t cost = 0;
        for (int k = a + 1; k < b; k++)
            cost += estimateFrameCost(a, b, k);
        return (int64_t)(cost * xLevelWeight(1));
    }
    // In a hierarchy the middle picture predicts from the anchors, the halves from it.
    const int mid = (a + b) / 2;
    return (int64_t)(estimateFrameCost(a, b, mid) * xLevelWeight(level)) + xBetweenCost(a, mid, level + 1) +
           xBetweenCost(mid, b, level + 1);
}

double Lookahead::xLevelWeight(int level) const
{
    // Bits fall by about half for every 6 QP steps.
    const GOPEntry* gop = m_config->m_gopList;
    const int offset = gop[m_config->placedGopIndex(level, true)].m_qpDelta - gop[0].m_qpDelta;
    return std::exp2(-offset / 6.0);
}

int Lookahead::xChooseAnchor(int limit, int window)
{
    const int bAdapt = m_config->m_param.bAdapt;
    if (bAdapt == 0 || limit <= 1)
        return limit;

    if (bAdapt == 1)
    {
        // Lengthen the run while one more B picture before the anchor costs less than ending
        // the run there and coding the next picture as P.
        int anchor = 1;
        for (int n = 2; n <= limit; n++)
        {
            if (xRunCost(0, n) > xRunCost(0, n - 1) + estimateFrameCost(n - 1, n, n))
                break;
            anchor = n;
        }
        return anchor;
    }

    // The cheapest division of the window into runs; the first run must end within the limit.
    const int maxRun = m_config->m_param.bframes + 1;
    std::vector<int64_t> best(window + 1, INT64_MAX);
    std::vector<int> from(window + 1, 0);
    best[0] = 0;
    for (int j = 1; j <= window; j++)
        for (int i = std::max(0, j - maxRun); i < j; i++)
        {
            if (!i && j > limit)
                continue;
            if (best[i] == INT64_MAX)
                continue;
            const int64_t cost = best[i] + xRunCost(i, j);
            if (cost < best[j])
            {
                best[j] = cost;
                from[j] = i;
            }
        }
    int end = window;
    while (from[end])
        end = from[end];
    return end;
}

} // namespace ovra
