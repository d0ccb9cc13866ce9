// The parameter record: defaults, profile presets, validation, the process-wide CTU geometry and
// the settings printout.
#include "common.h"
#include "DepthDispatch.h"
#include "LibraryState.h"
#include "TComRom.h"
#include "TEncCfg.h"
#include "encoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace ovra;

// Reads 10 in a build without OVRA_HIGH_BIT_DEPTH too, because such a build forwards high-depth
// records to the ovra10_ functions instead of refusing them.
extern "C" const int ovra_max_bit_depth = 10;

// Indexed directly by meMethod in ovra_print_params, so the order has to follow the method numbers
// 0 to 4 that ovra_check_params lets through. The default 3 prints as "star". A new method needs
// its name here and a wider range check there.
extern "C" const char* const ovra_motion_est_names[] = { "dia", "hex", "umh", "star", "full", "" };

// Rewrites the whole record, so it has to run before any other setting is made.
// ovra_param_default_preset calls it first and then overrides single fields, which means that a
// profile applied before a preset is lost.
extern "C" int ovra_param_default(ovra_param_t* param)
{
    if (!param)
        return -1;
    // Whatever is not assigned below stays 0, which mostly means off: no B frames, no VBV, no
    // HDR10 metadata. Picture size and frame rate also stay 0, and ovra_check_params refuses
    // those, so the caller has to fill them in.
    memset(param, 0, sizeof(*param));

    param->logLevel = OVRA_LOG_INFO;
    param->enableWavefront = 1;
    param->frameNumThreads = 1;
    param->internalBitDepth = 8;
    param->maxCUSize = 64;
    param->quadtreeTUMaxDepthInter = 3;
    param->quadtreeTUMaxDepthIntra = 3;
    param->refreshType = 1;
    param->keyframeMax = 250;
    param->lookaheadLength = 10;
    param->bAdapt = 1;
    param->scenecutLimit = 40;
    param->strongIntraSmoothing = 1;
    param->meMethod = 3;
    param->meRange = 60;
    param->bipredRange = 4;
    param->maxNumMergeCand = 5;
    param->amp = 1;
    param->rect = 1;
    param->rdo = 1;
    param->rdoq = 1;
    param->signHide = 1;
    param->tskip = 1;
    param->tskipFast = 1;
    param->rdoqts = 1;
    param->loopFilter = 1;
    param->sao = 1;
    param->saoLcuOpt = 1;
    param->bitrate = 500;
    param->bitrateTolerance = 0.1;
    param->complexityCompress = 0.6;
    param->ipRatio = 1.4f;
    param->pbRatio = 1.3f;
    param->maxQpStep = 4;
    // Mode 1 is constant QP, 0 targets a bitrate and 2 a constant rate factor. The bitrate default
    // above is range-checked only in mode 0.
    param->rcMode = 1;
    param->qp = 32;
    // Stream metadata: timing for every tool chain, the colour description left unspecified.
    param->vui = 1;
    param->colorPrimaries = 2;
    param->transfer = 2;
    param->colorMatrix = 2;
    // The valid locations start at 0, so the zero left by memset would already name one. The value
    // -1 marks the location as not given, and ovra_check_params accepts it for that reason.
    param->chromaLocation = -1;
    param->rdLevel = 3;
    // Has to lie within 0 to 51 although the default mode does not use it, because
    // ovra_check_params tests it in every rate control mode.
    param->rfConstant = 28;
    param->aqStrength = 0.5;
    // A value up to 1 is a fraction of the VBV buffer. It passes the check even while
    // vbvBufferSize is 0, since only values above 1 are compared with the buffer size.
    param->vbvBufferInit = 0.9;
    return 0;
}

