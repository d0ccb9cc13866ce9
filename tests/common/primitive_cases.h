// Primitive checker: one case per pixel slot and block size. A case feeds the same random and
// extreme inputs to the slot of a reference table and of a candidate table and reports the first
// difference in any result or output sample (including samples outside the block, which must stay
// untouched). The same cases time a slot for the benchmark.
#ifndef OVRA_PRIMITIVE_CASES_H
#define OVRA_PRIMITIVE_CASES_H

#include "primitives.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ovra_check {

using ovra::EncoderPrimitives;
using ovra::pixel;

// Deterministic xorshift generator, seeded per case, so a failure repeats exactly.
class Rng
{
public:
    explicit Rng(uint32_t seed) : m_state(seed ? seed : 1) {}

    uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    int between(int lo, int hi) { return (int)(lo + (int64_t)(next() % (uint64_t)((int64_t)hi - lo + 1))); }

private:
    uint32_t m_state;
};

// Values the encoder may pass for one operand.
struct Range
{
    int lo;
    int hi;
};

const Range kPixels = { 0, ovra::PIXEL_MAX };
const Range kShorts = { -32768, 32767 };
const Range kResiduals = { -ovra::PIXEL_MAX, ovra::PIXEL_MAX }; // differences of two blocks
const Range kIntermediates = { -16384, 16383 };  // 16-bit interpolation intermediates

enum class Fill
{
    Random,
    Lowest,
    Highest,
    Zero,
    FirstHighRestLow,  // largest differences of one sign
    FirstLowRestHigh,  // and of the other
    Checker            // lowest and highest alternating, opposite phase per operand
};

struct InputPattern
{
    const char* name;
    Fill fill;
    bool oddStrides;
    int rounds;
};

inline const std::vector<InputPattern>& inputPatterns()
{
    static const std::vector<InputPattern> patterns = {
        { "random", Fill::Random, false, 4 },
        { "random, odd strides", Fill::Random, true, 4 },
        { "all lowest", Fill::Lowest, false, 1 },
        { "all highest", Fill::Highest, false, 1 },
        { "all zero", Fill::Zero, false, 1 },
        { "first highest, others lowest", Fill::FirstHighRestLow, false, 1 },
        { "first lowest, others highest", Fill::FirstLowRestHigh, true, 1 },
        { "checkerboard extremes", Fill::Checker, true, 1 },
    };
    return patterns;
}

// Stride of operand `operand`: wider than the block (so a function that ignores the stride fails),
// aligned or odd, and different for each operand (so swapped strides fail).
inline intptr_t strideFor(int width, const InputPattern& pattern, int operand)
{
    return pattern.oddStrides ? ((width + 1) | 1) + 2 * operand : ((width + 32) & ~31) + 32 * operand;
}

// A rows x stride buffer with 32-byte aligned origin and slack behind the last row for readers
// that load past the block.
template<typename T>
class Block
{
public:
    static const int kSlack = 64;

    void reset(int rows, intptr_t stride)
    {
        m_stride = stride;
        m_count = (size_t)(rows * stride) + kSlack;
        m_storage.assign(m_count + 32 / sizeof(T), T());
        // output buffers start as a recognisable guard so writes outside the block show
        std::memset(origin(), 0x5a, m_count * sizeof(T));
    }

    void fill(const InputPattern& pattern, Range range, int operand, Rng& rng)
    {
        T* p = origin();
        for (size_t i = 0; i < m_count; i++)
            p[i] = (T)valueAt(pattern.fill, range, operand, (int)(i % m_stride + i / m_stride), rng);
    }

    T* origin()
    {
        uintptr_t p = reinterpret_cast<uintptr_t>(m_storage.data());
        return reinterpret_cast<T*>((p + 31) & ~(uintptr_t)31);
    }

    intptr_t stride() const { return m_stride; }

    // Empty when equal, else where and how `actual` first differs.
    std::string differs(const char* what, Block& actual)
    {
        const T* e = origin();
        const T* a = actual.origin();
        for (size_t i = 0; i < m_count; i++)
            if (e[i] != a[i])
                return std::string(what) + " at (" + std::to_string(i % m_stride) + ", " +
                       std::to_string(i / m_stride) + "): expected " + std::to_string(e[i]) +
                       ", got " + std::to_string(a[i]);
        return std::string();
    }

private:
    static int valueAt(Fill fill, Range range, int operand, int parity, Rng& rng)
    {
        switch (fill)
        {
        case Fill::Random: return rng.between(range.lo, range.hi);
        case Fill::Lowest: return range.lo;
        case Fill::Highest: return range.hi;
        case Fill::Zero: return range.lo > 0 ? range.lo : (range.hi < 0 ? range.hi : 0);
        case Fill::FirstHighRestLow: return operand == 0 ? range.hi : range.lo;
        case Fill::FirstLowRestHigh: return operand == 0 ? range.lo : range.hi;
        case Fill::Checker: return ((parity + operand) & 1) ? range.hi : range.lo;
        }
        return 0;
    }

