/* ovra: HEVC encoder library, caller-facing interface (plain C) */
#ifndef OVRA_H
#define OVRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the interface below changes; the shared library's soname carries it. */
#define OVRA_API_VERSION 3

#define OVRA_LOG_NONE    (-1)
#define OVRA_LOG_ERROR   0
#define OVRA_LOG_WARNING 1
#define OVRA_LOG_INFO    2
#define OVRA_LOG_DEBUG   3

/* Every encoder setting. Switches are 0 = off, 1 = on. */
typedef struct ovra_param_t
{
    int logLevel;
    int enableWavefront;
    int poolThreads;
    int frameNumThreads;
    int internalBitDepth;
    int frameRate;
    int sourceWidth;
    int sourceHeight;
    int maxCUSize;
    int quadtreeTUMaxDepthInter;
    int quadtreeTUMaxDepthIntra;
    int refreshType;
    int keyframeMin;
    int keyframeMax;
    int openGop;
    int bframes;
    int lookaheadLength;
    int bAdapt;
    int bframeBias;
    int scenecutLimit;
    int constrainedIntra;
    int strongIntraSmoothing;
    int meMethod;
    int meRange;
    int bipredRange;
    int maxNumMergeCand;
    int weightp;
    int weightbp;
    int amp;
    int rect;
    int fastCbf;
    int earlySkip;
    int rdo;
    int rdoq;
    int signHide;
    int tskip;
    int tskipFast;
    int rdoqts;
    int loopFilter;
    int sao;
    int saoLcuBounds;
    int saoLcuOpt;
    int cbQpOffset;
    int crQpOffset;
    int rdPenalty;
    int pictureHash;
    int bitrate;
    int reserved;
    double bitrateTolerance;
    double complexityCompress;
    double ipRatio;
    double pbRatio;
    int maxQpStep;
    int rcMode;
    int qp;
    int crf;
    /* Exact frames per second (29.97002997 for 30000/1001), used for the bit budget and every bit
     * rate; 0 takes frameRate. frameRate holds the whole part for what needs an integer. */
    double frameRateExact;
    /* Fast decisions; 0 keeps the full search. */
    int intraCandidates;  /* intra modes fully coded per PU; 0: by PU size, plus the most probable modes */
    int fastMerge;        /* merge candidates fully coded, the lowest luma prediction SATD first; 0: all */
    int fastSplit;        /* split no inter CU without residual; stop a split once its sub-CUs cost more than the CU */
    int fastInterIntra;   /* skip intra in inter CUs whose inter cost is already low */
    /* Stream metadata: VUI, header repetition, delimiters, level and the pictures to come. */
    int vui;              /* VUI in the SPS and timing in the VPS; 0 writes neither */
    int fpsNum;           /* exact frame rate fpsNum / fpsDenom (30000/1001); 0 derives it from the rate */
    int fpsDenom;
    int sarWidth;         /* sample aspect ratio; 0 (both) leaves it unsignalled */
    int sarHeight;
    int fullRange;        /* samples use the full 0..255 range instead of 16..235 */
    int colorPrimaries;   /* colour_primaries, transfer_characteristics and matrix_coeffs codes; */
    int transfer;         /* 2 (unspecified) for all three leaves the colour description out */
    int colorMatrix;
    int chromaLocation;   /* chroma sample location type 0..5; -1 leaves it unsignalled */
    int repeatHeaders;    /* VPS, SPS and PPS before every key picture */
    int aud;              /* an access unit delimiter opens every access unit */
    int level;            /* general_level_idc asked for (30 x level, 93 for 3.1); 0 chooses it */
    int totalFrames;      /* pictures the caller will pass; 0 when unknown */
    /* Frame threads: a picture waits for the reference lines its motion can reach, not whole CTU rows */
    int refWaitLines;
    /* Decision levels: how many of a CU's candidates, ranked by estimate, are coded in full. */
    int rdLevel;          /* 0: the best estimate only, 1: best two, 2: best three, 3: every candidate (full RD) */
    int fastDepth;        /* P and B CUs try only the depths near those of the left, above and co-located CUs */
    /* Rate and quality control. */
    int ssim;             /* measure the luma SSIM of every picture and report it */
    double rfConstant;    /* constant rate factor (rcMode 2), 0..51; supersedes the integer crf above */
    int aqMode;           /* adaptive quantisation: 0 off, 1 by block variance, 2 the same with auto strength */
    double aqStrength;    /* scale of the adaptive-quantisation offsets, 0..3 */
    int cuTree;           /* lower the QP of blocks that later pictures predict from (temporal propagation) */
    int vbvMaxBitrate;    /* rate cap of the buffer model, kbit/s; 0 off (ABR and CRF only) */
    int vbvBufferSize;    /* size of the buffer model, kbit */
    double vbvBufferInit; /* initial fill: a fraction of the buffer (up to 1) or kbit (above 1) */
    /* Coding structure decided by the lookahead; either switch selects it, 0 and 0 keep the fixed GOP tables. */
    int bPyramid;         /* B pictures referenced at the lower levels of a hierarchy */
    int maxRefs;          /* references per list, 1..8; 0: one */
    /* Search shortcuts: motion and intra searches cut where the estimates say so; 0 keeps the full search. */
    int fastBipred;       /* bi-prediction searched only where the costlier uni-prediction is within N % of the cheaper */
    int fastIntra;        /* intra modes estimated at DC, planar and the even angles, then the odd neighbours of the best */
    int meStart;          /* motion search starts from the best of the neighbours' and the lookahead's vectors */
    /* Frame threads: with refWaitLines, a row's upper part is final once the row is compressed */
    int earlyRefRows;
    /* HDR10 metadata: prefix SEI at every key picture (mastering display colour volume, content light level) */
    int masterDisplay;                  /* 1 writes the mastering display SEI from the fields below */
    int displayPrimaries[3][2];         /* G, B, R chromaticity x, y in units of 0.00002, 0..50000 */
    int whitePoint[2];                  /* x, y in units of 0.00002, 0..50000 */
    uint32_t maxDisplayLuminance;       /* units of 0.0001 cd/m2, above the minimum */
    uint32_t minDisplayLuminance;
    int contentLightLevel;              /* 1 writes the content light level SEI */
    int maxContentLightLevel;           /* MaxCLL, cd/m2, 0..65535 */
    int maxFrameAverageLightLevel;      /* MaxFALL, cd/m2, 0..65535 */
} ovra_param_t;