// Returns 0 on success and -1 for a null record or an unknown name, which leaves the record
// unchanged. A null profile counts as "main", and names are compared with case. Apart from the bit
// depth only "mainstillpicture" touches other settings, so a caller's choices survive if this is
// called last.
extern "C" int ovra_param_apply_profile(ovra_param_t* param, const char* profile)
{
    if (!param)
        return -1;
    // Each profile sets the depth it codes: 8 bits for Main and Main Still Picture, 10 for Main10.
    if (!profile || !strcmp(profile, "main"))
    {
        param->internalBitDepth = 8;
        return 0;
    }
    if (!strcmp(profile, "main10"))
    {
        param->internalBitDepth = 10;
        return 0;
    }
    if (!strcmp(profile, "mainstillpicture"))
    {
        param->internalBitDepth = 8;
        // An interval of 1 makes the stream intra-only. It also lifts the limit that ties the
        // number of frame threads to the keyframe interval in ovra_check_params.
        param->keyframeMax = 1;
        param->openGop = 0;
        return 0;
    }
    ovra_log(param, OVRA_LOG_ERROR, "unknown profile <%s>\n", profile);
    return -1;
}

namespace {

// log2(size) - 2 for the block sizes 4..64, -1 for any other value (also out of the table's range).
int depthOfSize(int size)
{
    // The size is the caller's raw setting, so its range has to be tested before it indexes the
    // table. For example 64 gives 4, 32 gives 3, 16 gives 2 and 4 gives 0, while 48 gives -1.
    return size >= 0 && size <= 64 ? g_convertToBit[size] : -1;
}

// The largest picture of the highest level (6.2): MaxLumaPs, and sqrt(8 x MaxLumaPs) for each side.
const int64_t MAX_LUMA_PICTURE_SIZE = 35651584;
// 8 x 35651584 is 285212672, whose square root is about 16888.2, rounded down to whole samples.
const int MAX_PICTURE_SIDE = 16888;

const int MAX_FRAME_THREADS = 16;
const int MAX_KEYFRAME_INTERVAL = 1000000;
const int MAX_LOOKAHEAD = 250;
// Applies only when rcMode is 0; the other modes accept higher rates.
const int MAX_ABR_FRAME_RATE = 1000;

// Right shift that yields 0 for shift counts at or beyond the width of the value.
uint32_t shiftDown(uint32_t value, int amount)
{
    // C++ leaves a shift by 32 or more on a 32-bit value undefined, and the amounts come from
    // caller settings. Negative amounts are not handled here, so each caller first makes sure that
    // the amount is at least 0.
    return amount >= 32 ? 0 : value >> amount;
}

} // namespace