    std::vector<T> m_storage;
    intptr_t m_stride = 0;
    size_t m_count = 0;
};

inline std::string resultDiffers(const char* what, int expected, int actual)
{
    if (expected == actual)
        return std::string();
    return std::string(what) + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual);
}

// ---- harnesses: each owns the inputs and two sets of outputs (0 = reference, 1 = candidate) ----

// Block costs: sad, sse_*, satd, sa8d_inter, sa8d.
template<typename TA, typename TB>
struct CostHarness
{
    int width, height;
    Range rangeA, rangeB;
    Block<TA> a;
    Block<TB> b;
    int result[2] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        a.reset(height, strideFor(width, pattern, 0));
        b.reset(height, strideFor(width, pattern, 1));
        a.fill(pattern, rangeA, 0, rng);
        b.fill(pattern, rangeB, 1, rng);
    }

    template<typename Fn>
    void call(Fn fn, int side) { result[side] = fn(a.origin(), a.stride(), b.origin(), b.stride()); }

    std::string mismatch() { return resultDiffers("cost", result[0], result[1]); }
};

// sad_x3 / sad_x4: the source has the fixed stride ENC_STRIDE, the references share one stride.
template<int Refs>
struct MultiSadHarness
{
    int width, height;
    Block<pixel> src;
    Block<pixel> ref[Refs];
    int32_t result[2][Refs] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(height, ovra::ENC_STRIDE);
        src.fill(pattern, kPixels, 0, rng);
        for (int i = 0; i < Refs; i++)
        {
            ref[i].reset(height, strideFor(width, pattern, 1));
            ref[i].fill(pattern, kPixels, 1 + i, rng);
        }
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        if constexpr (Refs == 3)
            fn(src.origin(), ref[0].origin(), ref[1].origin(), ref[2].origin(), ref[0].stride(), result[side]);
        else
            fn(src.origin(), ref[0].origin(), ref[1].origin(), ref[2].origin(), ref[3].origin(), ref[0].stride(),
               result[side]);
    }

    std::string mismatch()
    {
        for (int i = 0; i < Refs; i++)
        {
            std::string why = resultDiffers(("sad of reference " + std::to_string(i)).c_str(), result[0][i], result[1][i]);
            if (!why.empty())
                return why;
        }
        return std::string();
    }
};

// (width, height, dst, dstStride, src, srcStride): the block copies.
template<typename TD, typename TS>
struct CopyHarness
{
    int width, height;
    Range range;
    Block<TS> src;
    Block<TD> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(height, strideFor(width, pattern, 0));
        src.fill(pattern, range, 0, rng);
        for (Block<TD>& d : dst)
            d.reset(height, strideFor(width, pattern, 1));
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(width, height, dst[side].origin(), dst[side].stride(), src.origin(), src.stride()); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// (width, height, dst, dstStride, a, b, strideA, strideB): pixelsub_sp, pixeladd_ss, pixeladd_pp, addAvg.
template<typename TD, typename TS>
struct BinaryHarness
{
    int width, height;
    Range range;
    Block<TS> a, b;
    Block<TD> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        a.reset(height, strideFor(width, pattern, 0));
        b.reset(height, strideFor(width, pattern, 1));
        a.fill(pattern, range, 0, rng);
        b.fill(pattern, range, 1, rng);
        for (Block<TD>& d : dst)
            d.reset(height, strideFor(width, pattern, 2));
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(width, height, dst[side].origin(), dst[side].stride(), a.origin(), b.origin(), a.stride(), b.stride());
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// (width, height, dst, dstStride, a, b, strideA, strideB) with operands of two types: pixeladd_ps.
template<typename TD, typename TA, typename TB>
struct MixedBinaryHarness
{
    int width, height;
    Range rangeA, rangeB;
    Block<TA> a;
    Block<TB> b;
    Block<TD> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        a.reset(height, strideFor(width, pattern, 0));
        b.reset(height, strideFor(width, pattern, 1));
        a.fill(pattern, rangeA, 0, rng);
        b.fill(pattern, rangeB, 1, rng);
        for (Block<TD>& d : dst)
            d.reset(height, strideFor(width, pattern, 2));
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(width, height, dst[side].origin(), dst[side].stride(), a.origin(), b.origin(), a.stride(), b.stride());
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// blockfil_s: the fill value follows the pattern.
struct FillHarness
{
    int size;
    int16_t value = 0;
    Block<int16_t> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        Block<int16_t> one;
        one.reset(1, 1);
        one.fill(pattern, kShorts, 0, rng);
        value = one.origin()[0];
        for (Block<int16_t>& d : dst)
            d.reset(size, strideFor(size, pattern, 0));
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(dst[side].origin(), dst[side].stride(), value); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// cvt16to32 and cvt32to16: (src, dst, count) over flat arrays.
template<typename TS, typename TD>
struct FlatConvertHarness
{
    int count;
    Range range;
    Block<TS> src;
    Block<TD> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(1, count);
        src.fill(pattern, range, 0, rng);
        for (Block<TD>& d : dst)
            d.reset(1, count);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(src.origin(), dst[side].origin(), count); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// cvt32to16_shr: (dst, src, shift, count); inputs whose rounded result fits in 16 bits or, beyond 16
// bits, any the rounding offset cannot overflow (the result keeps the low 16 bits of the shifted value).
struct ShiftDownHarness
{
    int count, shift;
    bool beyond16Bits;
    Block<int32_t> src;
    Block<int16_t> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(1, count);
        const Range range = beyond16Bits ? Range{ -(1 << 30), 1 << 30 } : Range{ -32768 * (1 << shift), 32767 * (1 << shift) };
        src.fill(pattern, range, 0, rng);
        for (Block<int16_t>& d : dst)
            d.reset(1, count);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(dst[side].origin(), src.origin(), shift, count); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// cvt16to32_shl: (dst packed size x size, src, srcStride, shift, size).
struct ShiftUpHarness
{
    int size, shift;
    Block<int16_t> src;
    Block<int32_t> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(size, strideFor(size, pattern, 0));
        src.fill(pattern, kShorts, 0, rng);
        for (Block<int32_t>& d : dst)
            d.reset(size, size);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(dst[side].origin(), src.origin(), src.stride(), shift, size); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// transpose: strided source, packed N x N destination.
struct TransposeHarness
{
    int size;
    Block<pixel> src;
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(size, strideFor(size, pattern, 0));
        src.fill(pattern, kPixels, 0, rng);
        for (Block<pixel>& d : dst)
            d.reset(size, size);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(dst[side].origin(), src.origin(), src.stride()); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// getResidual: source, prediction and residual share one stride.
struct ResidualHarness
{
    int size;
    Block<pixel> src, pred;
    Block<int16_t> residual[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        intptr_t stride = strideFor(size, pattern, 0);
        src.reset(size, stride);
        pred.reset(size, stride);
        src.fill(pattern, kPixels, 0, rng);
        pred.fill(pattern, kPixels, 1, rng);
        for (Block<int16_t>& r : residual)
            r.reset(size, stride);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(src.origin(), pred.origin(), residual[side].origin(), src.stride()); }

