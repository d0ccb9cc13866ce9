// The encoder top.
#include "TEncTop.h"
#include "primitives.h"
#include "threadpool.h"

#include <cstdio>
#include <cstdlib>

using namespace ovra;

TEncTop::TEncTop()
    : m_profile(0)
    , m_level(0)
    , m_levelTier(0)
    , m_threadPool(nullptr)
    , m_globalStats()
    , m_statsI()
    , m_statsP()
    , m_statsB()
    , m_pocLast(-1)
    , m_curEncoder(0)
{
}

void TEncTop::create()
{
    if (!primitives.sad[BLK_4x4])
    {
        printf("Primitives must be initialized before encoder is created\n");
        exit(1);
    }
}

void TEncTop::init()
{
}

void TEncTop::destroy()
{
    if (m_threadPool)
        m_threadPool->release();
    m_threadPool = nullptr;
}

int TEncTop::getStreamHeaders(AccessUnit& /*accessUnit*/)
{
    return 0;
}

int TEncTop::encode(bool /*flush*/, const ovra_picture_t* picIn, ovra_picture_t* /*picOut*/, AccessUnit& /*accessUnit*/)
{
    if (picIn)
        m_pocLast++;
    return 0;
}

double TEncTop::printSummary()
{
    std::lock_guard<std::mutex> lock(m_statLock);

    auto printRates = [this](const Statistics& stats)
    {
        double scale = m_param.frameRate / 1000.0 / stats.m_count;
        fprintf(stderr, "kb/s: %-8.2lf PSNR Mean: Y:%.3lf U:%.3lf V:%.3lf\n", scale * stats.m_bitsSum,
                stats.m_psnrSumY / stats.m_count, stats.m_psnrSumU / stats.m_count, stats.m_psnrSumV / stats.m_count);
    };

    if (m_param.logLevel >= OVRA_LOG_INFO)
    {
        const Statistics* groups[3] = { &m_statsI, &m_statsP, &m_statsB };
        const char letters[3] = { 'I', 'P', 'B' };
        for (int i = 0; i < 3; i++)
        {
            if (!groups[i]->m_count)
                continue;
            fprintf(stderr, "ovra [info]: frame %c:%-6d ", letters[i], (int)groups[i]->m_count);
            printRates(*groups[i]);
        }
        if (m_globalStats.m_count)
        {
            fprintf(stderr, "ovra [info]: global:        ");
            printRates(m_globalStats);
        }
    }

    if (!m_globalStats.m_count)
        return 0.0;
    return (6 * m_globalStats.m_psnrSumY + m_globalStats.m_psnrSumU + m_globalStats.m_psnrSumV) /
           (8 * m_globalStats.m_count);
}
