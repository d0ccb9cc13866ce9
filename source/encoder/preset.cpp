// Speed presets: each one trades compression for speed by the coding structure and the search
// settings it changes from the defaults, the faster ones also by the fast decisions.
#include "common.h"

#include <cstring>

namespace {

struct Preset
{
    const char* name;
    void (*apply)(ovra_param_t* p);
};

// Every preset codes hierarchical B runs: the pyramid costs less than it saves at every speed
// (20 to 25 points of BD-rate better than P pictures with the same search). Fixed runs of 7 B
// pictures (a GOP of 8) with one reference per list compressed better and faster than adaptive
// runs and more references on every clip tried; placebo takes adaptive runs and two references.
void pyramid(ovra_param_t* p)
{
    p->bPyramid = 1;
    p->bframes = 7;
    p->bAdapt = 0;
    p->maxRefs = 1;
}

// From slower down each preset starts from the next slower one and gives up the setting that
// costs the most time per bit it saves; every row is the cheapest combination found that keeps
// its compression (30 pictures of 176x144 to 640x360 clips, 4 QPs). Below rd-level 3 the fast
// merge, fast-cbf and fast-intra-inter decisions have no effect, so those rows leave them alone.
void slower(ovra_param_t* p)
{
    pyramid(p);
    p->maxCUSize = 32;
    p->quadtreeTUMaxDepthInter = 2;
    p->quadtreeTUMaxDepthIntra = 2;
    p->meRange = 32;
    p->amp = 0;
    p->rdLevel = 0;
    p->earlySkip = 1;
    p->fastSplit = 1;
    p->intraCandidates = 3;
}

void slow(ovra_param_t* p)
{
    slower(p);
    p->rect = 0;
}

void medium(ovra_param_t* p)
{
    slow(p);
    p->quadtreeTUMaxDepthIntra = 1;
    p->maxNumMergeCand = 3;
    p->intraCandidates = 2;
    p->tskip = 0;
}

void fast(ovra_param_t* p)
{
    medium(p);
    p->rdoq = 0;
    p->rdoqts = 0;
}

void faster(ovra_param_t* p)
{
    fast(p);
    p->quadtreeTUMaxDepthInter = 1;
}

// From veryfast down the mode decision is without rate-distortion costs (rd-level 3 with --no-rdo).
void veryfast(ovra_param_t* p)
{
    faster(p);
    p->rdLevel = 3;
    p->rdo = 0;
    p->intraCandidates = 1;
    p->fastMerge = 1;
    p->fastCbf = 1;
    p->fastInterIntra = 1;
}

void superfast(ovra_param_t* p)
{
    veryfast(p);
    p->loopFilter = 0;
    p->sao = 0;
}

// CTU 16 took 7 % less processor time on one thread but more on 15 (the wavefront's
// synchronisation per CTU), and cost 5 to 9 points of BD-rate: ultrafast keeps CTU 32.
void ultrafast(ovra_param_t* p)
{
    superfast(p);
    p->maxNumMergeCand = 2;
    p->signHide = 0;
    // With fixed runs and no cut detection the lookahead estimates no low-resolution costs.
    p->scenecutLimit = 0;
}

// veryslow and placebo keep the full search of the defaults. veryslow ranks the candidates by
// estimate (rd-level 2: the best three coded in full), placebo codes every one and searches wider.
void veryslow(ovra_param_t* p)
{
    pyramid(p);
    p->rdLevel = 2;
    p->earlySkip = 1;
}

void placebo(ovra_param_t* p)
{
    pyramid(p);
    p->bAdapt = 2;
    p->maxRefs = 2;
    p->lookaheadLength = 16;
    p->quadtreeTUMaxDepthInter = 4;
    p->quadtreeTUMaxDepthIntra = 4;
    p->meRange = 92;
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
