// Portable pixel primitives against plain loops written from their definitions, the checker's own
// ability to catch wrong results, and the arithmetic corner cases.
#include "primitive_cases.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

using namespace ovra;
using ovra_check::PrimitiveCase;

namespace {

// ---- plain definitions, independent of the library ----

namespace plain {

// Strides count samples, not bytes, in this and the other two-dimensional loops here. Operands are
// promoted to int before the subtraction, so unsigned samples give a signed difference. The
// largest 64x64 total for 8-bit samples, 4096 * 255 = 1,044,480, fits the int sum.
template<typename TA, typename TB>
int sad(int w, int h, TA* a, intptr_t sa, TB* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            sum += std::abs(a[y * sa + x] - b[y * sb + x]);
    return sum;
}

// The two sample types are independent, so this one loop serves the pixel/pixel, short/short and
// short/pixel slots. An int sum holds a 64x64 block of 8-bit differences (4096 * 65025 =
// 266,342,400). 16-bit inputs must stay in a limited range, since a single difference of 46341
// squared already exceeds int.
template<typename TA, typename TB>
int sse(int w, int h, TA* a, intptr_t sa, TB* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            sum += (a[y * sa + x] - b[y * sb + x]) * (a[y * sa + x] - b[y * sb + x]);
    return sum;
}

// Entry (i, j) of the n-point Sylvester Hadamard matrix.
int hadamardEntry(int i, int j)
{
    // The sign is the parity of the bits that row and column index share: i = 3, j = 1 share one
    // bit and give -1, while i = 3, j = 3 share two and give 1. Row 0 and column 0 are all 1.
    return __builtin_popcount(i & j) & 1 ? -1 : 1;
}

// Sum of |H D H'| over the n x n difference block at (x0, y0).
int rawHadamard(int n, pixel* a, intptr_t sa, pixel* b, intptr_t sb, int x0, int y0)
{
    int sum = 0;
    for (int u = 0; u < n; u++)
        for (int v = 0; v < n; v++)
        {
            // One coefficient is computed straight from the definition, with u choosing the signs
            // down the rows and v those along the columns. Nothing is scaled here, so callers do
            // their own halving or rounding. For a difference of 1 everywhere, only u = v = 0
            // survives, with t = n * n.
            int t = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    t += hadamardEntry(u, y) * hadamardEntry(v, x) * (a[(y0 + y) * sa + x0 + x] - b[(y0 + y) * sb + x0 + x]);
            sum += std::abs(t);
        }
    return sum;
}

// Costs are built from 4x4 transforms, taken singly for widths 4 and 12 and in side-by-side pairs
// for the other widths, which must be multiples of 8. The shift drops nothing: the 16 coefficients
// of a 4x4 block all have the parity of its difference sum, so their absolute values add up to an
// even number.
int satd(int w, int h, pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < h; y += 4)
    {
        if (w == 4 || w == 12)
        {
            for (int x = 0; x < w; x += 4)
                sum += rawHadamard(4, a, sa, b, sb, x, y) >> 1;
        }
        else
        {
            for (int x = 0; x < w; x += 8)
                sum += (rawHadamard(4, a, sa, b, sb, x, y) + rawHadamard(4, a, sa, b, sb, x + 4, y)) >> 1;
        }
    }
    return sum;
}

// Here x and y are the tile's position in samples inside the block. The +2 rounds the division by
// 4 to nearest: a raw sum of 64 gives (64 + 2) >> 2 = 16.
int sa8d8(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int x, int y)
{
    return (rawHadamard(8, a, sa, b, sb, x, y) + 2) >> 2;
}

int sa8d16(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int x, int y)
{
    // The four raw 8x8 sums are added before the single rounding. Rounding each one first could
    // change the result: four sums that each leave remainder 2 would gain 2 apiece, 8 in total
    // before the division, where the joint sum gains nothing.
    int raw = rawHadamard(8, a, sa, b, sb, x, y) + rawHadamard(8, a, sa, b, sb, x + 8, y) +
              rawHadamard(8, a, sa, b, sb, x, y + 8) + rawHadamard(8, a, sa, b, sb, x + 8, y + 8);
    return (raw + 2) >> 2;
}

// Both dimensions must be multiples of the tile size, or the last tile reads beyond the block. A
// tile value of 16 selects the jointly rounded sum; other values are costed as 8x8, so the step
// has to be 8 then.
int sa8dTiles(int w, int h, int tile, pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < h; y += tile)
        for (int x = 0; x < w; x += tile)
            sum += tile == 16 ? sa8d16(a, sa, b, sb, x, y) : sa8d8(a, sa, b, sb, x, y);
    return sum;
}

