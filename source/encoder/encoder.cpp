// Profile, level and tier choice, the derived configuration and NAL unit framing.
#include "encoder.h"
#include "OutputNALUnit.h"
#include "threadpool.h"
#include "threading.h"

#include <algorithm>
#include <cmath>

using namespace ovra;

namespace {

const uint64_t NO_LIMIT = UINT64_MAX;

// Limits of each level; exceeding any of them moves the choice to the next row.
struct LevelLimits
{
    uint64_t    maxSampleRate;      // luma samples per second
    uint64_t    maxPictureSize;     // luma samples per picture
    uint64_t    maxBitrate;         // kbit/s
    uint64_t    maxMainTierBitrate; // kbit/s; above it the High tier is needed
    int         idc;
    const char* name;
};

const LevelLimits s_levels[] =
{
    { 552960,     36864,    128,    NO_LIMIT, 30,  "1" },
    { 3686400,    122880,   1500,   NO_LIMIT, 60,  "2" },
    { 7372800,    245760,   3000,   NO_LIMIT, 63,  "2.1" },
    { 16588800,   552960,   6000,   NO_LIMIT, 90,  "3" },
    { 33177600,   983040,   10000,  NO_LIMIT, 93,  "3.1" },
    { 66846720,   NO_LIMIT, 30000,  12000,    120, "4" },
    { 133693440,  2228224,  50000,  20000,    123, "4.1" },
    { 267386880,  NO_LIMIT, 100000, 25000,    150, "5" },
    { 534773760,  NO_LIMIT, 160000, 40000,    153, "5.1" },
    { 1069547520, 8912896,  240000, 60000,    156, "5.2" },
    { 1069547520, NO_LIMIT, 240000, 60000,    180, "6" },
    { 2139095040, NO_LIMIT, 480000, 120000,   183, "6.1" },
    { 4278190080, 35651584, 800000, 240000,   186, "6.2" },
};
const int NUM_LEVELS = sizeof(s_levels) / sizeof(s_levels[0]);

// The pool's size cap is never below this, however few processors there are.
const int MIN_THREAD_CAP = 16;

} // namespace

ovra_t::ovra_t()
{
    m_nals.reserve(4);
    m_packetData.reserve(4096);
}

namespace {

// What the stream asks of a level. The limits hold for the coded picture; 64-bit products: large
// pictures at high rates overflow 32 bits. The sample rate takes the exact rate: 29.97 fps is not 29.
struct StreamDemand
{
    uint64_t pictureSize;
    uint64_t sampleRate;
    uint64_t bitrate;

    explicit StreamDemand(const ovra_param_t* param)
        : pictureSize((uint64_t)codedPictureSize(param->sourceWidth) * (uint64_t)codedPictureSize(param->sourceHeight))
        , sampleRate((uint64_t)std::ceil((double)pictureSize * ovra_frame_rate(param)))
        , bitrate((uint64_t)std::max(param->bitrate, 0))
    {
    }

    bool exceeds(const LevelLimits& l) const
    {
        return sampleRate > l.maxSampleRate || pictureSize > l.maxPictureSize || bitrate > l.maxBitrate;
    }
};

// Index of the level asked for, or -1 (reported) when it is none or cannot hold the stream. At
// constant QP the bit rate is not known up front: it is measured and reported at the end.
int askedLevel(const ovra_param_t* param, const StreamDemand& demand)
{
    int asked = 0;
    while (asked < NUM_LEVELS && s_levels[asked].idc != param->level)
        asked++;
    if (asked == NUM_LEVELS)
    {
        ovra_log(param, OVRA_LOG_ERROR, "level idc %d is not an HEVC level (30 x level: 30, 60, 63, 90, 93, 120, 123, "
                 "150, 153, 156, 180, 183, 186)\n", param->level);
        return -1;
    }
    const LevelLimits& limits = s_levels[asked];
    const char* name = limits.name;
    if (demand.pictureSize > limits.maxPictureSize)
        ovra_log(param, OVRA_LOG_ERROR, "level %s refused: the coded picture has %llu luma samples, the level allows %llu\n",
                 name, (unsigned long long)demand.pictureSize, (unsigned long long)limits.maxPictureSize);
    else if (demand.sampleRate > limits.maxSampleRate)
        ovra_log(param, OVRA_LOG_ERROR, "level %s refused: %llu luma samples per second, the level allows %llu\n",
                 name, (unsigned long long)demand.sampleRate, (unsigned long long)limits.maxSampleRate);
    else if (param->rcMode == 0 && demand.bitrate > limits.maxBitrate)
        ovra_log(param, OVRA_LOG_ERROR, "level %s refused: --bitrate %llu kb/s, the level allows %llu\n",
                 name, (unsigned long long)demand.bitrate, (unsigned long long)limits.maxBitrate);
    else
        return asked;
    return -1;
}

} // namespace

