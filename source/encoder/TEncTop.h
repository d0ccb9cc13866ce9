// The encoder top: run statistics, the thread-pool reference and the
// per-call pipeline step.
#ifndef OVRA_TENCTOP_H
#define OVRA_TENCTOP_H

#include "common.h"
#include "AccessUnit.h"
#include "TEncCfg.h"

#include <mutex>

namespace ovra {

class ThreadPool;

class TEncTop : public TEncCfg
{
public:
    // Quality and size sums of one group of pictures (all, I, P or B).
    struct Statistics
    {
        double   m_psnrSumY;
        double   m_psnrSumU;
        double   m_psnrSumV;
        double   m_bitsSum;
        uint32_t m_count;
    };

    int          m_profile;      // 1 Main, 2 Main10, 3 Main Still Picture
    int          m_level;        // general_level_idc, 30 x level
    int          m_levelTier;    // 0 Main, 1 High
    ThreadPool*  m_threadPool;

    TEncTop();
    virtual ~TEncTop() {}

    // Fails the process when the primitive table is not set up; no encoder can run without it.
    void create();
    void init();
    void destroy();

    // Writes the stream headers into the access unit; 0 on success.
    int getStreamHeaders(AccessUnit& accessUnit);

    // Accepts at most one picture and returns the number of pictures completed by this call.
    int encode(bool flush, const ovra_picture_t* picIn, ovra_picture_t* picOut, AccessUnit& accessUnit);

    // Prints the per-type and global statistics; returns the global PSNR (0 without pictures).
    double printSummary();

protected:
    std::mutex m_statLock;
    Statistics m_globalStats;
    Statistics m_statsI;
    Statistics m_statsP;
    Statistics m_statsB;
    int        m_pocLast;     // POC of the last accepted input picture
    int        m_curEncoder;  // frame encoder asked next
};

} // namespace ovra

#endif // OVRA_TENCTOP_H