// A side of 4 or 12 can't be covered by 8x8 tiles, so those blocks fall back to the 4x4-based
// cost. Tiles of 16 need both sides divisible by 16: 64x48 uses them, but 32x24 is rounded per 8x8
// tile because of its height.
int sa8dInter(int w, int h, pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    if (w == 4 || w == 12 || h == 4 || h == 12)
        return satd(w, h, a, sa, b, sb);
    return sa8dTiles(w, h, w % 16 == 0 && h % 16 == 0 ? 16 : 8, a, sa, b, sb);
}

int sa8dSquare(int n, pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    // A 4x4 block is too small for the 8x8 transform and takes the halved 4x4 sum, the same value
    // satd gives. The default branch expects n to be a multiple of 16.
    switch (n)
    {
    case 4: return rawHadamard(4, a, sa, b, sb, 0, 0) >> 1;
    case 8: return sa8d8(a, sa, b, sb, 0, 0);
    default: return sa8dTiles(n, n, 16, a, sa, b, sb);
    }
}

int clip(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Slot-shaped wrappers for the sized families.
template<int W, int H>
struct Sized
{
    static int sad_pp(pixel* a, intptr_t sa, pixel* b, intptr_t sb) { return sad(W, H, a, sa, b, sb); }
    // The source has no stride parameter and is read at ENC_STRIDE, while the references share rs.
    // Results are stored in the order the references are passed.
    static void sad_x3(pixel* s, pixel* r0, pixel* r1, pixel* r2, intptr_t rs, int32_t* res)
    {
        pixel* refs[3] = { r0, r1, r2 };
        for (int i = 0; i < 3; i++)
            res[i] = sad(W, H, s, ENC_STRIDE, refs[i], rs);
    }
    static void sad_x4(pixel* s, pixel* r0, pixel* r1, pixel* r2, pixel* r3, intptr_t rs, int32_t* res)
    {
        pixel* refs[4] = { r0, r1, r2, r3 };
        for (int i = 0; i < 4; i++)
            res[i] = sad(W, H, s, ENC_STRIDE, refs[i], rs);
    }
    static int sse_pp(pixel* a, intptr_t sa, pixel* b, intptr_t sb) { return sse(W, H, a, sa, b, sb); }
    static int sse_ss(int16_t* a, intptr_t sa, int16_t* b, intptr_t sb) { return sse(W, H, a, sa, b, sb); }
    static int sse_sp(int16_t* a, intptr_t sa, pixel* b, intptr_t sb) { return sse(W, H, a, sa, b, sb); }
    static int satd_pp(pixel* a, intptr_t sa, pixel* b, intptr_t sb) { return satd(W, H, a, sa, b, sb); }
    static int sa8d_inter(pixel* a, intptr_t sa, pixel* b, intptr_t sb) { return sa8dInter(W, H, a, sa, b, sb); }

    // From here on the wrappers use W for both sides and ignore H, so they are meaningful only for
    // square instantiations, which is how fillSquare makes them.
    static int sa8d(pixel* a, intptr_t sa, pixel* b, intptr_t sb) { return sa8dSquare(W, a, sa, b, sb); }
    static void blockfil_s(int16_t* dst, intptr_t stride, int16_t value)
    {
        for (int y = 0; y < W; y++)
            for (int x = 0; x < W; x++)
                dst[y * stride + x] = value;
    }
    static void getResidual(pixel* src, pixel* pred, int16_t* residual, intptr_t stride)
    {
        for (int y = 0; y < W; y++)
            for (int x = 0; x < W; x++)
                residual[y * stride + x] = (int16_t)(src[y * stride + x] - pred[y * stride + x]);
    }
    // Prediction, residual and recon share one stride; the other two outputs have their own. The
    // sum is clipped as an int before it is narrowed, so 250 + 20 is stored as 255 in all three
    // outputs instead of wrapping to 14.
    static void calcRecons(pixel* pred, int16_t* residual, pixel* recon, int16_t* reconShort, pixel* reconIntra,
                           int stride, int shortStride, int intraStride)
    {
        for (int y = 0; y < W; y++)
            for (int x = 0; x < W; x++)
            {
                int r = clip(pred[y * stride + x] + residual[y * stride + x]);
                recon[y * stride + x] = (pixel)r;
                reconShort[y * shortStride + x] = (int16_t)r;
                reconIntra[y * intraStride + x] = (pixel)r;
            }
    }
    // Source row y becomes destination column y. Only the source has a stride; the destination is
    // packed, with rows W samples apart.
    static void transpose(pixel* dst, pixel* src, intptr_t stride)
    {
        for (int y = 0; y < W; y++)
            for (int x = 0; x < W; x++)
                dst[x * W + y] = src[y * stride + x];
    }
};

// Narrowing keeps the low bits and never saturates: a short of 256 becomes pixel 0 and 511 becomes
// 255. Widening a pixel to a short leaves its value unchanged.
template<typename TD, typename TS>
void blockcpy(int w, int h, TD* dst, intptr_t ds, TS* src, intptr_t ss)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (TD)(src[y * ss + x] & (sizeof(TD) == 1 ? 0xff : 0xffff));
}

