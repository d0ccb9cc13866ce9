// Option table, parsing, help, and the console and file reports of the ovra program.
#include "CLIOptions.h"
#include "VideoSignalNames.h"
#include "common.h"
#include "PictureQuality.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace ovra;

namespace {

// Column names for the twelve fields that writeCSVLine prints. The two must stay in the same
// order: ten fields come from its first fprintf, and the two SSIM fields follow, left empty when
// SSIM was not measured. openOutputs writes this line at the top of a new log and at the start of
// each run that logs to standard output.
const char* const CSV_HEADER =
    "CLI arguments, date/time, elapsed time, fps, bitrate, global PSNR, average QP, min QP, max QP, target bitrate, global SSIM, global SSIM dB";

// A field of the statistics log: quoted, its quotes doubled, when it holds a comma, a quote or a
// line break; as it is otherwise.
std::string csvField(const std::string& text)
{
    // Only these four characters would end a field or a row early, so plain text goes out without
    // quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The text a"b becomes "a""b": one quote opens the field, the inner quote is doubled, and one
    // closes it.
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Decides how scanOptions treats an entry. The three kinds other than OPT_CLI are stored straight
// through the entry's field pointer, so an integer setting or a switch needs a table row and no
// code of its own.
enum OptionKind
{
    // Entries of this kind have a null field pointer, so the kind must be tested before the field
    // is used.
    OPT_CLI,      // handled by the front end itself
    OPT_VALUE,    // an integer setting of the parameter record
    OPT_ENABLE,   // switch on
    OPT_DISABLE,  // switch off; its default is shown with the positive form
};

// One row of the option table, which feeds the scanner, the help text, the manual page and the
// preset listing alike.
struct OptionEntry
{
    // Long name without the leading dashes. scanOptions and defaultText compare against it, so
    // renaming a front-end option means changing those comparisons too.
    const char* name;
    // The getopt constant no_argument or required_argument. An OPT_VALUE row needs
    // required_argument, because its value is read from optarg.
    int         hasArg;
    // Short letter, or 0 for none. A letter works on the command line only if short_options lists
    // it as well.
    char        shortName;
    OptionKind  kind;
    // Pointer to the int member the option sets, so one line of code can store any of them.
    // Settings of type double cannot be reached this way and are handled by name as OPT_CLI.
    int ovra_param_t::*field;
    const char* help;
    const char* section;  // title of the help section this entry opens
};

// Rows may be added or moved freely, as scanner codes are derived from the position at run time.
// Help prints them in this order, and a section title belongs on the first row of its group, so
// take care when moving that row. A switch with both forms has two rows sharing one field.
const OptionEntry s_options[] =
{
    { "help", no_argument, 'h', OPT_CLI, nullptr, "Show this help text", "Standalone Executable Options:" },
    { "version", no_argument, 0, OPT_CLI, nullptr, "Print version, commit, build and API version to standard output", nullptr },
    { "man-page", no_argument, 0, OPT_CLI, nullptr, "Print this option list as a manual page (roff) to standard output", nullptr },
    { "cpuid", required_argument, 0, OPT_CLI, nullptr, "Limit SIMD arch 0:auto 1:None 2:SSE2 .. 8:AVX2", nullptr },
    { "threads", required_argument, 0, OPT_VALUE, &ovra_param_t::poolThreads, "Number of threads for thread pool (0: detect CPU core count)", nullptr },
    { "frame-threads", required_argument, 'F', OPT_VALUE, &ovra_param_t::frameNumThreads, "Number of concurrently encoded frames", nullptr },
    { "no-ref-wait-lines", no_argument, 0, OPT_DISABLE, &ovra_param_t::refWaitLines, "Pictures wait for whole CTU rows of their references", nullptr },
    { "ref-wait-lines", no_argument, 0, OPT_ENABLE, &ovra_param_t::refWaitLines, "Pictures wait only for the reference lines motion reaches (4 lines less below the next CTU row): one CTU row earlier", nullptr },
    { "no-early-ref-rows", no_argument, 0, OPT_DISABLE, &ovra_param_t::earlyRefRows, "Rows are filtered behind the row below", nullptr },
    { "early-ref-rows", no_argument, 0, OPT_ENABLE, &ovra_param_t::earlyRefRows, "With --ref-wait-lines: a row's upper part is filtered as soon as the row is compressed; pictures follow their references one more CTU row closer, with motion 1 line shorter", nullptr },
    { "log", required_argument, 0, OPT_VALUE, &ovra_param_t::logLevel, "Logging level 0:ERROR 1:WARNING 2:INFO 3:DEBUG -1:NONE", nullptr },
    { "csv", required_argument, 0, OPT_CLI, nullptr, "`Comma separated value' log file, appends one line per run", nullptr },
    { "no-progress", no_argument, 0, OPT_CLI, nullptr, "Disable progress reports", nullptr },
    { "output", required_argument, 'o', OPT_CLI, nullptr, "Bitstream output file name", nullptr },
    { "preset", required_argument, 'p', OPT_CLI, nullptr, "Speed preset, applied before all other options (see below)", nullptr },
    { "input", required_argument, 0, OPT_CLI, nullptr, "Raw YUV or Y4M input file name", "Input Options:" },
    { "input-depth", required_argument, 0, OPT_CLI, nullptr, "Bit-depth of input file, 8 or 10 (YUV only; 10: 16-bit little-endian samples)", nullptr },
    { "input-res", required_argument, 0, OPT_CLI, nullptr, "Source picture size [w x h], auto-detect if Y4M", nullptr },
    { "fps", required_argument, 0, OPT_CLI, nullptr, "Frame rate (30, 29.97 or 30000/1001), auto-detect if Y4M", nullptr },
    { "frame-skip", required_argument, 0, OPT_CLI, nullptr, "Number of frames to skip at start of input file", nullptr },
    { "frames", required_argument, 'f', OPT_CLI, nullptr, "Number of frames to be encoded (0 implies all)", nullptr },
    { "recon", required_argument, 'r', OPT_CLI, nullptr, "Reconstructed image YUV or Y4M output file name", "Reconstructed video options (debugging):" },
    { "recon-depth", required_argument, 0, OPT_CLI, nullptr, "Bit-depth of the reconstruction file, 8 or 10 (default: the coded depth)", nullptr },
    { "no-wpp", no_argument, 0, OPT_DISABLE, &ovra_param_t::enableWavefront, "Disable Wavefront Parallel Processing", "Quad-Tree analysis:" },
    { "wpp", no_argument, 0, OPT_ENABLE, &ovra_param_t::enableWavefront, "Enable Wavefront Parallel Processing", nullptr },
    { "ctu", required_argument, 's', OPT_VALUE, &ovra_param_t::maxCUSize, "Maximum CU size (default: 64x64)", nullptr },
    { "tu-intra-depth", required_argument, 0, OPT_VALUE, &ovra_param_t::quadtreeTUMaxDepthIntra, "Max TU recursive depth for intra CUs", nullptr },
    { "tu-inter-depth", required_argument, 0, OPT_VALUE, &ovra_param_t::quadtreeTUMaxDepthInter, "Max TU recursive depth for inter CUs", nullptr },
    { "me", required_argument, 0, OPT_VALUE, &ovra_param_t::meMethod, "Motion search method 0:dia 1:hex 2:umh 3:star 4:full", "Temporal / motion search options:" },
    { "merange", required_argument, 0, OPT_VALUE, &ovra_param_t::meRange, "Motion search range", nullptr },
    { "bpredrange", required_argument, 0, OPT_VALUE, &ovra_param_t::bipredRange, "Motion search range for bipred refinement", nullptr },
    { "no-rect", no_argument, 0, OPT_DISABLE, &ovra_param_t::rect, "Disable rectangular motion partitions Nx2N and 2NxN", nullptr },
    { "rect", no_argument, 0, OPT_ENABLE, &ovra_param_t::rect, "Enable rectangular motion partitions Nx2N and 2NxN", nullptr },
    { "no-amp", no_argument, 0, OPT_DISABLE, &ovra_param_t::amp, "Disable asymmetric motion partitions", nullptr },
    { "amp", no_argument, 0, OPT_ENABLE, &ovra_param_t::amp, "Enable asymmetric motion partitions, requires --rect", nullptr },
    { "no-rdo", no_argument, 0, OPT_DISABLE, &ovra_param_t::rdo, "Enable mode decision without rate distortion optimization", nullptr },
    { "rdo", no_argument, 0, OPT_ENABLE, &ovra_param_t::rdo, "Enable rate distortion-based mode decision", nullptr },
    { "max-merge", required_argument, 0, OPT_VALUE, &ovra_param_t::maxNumMergeCand, "Maximum number of merge candidates", nullptr },
    { "no-early-skip", no_argument, 0, OPT_DISABLE, &ovra_param_t::earlySkip, "Disable early SKIP detection", nullptr },
    { "early-skip", no_argument, 0, OPT_ENABLE, &ovra_param_t::earlySkip, "Enable early SKIP detection", nullptr },
    { "no-fast-cbf", no_argument, 0, OPT_DISABLE, &ovra_param_t::fastCbf, "Disable Cbf fast mode", nullptr },
    { "fast-cbf", no_argument, 0, OPT_ENABLE, &ovra_param_t::fastCbf, "Enable Cbf fast mode", nullptr },
    { "no-fast-split", no_argument, 0, OPT_DISABLE, &ovra_param_t::fastSplit, "Disable stopping the split search by cost", nullptr },
    { "fast-split", no_argument, 0, OPT_ENABLE, &ovra_param_t::fastSplit, "Split no inter CU without residual; stop trying a split once its sub-CUs cost more than the unsplit CU", nullptr },
    { "fast-merge", required_argument, 0, OPT_VALUE, &ovra_param_t::fastMerge, "Merge candidates fully coded, the best by prediction SATD (0: all)", nullptr },
    { "no-fast-intra-inter", no_argument, 0, OPT_DISABLE, &ovra_param_t::fastInterIntra, "Disable skipping intra in cheap inter CUs", nullptr },
    { "fast-intra-inter", no_argument, 0, OPT_ENABLE, &ovra_param_t::fastInterIntra, "Skip intra in inter CUs that cost less than one bit per sample", nullptr },
    { "no-fast-depth", no_argument, 0, OPT_DISABLE, &ovra_param_t::fastDepth, "Disable limiting CU depths by the neighbours'", nullptr },
    { "fast-depth", no_argument, 0, OPT_ENABLE, &ovra_param_t::fastDepth, "P and B CUs: skip the unsplit modes of a CU two depths shallower than its left, above and co-located CUs, split none deeper than them all", nullptr },
    { "rd-level", required_argument, 0, OPT_VALUE, &ovra_param_t::rdLevel, "Decision level of P and B slices: candidates ranked by prediction SA8D + estimated bits, the best coded in full. 0:best only 1:best 2 2:best 3 3:all (full RD)", nullptr },
    { "no-me-start", no_argument, 0, OPT_DISABLE, &ovra_param_t::meStart, "Disable starting motion searches from the neighbours' and the lookahead's vectors", nullptr },
    { "me-start", no_argument, 0, OPT_ENABLE, &ovra_param_t::meStart, "Start each integer motion search from the cheapest of its predictor, the neighbours' vectors and the lookahead's low-resolution vector", nullptr },
    { "fast-bipred", required_argument, 0, OPT_VALUE, &ovra_param_t::fastBipred, "Search bi-prediction only where the costlier uni-prediction is within N % of the cheaper (0: always)", nullptr },
    { "rdpenalty", required_argument, 0, OPT_VALUE, &ovra_param_t::rdPenalty, "penalty for 32x32 intra TU in non-I slices. 0:disabled 1:RD-penalty 2:maximum", "Spatial / intra options:" },
    { "intra-cand", required_argument, 0, OPT_VALUE, &ovra_param_t::intraCandidates, "Intra modes fully coded per PU, the best estimates (0: by size, plus the most probable modes)", nullptr },
    { "no-fast-intra", no_argument, 0, OPT_DISABLE, &ovra_param_t::fastIntra, "Disable the rough intra mode pass", nullptr },
    { "fast-intra", no_argument, 0, OPT_ENABLE, &ovra_param_t::fastIntra, "Estimate intra modes at DC, planar and the even angles, then at the odd neighbours of the best three and the most probable modes", nullptr },
    { "no-tskip", no_argument, 0, OPT_DISABLE, &ovra_param_t::tskip, "Disable intra transform skipping", nullptr },
    { "tskip", no_argument, 0, OPT_ENABLE, &ovra_param_t::tskip, "Enable intra transform skipping", nullptr },
    { "no-tskip-fast", no_argument, 0, OPT_DISABLE, &ovra_param_t::tskipFast, "Disable fast intra transform skipping", nullptr },
    { "tskip-fast", no_argument, 0, OPT_ENABLE, &ovra_param_t::tskipFast, "Enable fast intra transform skipping", nullptr },
    { "no-strong-intra-smoothing", no_argument, 0, OPT_DISABLE, &ovra_param_t::strongIntraSmoothing, "Disable strong intra smoothing for 32x32 blocks", nullptr },
    { "strong-intra-smoothing", no_argument, 0, OPT_ENABLE, &ovra_param_t::strongIntraSmoothing, "Enable strong intra smoothing for 32x32 blocks", nullptr },
    { "no-constrained-intra", no_argument, 0, OPT_DISABLE, &ovra_param_t::constrainedIntra, "Disable constrained intra prediction (use only intra coded reference pixels)", nullptr },
    { "constrained-intra", no_argument, 0, OPT_ENABLE, &ovra_param_t::constrainedIntra, "Constrained intra prediction (use only intra coded reference pixels)", nullptr },
    { "refresh", required_argument, 0, OPT_VALUE, &ovra_param_t::refreshType, "Intra refresh type - 0:none, 1:CDR, 2:IDR (default: CDR)", "Slice decision options:" },
    { "keyint", required_argument, 'i', OPT_VALUE, &ovra_param_t::keyframeMax, "Max intra period in frames", nullptr },
    { "open-gop", no_argument, 0, OPT_ENABLE, &ovra_param_t::openGop, "Only use intra for very first picture", nullptr },
    { "rc-lookahead", required_argument, 0, OPT_VALUE, &ovra_param_t::lookaheadLength, "Number of frames for frame-type lookahead (determines encoder latency)", nullptr },
    { "bframes", required_argument, 'b', OPT_VALUE, &ovra_param_t::bframes, "Maximum number of consecutive b-frames (now it only enables B GOP structure)", nullptr },
    { "bframe-bias", required_argument, 0, OPT_VALUE, &ovra_param_t::bframeBias, "Bias towards B frame decisions", nullptr },
    { "b-pyramid", no_argument, 0, OPT_ENABLE, &ovra_param_t::bPyramid, "Hierarchical B pictures, decided by the lookahead (with --ref: --bframes sets the longest B run)", nullptr },
    { "no-b-pyramid", no_argument, 0, OPT_DISABLE, &ovra_param_t::bPyramid, "B pictures are not referenced", nullptr },
    { "ref", required_argument, 0, OPT_VALUE, &ovra_param_t::maxRefs, "References per list, 1..8; selects the lookahead's structure as --b-pyramid does (0: the fixed GOP tables)", nullptr },
    { "b-adapt", required_argument, 0, OPT_VALUE, &ovra_param_t::bAdapt, "B run length with --b-pyramid or --ref - 0:fixed 1:fast 2:search over run lengths", nullptr },
    { "scenecut", required_argument, 0, OPT_VALUE, &ovra_param_t::scenecutLimit, "Key picture at a scene cut with --b-pyramid or --ref, sensitivity 0 (off) to 100", nullptr },
    { "min-keyint", required_argument, 0, OPT_VALUE, &ovra_param_t::keyframeMin, "Minimum distance of a scene-cut key picture to the previous one (0: keyint / 10)", nullptr },
    { "rc-mode", required_argument, 0, OPT_VALUE, &ovra_param_t::rcMode, "Rate Control mode - 0: ABR, 1: ConstQP, 2: CRF (default:1)", "QP, rate control and rate distortion options:" },
    { "bitrate", required_argument, 0, OPT_VALUE, &ovra_param_t::bitrate, "Bitrate for ABR mode (kbps)", nullptr },
    { "crf", required_argument, 0, OPT_CLI, nullptr, "Constant rate factor 0..51 (fractional): a steady quality, the QP following each picture's complexity; sets --rc-mode 2", nullptr },
    { "qcomp", required_argument, 0, OPT_CLI, nullptr, "QP curve compression 0..1: 0 constant bit rate, 1 constant QP (ABR and CRF)", nullptr },
    { "ipratio", required_argument, 0, OPT_CLI, nullptr, "qscale ratio of P to I pictures (ABR and CRF)", nullptr },
    { "pbratio", required_argument, 0, OPT_CLI, nullptr, "qscale ratio of B to P pictures (ABR and CRF)", nullptr },
    { "aq-mode", required_argument, 0, OPT_VALUE, &ovra_param_t::aqMode, "Adaptive quantisation per CU: 0 off, 1 by block variance, 2 by variance with auto strength", nullptr },
    { "aq-strength", required_argument, 0, OPT_CLI, nullptr, "Strength of adaptive quantisation, 0..3", nullptr },
    { "no-cutree", no_argument, 0, OPT_DISABLE, &ovra_param_t::cuTree, "Disable temporal propagation", nullptr },
    { "cutree", no_argument, 0, OPT_ENABLE, &ovra_param_t::cuTree, "Lower the QP of blocks that later pictures predict from, over --rc-lookahead pictures", nullptr },
    { "vbv-maxrate", required_argument, 0, OPT_VALUE, &ovra_param_t::vbvMaxBitrate, "Rate cap of the decoder buffer model in kb/s (with --crf or --rc-mode 0; 0: none)", nullptr },
    { "vbv-bufsize", required_argument, 0, OPT_VALUE, &ovra_param_t::vbvBufferSize, "Size of the decoder buffer model in kb", nullptr },
    { "vbv-init", required_argument, 0, OPT_CLI, nullptr, "Initial buffer fill: a fraction (up to 1) or kb (above 1)", nullptr },
    { "no-ssim", no_argument, 0, OPT_DISABLE, &ovra_param_t::ssim, "Disable SSIM measurement", nullptr },
    { "ssim", no_argument, 0, OPT_ENABLE, &ovra_param_t::ssim, "Measure and report the luma SSIM of every picture and of the run", nullptr },
    { "qp", required_argument, 'q', OPT_VALUE, &ovra_param_t::qp, "Base QP for CQP mode", nullptr },
    { "cbqpoffs", required_argument, 0, OPT_VALUE, &ovra_param_t::cbQpOffset, "Chroma Cb QP Offset", nullptr },
    { "crqpoffs", required_argument, 0, OPT_VALUE, &ovra_param_t::crQpOffset, "Chroma Cr QP Offset", nullptr },
    { "no-rdoq", no_argument, 0, OPT_DISABLE, &ovra_param_t::rdoq, "Disable RDO quantization", nullptr },
    { "rdoq", no_argument, 0, OPT_ENABLE, &ovra_param_t::rdoq, "Enable RDO quantization", nullptr },
    { "no-rdoqts", no_argument, 0, OPT_DISABLE, &ovra_param_t::rdoqts, "Disable RDO quantization with transform skip", nullptr },
    { "rdoqts", no_argument, 0, OPT_ENABLE, &ovra_param_t::rdoqts, "Enable RDO quantization with transform skip", nullptr },
    { "no-weightp", no_argument, 0, OPT_DISABLE, &ovra_param_t::weightp, "Disable weighted prediction in P slices", nullptr },
    { "weightp", no_argument, 0, OPT_ENABLE, &ovra_param_t::weightp, "Enable weighted prediction in P slices", nullptr },
    { "no-weightbp", no_argument, 0, OPT_DISABLE, &ovra_param_t::weightbp, "Disable weighted bi-prediction in B slices", nullptr },
    { "weightbp", no_argument, 0, OPT_ENABLE, &ovra_param_t::weightbp, "Enable weighted bi-prediction in B slices", nullptr },
    { "no-signhide", no_argument, 0, OPT_DISABLE, &ovra_param_t::signHide, "Disable hide sign bit of one coeff per TU (rdo)", nullptr },
    { "signhide", no_argument, 0, OPT_ENABLE, &ovra_param_t::signHide, "Hide sign bit of one coeff per TU (rdo)", nullptr },
    { "no-lft", no_argument, 0, OPT_DISABLE, &ovra_param_t::loopFilter, "Disable Loop Filter", "Loop filter:" },
    { "lft", no_argument, 0, OPT_ENABLE, &ovra_param_t::loopFilter, "Enable Loop Filter", nullptr },
    { "no-sao", no_argument, 0, OPT_DISABLE, &ovra_param_t::sao, "Disable Sample Adaptive Offset", "Sample Adaptive Offset loop filter:" },
    { "sao", no_argument, 0, OPT_ENABLE, &ovra_param_t::sao, "Enable Sample Adaptive Offset", nullptr },
    { "sao-lcu-bounds", required_argument, 0, OPT_VALUE, &ovra_param_t::saoLcuBounds, "0: right/bottom boundary areas skipped  1: non-deblocked pixels are used", nullptr },
    { "sao-lcu-opt", required_argument, 0, OPT_VALUE, &ovra_param_t::saoLcuOpt, "0: SAO picture-based optimization, 1: SAO LCU-based optimization ", nullptr },
    { "hash", required_argument, 0, OPT_VALUE, &ovra_param_t::pictureHash, "Decoded Picture Hash SEI 0: disabled, 1: MD5, 2: CRC, 3: Checksum ", "SEI options:" },
    { "no-vui", no_argument, 0, OPT_DISABLE, &ovra_param_t::vui, "Write neither VUI nor VPS timing (the stream then carries no frame rate)", "Stream and VUI options:" },
    { "vui", no_argument, 0, OPT_ENABLE, &ovra_param_t::vui, "Write the VUI (timing, aspect ratio, colour) and the VPS timing", nullptr },
    { "sar", required_argument, 0, OPT_CLI, nullptr, "Sample aspect ratio <w:h> (1:1, 16:11, ...; 0:0 unspecified), else from the Y4M A tag", nullptr },
    { "range", required_argument, 0, OPT_CLI, nullptr, "Sample range: limited (16..235) or full (0..255), else from Y4M XCOLORRANGE", nullptr },
    { "colorprim", required_argument, 0, OPT_CLI, nullptr, "Colour primaries: name (bt709, bt470bg, smpte170m, bt2020, ...) or code", nullptr },
    { "transfer", required_argument, 0, OPT_CLI, nullptr, "Transfer characteristics: name (bt709, smpte170m, iec61966-2-1, smpte2084, arib-std-b67, ...) or code", nullptr },
    { "colormatrix", required_argument, 0, OPT_CLI, nullptr, "Matrix coefficients: name (bt709, bt470bg, smpte170m, bt2020nc, gbr, ...) or code", nullptr },
    { "chromaloc", required_argument, 0, OPT_VALUE, &ovra_param_t::chromaLocation, "Chroma sample location type 0 to 5 (-1: not signalled)", nullptr },
    { "repeat-headers", no_argument, 0, OPT_ENABLE, &ovra_param_t::repeatHeaders, "VPS, SPS and PPS before every key picture: each is an entry point", nullptr },
    { "aud", no_argument, 0, OPT_ENABLE, &ovra_param_t::aud, "Access unit delimiter before every picture", nullptr },
    { "level", required_argument, 0, OPT_CLI, nullptr, "Level to signal (3.1 or 31); refused when the stream cannot meet it", nullptr },
    // HDR10 metadata
    { "master-display", required_argument, 0, OPT_CLI, nullptr, "Mastering display SEI: G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), chromaticities in 0.00002, luminances in 0.0001 cd/m2", "HDR10 metadata (SEI at every key picture):" },
    { "max-cll", required_argument, 0, OPT_CLI, nullptr, "Content light level SEI: <MaxCLL>,<MaxFALL> in cd/m2, 0..65535 each", nullptr },
    // Sample depth of the stream
    { "output-depth", required_argument, 0, OPT_CLI, nullptr, "Bit-depth of the coded samples, 8 or 10 (default: the profile's, else the input's)", "Sample depth:" },
    { "profile", required_argument, 0, OPT_CLI, nullptr, "Profile: main, main10 (10-bit samples) or mainstillpicture", nullptr },
};
// Taken from the array itself, so it follows the table when rows come or go.
const int NUM_OPTIONS = sizeof(s_options) / sizeof(s_options[0]);

// A colon marks a letter that takes a value and must agree with hasArg in the table. Two letters
// have no row there: V is handled by scanOptions before the lookup, and w is accepted by the
// scanner but then refused as not supported.
const char short_options[] = "o:p:f:F:r:i:b:s:q:whV";

// Names handed to ovra_param_default_preset when the help text lists what each preset changes,
// printed in this order. The list does not limit --preset itself, whose name goes to the library
// directly.
const char* const kPresetNames[] = { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                     "medium",    "slow",      "slower",   "veryslow", "placebo" };

// Scanner results of options without a short letter: this base plus the table index.
const int LONG_ONLY_BASE = 256;

// Converts the option table to the form getopt_long reads, once, on the first call; later calls
// return the same vector. An option with a short letter yields that letter in both spellings, so
// --frames and -f take the same path afterwards.
const std::vector<option>& long_options()
{
    // Static because callers pass the vector's data to getopt_long on each step of a scan.
    static std::vector<option> table;
    if (table.empty())
    {
        for (int i = 0; i < NUM_OPTIONS; i++)
        {
            const OptionEntry& e = s_options[i];
            // The null flag pointer makes getopt_long return the last value instead of storing it.
            // The row for version has index 1 and no letter, so it returns 256 + 1 = 257; letters
            // lie below 256 and cannot collide.
            table.push_back({ e.name, e.hasArg, nullptr, e.shortName ? e.shortName : LONG_ONLY_BASE + i });
        }
        // getopt_long finds the end of the table by this all-zero row and would read past the
        // vector without it.
        table.push_back({ nullptr, 0, nullptr, 0 });
    }
    return table;
}

// Reverses the coding of long_options: a value from 256 up is a table index, a smaller one a short
// letter. Returns null for anything else, including the '?' by which getopt reports an error.
const OptionEntry* findEntry(int scanned)
{
    if (scanned >= LONG_ONLY_BASE && scanned < LONG_ONLY_BASE + NUM_OPTIONS)
        return &s_options[scanned - LONG_ONLY_BASE];
    // The test for a nonzero letter keeps rows without one from matching a scanned value of 0.
    for (const OptionEntry& e : s_options)
        if (e.shortName && e.shortName == scanned)
            return &e;
    return nullptr;
}

// Writes to standard error, unlike printVersionLong, which answers --version on standard output.
// Used by -V and at the head of the help text.
void printVersion()
{
    fprintf(stderr, "ovra [info]: HEVC encoder version %s\n", OVRA_VERSION);
    fprintf(stderr, "ovra [info]: build info ");
#if defined(_WIN32)
    fprintf(stderr, "[Windows]");
#elif defined(__APPLE__)
    fprintf(stderr, "[Mac OS X]");
#else
    fprintf(stderr, "[Linux]");
#endif
#if defined(__clang__)
    fprintf(stderr, "[clang %d.%d.%d]", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    fprintf(stderr, "[GCC %d.%d.%d]", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    fprintf(stderr, "[unknown compiler]");
#endif
    // The pointer size gives the word size of the build: 8 bytes print as 64 bit.
    fprintf(stderr, "[%d bit] 8bpp\n", (int)(8 * sizeof(void*)));
}

// The default shown for an option by --help and the manual page; empty where none is shown.
std::string defaultText(const OptionEntry& e, const ovra_param_t& param, int frameSkip, int frames)
{
    // The tests run from general to particular: switches and integers are answered from the
    // parameter record by kind alone, and only front-end options reach the comparisons by name.
    const char* name = e.name;
    // Only the positive form shows a default. An OPT_DISABLE row passes through all the
    // comparisons below and ends at the empty string, so the pair does not state its default
    // twice.
    if (e.kind == OPT_ENABLE)
        return param.*e.field ? "Enabled" : "Disabled";
    if (e.kind == OPT_VALUE)
        return std::to_string(param.*e.field);
    if (!strcmp(name, "help"))
        return "Enabled";
    if (!strcmp(name, "cpuid") || !strcmp(name, "fps") || !strcmp(name, "level"))
        return "0";
    if (!strcmp(name, "input-depth"))
        return "8";
    // Empty because the default depends on other options and on the input; the help text of these
    // two describes it in words.
    if (!strcmp(name, "recon-depth") || !strcmp(name, "output-depth"))
        return "";
    if (!strcmp(name, "frame-skip"))
        return std::to_string(frameSkip);
    // Decimal settings, shortest form (0.6, 28).
    const struct { const char* name; double value; } decimals[] = {
        { "crf", param.rfConstant },          { "qcomp", param.complexityCompress }, { "vbv-init", param.vbvBufferInit },
        { "aq-strength", param.aqStrength }, { "ipratio", param.ipRatio },           { "pbratio", param.pbRatio },
    };
    // These settings are doubles, which the field pointer of the table cannot name, so each is
    // paired with its option name here. A new decimal option needs a row in this list to show its
    // default.
    for (const auto& decimal : decimals)
        if (!strcmp(name, decimal.name))
        {
            char text[32];
            // The %g format drops trailing zeros and keeps six significant digits, which fits well
            // within 32 characters.
            snprintf(text, sizeof(text), "%g", decimal.value);
            return text;
        }
    if (!strcmp(name, "frames"))
        return std::to_string(frames);
    if (!strcmp(name, "sar"))
        return "0:0";
    if (!strcmp(name, "range"))
        return "limited";
    if (!strcmp(name, "colorprim") || !strcmp(name, "transfer") || !strcmp(name, "colormatrix"))
        return "undef";
    // Reached by options without a default worth showing, such as file names, and by the negative
    // switches.
    return "";
}

// Text for a roff line: backslashes and minus signs escaped, a leading dot or quote protected.
std::string roffText(const char* text)
{
    std::string out;
    // A line starting with a dot or an apostrophe would be taken as a roff request. The sequence
    // \& prints nothing but moves the character off the first column.
    if (*text == '.' || *text == '\'')
        out = "\\&";
    for (const char* c = text; *c; c++)
    {
        // An unescaped backslash would start a roff escape, and a bare minus may be set as a
        // hyphen that cannot be pasted into a shell. So --rect comes out as \-\-rect.
        if (*c == '\\')
            out += "\\e";
        else if (*c == '-')
            out += "\\-";
        else
            out += *c;
    }
    return out;
}

// Answers --version on standard output, so that scripts can capture it. The compiler name is
// joined to its version by the preprocessor as adjacent string literals.
void printVersionLong()
{
    printf("%s\n", ovra_version());
    printf("build: %s, %s", OVRA_BUILD_TYPE,
#if defined(__clang__)
           "clang " __clang_version__
#elif defined(__GNUC__)
           "GCC " __VERSION__
#else
           "unknown compiler"
#endif
    );
    printf(", %d bit, 8bpp\n", (int)(8 * sizeof(void*)));
}

// Sends the terminal sequence that sets the window title: escape, ]0;, the text, then the bell
// character as terminator.
void setConsoleTitle(const char* text)
{
    // Without this test a standard error redirected to a file would collect the control
    // characters.
    if (isatty(fileno(stderr)))
        fprintf(stderr, "\033]0;%s\007", text);
}

} // namespace

// Average rate in kilobits per second: bytes times 8 / 1000, divided by the playing time. For
// example 125000 bytes in 50 pictures at 25 per second are 1000 kilobits over 2 seconds, giving
// 500.
double ovra::bitrateKbps(uint64_t bytes, uint32_t pictures, double frameRate)
{
    // Either value at zero would make the playing time zero or undefined; the rate is then
    // reported as 0.
    if (!pictures || frameRate <= 0)
        return 0;
    return bytes * 0.008 / ((double)pictures / frameRate);
}

// Encoding speed, with 0 instead of a division by zero when no time has passed.
double ovra::picturesPerSecond(uint32_t pictures, double seconds)
{
    return seconds > 0 ? pictures / seconds : 0;
}

// Sets up an object that owns nothing yet; parse opens the files. The clock starts here, so the
// elapsed time in the progress line includes parsing and opening. The log level stays at INFO
// until parse has read --log.
CLIOptions::CLIOptions()
    : m_input(nullptr)
    , m_recon(nullptr)
    , m_bitstream(nullptr)
    , m_mp4(nullptr)
    , m_outputFailed(false)
    , m_csvFile(nullptr)
    , m_progress(1)
    , m_logLevel(OVRA_LOG_INFO)
    , m_frameSkip(0)
    , m_framesRequested(0)
    , m_framesToBeEncoded(0)
    , m_picturesRead(0)
    , m_picture()
    , m_picturePending(false)
    , m_totalBytes(0)
    , m_startTime(ovra_mdate())
    , m_prevUpdateTime(0)
    , m_qpCount(0)
    , m_qpSum(0)
    , m_qpMin(0)
    , m_qpMax(0)
{
}

// Releases whatever is still open, also after a parse that stopped halfway. The bitstream pointer
// is not deleted, because it refers to a member or to std::cout.
CLIOptions::~CLIOptions()
{
    if (m_input)
        m_input->release();
    if (m_recon)
        m_recon->release();
    delete m_mp4;
    // A log still open here was not finished by writeCSVLine, which clears the pointer after
    // closing. Standard output does not belong to this object and stays open.
    if (m_csvFile && m_csvFile != stdout)
        fclose(m_csvFile);
}

// Prints a message if its level passes the one chosen by --log. The variable arguments are passed
// on as a va_list, so format and values must match as for printf.
void CLIOptions::log(int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ovra::writeLog(m_logLevel, level, fmt, args);
    va_end(args);
}

// Returns the next picture to encode, or null at the --frames limit, at the end of the input or on
// a read failure; reportInputLoss tells the last two apart. The result points to the one shared
// m_picture, whose contents the next successful read replaces.
ovra_picture_t* CLIOptions::nextPicture()
{
    // readFirstPicture has already read and counted the first picture, so it is handed over here
    // without touching the counter.
    if (m_picturePending)
    {
        m_picturePending = false;
        return &m_picture;
    }
    // The limit is tested before reading, so a run with --frames 1 does not consume a second
    // picture from a pipe. A request of 0 means no limit.
    if ((m_framesRequested && m_picturesRead >= m_framesRequested) ||
        !m_input->readPicture(m_picture))
        return nullptr;
    // Counts only pictures really read; reportInputLoss compares this number with the expected
    // one.
    m_picturesRead++;
    return &m_picture;
}

// To be called once reading has stopped. Returns true, after logging, when the reader ended
// because of damage, and false after an ordinary end.
bool CLIOptions::reportInputLoss()
{
    if (!m_input->getError())
        return false;
    // The expected count is 0 only for an input of unknown length read to its end.
    std::string lost = "the rest of the input";
    // With 10 pictures expected and 7 read, the message says that 3 pictures are lost.
    if (m_framesToBeEncoded > m_picturesRead)
        lost = std::to_string(m_framesToBeEncoded - m_picturesRead) + " pictures";
    else if (m_framesToBeEncoded)
        lost = "1 picture"; // a partial picture after the whole ones
    log(OVRA_LOG_ERROR, "input file damaged: %s; %u pictures read and encoded, %s lost\n", m_input->getError(),
        m_picturesRead, lost.c_str());
    return true;
}

// Writes the units of one access unit to the MP4 file or the raw stream, whichever openOutputs set
// up, and adds their sizes to the total behind the bit rate. After the first failure nothing more
// is written, so one fault gives one message. It must run between openOutputs and closeOutputs.
void CLIOptions::writeNALs(const ovra_nal_t* nals, int count, const ovra_picture_t* picture)
{
    // The MP4 writer comes first because m_bitstream is null in that case.
    if (m_mp4)
    {
        // Counts the bytes of the units alone, leaving out what the container adds, so rates are
        // comparable between the two formats.
        for (int i = 0; i < count; i++)
            m_totalBytes += nals[i].sizeBytes;
        // The writer keeps its own reason for a failure, which is passed on in place of the text
        // for errno. Only this path uses the picture.
        if (!m_outputFailed && !m_mp4->write(nals, count, picture))
            reportWriteFailure("the bitstream", m_mp4->error());
        return;
    }
    for (int i = 0; i < count && !m_outputFailed; i++)
    {
        m_bitstream->write(reinterpret_cast<const char*>(nals[i].payload), nals[i].sizeBytes);
        m_totalBytes += nals[i].sizeBytes;
        // A stream that has failed stays failed, so testing after each unit names the failure
        // close to where it occurred, while errno still reflects it.
        if (!m_bitstream->good())
            reportWriteFailure("the bitstream");
    }
    // Each access unit leaves at once: a reader sees whole pictures as they come, and a failed
    // write (a full disk, a closed pipe) stops the run at the picture it happened, not buffers later.
    if (count && !m_outputFailed && !m_bitstream->flush().good())
        reportWriteFailure("the bitstream");
}

// Does nothing in a run without --recon. A failure of the stream also stops the reconstruction,
// since both share m_outputFailed.
void CLIOptions::writeRecon(const ovra_picture_t& picture)
{
    if (m_recon && !m_outputFailed && !m_recon->writePicture(picture))
        reportWriteFailure("the reconstruction");
}

// Marks the run as failed and logs one message. Callers test m_outputFailed first, so later
// failures, often consequences of the first, are not reported. Without a reason of its own the
// text comes from errno.
void CLIOptions::reportWriteFailure(const char* what, const char* reason)
{
    // Copied before anything is printed, because the output calls below may change errno or the
    // buffer strerror returns.
    const std::string why = reason ? reason : strerror(errno);
    m_outputFailed = true;
    // Prints 79 blanks and returns to the first column, as the progress line ends in a carriage
    // return and would otherwise show behind a shorter message.
    if (m_progress)
        fprintf(stderr, "%*s\r", 79, ""); // the message replaces the progress line
    log(OVRA_LOG_ERROR, "failed to write %s: %s\n", what, why.c_str());
}

// Finishes the stream, the MP4 file and the reconstruction, and returns true only if no write
// failed during the whole run. Buffered data may meet a full disk only now, so the result matters
// even when every earlier write succeeded. The statistics log is not closed here; writeCSVLine
// does that.
bool CLIOptions::closeOutputs()
{
    // After a failure the stream is left alone: there is nothing more to save, and a second
    // message would only repeat the first.
    if (m_bitstream && !m_outputFailed)
    {
        m_bitstream->flush();
        // The pointer may refer to std::cout, which is flushed but not closed; only the object's
        // own file is.
        if (m_bitstream == &m_bitstreamFile)
            m_bitstreamFile.close();
        // Tested after the close, because a failing close also marks the stream.
        if (!m_bitstream->good())
            reportWriteFailure("the bitstream");
    }
    // Keeps a later call from flushing or closing the stream again.
    m_bitstream = nullptr;
    // Also after an interrupt or a failed reconstruction write: the movie box makes the pictures
    // written so far a playable file.
    if (m_mp4 && !m_mp4->close() && !m_outputFailed)
        reportWriteFailure("the bitstream", m_mp4->error());
    // The failure flag is tested before the call, so unlike the MP4 file a reconstruction is not
    // closed here once something has failed; the destructor releases it.
    if (m_recon && !m_outputFailed && !m_recon->close())
        reportWriteFailure("the reconstruction");
    // Includes failures from earlier writeNALs and writeRecon calls, which set the same flag.
    return !m_outputFailed;
}

// Gathers the QP figures for printSummary and writeCSVLine. Pictures with QP 30, 34 and 32 leave a
// minimum of 30, a maximum of 34 and a sum of 96 over 3, an average of 32.
void CLIOptions::countOutputPicture(const ovra_picture_t& picture)
{
    // The first picture sets the minimum and the maximum outright. Comparing with the initial 0
    // would leave the minimum at 0 for good.
    m_qpMin = m_qpCount ? std::min(m_qpMin, picture.qp) : picture.qp;
    m_qpMax = m_qpCount ? std::max(m_qpMax, picture.qp) : picture.qp;
    m_qpSum += picture.qp;
    m_qpCount++;
}

// Prints the closing line of a run on standard error, so it does not mix with a stream on standard
// output. The speed and the rate are computed by the caller.
void CLIOptions::printSummary(uint32_t picturesOut, double elapsedSeconds, double fps, double kbps, const ovra_param_t& param)
{
    // The leading line break leaves the last progress line on screen; that line ends with a
    // carriage return only.
    fprintf(stderr, "\nencoded %d frames in %.2fs (%.2f fps), %.2f kb/s", (int)picturesOut, elapsedSeconds, fps,
            kbps);
    // With no picture counted there is no average, and the division is skipped.
    if (m_qpCount)
        fprintf(stderr, ", QP %.2f [%d..%d]", m_qpSum / m_qpCount, m_qpMin, m_qpMax);
    // The target applies to ABR mode only. A rate of 1050 kb/s against a target of 1000 shows as
    // +5.00%.
    if (param.rcMode == 0 && param.bitrate > 0)
        fprintf(stderr, ", target %d kb/s (%+.2f%%)", param.bitrate,
                100.0 * (kbps - param.bitrate) / param.bitrate);
    fprintf(stderr, "\n");
}

// Redraws the progress line, at most four times a second, from the pictures finished so far and
// the bytes that writeNALs has counted.
void CLIOptions::printStatus(uint32_t framesOutput, const ovra_param_t* param)
{
    if (!m_progress)
        return;
    int64_t now = ovra_mdate();
    // Times are in microseconds, so 250000 is a quarter of a second. The previous time is 0 at
    // first, which lets the first call print at once.
    if (m_prevUpdateTime && now - m_prevUpdateTime < 250000)
        return;

    int64_t elapsed = now - m_startTime;
    // The factor turns microseconds into seconds, and the test avoids dividing by zero.
    double fps = elapsed > 0 ? framesOutput * 1000000. / elapsed : 0;
    double kbps = bitrateKbps(m_totalBytes, framesOutput, ovra_frame_rate(param));

    char text[200];
    // The share done and the remaining time need a known total and at least one finished picture;
    // an input of unknown length gets the shorter line below.
    if (m_framesToBeEncoded && framesOutput)
    {
        // Assumes the remaining pictures take as long as the past ones. With 100 of 300 done after
        // 10 seconds, 10000000 * 200 / (100 * 1000000) gives 20 seconds.
        int64_t eta = elapsed * (m_framesToBeEncoded - framesOutput) / ((int64_t)framesOutput * 1000000);
        // The remaining seconds are split into hours, minutes and seconds: 3725 prints as 1:02:05.
        snprintf(text, sizeof(text), "ovra [%.1f%%] %d/%d frames, %.2f fps, %.2f kb/s, eta %d:%02d:%02d",
                 framesOutput * 100. / m_framesToBeEncoded, (int)framesOutput, (int)m_framesToBeEncoded, fps, kbps,
                 (int)(eta / 3600), (int)(eta / 60) % 60, (int)(eta % 60));
    }
    else
        snprintf(text, sizeof(text), "ovra %d frames: %.2f fps, %.2f kb/s", (int)framesOutput, fps, kbps);

    setConsoleTitle(text);
    // Skipping five characters drops the leading "ovra ", which only the window title keeps, so
    // both formats above must start with it. The two spaces cover the tail of a slightly longer
    // previous line, and the carriage return lets the next update overwrite this one.
    fprintf(stderr, "%s  \r", text + 5);
    fflush(stderr);
    m_prevUpdateTime = now;
}

// Appends the row of this run and closes the log, so it belongs at the end, after the last
// countOutputPicture. Returns true when the row was written or no log was asked for, and false
// after reporting a failure.
bool CLIOptions::writeCSVLine(int argc, char** argv, double elapsedSeconds, double fps, double kbps, double globalPsnr, double globalSsim,
                              const ovra_param_t& param)
{
    if (!m_csvFile)
        return true;
    // Each argument is preceded by a space, the program name left out. The caller should pass the
    // list as typed; parse lets the scanner reorder only a copy.
    std::string arguments;
    for (int i = 1; i < argc; i++)
        arguments += std::string(" ") + argv[i];

    char date[128];
    time_t now = time(nullptr);
    // The %c form depends on the locale and may hold a comma, which is why the date also passes
    // through csvField.
    strftime(date, sizeof(date), "%c", localtime(&now));
    // The average QP falls back to 0 when no picture was counted, and the target rate is 0 outside
    // ABR mode, so every column has a number.
    bool failed = fprintf(m_csvFile, "%s, %s, %.2f, %.2f, %.2f, %.2f, %.2f, %d, %d, %d", csvField(arguments).c_str(), csvField(date).c_str(), elapsedSeconds, fps, kbps,
                      globalPsnr, m_qpCount ? m_qpSum / m_qpCount : 0.0, m_qpMin, m_qpMax,
                      param.rcMode == 0 ? param.bitrate : 0) < 0;
    // The SSIM column stays empty in runs that did not measure it.
    if (globalSsim >= 0)
        failed |= fprintf(m_csvFile, ", %.6f, %.3f", globalSsim, ssimToDecibels(globalSsim)) < 0;
    else
        failed |= fprintf(m_csvFile, ",,") < 0;
    // Failures are collected rather than returned at once, so the file is closed in each case.
    failed |= fprintf(m_csvFile, "\n") < 0;
    // The last buffered bytes reach the disk here, so a full disk may show only in this result.
    // Standard output is flushed and stays open.
    failed |= (m_csvFile == stdout ? fflush(m_csvFile) : fclose(m_csvFile)) != 0;
    // The file is closed now; clearing the pointer keeps the destructor from closing it twice and
    // makes a second call do nothing.
    m_csvFile = nullptr;
    if (failed)
        log(OVRA_LOG_ERROR, "failed to write the statistics log <%s>: %s\n", m_csvName.c_str(), strerror(errno));
    return !failed;
}

// Accepts a plain number or a ratio and stores the quotient: 30000/1001 gives about 29.97003. On
// failure it logs and returns false, and the rate may already have been overwritten.
bool CLIOptions::parseRate(const char* optionName, const char* text, double& rate)
{
    char* end;
    // strtod sets errno on overflow or underflow but does not clear it, so an old value would be
    // mistaken for an error.
    errno = 0;
    rate = strtod(text, &end);
    if (end != text && *end == '/')
    {
        const char* denominator = end + 1;
        double denom = strtod(denominator, &end);
        // A missing or non-positive denominator makes the rate 0, so 30/ and 30/0 both fail in the
        // common test below instead of dividing by zero.
        rate = end != denominator && denom > 0 ? rate / denom : 0;
    }
    // Written as !(rate > 0) so that a "nan" is refused too, since comparisons with it are false.
    // The upper limit matters because the caller converts the rate to int.
    if (end == text || *end || errno == ERANGE || !(rate > 0) || rate > INT_MAX)
    {
        log(OVRA_LOG_ERROR, "option --%s expects a rate above 0 (30, 29.97 or 30000/1001), got <%s>\n", optionName, text);
        return false;
    }
    return true;
}

void CLIOptions::exactRateRatio(const char* text, int& num, int& denom)
{
    // Only a ratio of whole numbers is exact; other forms leave the ratio to the encoder, which
    // takes 29.97 for 30000/1001.
    char* end;
    // Called after parseRate has accepted the text, so it reports no errors: 30000/1001 gives
    // 30000 and 1001, 30 gives 30 and 1, and 29.97 gives 0 and 0 because the whole number stops at
    // the dot.
    errno = 0;
    long a = strtol(text, &end, 10);
    // A number without a slash is a ratio over 1.
    long b = 1;
    if (end != text && *end == '/')
    {
        const char* second = end + 1;
        b = strtol(second, &end, 10);
        // strtol returns 0 without digits anyway; setting it keeps the meaning plain: no
        // denominator, no exact ratio.
        if (end == second)
            b = 0;
    }
    // Both parts must also fit an int, as long may be wider. Otherwise both results are 0, so the
    // caller does not see half a ratio.
    const bool exact = end != text && !*end && errno != ERANGE && a > 0 && b > 0 && a <= INT_MAX && b <= INT_MAX;
    num = exact ? (int)a : 0;
    denom = exact ? (int)b : 0;
}

// Reads sar, range, level and the three colour options. The caller must pass only these names,
// because whatever matches no earlier test is treated as colormatrix. Returns false after logging
// a bad value.
bool CLIOptions::parseSignalOption(const char* name, const char* text, ovra_param_t* param, Arguments& args)
{
    if (!strcmp(name, "sar"))
    {
        int width = -1, height = -1;
        char tail = 0;
        // The extra %c catches trailing text: 16:11 yields two items, 16:11x three, which is
        // refused. The last test allows 0:0 but not a single zero such as 0:5.
        if (sscanf(text, "%d:%d%c", &width, &height, &tail) != 2 || width < 0 || height < 0 || width > 65535 ||
            height > 65535 || (width == 0) != (height == 0))
        {
            log(OVRA_LOG_ERROR, "option --sar expects <width>:<height>, both 1 to 65535 (or 0:0), got <%s>\n", text);
            return false;
        }
        param->sarWidth = width;
        param->sarHeight = height;
        // Remembered so that applySourceSignal does not replace the value with the one from a Y4M
        // header, even when 0:0 was given.
        args.sarGiven = true;
        return true;
    }
    if (!strcmp(name, "range"))
    {
        if (strcmp(text, "full") && strcmp(text, "limited"))
        {
            log(OVRA_LOG_ERROR, "option --range expects limited or full, got <%s>\n", text);
            return false;
        }
        param->fullRange = !strcmp(text, "full");
        args.rangeGiven = true;
        return true;
    }
    if (!strcmp(name, "level"))
    {
        // 3.1 and 31 both name level 3.1, 4 and 4.0 level 4; 0 lets the encoder choose.
        int major = 0, minor = 0;
        char tail = 0;
        // Stays negative when neither spelling matches, since 0 is itself a valid choice.
        int idc = -1;
        // HEVC codes a level as thirty times its number. So 3.1 gives 3 * 30 + 1 * 3 = 93, and 31
        // gives (31 / 10) * 30 + (31 % 10) * 3 = 93. A single digit is a whole level: 4 gives 120.
        // Because of the trailing %c, neither form accepts 3. or 3.1x.
        if (sscanf(text, "%d.%d%c", &major, &minor, &tail) == 2 && major >= 1 && major <= 6 && minor >= 0 && minor <= 9)
            idc = major * 30 + minor * 3;
        else if (sscanf(text, "%d%c", &major, &tail) == 1 && major >= 0 && major <= 69)
            idc = major < 10 ? major * 30 : (major / 10) * 30 + (major % 10) * 3;
        if (idc < 0)
        {
            log(OVRA_LOG_ERROR, "option --level expects a level such as 3.1 or 31, got <%s>\n", text);
            return false;
        }
        param->level = idc;
        return true;
    }
    // The three colour options differ only in their table of names and their target, so both are
    // picked here and share one lookup and one message.
    const SignalNameTable& table = !strcmp(name, "colorprim") ? g_colourPrimariesNames
                                 : !strcmp(name, "transfer") ? g_transferNames : g_matrixNames;
    // A reference, so the lookup stores directly into the chosen member of the parameter record.
    int& field = !strcmp(name, "colorprim") ? param->colorPrimaries
               : !strcmp(name, "transfer") ? param->transfer : param->colorMatrix;
    if (!lookupSignalCode(table, text, field))
    {
        log(OVRA_LOG_ERROR, "option --%s expects one of %s (or its code), got <%s>\n", name, signalNameList(table), text);
        return false;
    }
    return true;
}

namespace {

// Reads a decimal number at `text`, moving past it; false for no digits or a value above 32 bits.
bool readHdrNumber(const char*& text, uint32_t& value)
{
    // Testing the limit after each digit keeps the 64-bit sum far from overflow however long the
    // text is. 4294967295 is accepted, 4294967296 is not.
    uint64_t number = 0;
    const char* start = text;
    for (; *text >= '0' && *text <= '9'; text++)
    {
        number = number * 10 + (uint64_t)(*text - '0');
        if (number > 0xFFFFFFFFull)
            return false;
    }
    value = (uint32_t)number;
    // No character consumed means no digit was found. Signs and blanks are not digits, so they are
    // refused here as well.
    return text != start;
}

// Reads "<tag>(<a>,<b>)" at `text`, moving past it.
bool readHdrPair(const char*& text, const char* tag, uint32_t& a, uint32_t& b)
{
    // For the tag G and the text G(13250,34500)B(... the results are 13250 and 34500, and the text
    // then stands at B.
    const size_t tagLength = strlen(tag);
    // The bracket is looked at only once the tag has matched, so the access stays within the
    // string.
    if (strncmp(text, tag, tagLength) || text[tagLength] != '(')
        return false;
    text += tagLength + 1;
    // Each comparison steps past its character even when it fails, which at the end of the string
    // moves beyond the terminator. After a false result the caller must therefore not read through
    // the pointer.
    if (!readHdrNumber(text, a) || *text++ != ',' || !readHdrNumber(text, b) || *text++ != ')')
        return false;
    return true;
}

} // namespace

bool CLIOptions::parseHdrOption(const char* name, const char* text, ovra_param_t* param)
{
    // The ranges of the values are the library's checks; here only the form and the 32 bits.
    const char* at = text;
    // Five pairs in the order of the tags: 0 and 1 for G, 2 and 3 for B, 4 and 5 for R, 6 and 7
    // for WP, 8 and 9 for L.
    uint32_t values[10];
    if (!strcmp(name, "max-cll"))
    {
        // The tests stop at the first failure, so the final look for trailing text happens only
        // with the pointer still inside the string.
        if (!readHdrNumber(at, values[0]) || *at++ != ',' || !readHdrNumber(at, values[1]) || *at)
        {
            log(OVRA_LOG_ERROR, "option --max-cll expects <MaxCLL>,<MaxFALL>, whole numbers 0 to 65535, got <%s>\n", text);
            return false;
        }
        // The flag marks the metadata as present, so a value of 0 can be told from an option that
        // was not given.
        param->contentLightLevel = 1;
        param->maxContentLightLevel = (int)values[0];
        param->maxFrameAverageLightLevel = (int)values[1];
        return true;
    }
    // The order is fixed, green first, and the pairs follow each other without blanks. Changing it
    // would shift the indexes used below.
    static const char* const tags[] = { "G", "B", "R", "WP", "L" };
    bool wellFormed = true;
    for (int i = 0; i < 5 && wellFormed; i++)
        wellFormed = readHdrPair(at, tags[i], values[2 * i], values[2 * i + 1]);
    // The first test must stay in front: once a pair has failed, the pointer may lie beyond the
    // end of the text.
    if (!wellFormed || *at)
    {
        log(OVRA_LOG_ERROR, "option --master-display expects G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), whole numbers "
            "(luminances up to 4294967295), got <%s>\n", text);
        return false;
    }
    param->masterDisplay = 1;
    // Component 0 is green, 1 blue and 2 red, each with x before y.
    for (int c = 0; c < 3; c++)
    {
        param->displayPrimaries[c][0] = (int)values[2 * c];
        param->displayPrimaries[c][1] = (int)values[2 * c + 1];
    }
    param->whitePoint[0] = (int)values[6];
    param->whitePoint[1] = (int)values[7];
    // The maximum comes first in L(max,min). In units of 0.0001 cd/m2, L(10000000,1) means 1000
    // and 0.0001 cd/m2.
    param->maxDisplayLuminance = values[8];
    param->minDisplayLuminance = values[9];
    return true;
}

void CLIOptions::applySourceSignal(const SourceSignal& signal, const Arguments& args, ovra_param_t* param)
{
    // The options given win over the stream header.
    if (!args.sarGiven && signal.sarWidth > 0)
    {
        // Width and height are taken together, so an aspect ratio does not mix the header with an
        // option.
        param->sarWidth = signal.sarWidth;
        param->sarHeight = signal.sarHeight;
    }
    // A negative value means the header does not state the range, and the current setting remains.
    if (!args.rangeGiven && signal.fullRange >= 0)
        param->fullRange = signal.fullRange;
    // Only a warning: the pictures are still coded, and the letter from the header tells the user
    // which kind of interlacing was found.
    if (signal.interlacing != 'p')
        log(OVRA_LOG_WARNING, "interlaced input (Y4M I%c): each frame is coded as one progressive picture, both "
            "fields together; the stream does not say it is interlaced\n", signal.interlacing);
}

// Reads a size such as 1920x1080 with a lower-case x and nothing after it. Both results are stored
// only when the whole text is valid.
bool CLIOptions::parseSize(const char* text, int& width, int& height)
{
    char* end;
    errno = 0;
    long w = strtol(text, &end, 10);
    if (end == text || *end != 'x')
        return false;
    const char* second = end + 1;
    long h = strtol(second, &end, 10);
    // One clearing of errno covers both conversions, so an overflow in either number is found
    // here. The limit to int matters where long is wider.
    if (end == second || *end || errno == ERANGE || w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX)
        return false;
    width = (int)w;
    height = (int)h;
    return true;
}

// Reads a whole decimal number for any integer option. Empty text, trailing characters as in 12abc
// and values outside int are logged and refused, and the target keeps its old value.
bool CLIOptions::parseNumber(const char* optionName, const char* text, int& value)
{
    char* end;
    errno = 0;
    long result = strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE || result < INT_MIN || result > INT_MAX)
    {
        log(OVRA_LOG_ERROR, "option --%s expects a whole number, got <%s>\n", optionName, text);
        return false;
    }
    value = (int)result;
    return true;
}

// Reads a number between two limits, both included. A refused value is logged together with the
// limits and leaves the target as it was.
bool CLIOptions::parseDecimal(const char* optionName, const char* text, double low, double high, double& value)
{
    char* end;
    errno = 0;
    const double result = strtod(text, &end);
    // The range is tested in its negated form so that "nan", for which each comparison is false,
    // is refused.
    if (end == text || *end || errno == ERANGE || !(result >= low && result <= high))
    {
        log(OVRA_LOG_ERROR, "option --%s expects a number from %g to %g, got <%s>\n", optionName, low, high, text);
        return false;
    }
    value = result;
    return true;
}

// Prints the help text and ends the process, so callers need no code for a return.
void CLIOptions::do_help(ovra_param_t* param)
{
    // Options scanned before --help, or a preset, may have changed the record; resetting it makes
    // the defaults shown, and the comparison in printPresets, start from the real ones.
    ovra_param_default(param);
    printVersion();
    ovra_setup_primitives(param, 0);

    printf("\nSyntax: ovra [options] infile [-o] outfile\n");
    printf("    infile can be YUV or Y4M, or - for standard input (Y4M, or raw with --input-res)\n");
    printf("    outfile is raw HEVC bitstream (an MP4 file when its name ends in .mp4), or - for standard output (all messages then go to standard error)\n");
    printf("Options:\n");
    for (const OptionEntry& e : s_options)
    {
        if (e.section)
            printf("\n%s\n", e.section);
        if (e.shortName)
            printf("-%c/", e.shortName);
        else
            printf("   ");
        printf("--%-20s\t%s\n", e.name, e.help);

        // The same function serves the manual page, so both state the same defaults.
        const std::string value = defaultText(e, *param, m_frameSkip, (int)m_framesRequested);
        if (!value.empty())
            printf("\t\t\t\tDefault: %s\n", value.c_str());
    }
    // Relies on the record still holding the defaults set above.
    printPresets(*param);
    exit(0);
}

// Writes the option table as roff source. It uses a parameter record of its own, so other options
// on the command line do not alter the defaults in the page.
void CLIOptions::printManPage()
{
    ovra_param_t param;
    ovra_param_default(&param);
    // Fixed text in these lines carries its roff escapes by hand, while text from the table goes
    // through roffText, which would escape them a second time.
    printf(".TH OVRA 1 \"\" \"ovra %s\" \"User Commands\"\n", OVRA_VERSION);
    printf(".SH NAME\novra \\- HEVC (H.265) video encoder\n");
    printf(".SH SYNOPSIS\n.B ovra\n[\\fIoptions\\fR] \\fIinfile\\fR [\\fB\\-o\\fR] \\fIoutfile\\fR\n");
    printf(".SH DESCRIPTION\n%s\n",
           roffText("Encodes raw YUV 4:2:0 or YUV4MPEG2 video (infile, - for standard input) into an HEVC "
                    "Annex B elementary stream (outfile, - for standard output).").c_str());
    printf(".SH OPTIONS\n");
    for (const OptionEntry& e : s_options)
    {
        if (e.section)
        {
            std::string title(e.section);
            // Section titles end in a colon for the help text; a manual page heading goes without
            // it.
            if (!title.empty() && title.back() == ':')
                title.pop_back();
            printf(".SS %s\n", roffText(title.c_str()).c_str());
        }
        // This request makes the next output line the tag and the text after it the indented body,
        // so name and help must stay on separate lines.
        printf(".TP\n");
        if (e.shortName)
            printf("\\fB\\-%c\\fR, ", e.shortName);
        printf("\\fB\\-\\-%s\\fR%s\n", roffText(e.name).c_str(), e.hasArg == required_argument ? " \\fIvalue\\fR" : "");
        printf("%s\n", roffText(e.help).c_str());
        // Passes 0 for the frame options, their values when not given.
        const std::string value = defaultText(e, param, 0, 0);
        if (!value.empty())
            printf(".br\nDefault: %s\n", roffText(value.c_str()).c_str());
    }
    printf(".SH PRESETS\n");
    printf("%s\n", roffText("--preset NAME applies one of ultrafast, superfast, veryfast, faster, fast, medium, "
                             "slow, slower, veryslow, placebo before all other options; --help lists what each changes.").c_str());
    printf(".SH EXIT STATUS\n0 on success, 1 for bad options, unreadable input or a failed write.\n");
}

// Lists for each preset the options that would turn the defaults into it. Only settings reached
// through a field pointer are compared; decimal settings, being OPT_CLI, do not appear.
void CLIOptions::printPresets(const ovra_param_t& defaults)
{
    printf("\nPresets (what each one changes from the defaults):\n");
    for (const char* presetName : kPresetNames)
    {
        ovra_param_t preset;
        ovra_param_default_preset(&preset, presetName);
        printf("  %-10s", presetName);
        for (const OptionEntry& e : s_options)
        {
            // The kind is tested first, as front-end options have a null field pointer that must
            // not be followed.
            if (e.kind == OPT_CLI || preset.*e.field == defaults.*e.field)
                continue;
            if (e.kind == OPT_VALUE)
                printf(" --%s %d", e.name, preset.*e.field);
            else if ((e.kind == OPT_ENABLE) == (preset.*e.field != 0))
                printf(" --%s", e.name);
        }
        printf("\n");
    }
}

// Returns the value of the last --preset, or null if there is none. It runs the real scanner
// instead of comparing strings, so -p, --preset=name and unambiguous abbreviations all work, and
// the value of another option is not mistaken for one.
const char* CLIOptions::findPreset(int argc, char** argv)
{
    // A silent scan for --preset alone: the real scan reports every other problem.
    const char* preset = nullptr;
    const int reportErrors = opterr;
    // getopt prints its own messages unless this is 0. Without it each bad option would be
    // reported twice, here and in scanOptions.
    opterr = 0;
    // The value 0 makes the GNU scanner start afresh; it keeps its position in globals between
    // calls.
    optind = 0;
    int longIndex = 0;
    int scanned;
    while ((scanned = getopt_long(argc, argv, short_options, long_options().data(), &longIndex)) != -1)
    {
        const OptionEntry* entry = findEntry(scanned);
        // The value points into the argument text itself, so it stays valid after the scan.
        if (entry && !strcmp(entry->name, "preset"))
            preset = optarg;
    }
    // scanOptions depends on the restored setting for its messages about unknown options.
    opterr = reportErrors;
    return preset;
}

// Applies the options in the order given, so a later one overrides an earlier one. Returns true
// with optind at the first argument that is not an option, which parse takes as a file name, and
// false once a problem has been reported.
bool CLIOptions::scanOptions(int argc, char** argv, ovra_param_t* param, Arguments& args)
{
    optind = 0; // full rescan, so parse may run more than once in a process
    for (;;)
    {
        int longIndex = 0;
        int scanned = getopt_long(argc, argv, short_options, long_options().data(), &longIndex);
        if (scanned == -1)
            return true;
        // This letter has no table row, so it must be caught before the lookup, which would refuse
        // it.
        if (scanned == 'V')
        {
            printVersion();
            ovra_setup_primitives(param, 0);
            exit(0);
        }
        const OptionEntry* entry = findEntry(scanned);
        if (!entry)
        {
            // For '?' the scanner has already printed a message. Any other unknown result is a
            // letter that short_options accepts but the table lacks.
            if (scanned != '?')
                log(OVRA_LOG_ERROR, "option -%c is not supported\n", scanned);
            return false;
        }

        const char* name = entry->name;
        int number = 0;
        switch (entry->kind)
        {
        case OPT_ENABLE:
            param->*entry->field = 1;
            // Moves on to the next option; only OPT_CLI leaves the switch and goes through the
            // names below.
            continue;
        case OPT_DISABLE:
            param->*entry->field = 0;
            continue;
        case OPT_VALUE:
            if (!parseNumber(name, optarg, number))
                return false;
            param->*entry->field = number;
            // These two notes let parse warn about a QP or a bit rate that the chosen rate control
            // mode ignores. The value alone would not tell whether it was typed or is the default.
            args.qpGiven |= entry->field == &ovra_param_t::qp;
            args.bitrateGiven |= !strcmp(name, "bitrate");
            continue;
        case OPT_CLI:
            break;
        }

        // A chain of names for the options that need more than storing an integer. Each OPT_CLI
        // row needs its branch here or among the numeric options at the end; without one, its
        // value is read as a number and then dropped.
        if (!strcmp(name, "help"))
            do_help(param);
        else if (!strcmp(name, "version"))
        {
            printVersionLong();
            exit(0);
        }
        else if (!strcmp(name, "man-page"))
        {
            printManPage();
            exit(0);
        }
        else if (!strcmp(name, "sar") || !strcmp(name, "range") || !strcmp(name, "colorprim") ||
                 !strcmp(name, "transfer") || !strcmp(name, "colormatrix") || !strcmp(name, "level"))
        {
            // The function logs the reason itself, as do the other parse helpers, so a failure
            // only has to be passed on.
            if (!parseSignalOption(name, optarg, param, args))
                return false;
        }
        else if (!strcmp(name, "master-display") || !strcmp(name, "max-cll"))
        {
            if (!parseHdrOption(name, optarg, param))
                return false;
        }
        else if (!strcmp(name, "preset"))
            continue; // applied before the scan
        else if (!strcmp(name, "no-progress"))
            m_progress = 0;
        else if (!strcmp(name, "csv"))
            args.csvName = optarg;
        else if (!strcmp(name, "output"))
            args.outputName = optarg;
        else if (!strcmp(name, "input"))
            args.inputName = optarg;
        else if (!strcmp(name, "input-res"))
            args.inputRes = optarg;
        else if (!strcmp(name, "recon"))
            args.reconName = optarg;
        else if (!strcmp(name, "profile"))
        {
            // strcmp gives 0 on a match, so the condition holds only if the text equals none of
            // the three. The profile is applied later in openFiles, when the input depth is known.
            if (strcmp(optarg, "main") && strcmp(optarg, "main10") && strcmp(optarg, "mainstillpicture"))
            {
                log(OVRA_LOG_ERROR, "option --profile expects main, main10 or mainstillpicture, got <%s>\n", optarg);
                return false;
            }
            args.profile = optarg;
        }
        else if (!strcmp(name, "crf"))
        {
            if (!parseDecimal(name, optarg, 0, 51, param->rfConstant))
                return false;
            // Asking for a rate factor selects its mode. A --rc-mode further along the command
            // line still overrides it.
            param->rcMode = 2;
        }
        else if (!strcmp(name, "qcomp"))
        {
            if (!parseDecimal(name, optarg, 0, 1, param->complexityCompress))
                return false;
        }
        else if (!strcmp(name, "vbv-init"))
        {
            if (!parseDecimal(name, optarg, 0, 1e9, param->vbvBufferInit))
                return false;
        }
        else if (!strcmp(name, "aq-strength"))
        {
            if (!parseDecimal(name, optarg, 0, 3, param->aqStrength))
                return false;
        }
        else if (!strcmp(name, "ipratio") || !strcmp(name, "pbratio"))
        {
            // The first letter tells the two names apart. The lower limit keeps the ratio above
            // zero.
            if (!parseDecimal(name, optarg, 0.01, 100, name[0] == 'i' ? param->ipRatio : param->pbRatio))
                return false;
        }
        else if (!strcmp(name, "fps"))
        {
            double rate;
            if (!parseRate(name, optarg, rate))
                return false;
            // One rate is kept in three forms: 30000/1001 gives the whole number 29, the value
            // 29.97003 and the exact pair 30000 and 1001. Only the last is free of rounding.
            param->frameRate = (int)rate;
            param->frameRateExact = rate;
            exactRateRatio(optarg, param->fpsNum, param->fpsDenom);
        }
        else
        {
            // the numeric front-end options
            if (!parseNumber(name, optarg, number))
                return false;
            if (!strcmp(name, "cpuid"))
            {
                if (number < 0 || number > 8)
                {
                    log(OVRA_LOG_ERROR, "option --cpuid expects 0 (detect) to 8, got %d\n", number);
                    return false;
                }
                // Only noted here; openFiles passes it to ovra_setup_primitives once everything
                // else has succeeded.
                args.cpuid = number;
            }
            else if (!strcmp(name, "input-depth") || !strcmp(name, "recon-depth") || !strcmp(name, "output-depth"))
            {
                // The three depth options share this test, and the nested choice below picks which
                // member receives the number.
                if (number != 8 && number != 10)
                {
                    log(OVRA_LOG_ERROR, "option --%s expects 8 or 10, got %d\n", name, number);
                    return false;
                }
                (!strcmp(name, "input-depth") ? args.inputDepth
                 : !strcmp(name, "recon-depth") ? args.reconDepth : args.outputDepth) = number;
            }
            else if (!strcmp(name, "frame-skip"))
            {
                if (number < 0)
                {
                    log(OVRA_LOG_ERROR, "option --frame-skip cannot be negative\n");
                    return false;
                }
                // Whether the input is long enough is not known yet; readFirstPicture checks that.
                m_frameSkip = number;
            }
            else if (!strcmp(name, "frames"))
            {
                if (number < 0)
                {
                    log(OVRA_LOG_ERROR, "option --frames cannot be negative (0 encodes every picture)\n");
                    return false;
                }
                m_framesRequested = (uint32_t)number;
            }
        }
    }
}

// Reads the command line, checks it and opens all files. Returns false when the encoder may start
// and true when the run must end, the opposite of most helpers here, which return true on success.
// With --help, the version options, --man-page or no argument at all, the process exits instead.
bool CLIOptions::parse(int argc, char** argv, ovra_param_t* param)
{
    // Holds pointers into the caller's argument strings, not copies, so they are valid only as
    // long as those strings.
    Arguments args;

    // The scanner reorders the arguments it is given; the caller's list stays as typed (CSV log).
    std::vector<char*> arguments(argv, argv + argc);
    // Keeps the null entry that ends an argument list by convention.
    arguments.push_back(nullptr);

    // The preset goes first, so that every option given overrides it wherever it stands.
    const char* preset = findPreset(argc, arguments.data());
    if (preset)
    {
        // Fills the whole record, defaults included, so ovra_param_default is needed only without
        // a preset.
        if (ovra_param_default_preset(param, preset) < 0)
            return true;
    }
    else
        ovra_param_default(param);
    if (!scanOptions(argc, arguments.data(), param, args))
        return true;
    // Checked here, while messages still print: a level out of range would hide its own error.
    if (param->logLevel < OVRA_LOG_NONE || param->logLevel > OVRA_LOG_DEBUG)
    {
        log(OVRA_LOG_ERROR, "option --log expects -1 (none) to 3 (debug), got %d\n", param->logLevel);
        return true;
    }
    // Takes effect after the scan, so problems with the options themselves are reported even with
    // --log -1.
    m_logLevel = param->logLevel;
    // Checked before the warnings below, which take any mode other than 0 and 2 for constant QP.
    if (param->rcMode < 0 || param->rcMode > 2)
    {
        log(OVRA_LOG_ERROR, "option --rc-mode expects 0 (ABR), 1 (constant QP) or 2 (CRF), got %d\n", param->rcMode);
        return true;
    }
    if (param->rcMode == 0 && args.qpGiven)
        log(OVRA_LOG_WARNING, "option --qp %d is ignored: in ABR mode (--rc-mode 0) the rate control chooses the QP\n",
            param->qp);

    // A target rate outside ABR mode would otherwise be dropped without a word.
    if (args.bitrateGiven && param->rcMode != 0)
        log(OVRA_LOG_WARNING, "--bitrate %d is ignored in %s mode: add --rc-mode 0 to encode at that average bit rate\n",
            param->bitrate, param->rcMode == 2 ? "CRF" : "constant-QP");
    // The scanner has moved the file names to the end of its copy, so that copy is read and not
    // argv. The first name fills the input unless --input gave one, the next the output: with
    // --input a.y4m b.hevc, b.hevc becomes the output. One name too many ends the run.
    for (int i = optind; i < argc; i++)
    {
        if (!args.inputName)
            args.inputName = arguments[i];
        else if (!args.outputName)
            args.outputName = arguments[i];
        else
        {
            log(OVRA_LOG_WARNING, "extra unused command arguments given <%s>\n", arguments[i]);
            return true;
        }
    }
    // Started without arguments, the program shows its help and exits with status 0 instead of
    // complaining about missing files.
    if (argc < 2)
        do_help(param);
    if (!args.inputName || !args.outputName)
    {
        log(OVRA_LOG_ERROR, "input or output file not specified, try --help\n");
        return true;
    }
    return openFiles(args, param);
}

// Returns false, after logging, if the input is a directory or two of the four names lead to one
// existing file. It must run before any output is opened.
bool CLIOptions::checkFileNames(const Arguments& args)
{
    struct stat input;
    // A name that stat cannot find passes here; opening the input reports it later.
    if (!isStandardStreamName(args.inputName) && !stat(args.inputName, &input) && S_ISDIR(input.st_mode))
    {
        log(OVRA_LOG_ERROR, "input file <%s> is a directory\n", args.inputName);
        return false;
    }

    // Opening an output truncates it: a regular file that is also the input, or another output,
    // would be destroyed before it is read or overwritten by the other. Devices and pipes
    // (/dev/null for two outputs) are not truncated.
    const struct { const char* role; const char* name; } files[] = {
        { "input", args.inputName }, { "output", args.outputName }, { "--recon", args.reconName }, { "--csv", args.csvName },
    };
    struct stat first, second;
    // The inner loop starts behind the outer one, so the four names give six pairs, each compared
    // once.
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); i++)
        for (size_t j = i + 1; j < sizeof(files) / sizeof(files[0]); j++)
        {
            const char* a = files[i].name;
            const char* b = files[j].name;
            // Skips options that were not given and names that are not existing regular files. An
            // output still to be created cannot match anything.
            if (!a || !b || !isRegularFile(a) || !isRegularFile(b) || stat(a, &first) || stat(b, &second))
                continue;
            // Device and inode identify the file itself, so different spellings such as a.yuv and
            // ./a.yuv, and links, are recognised.
            if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
            {
                log(OVRA_LOG_ERROR, "%s file <%s> and %s file <%s> are the same file\n", files[i].role, a,
                    files[j].role, b);
                return false;
            }
        }
    return true;
}