    std::string mismatch() { return residual[0].differs("residual", residual[1]); }
};

// calcRecons: recon shares the stride of pred and residual; the short and intra copies have their own.
struct ReconHarness
{
    int size;
    Block<pixel> pred;
    Block<int16_t> residual;
    Block<pixel> recon[2], reconIntra[2];
    Block<int16_t> reconShort[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        intptr_t stride = strideFor(size, pattern, 0);
        pred.reset(size, stride);
        residual.reset(size, stride);
        pred.fill(pattern, kPixels, 0, rng);
        residual.fill(pattern, kShorts, 1, rng);
        for (int side = 0; side < 2; side++)
        {
            recon[side].reset(size, stride);
            reconShort[side].reset(size, strideFor(size, pattern, 1));
            reconIntra[side].reset(size, strideFor(size, pattern, 2));
        }
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(pred.origin(), residual.origin(), recon[side].origin(), reconShort[side].origin(), reconIntra[side].origin(),
           (int)pred.stride(), (int)reconShort[side].stride(), (int)reconIntra[side].stride());
    }

    std::string mismatch()
    {
        std::string why = recon[0].differs("recon", recon[1]);
        if (why.empty())
            why = reconShort[0].differs("reconShort", reconShort[1]);
        if (why.empty())
            why = reconIntra[0].differs("reconIntra", reconIntra[1]);
        return why;
    }
};

// weightpUni with the parameters a caller derives from a weight, a denominator and an offset.
struct WeightHarness
{
    int width, height, weight, shift, offset;
    Block<int16_t> src;
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(height, strideFor(width, pattern, 0));
        src.fill(pattern, kIntermediates, 0, rng);
        for (Block<pixel>& d : dst)
            d.reset(height, strideFor(width, pattern, 1));
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(src.origin(), dst[side].origin(), src.stride(), dst[side].stride(), width, height, weight,
           1 << (shift - 1), shift, offset);
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// scale1D_128to64 (one row of 128) and scale2D_64to32 (64 rows): (dst packed, src, srcStride).
struct ScaleHarness
{
    int srcWidth, srcRows;
    Block<pixel> src;
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(srcRows, strideFor(srcWidth, pattern, 0));
        src.fill(pattern, kPixels, 0, rng);
        for (Block<pixel>& d : dst)
            d.reset((srcRows + 1) / 2, srcWidth / 2);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(dst[side].origin(), src.origin(), src.stride()); }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// frame_init_lowres_core: the source holds one column and one row beyond twice the lowres size.
struct LowresHarness
{
    int width, height;
    Block<pixel> src;
    Block<pixel> dst[2][4];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(2 * height + 1, strideFor(2 * width + 1, pattern, 0));
        src.fill(pattern, kPixels, 0, rng);
        for (int side = 0; side < 2; side++)
            for (Block<pixel>& d : dst[side])
                d.reset(height, strideFor(width, pattern, 1));
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        Block<pixel>* d = dst[side];
        fn(src.origin(), d[0].origin(), d[1].origin(), d[2].origin(), d[3].origin(), src.stride(), d[0].stride(),
           width, height);
    }