void cvt16to32(int16_t* src, int32_t* dst, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = src[i];
}

// The source is strided and the destination packed at size samples per row. Multiplying by a power
// of two scales negative values without left-shifting them, which C++ before C++20 leaves
// undefined.
void cvt16to32_shl(int32_t* dst, int16_t* src, intptr_t stride, int shift, int size)
{
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            dst[y * size + x] = src[y * stride + x] * (1 << shift);
}

void cvt32to16(int32_t* src, int16_t* dst, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)(src[i] & 0xffff);
}

// Rounds to nearest with halves going up, using floor so that negative values aren't truncated
// toward zero. A double holds every 32-bit integer exactly, so the quotient is exact too. The
// shift must be at least 1, because the offset is 1 << (shift - 1).
void cvt32to16_shr(int16_t* dst, int32_t* src, int shift, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)((int)std::floor((src[i] + (1 << (shift - 1))) / (double)(1 << shift)));
}

void pixelsub_sp(int w, int h, int16_t* dst, intptr_t ds, pixel* a, pixel* b, intptr_t sa, intptr_t sb)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (int16_t)(a[y * sa + x] - b[y * sb + x]);
}

// The result is clipped to the pixel range 0 to 255 even when the destination is 16-bit, so the
// short version can't keep a negative or larger sum.
template<typename TD, typename TS>
void pixeladd(int w, int h, TD* dst, intptr_t ds, TS* a, TS* b, intptr_t sa, intptr_t sb)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (TD)clip(a[y * sa + x] + b[y * sb + x]);
}

// Kept apart from pixeladd because its two inputs differ in type, while that template has one type
// for both.
void pixeladdResidual(int w, int h, pixel* dst, intptr_t ds, pixel* a, int16_t* b, intptr_t sa, intptr_t sb)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (pixel)clip(a[y * sa + x] + b[y * sb + x]);
}

// Both 14-bit predictions without their -8192 bias, summed, rounded and shifted back to 8 bits.
void addAvg(int w, int h, pixel* dst, intptr_t ds, int16_t* a, int16_t* b, intptr_t sa, intptr_t sb)
{
    // The shift of 7 undoes the 6-bit scale of a prediction and halves the pair; 64 is half of
    // 128, for rounding. Two predictions of 8128 give (16320 + 16320 + 64) >> 7 = 255.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (pixel)clip(((a[y * sa + x] + 8192) + (b[y * sb + x] + 8192) + 64) >> 7);
}

// The 8192 bias has to come off before the multiplication, or the weight would scale it as well.
// The offset is added after the shift, in pixel units, and only then is the value clipped. With
// weight 1, round 32, shift 6 and offset 5, a source of -1792 gives floor(6432 / 64) + 5 = 105.
void weightpUni(int16_t* src, pixel* dst, intptr_t ss, intptr_t ds, int w, int h, int weight, int round, int shift, int offset)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            int scaled = (int)std::floor((weight * (src[y * ss + x] + 8192) + round) / (double)(1 << shift));
            dst[y * ds + x] = (pixel)clip(offset + scaled);
        }
}

