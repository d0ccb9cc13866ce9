// The global primitive table and its start-up: portable versions first, then the faster ones the
// processor allows, each overwriting only the slots it speeds up.
#include "primitives.h"
#include "DepthDispatch.h"
#include "TComPicYuv.h"
#include "ContextModel.h"
#include "LibraryState.h"

#include <cstdio>

namespace ovra {

EncoderPrimitives primitives;

void Setup_C_Primitives(EncoderPrimitives& p)
{
    Setup_C_PixelPrimitives(p);
    Setup_C_DCTPrimitives(p);
    Setup_C_IPFilterPrimitives(p);
    Setup_C_IPredPrimitives(p);
    Setup_C_LoopFilterPrimitives(p);
    p.extendRowBorder = extendCURowColBorder;
}

} // namespace ovra

using namespace ovra;

// Display names of the processor levels 0..8 (levels 0 and 1 have none).
static const char* const levelNames[] = { "", "", "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "AVX", "AVX2" };

static void reportDetectedLevel(ovra_param_t* param, int level)
{
    ovra_log(param, OVRA_LOG_INFO, "detected SIMD architectures ");
    for (int i = 1; i <= level; i++)
        fprintf(stderr, "%s ", levelNames[i]);
    if (level > 6)
    {
        if (hasXOP())
            fprintf(stderr, "XOP ");
        if (hasFMA3())
            fprintf(stderr, "FMA3 ");
        if (hasFMA4())
            fprintf(stderr, "FMA4 ");
    }
    fprintf(stderr, "\n");
}

// cpuid < 0: set up with the detected level unless the table is already filled; 0: detect and
// set up; > 0: set up for that level without detection.
// The tables are built once under the library lock; the primitive table is never rewritten while an
// encoder is open, since its threads read it without a lock. The 8-bit call sets up the 10-bit
// encoder's table too, at the same level.
void ovra_setup_primitives(ovra_param_t* param, int cpuid)
{
    if (!param)
        return;
#if !OVRA_HIGH_BIT_DEPTH
    ovra_param_t quiet = *param; // the processor report is printed once
    quiet.logLevel = OVRA_LOG_WARNING;
    ovra10_setup_primitives(&quiet, cpuid);
#endif
    LibraryState& library = libraryState();
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    initROM();
    if (!library.stateTableBuilt)
    {
        ContextModel::buildNextStateTable();
        library.stateTableBuilt = true;
    }

    if (library.openEncoders && primitives.sad[BLK_4x4])
    {
        if (cpuid >= 0)
            ovra_log(param, OVRA_LOG_WARNING, "primitives are kept as they are while an encoder is open\n");
        return;
    }
    if (cpuid < 0)
    {
        if (primitives.sad[BLK_4x4])
            return;
        cpuid = 0;
    }

    bool report = param->logLevel >= OVRA_LOG_INFO;
    int level = cpuid;
    if (cpuid == 0)
    {
        level = instrset_detect();
        if (report)
            reportDetectedLevel(param, level);
    }

    ovra_log(param, OVRA_LOG_INFO, "performance primitives:");
    Setup_C_Primitives(primitives);
    Setup_Vector_Primitives(primitives, level);
    if (report)
        fprintf(stderr, " intrinsic");
    Setup_Assembly_Primitives(primitives, level);
    if (report)
        fprintf(stderr, " assembly\n");
}
