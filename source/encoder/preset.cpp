// Speed presets: each one trades compression for speed by the search settings it changes from
// the defaults. The faster presets also turn on the fast decisions.
#include "common.h"

#include <cstring>

namespace {

struct Preset
{
    const char* name;
    void (*apply)(ovra_param_t* p);
};

void fastDecisions(ovra_param_t* p, int intraCandidates, int mergeCandidates)
{
    p->intraCandidates = intraCandidates;
    p->fastMerge = mergeCandidates;
    p->fastSplit = 1;
    p->fastInterIntra = 1;
}

void ultrafast(ovra_param_t* p)
{
    p->maxCUSize = 32;
    p->meMethod = 0;
    p->meRange = 16;
    p->rect = 0;
    p->amp = 0;
    p->rdo = 0;
    p->earlySkip = 1;
    p->fastCbf = 1;
    p->quadtreeTUMaxDepthInter = 1;
    p->quadtreeTUMaxDepthIntra = 1;
    p->maxNumMergeCand = 2;
    p->rdoq = 0;
    p->rdoqts = 0;
    p->tskip = 0;
    p->signHide = 0;
    p->loopFilter = 0;
    p->sao = 0;
    fastDecisions(p, 1, 1);
}

void superfast(ovra_param_t* p)
{
    ultrafast(p);
    p->loopFilter = 1;
    p->sao = 1;
    p->signHide = 1;
    p->maxNumMergeCand = 3;
}

void veryfast(ovra_param_t* p)
{
    superfast(p);
    p->meMethod = 1;
    p->rdo = 1;
    fastDecisions(p, 1, 1);
}

void faster(ovra_param_t* p)
{
    veryfast(p);
    p->quadtreeTUMaxDepthIntra = 2;
    fastDecisions(p, 2, 2);
}

void fast(ovra_param_t* p)
{
    faster(p);
    p->maxCUSize = 64;
    p->rect = 1;
    p->rdoq = 1;
    p->quadtreeTUMaxDepthInter = 2;
}

void medium(ovra_param_t* p)
{
    fast(p);
    p->meRange = 32;
    p->maxNumMergeCand = 3;
    p->bframes = 3;
    fastDecisions(p, 3, 2);
}

void slow(ovra_param_t* p)
{
    medium(p);
    p->meMethod = 3;
    p->earlySkip = 0;
    p->fastCbf = 0;
    p->tskip = 1;
    p->rdoqts = 1;
    p->quadtreeTUMaxDepthInter = 3;
    p->quadtreeTUMaxDepthIntra = 3;
    p->maxNumMergeCand = 4;
    p->fastInterIntra = 0;
    p->fastMerge = 0;
}

void slower(ovra_param_t* p)
{
    slow(p);
    p->amp = 1;
    p->meRange = 57;
    p->maxNumMergeCand = 5;
    p->intraCandidates = 0;
}

void veryslow(ovra_param_t* p)
{
    slower(p);
    p->fastSplit = 0;
}

void placebo(ovra_param_t* p)
{
    veryslow(p);
    p->meRange = 92;
    p->quadtreeTUMaxDepthInter = 4;
    p->quadtreeTUMaxDepthIntra = 4;
}

const Preset s_presets[] = {
    { "ultrafast", ultrafast }, { "superfast", superfast }, { "veryfast", veryfast }, { "faster", faster },
    { "fast", fast },           { "medium", medium },       { "slow", slow },         { "slower", slower },
    { "veryslow", veryslow },   { "placebo", placebo },
};

} // namespace

extern "C" int ovra_param_default_preset(ovra_param_t* param, const char* name)
{
    ovra_param_default(param);
    for (const Preset& preset : s_presets)
        if (name && !strcmp(name, preset.name))
        {
            preset.apply(param);
            return 0;
        }
    ovra_log(param, OVRA_LOG_ERROR, "unknown preset <%s>\n", name ? name : "");
    return -1;
}