// Reads 128 samples of a single row, so the stride parameter goes unused. Each pair is averaged
// with halves rounded up: 3 and 4 give 4.
void scale1D_128to64(pixel* dst, pixel* src, intptr_t)
{
    for (int i = 0; i < 64; i++)
        dst[i] = (pixel)((src[2 * i] + src[2 * i + 1] + 1) / 2);
}

// Four samples are summed and rounded once, unlike the nested averages of the lowres filter below.
// The output is packed at 32 samples per row.
void scale2D_64to32(pixel* dst, pixel* src, intptr_t stride)
{
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
        {
            pixel* s = src + 2 * y * stride + 2 * x;
            dst[y * 32 + x] = (pixel)((s[0] + s[1] + s[stride] + s[stride + 1] + 2) / 4);
        }
}

// Rounds up on a tie, so nesting it biases upward: samples 0, 0, 0, 1 give avg(0, 1) = 1, where
// one joint rounding (1 + 2) / 4 gives 0.
int avg(int a, int b) { return (a + b + 1) / 2; }

// Width and height count output samples. The four planes average 2x2 windows starting at the even
// position, one sample right, one down, and both. The shifted windows reach one column and one row
// further, so 2w + 1 by 2h + 1 source samples must be readable.
void frame_init_lowres_core(pixel* src, pixel* d0, pixel* dh, pixel* dv, pixel* dhv, intptr_t ss, intptr_t ds, int w, int h)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            auto s = [&](int row, int col) { return (int)src[(2 * y + row) * ss + 2 * x + col]; };
            // Vertical pairs are averaged first, and the order affects the result. With a top row
            // of 0, 0 and a bottom row of 1, 3, it gives avg(1, 2) = 2; horizontal pairs first
            // would give avg(0, 2) = 1.
            d0[y * ds + x] = (pixel)avg(avg(s(0, 0), s(1, 0)), avg(s(0, 1), s(1, 1)));
            dh[y * ds + x] = (pixel)avg(avg(s(0, 1), s(1, 1)), avg(s(0, 2), s(1, 2)));
            dv[y * ds + x] = (pixel)avg(avg(s(1, 0), s(2, 0)), avg(s(1, 1), s(2, 1)));
            dhv[y * ds + x] = (pixel)avg(avg(s(1, 1), s(2, 1)), avg(s(1, 2), s(2, 2)));
        }
}

// The partition number is read as two base-8 digits, width index then height index, so 10 means
// width kPartitionSizes[1] and height kPartitionSizes[2]. Partition constants must keep that
// order, or slots receive functions of the wrong size.
template<int Part>
void fillPartition(EncoderPrimitives& p)
{
    using S = Sized<ovra_check::kPartitionSizes[Part / 8], ovra_check::kPartitionSizes[Part % 8]>;
    p.sad[Part] = S::sad_pp;
    p.sad_x3[Part] = S::sad_x3;
    p.sad_x4[Part] = S::sad_x4;
    p.sse_pp[Part] = S::sse_pp;
    p.sse_ss[Part] = S::sse_ss;
    p.sse_sp[Part] = S::sse_sp;
    p.satd[Part] = S::satd_pp;
    p.sa8d_inter[Part] = S::sa8d_inter;
}

template<int... Parts>
void fillPartitions(EncoderPrimitives& p, std::integer_sequence<int, Parts...>)
{
    (fillPartition<Parts>(p), ...);
}

// Size is the log2 of the side minus 2: index 0 is 4x4, 1 is 8x8 and 4 is 64x64.
template<int Size>
void fillSquare(EncoderPrimitives& p)
{
    using S = Sized<4 << Size, 4 << Size>;
    p.sa8d[Size] = S::sa8d;
    p.blockfil_s[Size] = S::blockfil_s;
    p.getResidual[Size] = S::getResidual;
    p.calcRecons[Size] = S::calcRecons;
    p.transpose[Size] = S::transpose;
}

template<int... Sizes>
void fillSquares(EncoderPrimitives& p, std::integer_sequence<int, Sizes...>)
{
    (fillSquare<Sizes>(p), ...);
}

