// Speed presets: each one trades compression for speed by the search settings it changes from
// the defaults, the faster ones also by the fast decisions.
#include "common.h"

#include <cstring>

namespace {

struct Preset
{
    const char* name;
    void (*apply)(ovra_param_t* p);
};

// Each preset starts from the next slower one: the slowest stay close to the defaults, the
// fastest give up rate-distortion mode decision and the in-loop filters. Above the defaults, placebo
// starts from veryslow. The decision level (--rd-level) of each row is the cheapest that kept the
// row's compression (within 1 % BD-rate, 30 pictures of 176x144 to 640x360 clips); the rows
// without rate-distortion decision (superfast, ultrafast) and placebo keep the full level.
void veryslow(ovra_param_t* p)
{
    p->quadtreeTUMaxDepthInter = 4;
    p->quadtreeTUMaxDepthIntra = 4;
    p->rdLevel = 2;
    p->bPyramid = 1;
    p->bframes = 8;
    p->maxRefs = 4;
    p->bAdapt = 2;
    p->lookaheadLength = 18;
}

void placebo(ovra_param_t* p)
{
    veryslow(p);
    p->meRange = 92;
    p->rdLevel = 3;
    p->bframes = 16;
    p->maxRefs = 5;
    p->lookaheadLength = 34;
}

void slower(ovra_param_t* p)
{
    p->fastMerge = 2;
    p->rdLevel = 1;
    p->bPyramid = 1;
    p->bframes = 8;
    p->maxRefs = 3;
    p->bAdapt = 2;
    p->lookaheadLength = 18;
}

void slow(ovra_param_t* p)
{
    slower(p);
    p->amp = 0;
    p->bframes = 4;
    p->maxRefs = 2;
    p->bAdapt = 1;
    p->lookaheadLength = 10;
}

void medium(ovra_param_t* p)
{
    slow(p);
    // The fixed P structure of the defaults from here on.
    p->bPyramid = 0;
    p->bframes = 0;
    p->maxRefs = 0;
    p->lookaheadLength = 10;
    p->quadtreeTUMaxDepthInter = 2;
    p->quadtreeTUMaxDepthIntra = 2;
    p->fastInterIntra = 1;
    p->earlySkip = 1;
    p->meMethod = 1;
    p->meRange = 32;
}

void fast(ovra_param_t* p)
{
    medium(p);
    p->quadtreeTUMaxDepthInter = 1;
    p->maxNumMergeCand = 3;
    p->intraCandidates = 3;
    p->fastCbf = 1;
}

void faster(ovra_param_t* p)
{
    fast(p);
    p->rect = 0;
    p->rdLevel = 0;
}

void veryfast(ovra_param_t* p)
{
    faster(p);
    p->quadtreeTUMaxDepthIntra = 1;
    p->fastMerge = 1;
    p->intraCandidates = 2;
    p->maxCUSize = 32;
    p->tskip = 0;
}

void superfast(ovra_param_t* p)
{
    veryfast(p);
    p->rdo = 0;
    p->meMethod = 0;
    p->meRange = 16;
    p->rdoq = 0;
    p->rdoqts = 0;
    p->intraCandidates = 1;
    p->fastSplit = 1;
    p->rdLevel = 3;
}

void ultrafast(ovra_param_t* p)
{
    superfast(p);
    p->loopFilter = 0;
    p->sao = 0;
    p->signHide = 0;
    p->maxNumMergeCand = 2;
    p->maxCUSize = 16;
}

const Preset s_presets[] = {
    { "ultrafast", ultrafast }, { "superfast", superfast }, { "veryfast", veryfast }, { "faster", faster },
    { "fast", fast },           { "medium", medium },       { "slow", slow },         { "slower", slower },
    { "veryslow", veryslow },   { "placebo", placebo },
};

} // namespace

extern "C" int ovra_param_default_preset(ovra_param_t* param, const char* name)
{
    if (!param)
        return -1;
    ovra_param_default(param);
    for (const Preset& preset : s_presets)
        if (name && !strcmp(name, preset.name))
        {
            preset.apply(param);
            // Frame threads: pictures follow their references by lines (the vertical reach it
            // takes away, 4 lines below the next CTU row, costs no measurable compression).
            param->refWaitLines = 1;
            return 0;
        }
    ovra_log(param, OVRA_LOG_ERROR, "unknown preset <%s>\n", name ? name : "");
    return -1;
}
