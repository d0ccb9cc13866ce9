// The per-picture QP controller. Each picture's qscale is its blurred complexity raised to
// (1 - complexity exponent) divided by a rate factor, limited in its step from the last picture
// of its type; B pictures take the QP of their references plus an offset. In average-bit-rate
// mode the rate factor follows the bits wanted per unit of complexity and the qscale is corrected
// by the overflow of the bits spent; in rate-factor mode the factor is fixed by --crf, so a
// picture's QP depends on the source alone and not on the bits or the threads.
#include "RateControl.h"
#include "TComPic.h"

#include <algorithm>
#include <cmath>

using namespace ovra;

namespace {

const double kQpMax = 69;  // qscale ceiling; slice QPs stop at 51
const int kSliceQpMax = 51;

double clip(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

} // namespace

// Picture costs grow with the sample depth as the quantiser steps of a QP do: the qscale of a QP
// is that of its step.
double ovra::qp2qscale(double qp) { return 0.85 * pow(2.0, (qp + QP_BD_OFFSET - 12.0) / 6.0); }

double ovra::qscale2qp(double qscale) { return 12.0 - QP_BD_OFFSET + 6.0 * log2(qscale / 0.85); }

RateControlPicture ovra::describePicture(TComPic* pic)
{
    TComSlice* slice = pic->getSlice();
    RateControlPicture d;
    d.sliceType = slice->m_sliceType;
    d.poc = slice->m_poc;
    d.referenced = slice->m_referenced;
    d.gopIdx = pic->m_lowres.m_gopIdx;
    d.refs[0] = d.refs[1] = { SLICE_I, 0, d.poc };
    const std::vector<double>& offsets = pic->m_lowres.m_qpOffsets;
    if (!offsets.empty())
    {
        double sum = 0;
        for (double o : offsets)
            sum += pow(2.0, -o / 6);
        d.offsetBitsFactor = sum / (double)offsets.size();
    }
    for (int list = 0; list < 2 && d.sliceType == SLICE_B; list++)
    {
        // A list without entries takes the other list's first reference.
        const int from = slice->m_numRefIdx[list] ? list : 1 - list;
        if (!slice->m_numRefIdx[from])
            continue;
        TComSlice* ref = slice->m_refPicList[from][0]->getSlice();
        d.refs[list] = { ref->m_sliceType, ref->m_sliceQp, ref->m_poc };
    }
    return d;
}

RateControl::RateControl(const ovra_param_t& param)
    : m_ctuCount(std::max(1, (int)((int64_t)param.sourceWidth * param.sourceHeight / (param.maxCUSize * param.maxCUSize))))
    , m_frameThreads(param.frameNumThreads)
    , m_keyframeMax(param.keyframeMax)
    , m_mode(param.rcMode)
    , m_frameRate(ovra_frame_rate(&param))
    , m_frameDuration(1.0 / m_frameRate)
    , m_bitrate(param.bitrate * 1000.0)
    , m_tolerance(param.bitrateTolerance)
    , m_complexityExponent(param.complexityCompress)
    , m_ipOffset(6.0 * log2(param.ipRatio))
    , m_pbOffset(6.0 * log2(param.pbRatio))
    , m_ipRatio(param.ipRatio)
    , m_pbRatio(param.pbRatio)
    , m_stepLimit(pow(2.0, param.maxQpStep / 6.0))
    , m_qpf(param.qp)
    , m_qscaleMin(qp2qscale(-QP_BD_OFFSET))
    , m_qscaleMax(qp2qscale(kQpMax))
    , m_vbv(param)
{
    if (m_mode == 0)
    {
        m_cplxrSum = 0.01 * pow(700000.0, m_complexityExponent) * sqrt(2.0 * m_ctuCount);
        m_wantedBitsWindow = m_bitrate * m_frameDuration;
        m_lastNonBType = SLICE_I;
        m_accumPQp = 0.24;
        m_accumPNorm = 0.01;
    }
    else if (m_mode == 2)
    {
        // A picture of average complexity (this cost per lowres block) takes the QP --crf; an
        // intra picture starts from the P level less the I offset, as every later one does.
        const int lowresBlocks = ((param.sourceWidth / 2 + 7) / 8) * ((param.sourceHeight / 2 + 7) / 8);
        const double averageCost = lowresBlocks * (param.bframes ? 120.0 : 80.0) * (1 << (BIT_DEPTH - 8));
        m_rateFactorConstant = pow(averageCost, 1 - m_complexityExponent) / qp2qscale(param.rfConstant);
        m_accumPNorm = 0.01;
        m_accumPQp = param.rfConstant * m_accumPNorm;
    }
    for (double& q : m_lastQscaleOfType)
        q = qp2qscale(m_mode == 2 ? param.rfConstant : 24);
}

void RateControl::rateControlStart(TComPic* pic, int64_t estimatedCost)
{
    pic->getSlice()->m_sliceQp = rateControlStart(describePicture(pic), estimatedCost);
}

int RateControl::rateControlStart(const RateControlPicture& pic, int64_t estimatedCost)
{
    m_lastCost = estimatedCost;
    double qscale = xEstimateQscale(pic);
    if (m_vbv.enabled())
    {
        // A picture the buffer cannot take at this qscale gets a coarser one; the next pictures
        // still step from the qscale their complexity asked for.
        const int64_t weightedCost = (int64_t)(estimatedCost * pic.offsetBitsFactor + 0.5);
        qscale = m_vbv.limitQscale(qscale, pic.sliceType, pic.gopIdx, weightedCost);
        m_vbv.started(pic.poc, pic.sliceType, pic.gopIdx, weightedCost, qscale);
    }
    const double qpf = clip(qscale2qp(qscale), -QP_BD_OFFSET, kQpMax);
    const int qp = (int)(qpf + 0.5);
    if (qp > kSliceQpMax)
        m_picturesAboveQpRange++;
    m_qpf = qpf;

    m_accumPNorm = m_accumPNorm * 0.95 + 1;
    m_accumPQp = m_accumPQp * 0.95 + qpf + (pic.sliceType == SLICE_I ? m_ipOffset : 0);
    if (pic.sliceType != SLICE_B)
        m_lastNonBType = pic.sliceType;

    m_inFlight[pic.poc] = { pic.sliceType, qpf, m_lastComplexityTerm };
    return std::min(qp, kSliceQpMax);
}

double RateControl::xEstimateBQscale(const RateControlPicture& pic) const
{
    const RateControlPicture::Reference& r0 = pic.refs[0];
    const RateControlPicture::Reference& r1 = pic.refs[1];
    const bool i0 = r0.sliceType == SLICE_I;
    const bool i1 = r1.sliceType == SLICE_I;
    double q;
    if (i0 && i1)
        q = (r0.qp + r1.qp) / 2.0 + m_ipOffset;
    else if (i0)
        q = r1.qp;
    else if (i1)
        q = r0.qp;
    else
    {
        const int d0 = std::abs(pic.poc - r0.poc);
        const int d1 = std::abs(pic.poc - r1.poc);
        q = d0 + d1 ? (double)(r0.qp * d1 + r1.qp * d0) / (d0 + d1) : r0.qp;
    }
    q += pic.referenced ? m_pbOffset / 2 : m_pbOffset;
    return qp2qscale(q);
}

double RateControl::xEstimateQscale(const RateControlPicture& pic)
{
    if (pic.sliceType == SLICE_B)
        return xEstimateBQscale(pic);

    const SliceType type = pic.sliceType;
    // Costs are blurred over a window whose weight follows the picture duration.
    const double durationFactor = m_frameDuration <= 0.01 ? 0.25 : (m_frameDuration > 1 ? 25 : m_frameDuration / 0.04);
    m_shortTermCplxSum = m_shortTermCplxSum * 0.5 + m_lastCost / durationFactor;
    m_shortTermCplxCount = m_shortTermCplxCount * 0.5 + 1;
    const double blurredComplexity = m_shortTermCplxSum / m_shortTermCplxCount;

    const double complexityTerm = pow(blurredComplexity, 1 - m_complexityExponent);
    double q;
    if (m_lastCost == 0)
        q = m_lastQscaleOfType[type];
    else
    {
        m_lastComplexityTerm = complexityTerm;
        q = complexityTerm / (m_mode == 2 ? m_rateFactorConstant : m_wantedBitsWindow / m_cplxrSum);
    }
    m_lastQscale = q;

    // Bits spent beyond those wanted by now raise the qscale, up to twice.
    double overflow = 1;
    if (m_lastCost != 0 && m_mode == 0)
    {
        const double timeDone = (pic.poc + 1 - m_frameThreads) / m_frameRate;
        const double wanted = timeDone * m_bitrate;
        if (wanted > 0)
        {
            const double buffer = 2 * m_tolerance * m_bitrate * std::max(1.0, sqrt(timeDone));
            overflow = clip(1 + ((double)m_totalBits - wanted) / buffer, 0.5, 2.0);
        }
    }
    q *= overflow;

    if (type == SLICE_I && m_keyframeMax > 1 && m_lastNonBType != SLICE_I)
        q = qp2qscale(m_accumPQp / m_accumPNorm) / fabs(m_ipRatio);
    else if (pic.poc > 0)
    {
        const double last = m_lastQscaleOfType[type];
        double qmin = last / m_stepLimit;
        double qmax = last * m_stepLimit;
        if (overflow > 1.1 && pic.poc > 3)
            qmax *= m_stepLimit;
        else if (overflow < 0.9)
            qmin /= m_stepLimit;
        q = clip(q, qmin, qmax);
    }

    q = clip(q, m_qscaleMin, m_qscaleMax);
    m_lastQscale = q;
    m_lastQscaleOfType[type] = q;
    if (pic.poc == 0)
        m_lastQscaleOfType[SLICE_P] = q * fabs(m_ipRatio);
    return q;
}

void RateControl::rateControlEnd(int poc, int64_t bits, int64_t streamBits)
{
    auto found = m_inFlight.find(poc);
    if (m_mode == 0 && found != m_inFlight.end())
    {
        const PictureRecord& record = found->second;
        // A picture started before any complexity was known has no term to learn from.
        if (record.complexityTerm > 0)
        {
            const double qscale = qp2qscale(record.qpf);
            const double ratio = record.sliceType == SLICE_B ? fabs(m_pbRatio) : 1.0;
            m_cplxrSum += bits * qscale / (record.complexityTerm * ratio);
        }
        m_cplxrSum *= m_decay;
        m_wantedBitsWindow = (m_wantedBitsWindow + m_frameDuration * m_bitrate) * m_decay;
    }
    if (found != m_inFlight.end())
        m_inFlight.erase(found);
    m_vbv.finished(poc, streamBits < 0 ? bits : streamBits);
    m_totalBits += bits;
}
