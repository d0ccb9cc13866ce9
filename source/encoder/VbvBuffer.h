// The decoder buffer model of a rate cap (VBV): bits arrive at the cap's rate up to the buffer
// size, and each picture's bits leave it when the picture is decoded. The rate control asks it
// for the lowest qscale whose predicted picture size keeps the buffer from running dry.
#ifndef OVRA_VBVBUFFER_H
#define OVRA_VBVBUFFER_H

#include "CodingTypes.h"
#include "ovra.h"

#include <cstdint>
#include <map>

namespace ovra {

class VbvBuffer
{
public:
    explicit VbvBuffer(const ovra_param_t& param);

    bool enabled() const { return m_bufferSize > 0; }

    // The qscale, not below `qscale`, at which a picture of lowres cost `cost` is predicted to
    // leave at least a tenth of the buffer, counting the predicted sizes of the pictures in flight
    // and, for predicted pictures, as many like it after it as half the buffer's time holds.
    double limitQscale(double qscale, SliceType type, int64_t cost) const;

    // A picture started at `qscale`; its predicted size counts until it finishes.
    void started(int poc, SliceType type, int64_t cost, double qscale);
    // The picture `poc` came out with `bits`: the buffer loses them and refills for one picture
    // time; the size predictor of its type learns from it.
    void finished(int poc, int64_t bits);

    double fill() const { return m_fill; }
    double bufferSize() const { return m_bufferSize; }
    // Pictures whose bits were more than the buffer held (0 while the model holds).
    int underflows() const { return m_underflows; }
    // The least the buffer held right after a picture's bits left it, in bits.
    double lowestFill() const { return m_lowestFill; }

private:
    struct Started
    {
        SliceType type;
        int64_t   cost;
        double    qscale;
    };
    // Bits = floor + coefficient x cost / qscale: the floor (headers, flags of every CU) does not
    // shrink with the qscale, the coded detail does.
    struct Predictor
    {
        double sum = 6.0;  // decayed sums of (bits - floor) x qscale / cost, and of their weights; starts high, on the safe side
        double count = 1.0;
        double coefficient() const { return sum / count; }
    };
    double xPredict(SliceType type, int64_t cost, double qscale) const;

    double m_bufferSize;
    double m_refill;  // bits per picture time
    double m_floor;   // bits of a picture at any qscale
    double m_fill;
    int    m_underflows = 0;
    double m_lowestFill;
    Predictor m_predictors[3];
    std::map<int, Started> m_inFlight;  // by POC
};

} // namespace ovra

#endif // OVRA_VBVBUFFER_H