// Builds the reference table the portable primitives are compared with. Slots not assigned here
// stay null, so a new primitive needs its plain definition added here before it can be compared.
// In the template arguments of the copies the destination type comes first, so blockcpy_ps writes
// pixels from shorts.
EncoderPrimitives table()
{
    EncoderPrimitives p = {};
    fillPartitions(p, std::make_integer_sequence<int, NUM_PARTITIONS>());
    fillSquares(p, std::make_integer_sequence<int, NUM_SQUARE_BLOCKS>());
    p.blockcpy_pp = blockcpy<pixel, pixel>;
    p.blockcpy_ps = blockcpy<pixel, int16_t>;
    p.blockcpy_sp = blockcpy<int16_t, pixel>;
    p.blockcpy_sc = blockcpy<int16_t, pixel>;
    p.cvt16to32 = cvt16to32;
    p.cvt16to32_shl = cvt16to32_shl;
    p.cvt32to16 = cvt32to16;
    p.cvt32to16_shr = cvt32to16_shr;
    p.weightpUni = weightpUni;
    p.pixelsub_sp = pixelsub_sp;
    p.pixeladd_ss = pixeladd<int16_t, int16_t>;
    p.pixeladd_pp = pixeladd<pixel, pixel>;
    p.pixeladd_ps = pixeladdResidual;
    p.addAvg = addAvg;
    p.scale1D_128to64 = scale1D_128to64;
    p.scale2D_64to32 = scale2D_64to32;
    p.frame_init_lowres_core = frame_init_lowres_core;
    return p;
}

} // namespace plain

// The result refers into the caller's vector, which must outlive it. A miss is recorded with
// ADD_FAILURE, since the fatal assertions can't be used in a function that returns a value; the
// static object gives the reference something to bind to.
const PrimitiveCase& findCase(const std::vector<PrimitiveCase>& cases, const std::string& name)
{
    for (const PrimitiveCase& c : cases)
        if (c.name == name)
            return c;
    static PrimitiveCase none;
    ADD_FAILURE() << "no case " << name;
    return none;
}

} // namespace

TEST(PixelPrimitives, PortableMatchesPlainDefinitions)
{
    EncoderPrimitives reference = plain::table();
    EncoderPrimitives candidate = ovra_check::portablePrimitives();
    std::vector<PrimitiveCase> cases = ovra_check::pixelPrimitiveCases();
    // Keeps the test from passing on an empty or badly shrunken case list, where the loop below
    // would check little or nothing.
    ASSERT_GT(cases.size(), 600u);
    for (const PrimitiveCase& c : cases)
        EXPECT_EQ(c.compare(reference, candidate), "") << c.name;
}

// Every level this processor can run: each slot a level replaces gives the portable results.
TEST(PixelPrimitives, AcceleratedMatchesPortable)
{
    // An empty list of mismatches passes; otherwise each entry becomes its own failure, so one run
    // reports them all.
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::pixelPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

// ---- the checker must see each kind of fault ----

namespace faulty {

// Narrowing that saturates instead of keeping the low 8 bits.
void blockcpy_ps_saturating(int w, int h, pixel* dst, intptr_t ds, int16_t* src, intptr_t ss)
{
    // Agrees with the right copy for values 0 to 255, so the case exposes it only with inputs
    // outside that range, such as 300, which yields 255 here instead of 44.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = (pixel)(src[y * ss + x] < 0 ? 0 : src[y * ss + x] > 255 ? 255 : src[y * ss + x]);
}

// Reads the source as if it were packed.
void blockcpy_pp_packed(int w, int h, pixel* dst, intptr_t ds, pixel* src, intptr_t)
{
    // Row 0 is still correct, and so is the whole block when the source stride equals w. Detection
    // needs more than one row and a wider stride.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * ds + x] = src[y * w + x];
}

// Shifts without the rounding offset.
void cvt32to16_shr_truncating(int16_t* dst, int32_t* src, int shift, int count)
{
    // Differs only when the dropped bits amount to half or more: 16 >> 5 is 0, while the rounded
    // result is (16 + 16) >> 5 = 1.
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)(src[i] >> shift);
}

// Writes one sample beyond the right edge of the block.
void pixeladd_pp_overrun(int w, int h, pixel* dst, intptr_t ds, pixel* a, pixel* b, intptr_t sa, intptr_t sb)
{
    // The block itself comes out right, so this shows only if the comparison also looks at samples
    // outside the block.
    for (int y = 0; y < h; y++)
        for (int x = 0; x <= w; x++)
            dst[y * ds + x] = (pixel)plain::clip(a[y * sa + x] + b[y * sb + x]);
}

// Copies instead of transposing.
void transpose8_copy(pixel* dst, pixel* src, intptr_t stride)
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * 8 + x] = src[y * stride + x];
}

