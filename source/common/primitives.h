// The table of block-arithmetic functions. Filled with the portable versions at start-up, then
// slots are overwritten by faster versions that give identical results. Callers only call slots.
#ifndef OVRA_PRIMITIVES_H
#define OVRA_PRIMITIVES_H

#include "common.h"
#include "TComRom.h"

namespace ovra {

// Fixed stride of the source block handed to sad_x3 / sad_x4.
static const int ENC_STRIDE = 64;

// Enumerators index the ipfilter_* arrays of EncoderPrimitives, and the closing NUM_ entry sizes
// the array, so additions go before it. In the names P stands for pixel samples and S for 16-bit
// ones, source first.
enum IPFilterPP { FILTER_H_P_P_8, FILTER_H_P_P_4, FILTER_V_P_P_8, FILTER_V_P_P_4, NUM_IPFILTER_P_P };
enum IPFilterPS { FILTER_H_P_S_8, FILTER_H_P_S_4, FILTER_V_P_S_8, FILTER_V_P_S_4, NUM_IPFILTER_P_S };
enum IPFilterSP { FILTER_V_S_P_8, FILTER_V_S_P_4, NUM_IPFILTER_S_P };
enum IPFilterSS { FILTER_V_S_S_8, FILTER_V_S_S_4, NUM_IPFILTER_S_S };

// From DCT_4x4 on, the size doubles with each step, so a 4 << k transform sits at DCT_4x4 + k:
// 16x16 is 1 + 2 = 3. IDcts keeps the same order, which lets one index select a forward transform
// and its inverse.
enum Dcts  { DST_4x4, DCT_4x4, DCT_8x8, DCT_16x16, DCT_32x32, NUM_DCTS };
enum IDcts { IDST_4x4, IDCT_4x4, IDCT_8x8, IDCT_16x16, IDCT_32x32, NUM_IDCTS };

// Strides count samples, not bytes. Sharing one signature lets sad, satd and sa8d kernels stand in
// for each other, as when a small kernel is tiled over a larger block.
typedef int  (*pixelcmp_t)(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB);
typedef int  (*pixelcmp_ss_t)(int16_t* a, intptr_t strideA, int16_t* b, intptr_t strideB);
typedef int  (*pixelcmp_sp_t)(int16_t* a, intptr_t strideA, pixel* b, intptr_t strideB);
// No stride is passed for src, which must be laid out at ENC_STRIDE. The references share
// refStride, and results receives one cost per reference in argument order.
typedef void (*pixelcmp_x3_t)(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, intptr_t refStride, int32_t* results);
typedef void (*pixelcmp_x4_t)(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, pixel* ref3, intptr_t refStride, int32_t* results);

typedef void (*blockcpy_pp_t)(int width, int height, pixel* dst, intptr_t dstStride, pixel* src, intptr_t srcStride);
// Here the letters give destination then source, the reverse of ipfilter_ps_t. The portable
// version keeps the low 8 bits without clipping, so 300 becomes 44; values must already be in
// pixel range.
typedef void (*blockcpy_ps_t)(int width, int height, pixel* dst, intptr_t dstStride, int16_t* src, intptr_t srcStride);
typedef void (*blockcpy_sp_t)(int width, int height, int16_t* dst, intptr_t dstStride, pixel* src, intptr_t srcStride);
typedef void (*blockfil_s_t)(int16_t* dst, intptr_t stride, int16_t value);

typedef void (*cvt16to32_t)(int16_t* src, int32_t* dst, int count);
// Takes the destination first, unlike cvt16to32_t. Only the source is strided; the size x size
// result is packed.
typedef void (*cvt16to32_shl_t)(int32_t* dst, int16_t* src, intptr_t stride, int shift, int size);
typedef void (*cvt32to16_t)(int32_t* src, int16_t* dst, int count);
// shift must be at least 1, because the rounding term is 1 << (shift - 1). With shift 2, 5 becomes
// (5 + 2) >> 2 = 1 and 6 becomes 2. The result is narrowed to 16 bits without saturation.
typedef void (*cvt32to16_shr_t)(int16_t* dst, int32_t* src, int shift, int count);

typedef void (*ipfilter_pp_t)(pixel* src, intptr_t srcStride, pixel* dst, intptr_t dstStride, int width, int height, const int16_t* coeff);
typedef void (*ipfilter_ps_t)(pixel* src, intptr_t srcStride, int16_t* dst, intptr_t dstStride, int width, int height, const int16_t* coeff);
typedef void (*ipfilter_sp_t)(int16_t* src, intptr_t srcStride, pixel* dst, intptr_t dstStride, int width, int height, const int16_t* coeff);
typedef void (*ipfilter_ss_t)(int16_t* src, intptr_t srcStride, int16_t* dst, intptr_t dstStride, int width, int height, const int16_t* coeff);
typedef void (*ipfilter_p2s_t)(pixel* src, intptr_t srcStride, int16_t* dst, intptr_t dstStride, int width, int height);
typedef void (*ipfilter_s2p_t)(int16_t* src, intptr_t srcStride, pixel* dst, intptr_t dstStride, int width, int height);

typedef void (*extendCURowBorder_t)(pixel* origin, intptr_t stride, int width, int height, int marginX);

typedef void (*intra_dc_t)(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size, int filter);
typedef void (*intra_planar_t)(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size);
typedef void (*intra_ang_t)(pixel* dst, int dstStride, int size, int mode, bool filter, pixel* refLeft, pixel* refAbove);
typedef void (*intra_allangs_t)(pixel* dst, pixel* above, pixel* left, pixel* aboveFiltered, pixel* leftFiltered, bool luma);

typedef void (*dct_t)(int16_t* residual, int32_t* coeff, intptr_t stride);
typedef void (*idct_t)(int32_t* coeff, int16_t* residual, intptr_t stride);
typedef uint32_t (*quant_t)(int32_t* coeff, int32_t* quantScale, int32_t* deltaU, int32_t* levels, int qBits, int add, int count, int32_t* lastPos);
// Rate-distortion optimised quantization with one forward scale: the distortion of coding 0 at each
// position of a 4x4 group (rows stride apart), dist[row * 4 + col] = errScale x s x s with
// s = |coeff| x scale; returns whether any |coeff| exceeds maxZero, the largest that rounds to 0.
typedef bool (*quantzerodist_t)(const int32_t* coeff, intptr_t stride, int32_t maxZero, double scale, double errScale, double* dist);
// Non-zero entries among count coefficients (a multiple of 16).
typedef int (*count_nonzero_t)(const int32_t* coeff, int count);
// Whether any of count coefficients (a multiple of 16) lies outside -maxZero..maxZero (maxZero >= 0).
typedef bool (*any_above_t)(const int32_t* coeff, int count, int32_t maxZero);
typedef void (*dequant_t)(const int32_t* levels, int32_t* coeff, int width, int height, int per, int rem, bool useScalingList, unsigned int log2Size, int32_t* dequantScale);

typedef void (*calcresidual_t)(pixel* src, pixel* pred, int16_t* residual, intptr_t stride);
typedef void (*calcrecon_t)(pixel* pred, int16_t* residual, pixel* recon, int16_t* reconShort, pixel* reconIntra, int stride, int shortStride, int intraStride);
typedef void (*transpose_t)(pixel* dst, pixel* src, intptr_t stride);
typedef void (*weightpUni_t)(int16_t* src, pixel* dst, intptr_t srcStride, intptr_t dstStride, int width, int height, int weight, int round, int shift, int offset);
typedef void (*pixelsub_sp_t)(int width, int height, int16_t* dst, intptr_t dstStride, pixel* a, pixel* b, intptr_t strideA, intptr_t strideB);
typedef void (*pixeladd_ss_t)(int width, int height, int16_t* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA, intptr_t strideB);
typedef void (*pixeladd_pp_t)(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, pixel* b, intptr_t strideA, intptr_t strideB);
// dst = clip(a + b): a prediction plus a 16-bit residual.
typedef void (*pixeladd_ps_t)(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, int16_t* b, intptr_t strideA, intptr_t strideB);
// dst = clip((a + b + 16448) >> 7): the average of two 16-bit prediction intermediates biased by -8192.
typedef void (*addavg_t)(int width, int height, pixel* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA, intptr_t strideB);
typedef void (*scale_t)(pixel* dst, pixel* src, intptr_t stride);
typedef void (*downscale_t)(pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV, intptr_t srcStride, intptr_t dstStride, int width, int height);

// Loop filters. SAO statistics add, over a width x height block, the count and the sum of
// (org - rec) per class: edge offset by edge index (sign(rec - a) + sign(rec - b) + 2, 0..4, a and
// b at the offsets offA and offB from the sample), band offset by band (rec >> SAO_BAND_SHIFT, 0..31).
static const int SAO_BAND_SHIFT = BIT_DEPTH - 5;
typedef void (*saoEdgeStats_t)(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width,
                               int height, intptr_t offA, intptr_t offB, int32_t count[5], int32_t diffSum[5]);
typedef void (*saoBandStats_t)(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width,
                               int height, int32_t count[32], int32_t diffSum[32]);
// Deblocking of one 4-line luma segment, and of `lines` chroma lines of an edge with bS 2. q points
// at q0 of the first line; across steps away from the edge on the q side, along to the next line.
typedef void (*deblockLuma_t)(pixel* q, intptr_t across, intptr_t along, int beta, int tc, bool filterP, bool filterQ);
typedef void (*deblockChroma_t)(pixel* q, intptr_t across, intptr_t along, int lines, int tc, bool filterP, bool filterQ);

struct EncoderPrimitives
{
    // Partition arrays are indexed by 8 * i(w) + i(h) over the sizes 4, 8, 12, 16, 24, 32, 48, 64;
    // 12x24 is 2 * 8 + 4 = 20. ovra_setup_primitives also reads sad[BLK_4x4] as its sign that the
    // table is filled.
    pixelcmp_t     sad[NUM_PARTITIONS];
    pixelcmp_x3_t  sad_x3[NUM_PARTITIONS];
    pixelcmp_x4_t  sad_x4[NUM_PARTITIONS];
    pixelcmp_t     sse_pp[NUM_PARTITIONS];
    pixelcmp_ss_t  sse_ss[NUM_PARTITIONS];
    pixelcmp_sp_t  sse_sp[NUM_PARTITIONS];
    pixelcmp_t     satd[NUM_PARTITIONS];
    pixelcmp_t     sa8d_inter[NUM_PARTITIONS];
    // Indexed by square size, 4 << index, so 16x16 is entry 2; the portable entries are the
    // sa8d_inter functions for equal width and height.
    pixelcmp_t     sa8d[NUM_SQUARE_BLOCKS];

