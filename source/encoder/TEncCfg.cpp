#include "TEncCfg.h"
#include "CodingStructure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ovra {

namespace {

struct GOPRow
{
    int32_t offset;
    int32_t qpDelta;
    double  lambdaFactor;
    int32_t activeRefs;
    char    type;
    int32_t keptRefs;
};

const GOPRow s_intraOnlyGOP[] =
{
    { 1, 0, 1.0, 4, 'P', 0 },
};

const GOPRow s_pGOP[] =
{
    { 1, 3, 0.4624, 1, 'P', 1 },
    { 2, 2, 0.4624, 1, 'P', 1 },
    { 3, 3, 0.4624, 1, 'P', 1 },
    { 4, 1, 0.578,  1, 'P', 1 },
};

// Hierarchical structure of eight: the odd positions are P pictures that the B pictures between
// them predict from; position 8 has no following reference and is coded as P (see the DPB).
const GOPRow s_bGOP[] =
{
    { 1, 1, 0.442,  1, 'P', 2 },
    { 3, 2, 0.3536, 1, 'P', 2 },
    { 2, 3, 0.3536, 1, 'B', 2 },
    { 5, 4, 0.68,   1, 'P', 2 },
    { 4, 4, 0.68,   1, 'B', 2 },
    { 7, 3, 0.3536, 1, 'P', 2 },
    { 6, 4, 0.68,   1, 'B', 2 },
    { 8, 4, 0.68,   1, 'B', 2 },
};

const int NO_KEYFRAMES = 0x7FFFFFFF;
const int MIN_B_KEYFRAME_INTERVAL = 16;

} // namespace

int codedPictureSize(int size)
{
    if (size % 2 || size > INT32_MAX - MIN_CU_SIZE)
        return size;
    return (size + MIN_CU_SIZE - 1) / MIN_CU_SIZE * MIN_CU_SIZE;
}

TEncCfg::TEncCfg()
{
    memset(&m_param, 0, sizeof(m_param));
}

void TEncCfg::setCodedSize()
{
    const int width = codedPictureSize(m_param.sourceWidth);
    const int height = codedPictureSize(m_param.sourceHeight);
    m_conformanceWindow = TComCropWindow();
    m_conformanceWindow.m_right = width - m_param.sourceWidth;
    m_conformanceWindow.m_bottom = height - m_param.sourceHeight;
    m_conformanceWindow.m_enabled = m_conformanceWindow.m_right || m_conformanceWindow.m_bottom;
    m_param.sourceWidth = width;
    m_param.sourceHeight = height;
}

int levelMaxDpbSize(int levelIdc, uint64_t pictureSize)
{
    // MaxLumaPs per level; a picture far below it leaves room for more pictures.
    static const struct { int idc; uint64_t maxLumaPs; } levels[] =
    {
        { 30, 36864 }, { 60, 122880 }, { 63, 245760 }, { 90, 552960 }, { 93, 983040 }, { 120, 2228224 },
        { 123, 2228224 }, { 150, 8912896 }, { 153, 8912896 }, { 156, 8912896 }, { 180, 35651584 },
        { 183, 35651584 }, { 186, 35651584 },
    };
    uint64_t maxLumaPs = 35651584;
    for (const auto& level : levels)
        if (level.idc == levelIdc)
            maxLumaPs = level.maxLumaPs;
    const int maxDpbPicBuf = 6;
    if (pictureSize <= maxLumaPs >> 2)
        return std::min(4 * maxDpbPicBuf, MAX_NUM_REF_PICS);
    if (pictureSize <= maxLumaPs >> 1)
        return std::min(2 * maxDpbPicBuf, MAX_NUM_REF_PICS);
    if (pictureSize <= (3 * maxLumaPs) >> 2)
        return std::min(4 * maxDpbPicBuf / 3, MAX_NUM_REF_PICS);
    return maxDpbPicBuf;
}

