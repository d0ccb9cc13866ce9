#include "VbvBuffer.h"
#include "ParameterSets.h"

#include <algorithm>
#include <cmath>

using namespace ovra;

namespace {

const double kKeptShare = 0.1;      // of the buffer, left after each picture as a margin for the prediction
const double kWindowShare = 0.97;   // of the cap, planned for one second: the rest is a margin for the prediction
const double kMaxQscale = 615.4657; // QP 69, where the slice QP has long stopped at 51
const double kSliceQscaleMax = 77.13; // QP 51: a picture codes no coarser, whatever qscale it asked for
const double kUnseenEntryMargin = 2.5; // times the largest coefficient of the type, for an entry not seen yet
const double kUnseenTypeShare = 0.25; // of the buffer, left after the first picture of a type
const int    kPatternLength = 8;    // predicted pictures whose types repeat in the plan
// Costs of a type not seen yet, from the type before it: predicted pictures cost a fraction of an
// intra picture, B pictures of a P picture.
const double kPredictedOfIntra = 0.25;
const double kBOfPredicted = 0.7;

// The rate cap as the stream signals it.
TComHRD signalledHrd(const ovra_param_t& param)
{
    TComHRD hrd;
    initHRD(hrd, param);
    return hrd;
}

} // namespace

VbvBuffer::VbvBuffer(const ovra_param_t& param) : VbvBuffer(param, signalledHrd(param))
{
}

VbvBuffer::VbvBuffer(const ovra_param_t& param, const TComHRD& hrd)
    : m_bufferSize(hrd.m_present ? hrd.cpbSize() : 0)
    , m_maxRate(hrd.m_present ? hrd.bitRate() : 0)
    , m_refill(m_maxRate / ovra_frame_rate(&param))
    , m_floor(100 + 1.0 * ((param.sourceWidth + 15) / 16) * ((param.sourceHeight + 15) / 16))
    , m_windowPictures(std::max(1, (int)(ovra_frame_rate(&param) + 0.5)))
    , m_ipRatio(std::fabs(param.ipRatio))
    , m_pbRatio(std::fabs(param.pbRatio))
    , m_fill(std::min(param.vbvBufferInit <= 1 ? param.vbvBufferInit * m_bufferSize : param.vbvBufferInit * 1000.0, m_bufferSize))
    , m_lowestFill(m_fill)
{
    // The first pictures of a type are predicted from coefficients a little above those of
    // typical content; an intra picture before anything was seen errs the most, so further.
    for (Predictor& p : m_predictors[SLICE_I])
        p.coefficient = 4.0;
    for (Predictor& p : m_predictors[SLICE_B])
        p.coefficient = 1.8;
    // One second of pictures at the cap's rate, the picture times counted as the window counts them.
    m_window = kWindowShare * m_refill * m_windowPictures;
}

void VbvBuffer::Predictor::learn(double qscale, double bitsPerCost)
{
    bitsPerCost = std::max(bitsPerCost, 1e-4);
    // The exponent from the newest picture seen at a qscale apart from this one.
    for (const Seen& s : seen)
        if (std::fabs(log(qscale / s.qscale)) > 0.1)
        {
            const double local = -log(bitsPerCost / s.bitsPerCost) / log(qscale / s.qscale);
            exponent = 0.5 * exponent + 0.5 * std::min(std::max(local, 0.7), 3.0);
            break;
        }
    seen.push_front({ qscale, bitsPerCost });
    if (seen.size() > 4)
        seen.pop_back();
    // The coefficient of the recent pictures at this exponent, the newest weighing most.
    double sum = 0, weights = 0, weight = 1;
    for (const Seen& s : seen)
    {
        sum += weight * s.bitsPerCost * pow(s.qscale, exponent);
        weights += weight;
        weight *= 0.5;
    }
    coefficient = sum / weights;
}

double VbvBuffer::predictBits(SliceType type, int entry, int64_t cost, double qscale) const
{
    const Predictor* p = &m_predictors[type][std::min(std::max(entry, 0), kEntries - 1)];
    // An entry not seen yet is predicted as the largest seen of its type, with a margin: its
    // lambda may keep more detail.
    double margin = 1;
    if (p->seen.empty())
        for (const Predictor& other : m_predictors[type])
            if (!other.seen.empty() && (p->seen.empty() || other.coefficient > p->coefficient))
            {
                p = &other;
                margin = kUnseenEntryMargin;
            }
    return m_floor + margin * p->coefficient * (double)std::max<int64_t>(cost, 0) / pow(std::min(qscale, kSliceQscaleMax), p->exponent);
}

void VbvBuffer::xPlanFollowing(SliceType type, int entry, std::vector<Planned>& following) const
{
    std::vector<Planned> pattern;
    const int wanted = kPatternLength - (type != SLICE_I);
    for (auto it = m_recent.rbegin(); it != m_recent.rend() && (int)pattern.size() < wanted; ++it)
        if (it->type != SLICE_I)
            pattern.insert(pattern.begin(), { it->type, it->entry });
    if (type != SLICE_I)
        pattern.push_back({ type, entry });
    if (pattern.empty())
        pattern.push_back({ SLICE_P, 0 });
    following.clear();
    for (int k = 1; k < m_windowPictures; k++)
        following.push_back(pattern[(k - 1) % pattern.size()]);
}