// Settles how many pictures to encode, skips the --frame-skip pictures and reads the first one
// into m_picture. Returns false, after logging, if there is none. For raw input the size and depth
// must be set beforehand, since they determine where a picture ends.
bool CLIOptions::readFirstPicture(const ovra_param_t* param)
{
    const int guess = m_input->guessFrameCount();
    // A negative guess means an unknown length, for which only the read below can tell. Skipping 5
    // of 5 pictures is refused, as none would remain.
    if (guess >= 0 && m_frameSkip && m_frameSkip >= guess)
    {
        log(OVRA_LOG_ERROR, "option --frame-skip %d skips past the end of the input (%d pictures)\n", m_frameSkip, guess);
        return false;
    }
    if (m_frameSkip)
        m_input->skipFrames(m_frameSkip);
    if (guess >= 0)
    {
        const uint32_t available = (uint32_t)(guess - m_frameSkip);
        // Of 100 pictures with 10 skipped, 90 are available: --frames 50 gives 50, --frames 200
        // gives 90, and no request gives 90.
        m_framesToBeEncoded = m_framesRequested ? std::min(m_framesRequested, available) : available;
    }
    else
        m_framesToBeEncoded = m_framesRequested;

    if (m_logLevel >= OVRA_LOG_INFO)
    {
        // Numbers count from 0 in the input file: skipping 10 and encoding 50 prints frames 10 -
        // 59. The 64-bit sum avoids wrapping for large counts.
        const std::string last = m_framesToBeEncoded ? std::to_string((int64_t)m_frameSkip + m_framesToBeEncoded - 1) : "end";
        const std::string total = guess < 0 ? "unknown" : std::to_string(guess);
        fprintf(stderr, "%s  [info]: %dx%d %dHz, frames %u - %s of %s\n", m_input->getName(), param->sourceWidth,
                param->sourceHeight, param->frameRate, (uint32_t)m_frameSkip, last.c_str(), total.c_str());
    }

    // Read ahead before any output is opened: an input without a picture refuses the run untouched.
    m_picturePending = m_input->readPicture(m_picture);
    if (m_picturePending)
    {
        // Counted here because nextPicture hands this picture over without counting it.
        m_picturesRead = 1;
        return true;
    }
    // Damage is named first as the likeliest cause; a skip past the end is reported here only when
    // the length was not known in advance.
    if (m_input->getError())
        log(OVRA_LOG_ERROR, "input file damaged: %s; no picture to encode\n", m_input->getError());
    else if (m_frameSkip)
        log(OVRA_LOG_ERROR, "option --frame-skip %d skips past the end of the input\n", m_frameSkip);
    else
        log(OVRA_LOG_ERROR, "input file holds no picture\n");
    return false;
}