    blockcpy_pp_t  blockcpy_pp;
    blockcpy_ps_t  blockcpy_ps;
    blockcpy_sp_t  blockcpy_sp;
    // The portable setup gives this slot the same function as blockcpy_sp.
    blockcpy_sp_t  blockcpy_sc;
    blockfil_s_t   blockfil_s[NUM_SQUARE_BLOCKS];

    cvt16to32_t     cvt16to32;
    cvt16to32_shl_t cvt16to32_shl;
    cvt32to16_t     cvt32to16;
    cvt32to16_shr_t cvt32to16_shr;

    ipfilter_pp_t  ipfilter_pp[NUM_IPFILTER_P_P];
    ipfilter_ps_t  ipfilter_ps[NUM_IPFILTER_P_S];
    ipfilter_sp_t  ipfilter_sp[NUM_IPFILTER_S_P];
    ipfilter_ss_t  ipfilter_ss[NUM_IPFILTER_S_S];
    ipfilter_p2s_t ipfilterConvert_p_s;
    ipfilter_s2p_t ipfilterConvert_s_p;

    // Assigned directly in Setup_C_Primitives, not by a family setup.
    extendCURowBorder_t extendRowBorder;

    intra_dc_t      intra_pred_dc;
    intra_planar_t  intra_pred_planar;
    intra_ang_t     intra_pred_ang;
    intra_allangs_t intra_pred_allangs[NUM_SQUARE_BLOCKS];