    std::string mismatch()
    {
        static const char* const names[4] = { "dst0", "dstH", "dstV", "dstHV" };
        for (int i = 0; i < 4; i++)
        {
            std::string why = dst[0][i].differs(names[i], dst[1][i]);
            if (!why.empty())
                return why;
        }
        return std::string();
    }
};

// dct: a strided residual block, packed coefficients.
struct ForwardTransformHarness
{
    int size;
    Range range;
    Block<int16_t> residual;
    Block<int32_t> coeff[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        residual.reset(size, strideFor(size, pattern, 0));
        residual.fill(pattern, range, 0, rng);
        for (Block<int32_t>& c : coeff)
            c.reset(size, size);
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(residual.origin(), coeff[side].origin(), residual.stride()); }

    std::string mismatch() { return coeff[0].differs("coeff", coeff[1]); }
};

// idct: packed coefficients (read as their low 16 bits), a strided residual block.
struct InverseTransformHarness
{
    int size;
    Range range;
    Block<int32_t> coeff;
    Block<int16_t> residual[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        coeff.reset(size, size);
        coeff.fill(pattern, range, 0, rng);
        for (Block<int16_t>& r : residual)
            r.reset(size, strideFor(size, pattern, 1));
    }

    template<typename Fn>
    void call(Fn fn, int side) { fn(coeff.origin(), residual[side].origin(), residual[side].stride()); }

    std::string mismatch() { return residual[0].differs("residual", residual[1]); }
};

// quant: coefficients of a transform (16-bit range) with a forward scale per position and the
// rounding offset of an intra or inter slice; levels, remainders, the level sum and the last position.
struct QuantHarness
{
    int size, qBits, scaleLo, scaleHi;
    bool intraSlice;
    Block<int32_t> coeff, scale;
    Block<int32_t> deltaU[2], levels[2];
    int32_t lastPos[2] = {};
    uint32_t sum[2] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        coeff.reset(size, size);
        coeff.fill(pattern, kShorts, 0, rng);
        scale.reset(size, size);
        scale.fill(pattern, Range{ scaleLo, scaleHi }, 1, rng);
        for (int side = 0; side < 2; side++)
        {
            deltaU[side].reset(size, size);
            levels[side].reset(size, size);
        }
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        const int add = (intraSlice ? 171 : 85) << (qBits - 9);
        sum[side] = fn(coeff.origin(), scale.origin(), deltaU[side].origin(), levels[side].origin(), qBits, add,
                       size * size, &lastPos[side]);
    }

    std::string mismatch()
    {
        std::string why = levels[0].differs("levels", levels[1]);
        if (why.empty())
            why = deltaU[0].differs("deltaU", deltaU[1]);
        if (why.empty())
            why = resultDiffers("level sum", (int)sum[0], (int)sum[1]);
        if (why.empty())
            why = resultDiffers("last position", lastPos[0], lastPos[1]);
        return why;
    }
};

// quantZeroDist: a 4x4 group of coefficients of one range (rows a stride apart), the forward scale of
// `rem` and the limit and distortion weight the quantizer derives for qBits; distortions and the flag.
struct QuantZeroDistHarness
{
    int qBits, rem;
    Range range;
    Block<int32_t> coeff;
    Block<double> dist[2];
    bool anyLevel[2] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        coeff.reset(4, strideFor(4, pattern, 0));
        coeff.fill(pattern, range, 0, rng);
        for (Block<double>& d : dist)
            d.reset(1, 16);
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        const int scale = ovra::g_quantScales[rem];
        const int32_t maxZero = (int32_t)((((int64_t)1 << (qBits - 1)) - 1) / scale);
        const double errScale = 32768.0 / ((double)(1 << qBits) * scale * scale);
        anyLevel[side] = fn(coeff.origin(), coeff.stride(), maxZero, (double)scale, errScale, dist[side].origin());
    }

    std::string mismatch()
    {
        std::string why = dist[0].differs("dist", dist[1]);
        if (why.empty())
            why = resultDiffers("any level", anyLevel[0], anyLevel[1]);
        return why;
    }
};

// countNonZero: count coefficients of one range, read straight from the block.
struct CountNonZeroHarness
{
    int count;
    Range range;
    Block<int32_t> coeff;
    int nonZero[2] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        coeff.reset(1, count);
        coeff.fill(pattern, range, 0, rng);
    }

    template<typename Fn>
    void call(Fn fn, int side) { nonZero[side] = fn(coeff.origin(), count); }

    std::string mismatch() { return resultDiffers("non-zero count", nonZero[0], nonZero[1]); }
};

// anyAbove: coefficients of one range against a limit; the limit's edges decide in the flat fills.
struct AnyAboveHarness
{
    int count;
    Range range;
    int32_t maxZero;
    Block<int32_t> coeff;
    bool above[2] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        coeff.reset(1, count);
        coeff.fill(pattern, range, 0, rng);
    }