bool ovra_t::levelRequestHolds(const ovra_param_t* param)
{
    return !param->level || askedLevel(param, StreamDemand(param)) >= 0;
}

bool ovra_t::determineLevelAndProfile(const ovra_param_t* param)
{
    const StreamDemand demand(param);
    int level = 0;
    while (level < NUM_LEVELS - 1 && demand.exceeds(s_levels[level]))
        level++;
    if (demand.exceeds(s_levels[level]))
        ovra_log(param, OVRA_LOG_WARNING, "video size or bitrate out of scope for HEVC\n");
    if (param->level)
    {
        level = askedLevel(param, demand);
        if (level < 0)
            return false;
    }
    const uint64_t bitrate = demand.bitrate;

    m_level = s_levels[level].idc;
    m_levelTier = bitrate > s_levels[level].maxMainTierBitrate ? 1 : 0;
    m_levelName = s_levels[level].name;
    m_levelMaxBitrate = m_levelTier ? s_levels[level].maxBitrate
                                    : std::min(s_levels[level].maxBitrate, s_levels[level].maxMainTierBitrate);

    // Main Still Picture allows one picture only; an intra-only stream of more (or of an unknown
    // number) is Main.
    const char* profileName;
    if (param->internalBitDepth == 10)
    {
        m_profile = 2;
        profileName = "Main10";
    }
    else if (param->keyframeMax == 1 && param->totalFrames == 1)
    {
        m_profile = 3;
        profileName = "Mainstillpicture";
    }
    else
    {
        m_profile = 1;
        profileName = "Main";
    }
    ovra_log(param, OVRA_LOG_INFO, "%s profile, Level-%s (%s tier)\n", profileName, s_levels[level].name,
             m_levelTier ? "High" : "Main");
    return true;
}

bool ovra_t::configure(ovra_param_t* param)
{
    if (!param->enableWavefront)
        param->poolThreads = 1;
    // More workers than this only add start-up time and memory: each sleeps on the same rows.
    const int maxThreads = std::max(4 * getCpuCount(), MIN_THREAD_CAP);
    if (param->poolThreads > maxThreads)
    {
        ovra_log(param, OVRA_LOG_WARNING, "--threads %d is above %d (4 per processor thread), using %d\n",
                 param->poolThreads, maxThreads, maxThreads);
        param->poolThreads = maxThreads;
    }
    m_threadPool = ThreadPool::allocThreadPool(param->poolThreads);

    int threads = m_threadPool->getThreadCount();
    if (threads < 2)
    {
        ovra_log(param, OVRA_LOG_INFO, "Parallelism disabled, single thread mode\n");
        param->enableWavefront = 0;
    }
    else
    {
        int rows = (param->sourceHeight + param->maxCUSize - 1) / param->maxCUSize;
        ovra_log(param, OVRA_LOG_INFO, "thread pool with %d threads, WPP enabled (%d streams)\n", threads, rows);
    }

    // The coding structure must fit the level's picture buffer.
    m_dpbLimit = levelMaxDpbSize(m_level, (uint64_t)codedPictureSize(param->sourceWidth) *
                                              (uint64_t)codedPictureSize(param->sourceHeight));
    return initializeGOP(param);
}

void ovra_t::extractNALs(AccessUnit& accessUnit)
{
    m_nals.clear();
    m_packetData.clear();
    for (const EscapedNALUnit& unit : accessUnit)
    {
        uint32_t startCodeSize = writeStartCode(m_packetData, (NalUnitType)unit.m_nalUnitType, m_nals.empty());
        m_packetData.insert(m_packetData.end(), unit.m_bytes.begin(), unit.m_bytes.end());

        ovra_nal_t nal;
        nal.type = unit.m_nalUnitType;
        nal.sizeBytes = (int32_t)(startCodeSize + unit.m_bytes.size());
        nal.payload = nullptr;
        m_nals.push_back(nal);
    }

    // Pointers are set last: the byte string may have moved while it grew.
    size_t offset = 0;
    for (ovra_nal_t& nal : m_nals)
    {
        nal.payload = m_packetData.data() + offset;
        offset += nal.sizeBytes;
    }
    accessUnit.clear();
}