// Tries all outputs before openOutputs truncates the first, so a bad name for one file does not
// cost the user the contents of another. Returns false after logging the failure.
bool CLIOptions::checkOutputsWritable(const Arguments& args)
{
    // Each file is opened without truncation; a file created by the check goes again when another
    // fails, so a refused run leaves the folder as it was. Devices and pipes are opened only once.
    const struct { const char* message; const char* name; } outputs[] = {
        { "failed to open bitstream file <%s> for writing: %s\n", args.outputName },
        { "unable to write reconstruction file <%s>: %s\n", args.reconName },
        { "failed to open statistics log <%s> for writing: %s\n", args.csvName },
    };
    // Names of files that did not exist before this check, the only ones it may remove again.
    std::vector<const char*> created;
    for (const auto& output : outputs)
    {
        struct stat info;
        const bool exists = output.name && !stat(output.name, &info);
        // Standard output needs no test, and opening a pipe or device just to try it could block
        // or have effects on the other end.
        if (!output.name || isStandardStreamName(output.name) || (exists && !S_ISREG(info.st_mode)))
            continue;
        // Without O_TRUNC the contents of an existing file are kept.
        const int fd = ::open(output.name, O_WRONLY | O_CREAT, 0666);
        if (fd < 0)
        {
            // Saved at once, because the calls that follow may change errno.
            const int error = errno;
            log(OVRA_LOG_ERROR, output.message, output.name, strerror(error));
            for (const char* name : created)
                unlink(name);
            return false;
        }
        ::close(fd);
        // If all outputs pass, files created here stay, empty, until openOutputs opens them again.
        if (!exists)
            created.push_back(output.name);
    }
    return true;
}

