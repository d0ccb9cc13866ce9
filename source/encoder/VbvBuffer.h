// The decoder buffer model of a rate cap (VBV): bits arrive at the cap's rate up to the buffer
// size, and each picture's bits leave it when the picture is decoded. The rate control asks it
// for the lowest qscale whose predicted picture size, with the predicted sizes of the pictures
// after it, keeps the buffer from running dry and every one-second window of pictures within
// the cap.
#ifndef OVRA_VBVBUFFER_H
#define OVRA_VBVBUFFER_H

#include "CodingTypes.h"
#include "TComParameterSets.h"
#include "ovra.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace ovra {

class VbvBuffer
{
public:
    explicit VbvBuffer(const ovra_param_t& param);

    bool enabled() const { return m_bufferSize > 0; }

    // The qscale, not below `qscale`, at which a picture of lowres cost `cost`, followed by a
    // second of pictures like the recent ones at the same scale of their qscales, is predicted
    // to leave a tenth of the buffer after each and to keep every window within the cap. The
    // pictures in flight count at their predicted sizes.
    // `entry` is the picture's GOP entry, whose QP offset and lambda shape its size.
    double limitQscale(double qscale, SliceType type, int entry, int64_t cost) const;

    // A picture started at `qscale`; its predicted size counts until it finishes.
    void started(int poc, SliceType type, int entry, int64_t cost, double qscale);
    // The picture `poc` came out with `bits`: the buffer loses them and refills for one picture
    // time; the size predictor of its type learns from it.
    void finished(int poc, int64_t bits);

    // The predicted size of a picture, for the per-row check of the picture being coded.
    double predictBits(SliceType type, int entry, int64_t cost, double qscale) const;

    // The picture started last: its predicted size, and the most it may take so that the buffer
    // keeps half its margin and its one-second window stays within the cap (0 without a cap).
    double plannedBits() const { return m_plannedBits; }
    double limitBits() const { return m_limitBits; }

    double fill() const { return m_fill; }
    double bufferSize() const { return m_bufferSize; }
    double maxRate() const { return m_maxRate; }
    // Pictures whose bits were more than the buffer held (0 while the model holds).
    int underflows() const { return m_underflows; }
    // The least the buffer held right after a picture's bits left it, in bits.
    double lowestFill() const { return m_lowestFill; }
    // The largest sum of bits of one second of consecutive pictures, known so far.
    double largestWindow() const { return m_largestWindow; }

private:
    VbvBuffer(const ovra_param_t& param, const TComHRD& hrd);

    struct Picture
    {
        int       poc;
        SliceType type;
        int       entry;
        int64_t   cost;
        double    qscale;
        double    bits;   // predicted until it finishes
        bool      finished;
    };
    // Bits = floor + coefficient x cost / qscale^exponent: the floor (headers, flags of every CU)
    // does not shrink with the qscale; the coded detail shrinks faster than the qscale grows at
    // high qscales, where more blocks lose their residual, so the exponent is learnt from the
    // pictures of two qscales. One per slice type and GOP entry, whose lambdas differ.
    struct Predictor
    {
        struct Seen
        {
            double qscale;
            double bitsPerCost;  // above the floor
        };
        double exponent = 1.5;
        double coefficient = 2.5;
        std::deque<Seen> seen;     // newest first
        void learn(double qscale, double bitsPerCost);
    };
    // What the next picture finds: the fill (the pictures in flight at their predicted sizes)
    // and the sizes of the pictures before it, newest first.
    double xFillBefore(std::vector<double>& before) const;
    // Whether the current picture and the ones planned after it fit at `scale` times their qscales.
    bool xFits(double scale, double qscale, SliceType type, int entry, int64_t cost) const;
    // The types and GOP entries of the pictures expected after the current one, in coding order: the
    // recent pattern of predicted pictures repeated.
    struct Planned
    {
        SliceType type;
        int       entry;
    };
    void xPlanFollowing(SliceType type, int entry, std::vector<Planned>& following) const;

    double m_bufferSize;
    double m_maxRate;
    double m_refill;   // bits per picture time
    double m_floor;    // bits of a picture at any qscale
    double m_window;   // the bits one second of pictures may take, with a margin for the prediction
    int    m_windowPictures;
    double m_ipRatio;
    double m_pbRatio;
    double m_fill;     // after the last finished picture
    int    m_underflows = 0;
    double m_lowestFill;
    double m_largestWindow = 0;
    double m_plannedBits = 0;
    double m_limitBits = 0;
    static constexpr int kEntries = 8;
    Predictor m_predictors[3][kEntries];
    int64_t   m_lastCost[3][kEntries] = {};
    std::deque<Picture> m_recent;  // coding order: the last second of pictures and those in flight
    std::deque<double>  m_finishedBits;  // the last second of finished pictures, for the window figure
};

} // namespace ovra

#endif // OVRA_VBVBUFFER_H