double VbvBuffer::limitQscale(double qscale, SliceType type, int entry, int64_t cost) const
{
    if (!enabled() || cost <= 0)
        return qscale;
    if (xFits(1.0, qscale, type, entry, cost))
        return qscale;
    if (!xFits(kMaxQscale / qscale, qscale, type, entry, cost))
        return kMaxQscale;
    // The least scale that fits, to a hundredth of a QP step.
    double lo = 0, hi = log2(kMaxQscale / qscale);
    while (hi - lo > 0.002)
    {
        const double mid = (lo + hi) / 2;
        if (xFits(exp2(mid), qscale, type, entry, cost))
            hi = mid;
        else
            lo = mid;
    }
    return std::min(qscale * exp2(hi), kMaxQscale);
}

double VbvBuffer::xFillBefore(std::vector<double>& before) const
{
    double fill = m_fill;
    before.clear();
    for (const Picture& p : m_recent)
    {
        if (!p.finished)
            fill = std::min(m_bufferSize, fill - p.bits + m_refill);
        before.insert(before.begin(), p.bits);
    }
    return fill;
}

bool VbvBuffer::xFits(double scale, double qscale, SliceType type, int entry, int64_t cost) const
{
    std::vector<double> before;
    double fill = xFillBefore(before);
    // The pictures after this one at the same scale of the qscales of their types.
    const double typeScale[3] = { m_pbRatio > 0 ? sqrt(m_pbRatio) : 1, 1, m_ipRatio > 0 ? 1 / m_ipRatio : 1 };
    const double pLevel = qscale * scale / typeScale[type];
    std::vector<Planned> following;
    xPlanFollowing(type, entry, following);
    std::vector<double> planned = { predictBits(type, entry, cost, qscale * scale) };
    for (const Planned& f : following)
    {
        int64_t c = m_lastCost[f.type][std::min(std::max(f.entry, 0), kEntries - 1)];
        if (f.type == type && f.entry == entry)
            c = cost;
        else if (!c && f.type == SLICE_P)
            c = (int64_t)(kPredictedOfIntra * (m_lastCost[SLICE_I][0] ? m_lastCost[SLICE_I][0] : cost));
        else if (!c)
            c = (int64_t)(kBOfPredicted * (m_lastCost[SLICE_P][0] ? m_lastCost[SLICE_P][0] : kPredictedOfIntra * cost));
        planned.push_back(predictBits(f.type, f.entry, c, pLevel * typeScale[f.type]));
    }

    bool typeSeen = false;
    for (const Predictor& p : m_predictors[type])
        typeSeen = typeSeen || !p.seen.empty();
    // The buffer keeps its margin after every planned picture, a wider one after the first of a
    // type, whose prediction knows nothing of the content yet; an intra picture is alone of its
    // kind, so only its own removal is held to the margin, the ones after it to zero.
    double window = 0;
    const int n = m_windowPictures;
    for (int k = 0; k < (int)planned.size(); k++)
    {
        const double margin = type == SLICE_I && k ? 0 : (k || typeSeen ? kKeptShare : kUnseenTypeShare) * m_bufferSize;
        if (fill - planned[k] < margin)
            return false;
        fill = std::min(m_bufferSize, fill - planned[k] + m_refill);
        // The window ending at planned picture k: the last n - 1 - k pictures before this one.
        window += planned[k];
        double total = window;
        for (int j = 0; j < n - 1 - k && j < (int)before.size(); j++)
            total += before[j];
        if (total > m_window)
            return false;
    }
    return true;
}

void VbvBuffer::started(int poc, SliceType type, int entry, int64_t cost, double qscale)
{
    if (!enabled())
        return;
    cost = std::max<int64_t>(cost, 0);
    entry = std::min(std::max(entry, 0), kEntries - 1);
    std::vector<double> before;
    const double fill = xFillBefore(before);
    double window = m_refill * m_windowPictures;
    for (int j = 0; j < m_windowPictures - 1 && j < (int)before.size(); j++)
        window -= before[j];
    m_plannedBits = predictBits(type, entry, cost, qscale);
    m_limitBits = std::max(std::min(fill - 0.5 * kKeptShare * m_bufferSize, window), m_floor);
    m_recent.push_back({ poc, type, entry, cost, qscale, m_plannedBits, false });
    m_lastCost[type][entry] = cost;
    // The window needs the last second; pictures in flight stay until they finish.
    while ((int)m_recent.size() > m_windowPictures && m_recent.front().finished)
        m_recent.pop_front();
}

void VbvBuffer::finished(int poc, int64_t bits)
{
    if (!enabled())
        return;
    for (Picture& p : m_recent)
        if (p.poc == poc && !p.finished)
        {
            if (p.cost > 0)
                m_predictors[p.type][p.entry].learn(std::min(p.qscale, kSliceQscaleMax), ((double)bits - m_floor) / (double)p.cost);
            p.bits = (double)bits;
            p.finished = true;
            break;
        }
    if (bits > m_fill)
        m_underflows++;
    m_lowestFill = std::min(m_lowestFill, m_fill - (double)bits);
    m_fill = std::min(m_bufferSize, m_fill - (double)bits + m_refill);

    m_finishedBits.push_back((double)bits);
    if ((int)m_finishedBits.size() > m_windowPictures)
        m_finishedBits.pop_front();
    double window = 0;
    for (double b : m_finishedBits)
        window += b;
    m_largestWindow = std::max(m_largestWindow, window);
}
