// Times the motion search per block for every --me method, and motion-compensated luma prediction
// per block at integer, one-dimensional and two-dimensional fractional positions.
// Usage: motion_bench
#include "MotionEstimate.h"
#include "TComDataCU.h"
#include "TComPicYuv.h"
#include "TComPrediction.h"
#include "TComYuv.h"
#include "ovra.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace ovra;

namespace {

// The width is 6.5 CTUs of 64, so a CTU row counts 7. The block positions used in main rely on
// this size to stay inside the picture.
const int WIDTH = 416;
const int HEIGHT = 240;

// Blurred noise, so that searches have a landscape to follow.
void fillTexture(TComPicYuv& yuv, int shiftX, int shiftY)
{
    // The fixed seed gives every call the same noise field, so two textures differ only by their
    // shift.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(0, 255);
    // The extra 64 columns and rows leave room for the shift and the filter. With the shifts used
    // here, columns up to 415 + 3 + 16 + 4 = 438 of 480 are read, and rows from 14 upwards.
    std::vector<int> raw((WIDTH + 64) * (HEIGHT + 64));
    for (int& v : raw)
        v = noise(rng);
    const int rawStride = WIDTH + 64;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
        {
            // Mean of a 5x5 window. The sum is at most 25 * 255 = 6375, so the result stays within
            // 0 to 255.
            int sum = 0;
            for (int k = 0; k < 5; k++)
                for (int j = 0; j < 5; j++)
                    sum += raw[(y + shiftY + 16 + k) * rawStride + x + shiftX + 16 + j];
            yuv.getLumaAddr()[y * yuv.getStride() + x] = (pixel)(sum / 25);
        }
    // Repeats the edge samples into the margins, so that reads beyond the picture find defined
    // values. It must follow the fill, since it copies the finished edges.
    TComPicYuv::xExtendPicCompBorder(yuv.getLumaAddr(), yuv.getStride(), WIDTH, HEIGHT, yuv.m_lumaMarginX, yuv.m_lumaMarginY);
}

// Calls in batches of 16 until at least 0.1 s has passed, so the cost of reading the clock is
// spread over the batch. The callee receives a running index, which it can use to vary its input.
template<typename F>
double nanosecondsPerCall(F call)
{
    using clock = std::chrono::steady_clock;
    long calls = 0;
    const auto start = clock::now();
    double elapsed = 0;
    do
    {
        for (int i = 0; i < 16; i++, calls++)
            call(calls);
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < 0.1);
    return elapsed * 1e9 / (double)calls;
}

} // namespace

int main()
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.logLevel = OVRA_LOG_NONE;
    ovra_setup_primitives(&param, 0);
    // Comes before the picture buffers, whose creation reads g_maxCUDepth.
    if (ovra_set_globals(&param))
        return 1;

    TComPicYuv ref, src;
    if (!ref.create(WIDTH, HEIGHT, 64, 64, (int)g_maxCUDepth) || !src.create(WIDTH, HEIGHT, 64, 64, (int)g_maxCUDepth))
        return 1;
    fillTexture(ref, 0, 0);
    // The source equals the reference displaced by (3, -2) whole samples, so the searches have a
    // true match to find, at (12, -8) in quarter samples.
    fillTexture(src, 3, -2);
    MotionReference* mref = ref.generateMotionReference(nullptr);

    MotionEstimate me;
    if (!me.isValid() || !me.setQP(32, 8.0))
        return 1;
    me.setSourcePlane(src.getLumaAddr(), src.getStride());
    const MV candidates[3];
    printf("%-6s %6s %14s\n", "search", "block", "ns per search");
    for (int method = DIA_SEARCH; method <= FULL_SEARCH; method++)
    {
        for (int size : { 16, 64 })
        {
            me.setSearchMethod(method);
            int sink = 0;
            const double ns = nanosecondsPerCall([&](long i) {
                // Cycles through 8 positions, x from 64 to 256 and y 64 or 128, so a batch of 16
                // visits each twice. A 64x64 block ends at 320x192 at most, which leaves more than
                // the 24 samples of the search window on every side.
                const int x = 64 + (int)(i % 4) * 64, y = 64 + (int)(i / 4 % 2) * 64;
                me.setSourcePU(y * src.getStride() + x, size, size);
                MV found;
                // The results are summed and the sum is tested in the printf below, so the
                // compiler cannot discard the searches.
                sink += me.motionEstimate(mref, MV(-24, -24), MV(24, 24), MV(), 3, candidates, method == FULL_SEARCH ? 24 : 57, found);
            });
            printf("%-6s %3dx%-3d %14.0f%s\n", ovra_motion_est_names[method], size, size, ns, sink == -1 ? " " : "");
        }
    }

    TComPrediction pred;
    TComYuv dst;
    TComDataCU cu;
    if (!pred.initTempBuff() || !dst.create(64, 64))
        return 1;
    // With 7 CTUs per row in raster order, address 8 is the second CTU of the second row, so the
    // block and its filter taps stay clear of the picture edges.
    cu.m_ctuAddr = 8;
    printf("\n%-14s %6s %14s\n", "luma MC", "block", "ns per block");
    // Vectors are in quarter samples, and the low two bits are the fraction. 12 and -8 are whole
    // positions, 13 and -7 lie a quarter beyond one, and -6 lies a half beyond -8.
    const struct { const char* name; MV mv; } positions[] = {
        { "integer", MV(12, -8) }, { "horizontal", MV(13, -8) }, { "vertical", MV(12, -6) }, { "both", MV(13, -7) } };
    for (const auto& p : positions)
        for (int size : { 8, 16, 64 })
        {
            const double ns = nanosecondsPerCall([&](long) { pred.xPredInterLumaBlk(&cu, mref, 0, p.mv, size, size, &dst); });
            printf("%-14s %3dx%-3d %14.1f\n", p.name, size, size, ns);
        }
    return 0;
}