// Rounds every 8x8 tile instead of every 16x16 tile.
int sa8d32_per8x8(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    // The raw sums are the same as with 16x16 tiles, so only the remainders lost or gained in
    // rounding can reveal the difference.
    return plain::sa8dTiles(32, 32, 8, a, sa, b, sb);
}

} // namespace faulty

TEST(PixelPrimitives, CheckerReportsWrongResults)
{
    struct Fault
    {
        const char* caseName;
        void (*inject)(EncoderPrimitives&);
    };
    // Each entry pairs a case name, which must match the case list exactly, with a change to the
    // slot that case exercises. The first two borrow the function of a block half as high, so the
    // lower rows go uncounted.
    const Fault faults[] = {
        { "sad 16x16", [](EncoderPrimitives& p) { p.sad[BLK_16x16] = p.sad[BLK_16x8]; } },
        { "sad_x4 8x8", [](EncoderPrimitives& p) { p.sad_x4[BLK_8x8] = p.sad_x4[BLK_8x4]; } },
        { "sa8d_inter 32x24", [](EncoderPrimitives& p) { p.sa8d_inter[BLK_32x24] = p.satd[BLK_32x24]; } },
        { "sa8d 32x32", [](EncoderPrimitives& p) { p.sa8d[BLOCK_32x32] = faulty::sa8d32_per8x8; } },
        { "blockcpy_ps 8x8", [](EncoderPrimitives& p) { p.blockcpy_ps = faulty::blockcpy_ps_saturating; } },
        { "blockcpy_pp 8x8", [](EncoderPrimitives& p) { p.blockcpy_pp = faulty::blockcpy_pp_packed; } },
        { "cvt32to16_shr 64 >>5", [](EncoderPrimitives& p) { p.cvt32to16_shr = faulty::cvt32to16_shr_truncating; } },
        { "pixeladd_pp 8x8", [](EncoderPrimitives& p) { p.pixeladd_pp = faulty::pixeladd_pp_overrun; } },
        { "transpose 8x8", [](EncoderPrimitives& p) { p.transpose[BLOCK_8x8] = faulty::transpose8_copy; } },
    };
    std::vector<PrimitiveCase> cases = ovra_check::pixelPrimitiveCases();
    EncoderPrimitives reference = ovra_check::portablePrimitives();
    for (const Fault& fault : faults)
    {
        // A fresh copy for each fault keeps the faults separate; only the injected slot differs
        // from the reference.
        EncoderPrimitives candidate = reference;
        fault.inject(candidate);
        EXPECT_NE(findCase(cases, fault.caseName).compare(reference, candidate), "") << fault.caseName;
    }
    // A null slot has to be reported as text, not called, so an unfilled table gives a readable
    // failure instead of a crash.
    EncoderPrimitives empty = {};
    EXPECT_EQ(findCase(cases, "satd 8x4").compare(reference, empty), "candidate slot is empty");
}

// ---- corner cases of the arithmetic ----

TEST(PixelPrimitives, HadamardCostsOfAConstantDifference)
{
    EncoderPrimitives p = ovra_check::portablePrimitives();
    pixel ones[16 * 16];
    pixel zeros[16 * 16] = {};
    std::memset(ones, 1, sizeof(ones));
    // A constant difference has one non-zero Hadamard coefficient: 16 (4x4), 64 (8x8).
    EXPECT_EQ(p.satd[BLK_4x4](ones, 16, zeros, 16), 8);
    // The 4x4 costs halve the coefficient, 16 >> 1 = 8, and 8x4 adds two of them before halving.
    // The 8x8 cost is (64 + 2) >> 2 = 16, and 16x16 sums four raw 64s first: (256 + 2) >> 2 = 64.
    EXPECT_EQ(p.sa8d[BLOCK_4x4](ones, 16, zeros, 16), 8);
    EXPECT_EQ(p.satd[BLK_8x4](ones, 16, zeros, 16), 16);
    EXPECT_EQ(p.sa8d[BLOCK_8x8](ones, 16, zeros, 16), 16);
    EXPECT_EQ(p.sa8d[BLOCK_16x16](ones, 16, zeros, 16), 64);
    EXPECT_EQ(p.sa8d_inter[BLK_16x16](ones, 16, zeros, 16), 64);
    // The same constant seen from the other side costs the same.
    EXPECT_EQ(p.sa8d[BLOCK_8x8](zeros, 16, ones, 16), 16);
}

