// The per-picture QP controller: in average-bit-rate mode from the lookahead's cost estimate, a
// running rate factor and the bits spent so far; in constant-rate-factor mode from the cost
// estimate and a fixed rate factor; in constant-QP mode it only counts bits.
#ifndef OVRA_RATECONTROL_H
#define OVRA_RATECONTROL_H

#include "CodingTypes.h"
#include "VbvBuffer.h"
#include "ovra.h"

#include <cstdint>
#include <map>

namespace ovra {

class TComPic;

// Quantiser scale of a QP and back.
double qp2qscale(double qp);
double qscale2qp(double qscale);

// What the controller reads of a picture being started.
struct RateControlPicture
{
    struct Reference
    {
        SliceType sliceType;
        int       qp;
        int       poc;
    };

    SliceType sliceType;
    int       poc;
    bool      referenced;
    int       gopIdx = 0;  // GOP entry, for the rate cap's size predictors
    Reference refs[2];  // the first reference of lists 0 and 1 (B pictures)
    double    offsetBitsFactor = 1;  // how the QP offsets of its blocks scale its bits: mean of 2^(-offset / 6)
};

RateControlPicture describePicture(TComPic* pic);

class RateControl
{
public:
    explicit RateControl(const ovra_param_t& param);

    // Average-bit-rate and rate-factor modes: chooses the QP of the picture (also written into its slice).
    void rateControlStart(TComPic* pic, int64_t estimatedCost);
    // The same for a described picture; returns its QP (0..51).
    int rateControlStart(const RateControlPicture& pic, int64_t estimatedCost);

    // Learns from the finished picture `poc` (average-bit-rate mode) and counts its bits; the
    // buffer model takes `streamBits`, all the stream bits of the picture (-1: the same as `bits`).
    void rateControlEnd(int poc, int64_t bits, int64_t streamBits = -1);

    int64_t totalBits() const { return m_totalBits; }
    // Pictures whose wanted QP was above 51, so that the stream spends more than it was given.
    int picturesAboveQpRange() const { return m_picturesAboveQpRange; }
    // The rate cap's buffer model (enabled by --vbv-maxrate and --vbv-bufsize).
    const VbvBuffer& vbv() const { return m_vbv; }
    // Pictures started and not yet finished.
    size_t picturesInFlight() const { return m_inFlight.size(); }

    // Controller state after each step, for the reports and the tests.
    double lastQpf() const { return m_qpf; }
    double lastQscale() const { return m_lastQscale; }
    double lastQscaleOfType(SliceType type) const { return m_lastQscaleOfType[type]; }
    double complexityRateSum() const { return m_cplxrSum; }
    double wantedBitsWindow() const { return m_wantedBitsWindow; }

private:
    // The record of one picture in flight: what rateControlEnd learns from.
    struct PictureRecord
    {
        SliceType sliceType;
        double    qpf;
        double    complexityTerm;  // the complexity term its qscale came from
    };

    double xEstimateQscale(const RateControlPicture& pic);
    double xEstimateBQscale(const RateControlPicture& pic) const;

    int     m_ctuCount;
    int     m_frameThreads;
    int     m_keyframeMax;
    int     m_mode;
    double  m_frameRate;
    double  m_frameDuration;
    double  m_bitrate;
    double  m_tolerance;
    double  m_complexityExponent;
    double  m_ipOffset;
    double  m_pbOffset;
    double  m_ipRatio;
    double  m_pbRatio;
    double  m_stepLimit;
    double  m_rateFactorConstant = 0;  // rate-factor mode: complexity term per qscale at --crf

    double  m_qpf;
    int64_t m_lastCost = 0;
    double  m_cplxrSum = 0;
    double  m_wantedBitsWindow = 0;
    int     m_lastNonBType = -1;
    double  m_accumPQp = 0;
    double  m_accumPNorm = 0;
    double  m_lastQscale = 0;
    double  m_lastQscaleOfType[3];
    double  m_lastComplexityTerm = 0;
    double  m_decay = 1.0;
    double  m_qscaleMin;
    double  m_qscaleMax;
    double  m_shortTermCplxSum = 0;
    double  m_shortTermCplxCount = 0;
    int64_t m_totalBits = 0;
    int     m_picturesAboveQpRange = 0;

    std::map<int, PictureRecord> m_inFlight;  // by POC
    VbvBuffer m_vbv;
};

} // namespace ovra

#endif // OVRA_RATECONTROL_H