bool TEncCfg::initializeGOP(ovra_param_t* param)
{
    m_placedStructure = (param->bPyramid || param->maxRefs) && param->keyframeMax != 1;
    if (m_placedStructure)
        xInitPlacedStructure(param);
    else
    {
        xFillTable(param);
        xAdjustKeyframeInterval(param);
    }

    if (param->lookaheadLength < m_gopSize)
    {
        ovra_log(param, OVRA_LOG_WARNING, "Lookahead depth must be at least one GOP\n");
        param->lookaheadLength = m_gopSize;
    }

    for (int i = 0; i < m_gopSize; i++)
    {
        if (m_gopList[i].m_typeLetter != 'P' && m_gopList[i].m_typeLetter != 'B')
        {
            fprintf(stderr, "Error: %s\n", "Slice type must be equal to B or P");
            return true;
        }
    }

    if (!m_placedStructure)
        xComputeBufferSizes();
    return false;
}

void TEncCfg::xInitPlacedStructure(ovra_param_t* param)
{
    // Key pictures go where the lookahead puts them: at most keyframeMax apart, and a scene cut
    // makes one no sooner than keyframeMin after the previous one.
    if (param->openGop || param->keyframeMax <= 0)
        param->keyframeMax = param->keyframeMin = NO_KEYFRAMES;
    else if (!param->keyframeMin || param->keyframeMin > param->keyframeMax)
        param->keyframeMin = std::max(1, std::min(param->keyframeMax / 10, param->frameRate));

    // The references and the B run shrink until the structure fits the level's picture buffer.
    int refs = param->maxRefs ? param->maxRefs : 1;
    int bframes = param->bframes;
    const bool pyramid = param->bPyramid != 0;
    BufferNeeds needs = CodingStructure::bufferNeeds(refs, bframes, pyramid);
    while ((int)needs.m_decPicBuffering > m_dpbLimit && (refs > 1 || bframes > 0))
    {
        if (refs > 1)
            refs--;
        else
            bframes--;
        needs = CodingStructure::bufferNeeds(refs, bframes, pyramid);
    }
    if (refs != (param->maxRefs ? param->maxRefs : 1) || bframes != param->bframes)
        ovra_log(param, OVRA_LOG_WARNING, "The level's picture buffer holds %d pictures: using --ref %d --bframes %d\n",
                 m_dpbLimit, refs, bframes);
    if (param->maxRefs)
        param->maxRefs = refs;
    param->bframes = bframes;

    CodingStructure structure;
    structure.init(refs, bframes, pyramid);
    m_structureRefs = refs;
    m_topLayer = structure.topLayer();
    m_gopSize = bframes + 1;

    // QP offsets and lambda factors: anchors +1 at 0.442; B pictures of level k +1 + k, in a
    // hierarchy +1 + (k - 1), its middle picture at the anchors' QP (measured best on the clips of
    // the structure benchmark); referenced ones at 0.3536, unreferenced ones at 0.68.
    for (int i = 0; i < MAX_GOP; i++)
        m_gopList[i] = GOPEntry();
    for (int i = 0; i <= 2 * m_topLayer; i++)
    {
        GOPEntry& e = m_gopList[i];
        const int level = i > m_topLayer ? i - m_topLayer : i;
        e.m_pocOffset = i + 1;
        e.m_qpDelta = 1 + (pyramid ? std::max(level - 1, 0) : level);
        e.m_lambdaFactor = !level ? 0.442 : (i > m_topLayer ? 0.68 : 0.3536);
        e.m_activeRefs = refs;
        e.m_typeLetter = level ? 'B' : 'P';
        e.m_keptRefs = (int32_t)needs.m_decPicBuffering - 1;
    }
    xSetBufferSizes(needs.m_decPicBuffering, needs.m_reorderPics);
    m_spsReferenceSets = CodingStructure::steadySets(refs, bframes, pyramid);
}

int TEncCfg::placedGopIndex(int level, bool referenced) const
{
    return level && !referenced ? m_topLayer + level : level;
}

void TEncCfg::xFillTable(ovra_param_t* param)
{
    const GOPRow* rows;
    if (param->keyframeMax == 1)
    {
        rows = s_intraOnlyGOP;
        m_gopSize = 1;
    }
    else if (param->bframes < 1)
    {
        rows = s_pGOP;
        m_gopSize = 4;
    }
    else
    {
        rows = s_bGOP;
        m_gopSize = 8;
        param->bframes = 8;
    }

    for (int i = 0; i < MAX_GOP; i++)
        m_gopList[i] = GOPEntry();
    for (int i = 0; i < m_gopSize; i++)
    {
        GOPEntry& e = m_gopList[i];
        e.m_pocOffset = rows[i].offset;
        e.m_qpDelta = rows[i].qpDelta;
        e.m_lambdaFactor = rows[i].lambdaFactor;
        e.m_activeRefs = rows[i].activeRefs;
        e.m_typeLetter = rows[i].type;
        e.m_keptRefs = rows[i].keptRefs;
    }
}

