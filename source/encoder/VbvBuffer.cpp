#include "VbvBuffer.h"

#include <algorithm>

using namespace ovra;

namespace {

const double kKeptShare = 0.1;   // of the buffer, left after each picture as a margin for the prediction
const double kMaxQscale = 615.4657; // QP 69, where the slice QP has long stopped at 51

} // namespace

VbvBuffer::VbvBuffer(const ovra_param_t& param)
    : m_bufferSize(param.vbvMaxBitrate > 0 ? param.vbvBufferSize * 1000.0 : 0)
    , m_refill(param.vbvMaxBitrate * 1000.0 / ovra_frame_rate(&param))
    , m_floor(100 + 2.0 * ((param.sourceWidth + 15) / 16) * ((param.sourceHeight + 15) / 16))
    , m_fill(param.vbvBufferInit <= 1 ? param.vbvBufferInit * m_bufferSize : param.vbvBufferInit * 1000.0)
    , m_lowestFill(m_fill)
{
}

double VbvBuffer::limitQscale(double qscale, SliceType type, int64_t cost) const
{
    if (!enabled() || cost <= 0)
        return qscale;
    // The fill this picture will find: the pictures in flight take their predicted sizes.
    double fill = m_fill;
    for (const auto& entry : m_inFlight)
    {
        const Started& s = entry.second;
        fill = std::min(m_bufferSize, fill - xPredict(s.type, s.cost, s.qscale) + m_refill);
    }
    // A predicted picture plans for the like pictures after it over half the buffer's time: each
    // may take what the fill and their refills leave them, so one picture does not drain the
    // buffer for those that follow. An intra picture is alone of its kind and plans for itself.
    const int horizon = type == SLICE_I ? 1 : std::min(std::max((int)(m_bufferSize / m_refill / 2), 1), 30);
    double allowed = fill - kKeptShare * m_bufferSize - m_floor;
    for (int k = 2; k <= horizon; k++)
        allowed = std::min(allowed, (fill - kKeptShare * m_bufferSize + (k - 1) * m_refill) / k - m_floor);
    if (allowed <= 0)
        return kMaxQscale;
    const double needed = m_predictors[type].coefficient() * (double)cost / allowed;
    return std::min(std::max(qscale, needed), kMaxQscale);
}

double VbvBuffer::xPredict(SliceType type, int64_t cost, double qscale) const
{
    return m_floor + m_predictors[type].coefficient() * (double)cost / qscale;
}

void VbvBuffer::started(int poc, SliceType type, int64_t cost, double qscale)
{
    if (enabled())
        m_inFlight[poc] = { type, std::max<int64_t>(cost, 0), qscale };
}

void VbvBuffer::finished(int poc, int64_t bits)
{
    if (!enabled())
        return;
    auto found = m_inFlight.find(poc);
    if (found != m_inFlight.end())
    {
        const Started& s = found->second;
        // A picture of little more than the floor tells nothing of the detail term.
        if (s.cost > 0 && (double)bits > 2 * m_floor)
        {
            Predictor& p = m_predictors[s.type];
            p.sum = p.sum * 0.5 + std::max((double)bits - m_floor, 0.0) * s.qscale / (double)s.cost;
            p.count = p.count * 0.5 + 1;
        }
        m_inFlight.erase(found);
    }
    if (bits > m_fill)
        m_underflows++;
    m_lowestFill = std::min(m_lowestFill, m_fill - (double)bits);
    m_fill = std::min(m_bufferSize, m_fill - (double)bits + m_refill);
}