    template<typename Fn>
    void call(Fn fn, int side) { above[side] = fn(coeff.origin(), count, maxZero); }

    std::string mismatch() { return resultDiffers("any above", above[0], above[1]); }
};

// dequant: 16-bit levels, the flat scale of `rem` or a scaling list's per-position scales.
struct DequantHarness
{
    int size, per, rem;
    bool scalingList;
    Block<int32_t> levels, scale;
    Block<int32_t> coeff[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        levels.reset(size, size);
        levels.fill(pattern, kShorts, 0, rng);
        // a coded list entry is 1 .. 255 times the level scale of rem
        scale.reset(size, size);
        scale.fill(pattern, Range{ ovra::g_invQuantScales[rem], ovra::g_invQuantScales[rem] * 255 }, 1, rng);
        for (Block<int32_t>& c : coeff)
            c.reset(size, size);
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(levels.origin(), coeff[side].origin(), size, size, per, rem, scalingList, log2Of(size), scale.origin());
    }

    std::string mismatch() { return coeff[0].differs("coeff", coeff[1]); }

    static unsigned log2Of(int size)
    {
        unsigned log2 = 0;
        while ((1 << log2) < size)
            log2++;
        return log2;
    }
};

// intra_pred_allangs: four reference lines of 2N + 1 samples from the corner, 33 packed blocks out.
struct AllAnglesHarness
{
    int size;
    bool luma;
    Block<pixel> refs[4]; // above, left, filtered above, filtered left
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        for (int i = 0; i < 4; i++)
        {
            refs[i].reset(1, 2 * size + 1);
            refs[i].fill(pattern, kPixels, i, rng);
        }
        for (Block<pixel>& d : dst)
            d.reset(33 * size, size);
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(dst[side].origin(), refs[0].origin(), refs[1].origin(), refs[2].origin(), refs[3].origin(), luma);
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// intra_pred_ang: one mode into a strided block from left and above lines starting at the corner.
struct AngularHarness
{
    int size, mode;
    bool filter;
    Block<pixel> left, above;
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        left.reset(1, 2 * size + 1);
        above.reset(1, 2 * size + 1);
        left.fill(pattern, kPixels, 0, rng);
        above.fill(pattern, kPixels, 1, rng);
        for (Block<pixel>& d : dst)
            d.reset(size, strideFor(size, pattern, 2));
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(dst[side].origin(), (int)dst[side].stride(), size, mode, filter, left.origin(), above.origin());
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// ---- the case table ----

struct PrimitiveCase
{
    std::string name;  // slot and size, e.g. "satd 16x8"

    // Empty when the slot of `candidate` gives the results of the slot of `reference` on every
    // input pattern, else the pattern and the first difference.
    std::function<std::string(const EncoderPrimitives& reference, const EncoderPrimitives& candidate)> compare;

    // Whether both tables hold the same function in this slot.
    std::function<bool(const EncoderPrimitives&, const EncoderPrimitives&)> sameFunction;