    dct_t     dct[NUM_DCTS];
    idct_t    idct[NUM_IDCTS];
    quant_t   quant;
    dequant_t dequant;
    quantzerodist_t quantZeroDist;
    count_nonzero_t countNonZero;
    any_above_t     anyAbove;

    calcresidual_t getResidual[NUM_SQUARE_BLOCKS];
    calcrecon_t    calcRecons[NUM_SQUARE_BLOCKS];
    transpose_t    transpose[NUM_SQUARE_BLOCKS];
    weightpUni_t   weightpUni;
    pixelsub_sp_t  pixelsub_sp;
    pixeladd_ss_t  pixeladd_ss;
    pixeladd_pp_t  pixeladd_pp;
    pixeladd_ps_t  pixeladd_ps;
    addavg_t       addAvg;
    scale_t        scale1D_128to64;
    scale_t        scale2D_64to32;
    downscale_t    frame_init_lowres_core;

    saoEdgeStats_t  saoEdgeStats;
    saoBandStats_t  saoBandStats;
    deblockLuma_t   deblockLuma;
    deblockChroma_t deblockChroma;
};

// Static storage starts zeroed, so slots are null until ovra_setup_primitives has run.
extern EncoderPrimitives primitives;

// Portable implementations, one setup per primitive family.
void Setup_C_PixelPrimitives(EncoderPrimitives& p);
void Setup_C_DCTPrimitives(EncoderPrimitives& p);
void Setup_C_IPFilterPrimitives(EncoderPrimitives& p);
void Setup_C_IPredPrimitives(EncoderPrimitives& p);
void Setup_C_LoopFilterPrimitives(EncoderPrimitives& p);
void Setup_C_Primitives(EncoderPrimitives& p);

// Faster versions for the given processor level; each overwrites only the slots it speeds up.
void Setup_Vector_Primitives(EncoderPrimitives& p, int cpuLevel);
// Called after Setup_Vector_Primitives, so its choice wins where both write a slot.
void Setup_Assembly_Primitives(EncoderPrimitives& p, int cpuLevel);

// Processor identification: level 0..8 (see --cpuid), cached after the first call.
int  instrset_detect();
bool hasXOP();
bool hasFMA3();
bool hasFMA4();

} // namespace ovra

#endif // OVRA_PRIMITIVES_H