// Returns 0 when the record is usable, 1 when at least one check failed and -1 for null. It does
// not stop at the first failure, so one call reports the whole list of problems. Later checks
// therefore also run on values that earlier ones refused and must not divide, shift or index with
// them unguarded.
extern "C" int ovra_check_params(ovra_param_t* param)
{
    if (!param)
        return -1;
#if !OVRA_HIGH_BIT_DEPTH
    // Has to come before the checks: internalBitDepth is compared below with the BIT_DEPTH this
    // code was built for, and a high-depth record would fail there.
    if (wantsHighDepth(param))
        return ovra10_check_params(param);
#endif
    bool failed = false;
    // The condition describes the error, the reverse of an assert: true logs the message and marks
    // the record as failed. Write new checks in that sense.
    auto check = [&](bool condition, const char* message)
    {
        if (condition)
        {
            ovra_log(param, OVRA_LOG_ERROR, "%s\n", message);
            failed = true;
        }
    };

    const int depth = depthOfSize(param->maxCUSize);
    const uint32_t ctuSize = (uint32_t)param->maxCUSize;

    check(param->internalBitDepth != BIT_DEPTH, "Internal bit depth (--output-depth) must be 8 or 10");
    // The lower bound falls by 6 for each bit above 8: it is 0 at 8 bits and -6 * 2 = -12 at 10
    // bits.
    check(param->qp < -6 * (param->internalBitDepth - 8) || param->qp > 51,
          "QP exceeds supported range (-QpBDOffsety to 51)");
    check(param->frameRate <= 0, "Frame rate must be more than 1");
    // The cast to unsigned tests both ends of the range at once: -1 becomes 4294967295 and fails
    // the same comparison as 5 does. Many checks below rely on this, so dropping the cast would
    // let negative values through.
    check((uint32_t)param->meMethod > 4, "Search method is not supported value (0:DIA 1:HEX 2:UMH 3:VK 5:FULL)");
    check(param->meRange < 0, "Search Range must be more than 0");
    check(param->meRange > 32767, "Search Range must be less than 32768");
    check(param->bipredRange < 0, "Search Range must be more than 0");
    // A negative interval passes only with openGop set, in which case the printout shows
    // "open-gop" instead of the interval.
    check(param->keyframeMax < 0 && !param->openGop,
          "Keyframe interval must be 0 (auto) 1 (intra-only) or greater than 1");
    check(param->frameNumThreads < 1, "frameNumThreads (--frame-threads) must be 1 or higher");
    check(param->cbQpOffset < -12, "Min. Chroma Cb QP Offset is -12");
    check(param->cbQpOffset > 12, "Max. Chroma Cb QP Offset is  12");
    check(param->crQpOffset < -12, "Min. Chroma Cr QP Offset is -12");
    check(param->crQpOffset > 12, "Max. Chroma Cr QP Offset is  12");

    // The size-derived checks need a CTU size from the table; other sizes are refused outright.
    check(depth < 0, "maxCUSize must be 16, 32 or 64");
    if (depth >= 1)
        check(shiftDown(ctuSize, depth) < 4, "Minimum partition width size should be larger than or equal to 8");
    check(param->maxCUSize < 16, "Maximum partition width size should be larger than or equal to 16");
    check(param->sourceWidth <= 0, "Picture width must be more than 0");
    check(param->sourceHeight <= 0, "Picture height must be more than 0");
    // Depth -1 is an unknown size and depth 0 is size 4. Both are refused by their own checks, and
    // skipping them here keeps the shift by depth - 1 from going negative. The accepted CTU sizes
    // all give a minimum CU of 8: 64 >> 3, 32 >> 2 and 16 >> 1.
    if (depth >= 1)
    {
        // Even sizes are padded to the coded size; an odd one is coded as it is and fails here.
        uint32_t minCUSize = shiftDown(ctuSize, depth - 1);
        check((uint32_t)codedPictureSize(param->sourceWidth) % minCUSize != 0,
              "Resulting coded frame width must be a multiple of the minimum CU size");
        check((uint32_t)codedPictureSize(param->sourceHeight) % minCUSize != 0,
              "Resulting coded frame height must be a multiple of the minimum CU size");
        check((1u << (depth + 1)) > ctuSize, "QuadtreeTULog2MaxSize must be log2(maxCUSize) or smaller.");
    }

    // Depths below 1 (also negative ones) make no transform tree; large ones shift the size to 0.
    // The size is halved first, so that no depth overflows when one is added to it.
    check(param->quadtreeTUMaxDepthInter < 1, "QuadtreeTUMaxDepthInter must be greater than or equal to 1");
    // With CTU 64 the halved size is 32: depth 5 leaves 1 and passes, depth 6 leaves 0 and is
    // refused. With CTU 16 it is 8, so depth 3 is the largest accepted. The test for 1 or more
    // comes first so that shiftDown gets no negative amount.
    check(param->quadtreeTUMaxDepthInter >= 1 && shiftDown(ctuSize >> 1, param->quadtreeTUMaxDepthInter) == 0,
          "QuadtreeTUMaxDepthInter must be less than or equal to the difference between log2(maxCUSize) and "
          "QuadtreeTULog2MinSize plus 1");
    check(param->quadtreeTUMaxDepthIntra < 1, "QuadtreeTUMaxDepthIntra must be greater than or equal to 1");
    check(param->quadtreeTUMaxDepthIntra >= 1 && shiftDown(ctuSize >> 1, param->quadtreeTUMaxDepthIntra) == 0,
          "QuadtreeTUMaxDepthIntra must be less than or equal to the difference between log2(maxCUSize) and "
          "QuadtreeTULog2MinSize plus 1");

    check(param->maxNumMergeCand == 0, "MaxNumMergeCand must be 1 or greater.");
    // Negative counts are caught here through the cast; the check above only gives 0 a message of
    // its own.
    check((uint32_t)param->maxNumMergeCand > 5, "MaxNumMergeCand must be 5 or smaller.");
    check(param->sourceWidth % 2 != 0, "Picture width must be an integer multiple of the specified chroma subsampling");
    check(param->sourceHeight % 2 != 0,
          "Picture height must be an integer multiple of the specified chroma subsampling");
    check((uint32_t)param->rcMode > 2, "Rate control mode is out of range");
    check(param->rcMode == 0 && param->bitrate <= 0, "Target bitrate (--bitrate) must be more than 0 kbps for ABR");
    check(param->frameRateExact < 0, "Exact frame rate cannot be negative");
    // Intra-only streams (1) reference nothing and streams without periodic key pictures (0)
    // have no interval to fit in: any number of frame encoders serves them.
    check(param->keyframeMax > 1 && param->frameNumThreads > param->keyframeMax,
          "Frame Parallelism Threads must be less or equal to Lookahead(keyframeMax) frame number");
    check((uint32_t)param->fastBipred > 100, "Fast bi-prediction (--fast-bipred) must be 0 to 100 percent");
    check((uint32_t)param->intraCandidates > 8, "Intra candidates (--intra-cand) must be 0 to 8");
    check((uint32_t)param->fastMerge > 5, "Fast merge candidates (--fast-merge) must be 0 to 5");
    check((uint32_t)param->rdLevel > 3, "Decision level (--rd-level) must be 0 to 3");
    // Comparisons with NaN are false, so the range is written as what must hold and then negated.
    // In the form "below 0 or above 51" a NaN would slip through. The other floating-point ranges
    // below are written this way for the same reason.
    check(!(param->rfConstant >= 0 && param->rfConstant <= 51), "Constant rate factor (--crf) must be 0 to 51");
    check(!(param->ipRatio >= 0.01 && param->ipRatio <= 100) || !(param->pbRatio >= 0.01 && param->pbRatio <= 100),
          "QP ratios (--ipratio, --pbratio) must be 0.01 to 100");
    check((uint32_t)param->ssim > 1, "SSIM switch must be 0 or 1");
    check(param->vbvMaxBitrate < 0 || param->vbvBufferSize < 0, "VBV rate and buffer (--vbv-maxrate, --vbv-bufsize) cannot be negative");
    // Either both values are above 0 or neither is; a rate without a buffer, or the reverse,
    // describes no VBV.
    check((param->vbvMaxBitrate > 0) != (param->vbvBufferSize > 0), "VBV needs both --vbv-maxrate and --vbv-bufsize");
    check(param->vbvMaxBitrate > 0 && param->rcMode == 1, "VBV needs a rate control mode: add --crf or --rc-mode 0");
    // The value has two units: up to 1 it is a fraction of the buffer, above 1 it is kbit. With a
    // buffer of 1000 kbit, 0.9 and 800 pass while 1500 is refused.
    check(!(param->vbvBufferInit >= 0) || (param->vbvBufferInit > 1 && param->vbvBufferInit > param->vbvBufferSize),
          "VBV initial fill (--vbv-init) must be a fraction 0..1 or kbit up to --vbv-bufsize");
    check((uint32_t)param->cuTree > 1, "Temporal propagation switch (--cutree) must be 0 or 1");
    check((uint32_t)param->aqMode > 2, "Adaptive quantisation mode (--aq-mode) must be 0, 1 or 2");
    check(!(param->aqStrength >= 0 && param->aqStrength <= 3), "Adaptive quantisation strength (--aq-strength) must be 0 to 3");

    // Strip trailing zero bits; each time the rest is not 1 the size has another set bit.
    if (ctuSize)
    {
        uint32_t rest = ctuSize;
        // The loop ends only at a set bit, so it would run forever on 0, which the enclosing test
        // keeps out. 64 strips down to 1 and passes; 96 stops at 3 and is refused.
        while (!(rest & 1))
            rest >>= 1;
        check(rest != 1, "Width should be 2^n");
    }
    check(param->enableWavefront < 0, "WaveFrontSynchro cannot be negative");

    // Stream metadata.
    check((param->fpsNum > 0) != (param->fpsDenom > 0) || param->fpsNum < 0 || param->fpsDenom < 0,
          "Exact frame rate needs both fpsNum and fpsDenom above 0, or both 0");
    // Both numbers are above 0 or both are 0, so a half-given ratio such as 4:0 is refused.
    check((param->sarWidth > 0) != (param->sarHeight > 0) || param->sarWidth < 0 || param->sarHeight < 0 ||
              param->sarWidth > 65535 || param->sarHeight > 65535,
          "Sample aspect ratio (--sar) must be two numbers 1 to 65535, or 0:0 for unspecified");
    check((uint32_t)param->colorPrimaries > 255, "Colour primaries (--colorprim) must be 0 to 255");
    check((uint32_t)param->transfer > 255, "Transfer characteristics (--transfer) must be 0 to 255");
    check((uint32_t)param->colorMatrix > 255, "Matrix coefficients (--colormatrix) must be 0 to 255");
    check(param->chromaLocation < -1 || param->chromaLocation > 5, "Chroma sample location (--chromaloc) must be 0 to 5");
    check((uint32_t)param->fullRange > 1, "Full range (--range) must be 0 (limited) or 1 (full)");
    check((uint32_t)param->vui > 1 || (uint32_t)param->repeatHeaders > 1 || (uint32_t)param->aud > 1,
          "The VUI, repeat-headers and AUD switches must be 0 or 1");
    check(param->totalFrames < 0, "Total frame count cannot be negative");
    // HDR10 metadata.
    check((uint32_t)param->masterDisplay > 1 || (uint32_t)param->contentLightLevel > 1,
          "The mastering display and content light level switches must be 0 or 1");
    if (param->masterDisplay == 1)
    {
        // The results of the white point and all primaries are gathered in one flag, so several
        // bad coordinates produce a single message.
        bool chromaticityOutside = (uint32_t)param->whitePoint[0] > 50000 || (uint32_t)param->whitePoint[1] > 50000;
        for (const int* primary : param->displayPrimaries)
            chromaticityOutside |= (uint32_t)primary[0] > 50000 || (uint32_t)primary[1] > 50000;
        check(chromaticityOutside, "Mastering display chromaticities (--master-display) must be 0 to 50000");
        // Equal values are refused as well. Since the defaults leave both at 0, switching
        // masterDisplay on without giving the luminances fails here.
        check(param->maxDisplayLuminance <= param->minDisplayLuminance,
              "Mastering display luminance (--master-display L(max,min)) must have max above min");
    }
    check(param->contentLightLevel == 1 &&
              ((uint32_t)param->maxContentLightLevel > 65535 || (uint32_t)param->maxFrameAverageLightLevel > 65535),
          "Content light levels (--max-cll) must be 0 to 65535");
    // The function reports its own message, hence no call to check. It runs even if the picture
    // size or frame rate was already refused above, so it has to cope with zero and negative
    // values.
    failed |= !ovra_t::levelRequestHolds(param);

    // Ranges of the remaining settings; the upper bounds also keep the arithmetic done with them
    // (GOP rounding, search windows, cost scaling, buffer counts) inside an int.
    check(param->logLevel < OVRA_LOG_NONE || param->logLevel > OVRA_LOG_DEBUG, "Log level (--log) must be -1 to 3");
    check(param->poolThreads < 0, "Thread pool size (--threads) cannot be negative");
    check(param->frameNumThreads > MAX_FRAME_THREADS, "frameNumThreads (--frame-threads) must be 16 or lower");
    check(param->keyframeMax > MAX_KEYFRAME_INTERVAL, "Keyframe interval (--keyint) must be 1000000 or less");
    check(param->lookaheadLength < 0 || param->lookaheadLength > MAX_LOOKAHEAD,
          "Lookahead depth (--rc-lookahead) must be 0 to 250");
    check(param->bframeBias < -90 || param->bframeBias > 100, "B frame bias (--bframe-bias) must be -90 to 100");
    check(param->bipredRange > 32767, "Bi-prediction search range (--bpredrange) must be less than 32768");
    check((uint32_t)param->refreshType > 2, "Intra refresh type (--refresh) must be 0 (none), 1 (CDR) or 2 (IDR)");
    check((uint32_t)param->rdPenalty > 2, "RD penalty (--rdpenalty) must be 0, 1 or 2");
    check((uint32_t)param->saoLcuBounds > 1, "SAO boundary mode (--sao-lcu-bounds) must be 0 or 1");
    check((uint32_t)param->saoLcuOpt > 1, "SAO optimisation mode (--sao-lcu-opt) must be 0 or 1");

    // The lookahead's coding structure.
    check((uint32_t)param->maxRefs > 8, "References per list (--ref) must be 0 to 8");
    check((uint32_t)param->bPyramid > 1, "B pyramid (--b-pyramid) must be 0 or 1");
    // The upper limit of 16 holds only when the pyramid or a reference count is set. The lower
    // limit is tested again further down for records that use neither.
    check((param->bPyramid || param->maxRefs) && (param->bframes < 0 || param->bframes > 16),
          "B frames (--bframes) must be 0 to 16 with --b-pyramid or --ref");
    check((uint32_t)param->bAdapt > 2, "B adaptation (--b-adapt) must be 0, 1 or 2");
    check((uint32_t)param->scenecutLimit > 100, "Scene-cut sensitivity (--scenecut) must be 0 to 100");
    check(param->keyframeMin < 0, "Minimum keyframe interval (--min-keyint) cannot be negative");
    check((uint32_t)param->pictureHash > 3, "Decoded picture hash (--hash) must be 0 (none), 1 (MD5), 2 (CRC) or 3 (checksum)");
    // One factor is widened before the multiplication, as two large int sides could overflow.
    // 8192x4352 is exactly 35651584 and passes. 20000x1000 has fewer samples but fails on its
    // width.
    check((int64_t)param->sourceWidth * param->sourceHeight > MAX_LUMA_PICTURE_SIZE ||
              param->sourceWidth > MAX_PICTURE_SIDE || param->sourceHeight > MAX_PICTURE_SIDE,
          "Picture size exceeds the largest HEVC level (35651584 luma samples, 16888 per side)");

    // Reliability: B pictures and the rate control's inputs. Non-finite or non-positive values
    // would reach logarithms, powers and divisions of the rate control.
    check(param->bframes < 0, "Consecutive B frames (--bframes) cannot be negative");
    // NaN is not below 0, so it passes the earlier test for negative rates and has to be caught
    // here, together with infinity. The value 0 remains allowed.
    check(!std::isfinite(param->frameRateExact), "Exact frame rate must be finite");
    check(param->rcMode == 0 && (param->frameRate > MAX_ABR_FRAME_RATE || param->frameRateExact > MAX_ABR_FRAME_RATE),
          "Frame rate must be 1000 or less for ABR");
    // The negated comparison refuses NaN, zero and negative values; isfinite is still needed for
    // positive infinity.
    check(!(param->bitrateTolerance > 0) || !std::isfinite(param->bitrateTolerance),
          "Bitrate tolerance must be a finite value above 0");
    check(!(param->complexityCompress >= 0 && param->complexityCompress <= 1),
          "Complexity compression must be 0 to 1");
    check(!(param->ipRatio > 0) || !std::isfinite(param->ipRatio), "I/P QP ratio must be a finite value above 0");
    check(!(param->pbRatio > 0) || !std::isfinite(param->pbRatio), "P/B QP ratio must be a finite value above 0");
    check(param->maxQpStep < 0 || param->maxQpStep > 51, "Maximum QP step must be 0 to 51");

    // Frame threads.
    check((uint32_t)param->earlyRefRows > 1, "Early reference rows (--early-ref-rows) must be 0 or 1");
    // The presets switch refWaitLines on, but the plain defaults leave it at 0, so a caller who
    // starts from those has to set both.
    check(param->earlyRefRows && !param->refWaitLines, "--early-ref-rows needs --ref-wait-lines");

    return failed ? 1 : 0;
}