// Opens the log, the reconstruction and the stream, in the order that does least damage if one
// fails. What was opened before a failure stays in the members, and the destructor closes it.
bool CLIOptions::openOutputs(const Arguments& args, const ovra_param_t* param)
{
    if (!checkOutputsWritable(args))
        return false;

    // Standard output takes the log only when it carries nothing else; the header starts each run there.
    if (args.csvName && isStandardStreamName(args.csvName))
    {
        // Stands in for the file name in a later error message of writeCSVLine.
        m_csvName = "standard output";
        m_csvFile = stdout;
        if (fprintf(m_csvFile, "%s\n", CSV_HEADER) < 0)
        {
            log(OVRA_LOG_ERROR, "failed to write the statistics log to standard output: %s\n", strerror(errno));
            return false;
        }
    }
    // The log first: appending destroys nothing, so a log that cannot be opened leaves every file as it was.
    else if (args.csvName)
    {
        // Copied into a string of its own, as writeCSVLine needs it at the end of the run, after
        // the argument record is gone.
        m_csvName = args.csvName;
        // A new (or empty) log starts with its header line.
        m_csvFile = fopen(args.csvName, "ab");
        // The position of a file opened for appending may start at 0 even if it holds data, so it
        // is moved to the end before asking whether the log is empty. A target that cannot seek
        // gets no header.
        if (m_csvFile && fseek(m_csvFile, 0, SEEK_END) == 0 && ftell(m_csvFile) == 0 &&
            fprintf(m_csvFile, "%s\n", CSV_HEADER) < 0)
        {
            // Clearing the pointer sends this case into the same error message as a failed open.
            fclose(m_csvFile);
            m_csvFile = nullptr;
        }
        if (!m_csvFile)
        {
            log(OVRA_LOG_ERROR, "failed to open statistics log <%s> for writing: %s\n", args.csvName, strerror(errno));
            return false;
        }
    }

    // The reconstruction before the stream: a --recon that cannot be written leaves the stream file as it was.
    if (args.reconName)
    {
        m_recon = Output::open(args.reconName, param->sourceWidth, param->sourceHeight, args.reconDepth,
                               ovra_frame_rate(param));
        // Even after a failed open the object stays in m_recon, so the destructor releases it.
        if (m_recon->isFail())
        {
            log(OVRA_LOG_ERROR, "unable to write reconstruction file <%s>: %s\n", args.reconName, strerror(errno));
            return false;
        }
    }

    if (isStandardStreamName(args.outputName))
    {
#ifdef _WIN32
        // In text mode Windows would expand each line feed byte in the stream and so corrupt it.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        m_bitstream = &std::cout;
    }
    else if (isMP4FileName(args.outputName))
    {
        // m_bitstream stays null in this case; writeNALs and closeOutputs test m_mp4 or the null
        // pointer accordingly.
        m_mp4 = new MP4Output(args.outputName, ovra_frame_rate(param));
        if (m_mp4->error())
        {
            log(OVRA_LOG_ERROR, "failed to open bitstream file <%s> for writing: %s\n", args.outputName, m_mp4->error());
            return false;
        }
    }
    else
    {
        m_bitstreamFile.open(args.outputName);
        if (!m_bitstreamFile)
        {
            log(OVRA_LOG_ERROR, "failed to open bitstream file <%s> for writing: %s\n", args.outputName, strerror(errno));
            return false;
        }
        // closeOutputs compares against this address to decide whether the stream may be closed.
        m_bitstream = &m_bitstreamFile;
    }
    return true;
}