void TEncCfg::xAdjustKeyframeInterval(ovra_param_t* param)
{
    // An interval of 1 is intra only: a one-picture GOP has nothing to open.
    if (param->keyframeMax == 1)
        param->openGop = 0;
    // Without a periodic key picture (open GOP, or an interval of 0) only POC 0 is one.
    if (param->openGop || param->keyframeMax <= 0)
    {
        param->keyframeMax = NO_KEYFRAMES;
        param->keyframeMin = param->keyframeMax;
        return;
    }

    // Key pictures must end a GOP: one inside it would be coded after pictures that follow it
    // in display order. A short interval shortens the P structure; the B structure keeps all
    // eight entries, since a prefix of it with an even count skips one position and releases
    // another twice, and its minimum interval then applies.
    const bool bStructure = param->bframes > 0 && m_gopSize > 1;
    if (!bStructure && param->keyframeMax < m_gopSize)
        m_gopSize = param->keyframeMax;
    if (param->keyframeMax % m_gopSize)
    {
        int rounded = (param->keyframeMax + m_gopSize - 1) / m_gopSize * m_gopSize;
        ovra_log(param, OVRA_LOG_WARNING, "Keyframe interval must be multiple of %d, forcing --keyint %d\n",
                 m_gopSize, rounded);
        param->keyframeMax = rounded;
    }
    // An intra-only stream (--keyint 1) stays intra only, whatever --bframes says.
    if (bStructure && param->keyframeMax < MIN_B_KEYFRAME_INTERVAL)
    {
        ovra_log(param, OVRA_LOG_WARNING, "Keyframe interval must be at least 16 for B GOP structure\n");
        param->keyframeMax = MIN_B_KEYFRAME_INTERVAL;
    }
    param->keyframeMin = param->keyframeMax;
}

void TEncCfg::xComputeBufferSizes()
{
    uint32_t maxDec = 1;
    uint32_t maxReorder = 0;
    for (int i = 0; i < m_gopSize; i++)
    {
        const GOPEntry& entry = m_gopList[i];
        maxDec = std::max(maxDec, (uint32_t)entry.m_keptRefs + 1);

        // Pictures coded before the last one that precedes this entry in display order, but
        // displayed after this entry, must wait for it in the buffer.
        int lastEarlier = 0;
        for (int j = 0; j < m_gopSize; j++)
            if (m_gopList[j].m_pocOffset <= entry.m_pocOffset)
                lastEarlier = j;
        uint32_t reorder = 0;
        for (int j = 0; j < lastEarlier; j++)
            if (m_gopList[j].m_pocOffset > entry.m_pocOffset)
                reorder++;
        maxReorder = std::max(maxReorder, reorder);
    }
    maxDec = std::max(maxDec, maxReorder + 1);
    xSetBufferSizes(maxDec, maxReorder);
}

// Every sub-layer gets the needs of the whole stream: fewer sub-layers need no more.
void TEncCfg::xSetBufferSizes(uint32_t maxDec, uint32_t maxReorder)
{
    for (int i = 0; i < MAX_TLAYER; i++)
    {
        m_maxDecPicBuffering[i] = maxDec;
        m_numReorderPics[i] = maxReorder;
        m_vps.m_decPicBuffering[i] = maxDec;
        m_vps.m_reorderPics[i] = maxReorder;
    }
}

int TEncCfg::getDefaultRefCount() const
{
    int32_t counts[MAX_GOP];
    for (int i = 0; i < m_gopSize; i++)
        counts[i] = m_gopList[i].m_activeRefs;
    return mostFrequentRefCount(counts, m_gopSize);
}

bool TEncCfg::isKeyPicture(int poc) const
{
    return poc % m_param.keyframeMax == 0;
}

} // namespace ovra