// The geometry stays fixed from the first call until a clean-up with no encoder open; a later
// encoder may then choose another CTU size.
extern "C" int ovra_set_globals(ovra_param_t* param)
{
    // Meant for a checked record: apart from the CTU size and agreement with an earlier call,
    // nothing is validated here. Returns 0 when the geometry is set or already matches, and -1
    // otherwise.
    if (!param)
        return -1;
#if !OVRA_HIGH_BIT_DEPTH
    if (wantsHighDepth(param))
        return ovra10_set_globals(param);
#endif
    LibraryState& library = libraryState();
    // Held until the return, so testing geometrySet and filling the tables form one step. A second
    // thread waits here and then finds complete tables.
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    // A matching record returns 0 without rebuilding the tables, which encoders already open may
    // be reading. A mismatch changes nothing.
    if (library.geometrySet)
    {
        if ((uint32_t)param->maxCUSize != g_maxCUWidth)
        {
            ovra_log(param, OVRA_LOG_ERROR, "maxCUSize must be the same for all encoders in a single process\n");
            return -1;
        }
        if (param->internalBitDepth != g_bitDepth)
        {
            ovra_log(param, OVRA_LOG_ERROR, "internalBitDepth must be the same for all encoders in a single process\n");
            return -1;
        }
        return 0;
    }

    // Tested before anything is written, so a refused size leaves geometrySet false and the next
    // call can still choose the geometry.
    const int depth = depthOfSize(param->maxCUSize);
    if (depth < 1)
    {
        ovra_log(param, OVRA_LOG_ERROR, "maxCUSize must be 16, 32 or 64\n");
        return -1;
    }

    library.geometrySet = true;
    g_maxCUWidth = g_maxCUHeight = (uint32_t)param->maxCUSize;
    g_bitDepth = param->internalBitDepth;

    // Extra depth levels needed to reach 4x4 units below the smallest CU (none for valid sizes).
    uint32_t extraDepth = 0;
    while ((1u << (extraDepth + 2)) < ((uint32_t)param->maxCUSize >> depth))
        extraDepth++;
    // For CTU 64 the depth is 4 and extraDepth 0, which gives g_maxCUDepth 4 and g_addCUDepth 1;
    // for CTU 16 they are 2 and 1.
    g_maxCUDepth = depth + extraDepth;
    g_addCUDepth = extraDepth + 1;

    uint32_t* cursor = g_zscanToRaster;
    // The depth is passed plus one because the CTU itself counts as a level: CTU 64 has the five
    // levels 64, 32, 16, 8 and 4. The globals above have to be assigned before these three calls,
    // which take their arguments from them.
    initZscanToRaster(g_maxCUDepth + 1, 1, 0, cursor);
    initRasterToZscan(g_maxCUWidth, g_maxCUHeight, g_maxCUDepth + 1);
    initRasterToPelXY(g_maxCUWidth, g_maxCUHeight, g_maxCUDepth + 1);
    return 0;
}