    // Average time of one call of the slot of `table` on random inputs, in nanoseconds.
    std::function<double(const EncoderPrimitives& table, double minSeconds)> nanosecondsPerCall;
};

inline uint32_t seedFromName(const std::string& name)
{
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : name)
        h = (h ^ (uint8_t)c) * 16777619u;
    return h;
}

template<typename Harness, typename Slot>
PrimitiveCase makeCase(const std::string& name, Harness harness, Slot slot)
{
    PrimitiveCase c;
    c.name = name;
    c.compare = [name, harness, slot](const EncoderPrimitives& reference, const EncoderPrimitives& candidate) mutable {
        auto expected = slot(reference);
        auto actual = slot(candidate);
        if (!expected || !actual)
            return std::string(expected ? "candidate" : "reference") + " slot is empty";
        Rng rng(seedFromName(name));
        for (const InputPattern& pattern : inputPatterns())
            for (int round = 0; round < pattern.rounds; round++)
            {
                harness.prepare(pattern, rng);
                harness.call(expected, 0);
                harness.call(actual, 1);
                std::string why = harness.mismatch();
                if (!why.empty())
                    return std::string(pattern.name) + ": " + why;
            }
        return std::string();
    };
    c.sameFunction = [slot](const EncoderPrimitives& a, const EncoderPrimitives& b) { return slot(a) == slot(b); };
    c.nanosecondsPerCall = [name, harness, slot](const EncoderPrimitives& table, double minSeconds) mutable {
        using Clock = std::chrono::steady_clock;
        auto fn = slot(table);
        Rng rng(seedFromName(name));
        harness.prepare(inputPatterns()[0], rng);
        for (long calls = 16;; calls *= 2)
        {
            Clock::time_point start = Clock::now();
            for (long i = 0; i < calls; i++)
                harness.call(fn, 0);
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (seconds >= minSeconds)
                return seconds * 1e9 / (double)calls;
        }
    };
    return c;
}

// Widths and heights of the partition index, in the order of the BLK_<w>x<h> enumerators.
constexpr int kPartitionSizes[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };

// Sizes for the slots that take width and height at run time (chroma blocks are as narrow as 2).
constexpr int kFreeSizes[][2] = { { 2, 4 }, { 6, 12 }, { 8, 8 }, { 16, 4 }, { 24, 32 }, { 64, 64 } };

inline std::string sizeName(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The portable table, and the table a processor of `level` runs with.
inline EncoderPrimitives portablePrimitives()
{
    EncoderPrimitives p = {};
    ovra::Setup_C_Primitives(p);
    return p;
}

inline EncoderPrimitives acceleratedPrimitives(int level)
{
    EncoderPrimitives p = portablePrimitives();
    ovra::Setup_Vector_Primitives(p, level);
    ovra::Setup_Assembly_Primitives(p, level);
    return p;
}

// The run-time-width copies, differences and sums at one block size.
inline void addCopyAndSumCases(std::vector<PrimitiveCase>& cases, int w, int h)
{
    using P = EncoderPrimitives;
    const std::string size = " " + sizeName(w, h);
    cases.push_back(makeCase("blockcpy_pp" + size, CopyHarness<pixel, pixel>{ w, h, kPixels, {}, {} },
                             [](const P& p) { return p.blockcpy_pp; }));
    cases.push_back(makeCase("blockcpy_ps" + size, CopyHarness<pixel, int16_t>{ w, h, kShorts, {}, {} },
                             [](const P& p) { return p.blockcpy_ps; }));
    cases.push_back(makeCase("blockcpy_sp" + size, CopyHarness<int16_t, pixel>{ w, h, kPixels, {}, {} },
                             [](const P& p) { return p.blockcpy_sp; }));
    cases.push_back(makeCase("blockcpy_sc" + size, CopyHarness<int16_t, pixel>{ w, h, kPixels, {}, {} },
                             [](const P& p) { return p.blockcpy_sc; }));
    cases.push_back(makeCase("pixelsub_sp" + size, BinaryHarness<int16_t, pixel>{ w, h, kPixels, {}, {}, {} },
                             [](const P& p) { return p.pixelsub_sp; }));
    cases.push_back(makeCase("pixeladd_ss" + size, BinaryHarness<int16_t, int16_t>{ w, h, kShorts, {}, {}, {} },
                             [](const P& p) { return p.pixeladd_ss; }));
    cases.push_back(makeCase("pixeladd_pp" + size, BinaryHarness<pixel, pixel>{ w, h, kPixels, {}, {}, {} },
                             [](const P& p) { return p.pixeladd_pp; }));
    cases.push_back(makeCase("pixeladd_ps" + size, MixedBinaryHarness<pixel, pixel, int16_t>{ w, h, kPixels, kShorts, {}, {}, {} },
                             [](const P& p) { return p.pixeladd_ps; }));
    // every 16-bit intermediate, beyond the interpolation's range
    cases.push_back(makeCase("addAvg" + size, BinaryHarness<pixel, int16_t>{ w, h, kShorts, {}, {}, {} },
                             [](const P& p) { return p.addAvg; }));
}

// Every pixel slot of the table at every size it exists for.
inline std::vector<PrimitiveCase> pixelPrimitiveCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;

    for (int part = 0; part < ovra::NUM_PARTITIONS; part++)
    {
        int w = kPartitionSizes[part / 8];
        int h = kPartitionSizes[part % 8];
        std::string size = " " + sizeName(w, h);
        CostHarness<pixel, pixel> pp{ w, h, kPixels, kPixels, {}, {} };
        cases.push_back(makeCase("sad" + size, pp, [part](const P& p) { return p.sad[part]; }));
        cases.push_back(makeCase("sad_x3" + size, MultiSadHarness<3>{ w, h, {}, {} }, [part](const P& p) { return p.sad_x3[part]; }));
        cases.push_back(makeCase("sad_x4" + size, MultiSadHarness<4>{ w, h, {}, {} }, [part](const P& p) { return p.sad_x4[part]; }));
        cases.push_back(makeCase("sse_pp" + size, pp, [part](const P& p) { return p.sse_pp[part]; }));
        cases.push_back(makeCase("sse_ss" + size, CostHarness<int16_t, int16_t>{ w, h, kResiduals, kResiduals, {}, {} },
                                 [part](const P& p) { return p.sse_ss[part]; }));
        cases.push_back(makeCase("sse_sp" + size, CostHarness<int16_t, pixel>{ w, h, kResiduals, kPixels, {}, {} },
                                 [part](const P& p) { return p.sse_sp[part]; }));
        cases.push_back(makeCase("satd" + size, pp, [part](const P& p) { return p.satd[part]; }));
        cases.push_back(makeCase("sa8d_inter" + size, pp, [part](const P& p) { return p.sa8d_inter[part]; }));
    }

    for (int i = 0; i < ovra::NUM_SQUARE_BLOCKS; i++)
    {
        int n = 4 << i;
        std::string size = " " + sizeName(n, n);
        cases.push_back(makeCase("sa8d" + size, CostHarness<pixel, pixel>{ n, n, kPixels, kPixels, {}, {} },
                                 [i](const P& p) { return p.sa8d[i]; }));
        cases.push_back(makeCase("blockfil_s" + size, FillHarness{ n, 0, {} }, [i](const P& p) { return p.blockfil_s[i]; }));
        cases.push_back(makeCase("getResidual" + size, ResidualHarness{ n, {}, {}, {} }, [i](const P& p) { return p.getResidual[i]; }));
        cases.push_back(makeCase("calcRecons" + size, ReconHarness{ n, {}, {}, {}, {}, {} }, [i](const P& p) { return p.calcRecons[i]; }));
        cases.push_back(makeCase("transpose" + size, TransposeHarness{ n, {}, {} }, [i](const P& p) { return p.transpose[i]; }));
    }

    for (const auto& wh : kFreeSizes)
    {
        int w = wh[0];
        int h = wh[1];
        std::string size = " " + sizeName(w, h);
        addCopyAndSumCases(cases, w, h);

        // weight, log2 denominator + 6, offset: unit weight, the extreme weights and offsets, a typical one
        static const int weights[][3] = { { 1, 6, 0 }, { 255, 13, 127 }, { -128, 13, -128 }, { 45, 11, -3 } };
        for (const auto& wt : weights)
            cases.push_back(makeCase("weightpUni" + size + " w" + std::to_string(wt[0]) + " >>" + std::to_string(wt[1]) +
                                         " +" + std::to_string(wt[2]),
                                     WeightHarness{ w, h, wt[0], wt[1], wt[2], {}, {} },
                                     [](const P& p) { return p.weightpUni; }));
    }

    for (int count : { 4, 7, 64, 1024 })
    {
        std::string n = " " + std::to_string(count);
        cases.push_back(makeCase("cvt16to32" + n, FlatConvertHarness<int16_t, int32_t>{ count, kShorts, {}, {} },
                                 [](const P& p) { return p.cvt16to32; }));
        cases.push_back(makeCase("cvt32to16" + n, FlatConvertHarness<int32_t, int16_t>{ count, kShorts, {}, {} },
                                 [](const P& p) { return p.cvt32to16; }));
        for (int shift : { 1, 5, 12 })
            cases.push_back(makeCase("cvt32to16_shr" + n + " >>" + std::to_string(shift), ShiftDownHarness{ count, shift, false, {}, {} },
                                     [](const P& p) { return p.cvt32to16_shr; }));
    }
    for (int size : { 4, 8, 16, 32 })
        for (int shift : { 0, 5, 15 })
            cases.push_back(makeCase("cvt16to32_shl " + sizeName(size, size) + " <<" + std::to_string(shift),
                                     ShiftUpHarness{ size, shift, {}, {} }, [](const P& p) { return p.cvt16to32_shl; }));

    cases.push_back(makeCase("scale1D_128to64", ScaleHarness{ 128, 1, {}, {} }, [](const P& p) { return p.scale1D_128to64; }));
    cases.push_back(makeCase("scale2D_64to32", ScaleHarness{ 64, 64, {}, {} }, [](const P& p) { return p.scale2D_64to32; }));
    for (const auto& wh : { std::pair<int, int>{ 8, 8 }, { 88, 72 }, { 13, 5 } })
        cases.push_back(makeCase("frame_init_lowres_core " + sizeName(wh.first, wh.second),
                                 LowresHarness{ wh.first, wh.second, {}, {} },
                                 [](const P& p) { return p.frame_init_lowres_core; }));
    return cases;
}

// Every transform, quantization and dequantization slot at every size, QP step and scaling kind.
inline std::vector<PrimitiveCase> transformPrimitiveCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;
    static const char* const names[ovra::NUM_DCTS] = { "DST 4x4", "DCT 4x4", "DCT 8x8", "DCT 16x16", "DCT 32x32" };
    for (int kind = 0; kind < ovra::NUM_DCTS; kind++)
    {
        const int size = kind == 0 ? 4 : 4 << (kind - 1);
        // every 16-bit residual, beyond the 8-bit differences the encoder passes
        cases.push_back(makeCase(std::string("dct ") + names[kind], ForwardTransformHarness{ size, kShorts, {}, {} },
                                 [kind](const P& p) { return p.dct[kind]; }));
        // the encoder's 8-bit differences, which take the folded paths of the butterfly transforms
        cases.push_back(makeCase(std::string("dct ") + names[kind] + " 8-bit residuals",
                                 ForwardTransformHarness{ size, kResiduals, {}, {} },
                                 [kind](const P& p) { return p.dct[kind]; }));
        // coefficients beyond 16 bits, of which only the low 16 bits count
        cases.push_back(makeCase(std::string("idct ") + names[kind],
                                 InverseTransformHarness{ size, Range{ -70000, 70000 }, {}, {} },
                                 [kind](const P& p) { return p.idct[kind]; }));
    }
    // one 4x4 group at the smallest, a middle and the largest qBits; transform outputs, and every
    // 32-bit value (the magnitude of the lowest included)
    for (int qBits : { 16, 21, 27 })
        for (int rem : { 0, 5 })
            for (const Range& range : { kShorts, Range{ INT32_MIN, INT32_MAX } })
                cases.push_back(makeCase("quantZeroDist qBits " + std::to_string(qBits) + " rem" + std::to_string(rem) +
                                             (range.lo == kShorts.lo ? "" : " 32-bit"),
                                         QuantZeroDistHarness{ qBits, rem, range, {}, {}, {} },
                                         [](const P& p) { return p.quantZeroDist; }));
    // every block size; limits at, inside and beyond the range's ends, and every 32-bit value
    for (int size : { 4, 8, 16, 32 })
        for (const auto& limit : { std::pair<Range, int32_t>{ { -40, 40 }, 40 }, { { -40, 40 }, 39 }, { { -41, 41 }, 0 },
                                   { { INT32_MIN, INT32_MAX }, (1 << 30) - 1 } })
            cases.push_back(makeCase("anyAbove " + sizeName(size, size) + " within " + std::to_string(limit.first.hi) +
                                         " limit " + std::to_string(limit.second),
                                     AnyAboveHarness{ size * size, limit.first, limit.second, {}, {} },
                                     [](const P& p) { return p.anyAbove; }));
    // every block size; mostly zero levels, and every 32-bit value
    for (int size : { 4, 8, 16, 32 })
        for (const Range& range : { Range{ -1, 1 }, Range{ INT32_MIN, INT32_MAX } })
            cases.push_back(makeCase("countNonZero " + sizeName(size, size) + (range.lo == -1 ? " sparse" : " 32-bit"),
                                     CountNonZeroHarness{ size * size, range, {}, {} },
                                     [](const P& p) { return p.countNonZero; }));
    std::vector<int> pers = { 0, 3, 8 };
    if (ovra::QP_BD_OFFSET)
        pers.push_back((51 + ovra::QP_BD_OFFSET) / 6); // the largest of 10-bit QPs
    for (int size : { 4, 8, 16, 32 })
        for (int per : pers)
            for (int rem : { 0, 5 })
            {
                const std::string name = " " + sizeName(size, size) + " per" + std::to_string(per) + " rem" + std::to_string(rem);
                for (bool list : { false, true })
                    cases.push_back(makeCase("dequant" + name + (list ? " scaling list" : " flat"),
                                             DequantHarness{ size, per, rem, list, {}, {}, {} },
                                             [](const P& p) { return p.dequant; }));
                // the flat scale, and the extremes of a scaling list (16 x scale / 255 .. 16 x scale / 1)
                const int qBits = 14 + per + 7 - (int)DequantHarness::log2Of(size);
                const int flat = ovra::g_quantScales[rem];
                for (bool intra : { true, false })
                {
                    const std::string slice = intra ? " intra" : " inter";
                    cases.push_back(makeCase("quant" + name + slice + " flat", QuantHarness{ size, qBits, flat, flat, intra, {}, {}, {}, {} },
                                             [](const P& p) { return p.quant; }));
                    cases.push_back(makeCase("quant" + name + slice + " scaling list",
                                             QuantHarness{ size, qBits, flat * 16 / 255, flat * 16, intra, {}, {}, {}, {} },
                                             [](const P& p) { return p.quant; }));
                }
            }
    return cases;
}

// The angular intra slots at every size, mode and edge-filter setting.
inline std::vector<PrimitiveCase> intraPrimitiveCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;
    for (int i = 0; i < ovra::NUM_SQUARE_BLOCKS; i++)
    {
        const int size = 4 << i;
        for (bool filter : { false, true })
        {
            const std::string name = " " + sizeName(size, size) + (filter ? " filtered" : "");
            cases.push_back(makeCase("intra_pred_allangs" + name, AllAnglesHarness{ size, filter, {}, {} },
                                     [i](const P& p) { return p.intra_pred_allangs[i]; }));
            for (int mode = 2; mode <= 34; mode++)
                cases.push_back(makeCase("intra_pred_ang" + name + " mode " + std::to_string(mode),
                                         AngularHarness{ size, mode, filter, {}, {}, {} },
                                         [](const P& p) { return p.intra_pred_ang; }));
        }
    }
    return cases;
}

// For every processor level up to the detected one, each case whose slot that level replaces and
// whose results differ from the portable slot's: "<case> at level <n>: <difference>".
inline std::vector<std::string> acceleratedMismatches(const std::vector<PrimitiveCase>& cases)
{
    std::vector<std::string> mismatches;
    const EncoderPrimitives portable = portablePrimitives();
    for (int level = 1; level <= ovra::instrset_detect(); level++)
    {
        const EncoderPrimitives accelerated = acceleratedPrimitives(level);
        for (const PrimitiveCase& c : cases)
        {
            if (c.sameFunction(portable, accelerated))
                continue;
            const std::string why = c.compare(portable, accelerated);
            if (!why.empty())
                mismatches.push_back(c.name + " at level " + std::to_string(level) + ": " + why);
        }
    }
    return mismatches;
}

} // namespace ovra_check

#endif // OVRA_PRIMITIVE_CASES_H