/* The frame rate of the settings as exactly as it is known. */
static inline double ovra_frame_rate(const ovra_param_t* param)
{
    return param->frameRateExact > 0 ? param->frameRateExact : (double)param->frameRate;
}

/* One picture in or out; the caller owns the record. Samples of 8 bits are bytes, deeper ones
 * (bitDepth 9..16) little-endian 16-bit words; strides count bytes. */
typedef struct ovra_picture_t
{
    uint8_t* planes[3];
    int      stride[3];
    int      bitDepth;
    int      poc;
    int      qp;      /* output only: the slice QP the picture was coded with */
} ovra_picture_t;

/* One NAL unit out: start code followed by the escaped unit. */
typedef struct ovra_nal_t
{
    uint32_t type;
    int32_t  sizeBytes;
    uint8_t* payload;
} ovra_nal_t;

typedef struct ovra_t ovra_t;

/* "ovra <version>, commit <id>, API <n>": the library's version and the source it was built from. */
const char* ovra_version(void);

extern const int   ovra_max_bit_depth;
extern const char* const ovra_motion_est_names[];

int  ovra_param_default(ovra_param_t* param);
/* Defaults, then the speed preset `name` (ultrafast .. placebo); -1 for an unknown name. */
int  ovra_param_default_preset(ovra_param_t* param, const char* name);
int  ovra_param_apply_profile(ovra_param_t* param, const char* profile);
int  ovra_check_params(ovra_param_t* param);
int  ovra_set_globals(ovra_param_t* param);
void ovra_print_params(ovra_param_t* param);
void ovra_log(const ovra_param_t* param, int level, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

void*   ovra_malloc(size_t size);
void    ovra_free(void* ptr);
int64_t ovra_mdate(void);

void ovra_setup_primitives(ovra_param_t* param, int cpuid);

ovra_t* ovra_encoder_open(ovra_param_t* param);
int     ovra_encoder_headers(ovra_t* encoder, ovra_nal_t** nals, int* nalCount);
/* Passes one picture (none = flush); returns the number of pictures completed (0 or 1), or -1
 * for a picture the encoder cannot read (a depth outside 8..16 bits, a null plane, a stride shorter
 * than a row) or when memory ran out
 * (logged; after a lost picture every later call fails, the pictures output before it stand). */
int     ovra_encoder_encode(ovra_t* encoder, ovra_nal_t** nals, int* nalCount,
                            ovra_picture_t* picIn, ovra_picture_t* picOut);
/* Closes without flushing: pictures not yet output are dropped, with a warning. NULL: no-op. */
void    ovra_encoder_close(ovra_t* encoder, double* globalPsnr);
/* Mean luma SSIM of the pictures output so far; -1 when SSIM is not measured (no --ssim). */
double  ovra_encoder_global_ssim(ovra_t* encoder);
/* Frees the process-wide tables; while encoders are open it waits for the last close. */
void    ovra_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* OVRA_H */