extern "C" void ovra_print_params(ovra_param_t* param)
{
    // This test also silences the fprintf calls further down, which write straight to stderr and
    // do not look at the log level themselves.
    if (!param || param->logLevel < OVRA_LOG_INFO)
        return;

    ovra_log(param, OVRA_LOG_INFO, "CU size                      : %d\n", param->maxCUSize);
    ovra_log(param, OVRA_LOG_INFO, "Max RQT depth inter / intra  : %d / %d\n",
             param->quadtreeTUMaxDepthInter, param->quadtreeTUMaxDepthIntra);
    // The name is looked up without a range test, so the record must have passed ovra_check_params
    // first.
    ovra_log(param, OVRA_LOG_INFO, "ME method / range / maxmerge : %s / %d / %d\n",
             ovra_motion_est_names[param->meMethod], param->meRange, param->maxNumMergeCand);
    if (param->openGop)
        ovra_log(param, OVRA_LOG_INFO, "Keyframe min / max           : open-gop\n");
    else
        ovra_log(param, OVRA_LOG_INFO, "Keyframe min / max           : %d / %d\n", param->keyframeMin, param->keyframeMax);
    switch (param->rcMode)
    {
    case 0: ovra_log(param, OVRA_LOG_INFO, "Rate Control                 : ABR-%d kbps\n", param->bitrate); break;
    case 1: ovra_log(param, OVRA_LOG_INFO, "Rate Control                 : CQP-%d\n", param->qp); break;
    case 2: ovra_log(param, OVRA_LOG_INFO, "Rate Control                 : CRF-%g\n", param->rfConstant); break;
    default: break;
    }
    if (param->vbvMaxBitrate > 0)
        ovra_log(param, OVRA_LOG_INFO, "VBV max rate / buffer / init : %d kb/s / %d kb / %g\n", param->vbvMaxBitrate,
                 param->vbvBufferSize, param->vbvBufferInit);
    if (param->vbvMaxBitrate > 0 && !param->vui)
        ovra_log(param, OVRA_LOG_WARNING, "--no-vui with a VBV cap: the stream carries no HRD parameters and no buffering or timing SEI\n");
    if (param->aqMode)
        ovra_log(param, OVRA_LOG_INFO, "AQ mode / strength           : %d / %.2f\n", param->aqMode, param->aqStrength);
    if (param->cbQpOffset || param->crQpOffset)
        ovra_log(param, OVRA_LOG_INFO, "Cb/Cr QP Offset              : %d / %d\n", param->cbQpOffset, param->crQpOffset);
    if (param->rdPenalty)
        ovra_log(param, OVRA_LOG_INFO, "RDpenalty                    : %d\n", param->rdPenalty);
    ovra_log(param, OVRA_LOG_INFO, "Lookahead len / -b / bAdapt  : %d / %d / %d\n",
             param->lookaheadLength, param->bframes, param->bAdapt);
    // A maxRefs of 0 with the pyramid on is shown as 1 reference.
    if (param->bPyramid || param->maxRefs)
        ovra_log(param, OVRA_LOG_INFO, "B pyramid / refs / scenecut  : %d / %d / %d\n",
                 param->bPyramid, param->maxRefs ? param->maxRefs : 1, param->scenecutLimit);
    ovra_log(param, OVRA_LOG_INFO, "Concurrently encoded frames  : %d\n", param->frameNumThreads);

    // Left without a newline on purpose: the tool names are appended to this line piece by piece,
    // and the newline at the end closes it.
    ovra_log(param, OVRA_LOG_INFO, "tools: ");
    auto tool = [](int enabled, const char* name) { if (enabled) fprintf(stderr, "%s ", name); };
    tool(param->rect, "rect");
    tool(param->amp, "amp");
    tool(param->fastCbf, "cfm");
    tool(param->constrainedIntra, "cip");
    tool(param->earlySkip, "esd");
    // The one switch that is also named when it is off.
    fprintf(stderr, param->rdo ? "rdo " : "no-rdo ");
    tool(param->rdoq, "rdoq");
    tool(param->loopFilter, "lft");
    tool(param->sao, "sao");
    // A dependent option is listed only if its parent tool is on. The superfast preset, for
    // example, clears sao but leaves saoLcuOpt at 1, and "sao-lcu" must not appear then. The two
    // tskip options work the same way.
    tool(param->sao && param->saoLcuOpt, "sao-lcu");
    tool(param->signHide, "sign-hide");
    tool(param->tskip, "tskip");
    tool(param->tskip && param->tskipFast, "tskip-fast");
    tool(param->tskip && param->rdoqts, "rdoqts");
    tool(param->weightp, "weightp");
    tool(param->weightbp, "weightbp");
    tool(param->cuTree, "cutree");
    tool(param->fastSplit, "fast-split");
    tool(param->fastInterIntra, "fast-intra-inter");
    tool(param->refWaitLines, "ref-wait-lines");
    tool(param->earlyRefRows, "early-ref-rows");
    tool(param->fastDepth, "fast-depth");
    if (param->fastMerge)
        fprintf(stderr, "fast-merge=%d ", param->fastMerge);
    if (param->intraCandidates)
        fprintf(stderr, "intra-cand=%d ", param->intraCandidates);
    // Shown only when it differs from the default of 3, so a missing entry means level 3.
    if (param->rdLevel != 3)
        fprintf(stderr, "rd-level=%d ", param->rdLevel);
    if (param->fastBipred)
        fprintf(stderr, "fast-bipred=%d ", param->fastBipred);
    tool(param->fastIntra, "fast-intra");
    tool(param->meStart, "me-start");
    fprintf(stderr, "\n");
    fflush(stderr);
}