// Opens the input, completes the parameters from it, checks them and only then opens the outputs.
// Like parse it returns true when the run must end. The order matters: until openOutputs runs no
// output has been touched, so any refusal before it leaves existing files as they were.
bool CLIOptions::openFiles(Arguments& args, ovra_param_t* param)
{
    const bool streamToStdout = isStandardStreamName(args.outputName);
    // Two kinds of data on one standard output could not be separated again by the reader.
    if (streamToStdout && args.reconName && isStandardStreamName(args.reconName))
    {
        log(OVRA_LOG_ERROR, "--recon - cannot be used with -o -: standard output carries the stream\n");
        return true;
    }
    if (args.csvName && isStandardStreamName(args.csvName) &&
        (streamToStdout || (args.reconName && isStandardStreamName(args.reconName))))
    {
        log(OVRA_LOG_ERROR, "--csv - needs standard output to itself: the stream or the reconstruction goes there\n");
        return true;
    }
    if (!checkFileNames(args))
        return true;

    // The flag says that --input-res was given, which marks an input without a telling name, such
    // as standard input, as raw.
    m_input = Input::open(args.inputName, args.inputRes != nullptr);
    if (m_input->isFail())
    {
        // The reader has a text for contents it cannot accept; without one the file could not be
        // opened.
        if (m_input->getError())
            log(OVRA_LOG_ERROR, "invalid input file <%s>: %s\n", args.inputName, m_input->getError());
        else
            log(OVRA_LOG_ERROR, "unable to open input file <%s>\n", args.inputName);
        return true;
    }

    // A width before any setDimensions call means the file has a header. Its size, depth and rate
    // replace --input-res, --input-depth and --fps, while for the aspect ratio and the range the
    // options win.
    if (m_input->getWidth())
    {
        param->sourceWidth = m_input->getWidth();
        param->sourceHeight = m_input->getHeight();
        // A stream header without a rate leaves the --fps value in place.
        if (m_input->getRate() > 0)
        {
            // All four rate fields change together, so a ratio from --fps does not remain beside
            // the rate of the header.
            param->frameRate = (int)m_input->getRate();
            param->frameRateExact = m_input->getRate();
            param->fpsNum = m_input->getSignal().rateNum;
            param->fpsDenom = m_input->getSignal().rateDenom;
        }
        args.inputDepth = m_input->getBitDepth();
        applySourceSignal(m_input->getSignal(), args, param);
    }
    else
    {
        if (args.inputRes)
        {
            // The size is stored straight into the parameter record, which the reader is given
            // below.
            if (!parseSize(args.inputRes, param->sourceWidth, param->sourceHeight))
            {
                log(OVRA_LOG_ERROR, "option --input-res expects <width>x<height> above 0, got <%s>\n", args.inputRes);
                return true;
            }
        }
        else if (param->sourceHeight <= 0 || param->sourceWidth <= 0 || param->frameRate <= 0)
        {
            log(OVRA_LOG_ERROR, "YUV input requires source width, height, and rate to be specified\n");
            return true;
        }
        // A raw file says nothing about itself, so size and depth must be set before
        // readFirstPicture counts, skips or reads pictures.
        m_input->setDimensions(param->sourceWidth, param->sourceHeight);
        m_input->setBitDepth(args.inputDepth);
    }

    if (param->loopFilter != param->sao)
    {
        log(OVRA_LOG_ERROR, "Loopfilter and SAO must be same value\n");
        return true;
    }

    // The coded depth: --output-depth, else the profile's, else the input's; samples of another
    // depth are converted as they are read.
    param->internalBitDepth = args.inputDepth;
    // Comes after the input depth was stored, so the profile can override it, and before
    // --output-depth, which has the last word.
    if (args.profile)
        ovra_param_apply_profile(param, args.profile);
    // A depth of 0 means the option was not given.
    if (args.outputDepth)
        param->internalBitDepth = args.outputDepth;
    // strcmp is nonzero for any profile but main10. The final depth is tested, so the conflict is
    // found whichever setting led to it.
    if (args.profile && strcmp(args.profile, "main10") && param->internalBitDepth > 8)
    {
        log(OVRA_LOG_ERROR, "profile %s codes 8-bit samples: --output-depth %d needs --profile main10\n", args.profile,
            param->internalBitDepth);
        return true;
    }
    // Can be filled in only now that the coded depth is final, and must be before openOutputs
    // passes it to the reconstruction writer.
    if (!args.reconDepth)
        args.reconDepth = param->internalBitDepth;

    // Settings the encoder would refuse, and an input without a picture, end the run before a
    // buffer is sized from them or an output is truncated.
    if (ovra_check_params(param) || !readFirstPicture(param))
        return true;
    // The profile depends on it: one picture only may be a still picture.
    param->totalFrames = (int)std::min<uint32_t>(m_framesToBeEncoded, INT_MAX);
    if (!openOutputs(args, param))
        return true;

    // Left to the end, as choosing the processor level is of no use to a run that is refused. The
    // level is the one from --cpuid.
    ovra_setup_primitives(param, args.cpuid);
    return false;
}