TEST(PixelPrimitives, IdenticalBlocksCostNothing)
{
    EncoderPrimitives p = ovra_check::portablePrimitives();
    ovra_check::Rng rng(7);
    // The shorts hold the same values as the pixels, so the mixed short/pixel cost must be zero
    // too. A side of 64 covers the largest partition.
    static pixel block[64 * 64];
    static int16_t shorts[64 * 64];
    for (int i = 0; i < 64 * 64; i++)
    {
        block[i] = (pixel)rng.between(0, 255);
        shorts[i] = block[i];
    }
    for (int part = 0; part < NUM_PARTITIONS; part++)
    {
        EXPECT_EQ(p.sad[part](block, 64, block, 64), 0) << part;
        EXPECT_EQ(p.sse_pp[part](block, 64, block, 64), 0) << part;
        EXPECT_EQ(p.sse_ss[part](shorts, 64, shorts, 64), 0) << part;
        EXPECT_EQ(p.sse_sp[part](shorts, 64, block, 64), 0) << part;
        EXPECT_EQ(p.satd[part](block, 64, block, 64), 0) << part;
        EXPECT_EQ(p.sa8d_inter[part](block, 64, block, 64), 0) << part;
        // Starting from -1 makes a result that is never written fail the check, since the OR of
        // the four is zero only when each one is. The source is read at ENC_STRIDE, which has to
        // match the reference stride of 64 for the blocks to be identical.
        int32_t results[4] = { -1, -1, -1, -1 };
        p.sad_x4[part](block, block, block, block, block, 64, results);
        EXPECT_EQ(results[0] | results[1] | results[2] | results[3], 0) << part;
    }
    for (int i = 0; i < NUM_SQUARE_BLOCKS; i++)
        EXPECT_EQ(p.sa8d[i](block, 64, block, 64), 0) << i;
}

TEST(PixelPrimitives, ConversionsRoundClipAndNarrow)
{
    EncoderPrimitives p = ovra_check::portablePrimitives();

    // Half up for positive values, toward plus infinity at .5 for negative ones.
    int32_t wide[4] = { -3, 3, -4, -5 };
    int16_t narrow[4] = {};
    // With a shift of 1 the offset is 1: -3 gives -2 >> 1 = -1, 3 gives 4 >> 1 = 2, -4 gives
    // floor(-1.5) = -2 and -5 gives -4 >> 1 = -2.
    p.cvt32to16_shr(narrow, wide, 1, 4);
    EXPECT_EQ(narrow[0], -1);
    EXPECT_EQ(narrow[1], 2);
    EXPECT_EQ(narrow[2], -2);
    EXPECT_EQ(narrow[3], -2);

    int32_t big[2] = { 65537, -65536 - 2 };
    // Only the low 16 bits survive: 65537 is 0x10001 and leaves 1, and -65538 ends in 0xfffe,
    // which reads as -2. Saturation would give 32767 and -32768.
    p.cvt32to16(big, narrow, 2);
    EXPECT_EQ(narrow[0], 1);
    EXPECT_EQ(narrow[1], -2);

    int16_t a[2] = { -300, 200 };
    int16_t b[2] = { 20, 100 };
    int16_t sum[2] = {};
    // The sums are -280 and 300, one beyond each end of the pixel range, so both clipping
    // directions are covered with a 16-bit destination.
    p.pixeladd_ss(2, 1, sum, 2, a, b, 2, 2);
    EXPECT_EQ(sum[0], 0);
    EXPECT_EQ(sum[1], 255);

    pixel pa[2] = { 200, 3 };
    pixel pb[2] = { 100, 4 };
    pixel psum[2] = {};
    p.pixeladd_pp(2, 1, psum, 2, pa, pb, 2, 2);
    EXPECT_EQ(psum[0], 255);
    EXPECT_EQ(psum[1], 7);

    int16_t s[2] = { 300, -1 };
    pixel low[2] = {};
    // 300 is 0x12c and keeps 0x2c = 44; -1 keeps 0xff = 255. A saturating copy would give 255 and
    // 0.
    p.blockcpy_ps(2, 1, low, 2, s, 2);
    EXPECT_EQ(low[0], 44);
    EXPECT_EQ(low[1], 255);
}
