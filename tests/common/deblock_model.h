// A plain whole-picture deblocking model written from the HEVC text (clause 8.7.2): edges and
// boundary strengths derived per 4x4 unit from the CU, TU and PU geometry, then all vertical edges
// of the picture, then all horizontal ones, with the decisions and filters in the standard's terms.
// It reads the coding decisions from the picture's CTU records but shares no code with the filter.
#ifndef OVRA_TESTS_DEBLOCK_MODEL_H
#define OVRA_TESTS_DEBLOCK_MODEL_H

#include "TComPic.h"

#include <cstdlib>
#include <vector>

namespace deblock_model {

using ovra::pixel;

const int BETA_PRIME[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 7,
    8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
    34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64 };
const int TC_PRIME[54] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4,
    4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24 };

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline int clip1(int v) { return clip3(0, 255, v); }

// QpC of qPi for 4:2:0 (Table 8-10), qPi used as it is.
inline int chromaQpFromQpi(int qPi)
{
    static const int TABLE[14] = { 29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37 };
    if (qPi < 30)
        return qPi;
    if (qPi > 43)
        return qPi - 6;
    return TABLE[qPi - 30];
}

// The three planes of a picture without margins.
struct Planes
{
    int width = 0, height = 0;
    std::vector<pixel> plane[3];

    int planeWidth(int c) const { return c ? width / 2 : width; }
    pixel& at(int c, int x, int y) { return plane[c][(size_t)y * planeWidth(c) + x]; }

    static Planes of(ovra::TComPicYuv& rec)
    {
        Planes p;
        p.width = rec.m_picWidth;
        p.height = rec.m_picHeight;
        for (int c = 0; c < 3; c++)
        {
            int w = p.planeWidth(c), h = c ? p.height / 2 : p.height;
            const pixel* src = c == 0 ? rec.getLumaAddr() : c == 1 ? rec.getCbAddr() : rec.getCrAddr();
            int stride = rec.getPlaneStride(c);
            for (int y = 0; y < h; y++)
                p.plane[c].insert(p.plane[c].end(), src + (size_t)y * stride, src + (size_t)y * stride + w);
        }
        return p;
    }
};

// What the deblocking process needs to know about the sample block of one 4x4 unit.
struct Unit
{
    int cuX, cuY, cuSize;
    int tuX, tuY, tuSize;
    int pu;
    bool intra;
    bool codedLuma;       // the unit's luma transform block has coefficients
    int qp;
    bool exempt;          // PCM with the PCM loop filter off, or transquant bypass
    const ovra::TComPic* ref[2];  // per list, none when the list is unused
    ovra::MV mv[2];
};

struct Settings
{
    int betaOffsetDiv2 = 0;
    int tcOffsetDiv2 = 0;
    int cbQpOffset = 0;
    int crQpOffset = 0;
};

// Index of the PU containing sample (x, y) of a CU of the given size.
inline int puOfSample(ovra::PartSize part, int x, int y, int size)
{
    switch (part)
    {
    case ovra::PART_2NxN:  return y >= size / 2;
    case ovra::PART_Nx2N:  return x >= size / 2;
    case ovra::PART_NxN:   return (x >= size / 2) + 2 * (y >= size / 2);
    case ovra::PART_2NxnU: return y >= size / 4;
    case ovra::PART_2NxnD: return y >= 3 * size / 4;
    case ovra::PART_nLx2N: return x >= size / 4;
    case ovra::PART_nRx2N: return x >= 3 * size / 4;
    default:               return 0;
    }
}

class Model
{
public:
    Model(ovra::TComPic& pic, const Settings& settings) : m_pic(pic), m_settings(settings) {}

    // Deblocks `planes`, which hold the picture's reconstruction before filtering.
    void run(Planes& planes)
    {
        for (int dir = 0; dir < 2; dir++)
        {
            bool vertical = dir == 0;
            int edgeCount = vertical ? planes.width : planes.height;
            int lineCount = vertical ? planes.height : planes.width;
            for (int e = 8; e < edgeCount; e += 8)
                for (int l = 0; l < lineCount; l += 4)
                {
                    int bs = boundaryStrength(e, l, vertical);
                    if (bs)
                        lumaSegment(planes, e, l, vertical, bs);
                }
            for (int e = 16; e < edgeCount; e += 16)
                for (int l = 0; l < lineCount; l += 8)
                    if (boundaryStrength(e, l, vertical) == 2)
                        for (int c = 1; c <= 2; c++)
                            chromaSegment(planes, c, e, l, vertical);
        }
    }

    Unit unitAt(int x, int y) const
    {
        const ovra::TComPicSym& sym = m_pic.m_picSym;
        int ctuSize = (int)sym.m_ctuWidth;
        int unitsPerRow = ctuSize / 4;
        const ovra::TComDataCU& ctu = *sym.getCU((uint32_t)((y / ctuSize) * (int)sym.m_ctusPerRow + x / ctuSize));
        uint32_t z = ovra::g_rasterToZscan[((y % ctuSize) / 4) * unitsPerRow + (x % ctuSize) / 4];

        Unit u{};
        u.cuSize = ctuSize >> ctu.m_depths[z];
        u.cuX = x / u.cuSize * u.cuSize;
        u.cuY = y / u.cuSize * u.cuSize;
        int trDepth = ctu.m_tuDepths[z];
        u.tuSize = u.cuSize >> trDepth;
        u.tuX = x / u.tuSize * u.tuSize;
        u.tuY = y / u.tuSize * u.tuSize;
        u.pu = puOfSample((ovra::PartSize)ctu.m_partModes[z], x - u.cuX, y - u.cuY, u.cuSize);
        u.intra = ctu.m_predModes[z] == ovra::MODE_INTRA;
        u.codedLuma = (ctu.m_cbfBits[0][z] >> trDepth) & 1;
        u.qp = ctu.m_qps[z];
        const ovra::TComSlice& slice = *ctu.m_slice;
        bool pcmExempt = slice.m_sps->m_pcmEnabled && slice.m_sps->m_pcmLoopFilterDisabled && ctu.m_pcmFlags[z];
        bool bypassExempt = slice.m_pps->m_transquantBypassEnabled && ctu.m_bypassFlags[z];
        u.exempt = pcmExempt || bypassExempt;
        for (int list = 0; list < 2; list++)
        {
            int refIdx = ctu.m_motion[list].m_refIndices[z];
            bool used = !u.intra && refIdx >= 0 && (list == 0 || slice.isInterB());
            u.ref[list] = used ? slice.m_refPicList[list][refIdx] : nullptr;
            u.mv[list] = used ? ctu.m_motion[list].m_mvs[z] : ovra::MV();
        }
        return u;
    }

    // bS of the 4-line edge segment at edge position e (x for vertical edges), line l; 0 where
    // there is no transform or prediction block edge.
    int boundaryStrength(int e, int l, bool vertical) const
    {
        Unit p = vertical ? unitAt(e - 1, l) : unitAt(l, e - 1);
        Unit q = vertical ? unitAt(e, l) : unitAt(l, e);
        bool sameCu = p.cuX == q.cuX && p.cuY == q.cuY;
        bool transformEdge = !sameCu || p.tuX != q.tuX || p.tuY != q.tuY;
        bool predictionEdge = !sameCu || p.pu != q.pu;
        if (!transformEdge && !predictionEdge)
            return 0;
        if (p.intra || q.intra)
            return 2;
        if (transformEdge && (p.codedLuma || q.codedLuma))
            return 1;
        return motionDiffers(p, q) ? 1 : 0;
    }

private:
    ovra::TComPic& m_pic;
    Settings m_settings;

    static bool apart(const ovra::MV& a, const ovra::MV& b) { return abs(a.x - b.x) >= 4 || abs(a.y - b.y) >= 4; }

    // The motion part of the bS rules: pictures compared as pictures, whichever list names them.
    static bool motionDiffers(const Unit& p, const Unit& q)
    {
        int countP = (p.ref[0] != nullptr) + (p.ref[1] != nullptr);
        int countQ = (q.ref[0] != nullptr) + (q.ref[1] != nullptr);
        if (countP != countQ)
            return true;
        if (countP == 1)
        {
            int lp = p.ref[0] ? 0 : 1, lq = q.ref[0] ? 0 : 1;
            return p.ref[lp] != q.ref[lq] || apart(p.mv[lp], q.mv[lq]);
        }
        bool samePictures = (p.ref[0] == q.ref[0] && p.ref[1] == q.ref[1]) || (p.ref[0] == q.ref[1] && p.ref[1] == q.ref[0]);
        if (!samePictures)
            return true;
        if (p.ref[0] != p.ref[1])
        {
            // each vector of p against the vector of q that refers to the same picture
            for (int lp = 0; lp < 2; lp++)
            {
                int lq = q.ref[0] == p.ref[lp] ? 0 : 1;
                if (apart(p.mv[lp], q.mv[lq]))
                    return true;
            }
            return false;
        }
        return (apart(p.mv[0], q.mv[0]) || apart(p.mv[1], q.mv[1])) && (apart(p.mv[0], q.mv[1]) || apart(p.mv[1], q.mv[0]));
    }

    // Sample i of side p (or q) on line k of the segment at e, l.
    static pixel& sample(Planes& planes, int c, int e, int l, bool vertical, bool pSide, int i, int k)
    {
        int across = pSide ? e - 1 - i : e + i;
        return vertical ? planes.at(c, across, l + k) : planes.at(c, l + k, across);
    }

    void lumaSegment(Planes& planes, int e, int l, bool vertical, int bS) const
    {
        Unit P = vertical ? unitAt(e - 1, l) : unitAt(l, e - 1);
        Unit Q = vertical ? unitAt(e, l) : unitAt(l, e);
        int qPL = (Q.qp + P.qp + 1) >> 1;
        int beta = BETA_PRIME[clip3(0, 51, qPL + (m_settings.betaOffsetDiv2 * 2))];
        int tC = TC_PRIME[clip3(0, 53, qPL + 2 * (bS - 1) + (m_settings.tcOffsetDiv2 * 2))];

        auto p = [&](int i, int k) -> pixel& { return sample(planes, 0, e, l, vertical, true, i, k); };
        auto q = [&](int i, int k) -> pixel& { return sample(planes, 0, e, l, vertical, false, i, k); };

        int dp0 = abs(p(2, 0) - 2 * p(1, 0) + p(0, 0));
        int dp3 = abs(p(2, 3) - 2 * p(1, 3) + p(0, 3));
        int dq0 = abs(q(2, 0) - 2 * q(1, 0) + q(0, 0));
        int dq3 = abs(q(2, 3) - 2 * q(1, 3) + q(0, 3));
        int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3;
        int dp = dp0 + dp3, dq = dq0 + dq3;
        int d = dpq0 + dpq3;
        if (d >= beta)
            return;
        auto dSam = [&](int k, int dpq) {
            return dpq < (beta >> 2) && abs(p(3, k) - p(0, k)) + abs(q(0, k) - q(3, k)) < (beta >> 3) &&
                   abs(p(0, k) - q(0, k)) < ((5 * tC + 1) >> 1);
        };
        int dE = dSam(0, 2 * dpq0) && dSam(3, 2 * dpq3) ? 2 : 1;
        bool dEp = dp < ((beta + (beta >> 1)) >> 3);
        bool dEq = dq < ((beta + (beta >> 1)) >> 3);

        for (int k = 0; k < 4; k++)
        {
            int pi[4], qi[4], pf[3], qf[3];
            for (int i = 0; i < 4; i++)
            {
                pi[i] = p(i, k);
                qi[i] = q(i, k);
            }
            int nDp, nDq;
            if (dE == 2)
            {
                pf[0] = clip3(pi[0] - 2 * tC, pi[0] + 2 * tC, (pi[2] + 2 * pi[1] + 2 * pi[0] + 2 * qi[0] + qi[1] + 4) >> 3);
                pf[1] = clip3(pi[1] - 2 * tC, pi[1] + 2 * tC, (pi[2] + pi[1] + pi[0] + qi[0] + 2) >> 2);
                pf[2] = clip3(pi[2] - 2 * tC, pi[2] + 2 * tC, (2 * pi[3] + 3 * pi[2] + pi[1] + pi[0] + qi[0] + 4) >> 3);
                qf[0] = clip3(qi[0] - 2 * tC, qi[0] + 2 * tC, (pi[1] + 2 * pi[0] + 2 * qi[0] + 2 * qi[1] + qi[2] + 4) >> 3);
                qf[1] = clip3(qi[1] - 2 * tC, qi[1] + 2 * tC, (pi[0] + qi[0] + qi[1] + qi[2] + 2) >> 2);
                qf[2] = clip3(qi[2] - 2 * tC, qi[2] + 2 * tC, (pi[0] + qi[0] + qi[1] + 3 * qi[2] + 2 * qi[3] + 4) >> 3);
                nDp = nDq = 3;
            }
            else
            {
                int delta = (9 * (qi[0] - pi[0]) - 3 * (qi[1] - pi[1]) + 8) >> 4;
                if (abs(delta) >= tC * 10)
                    continue;
                delta = clip3(-tC, tC, delta);
                pf[0] = clip1(pi[0] + delta);
                qf[0] = clip1(qi[0] - delta);
                pf[1] = clip1(pi[1] + clip3(-(tC >> 1), tC >> 1, (((pi[2] + pi[0] + 1) >> 1) - pi[1] + delta) >> 1));
                qf[1] = clip1(qi[1] + clip3(-(tC >> 1), tC >> 1, (((qi[2] + qi[0] + 1) >> 1) - qi[1] - delta) >> 1));
                nDp = dEp ? 2 : 1;
                nDq = dEq ? 2 : 1;
            }
            if (P.exempt)
                nDp = 0;
            if (Q.exempt)
                nDq = 0;
            for (int i = 0; i < nDp; i++)
                p(i, k) = (pixel)pf[i];
            for (int i = 0; i < nDq; i++)
                q(i, k) = (pixel)qf[i];
        }
    }

    // The chroma segment of 4 chroma lines whose luma edge position is e, first luma line l.
    void chromaSegment(Planes& planes, int c, int e, int l, bool vertical) const
    {
        Unit P = vertical ? unitAt(e - 1, l) : unitAt(l, e - 1);
        Unit Q = vertical ? unitAt(e, l) : unitAt(l, e);
        int qPi = ((Q.qp + P.qp + 1) >> 1) + (c == 1 ? m_settings.cbQpOffset : m_settings.crQpOffset);
        int tC = TC_PRIME[clip3(0, 53, chromaQpFromQpi(qPi) + 2 + (m_settings.tcOffsetDiv2 * 2))];
        int ce = e / 2, cl = l / 2;
        for (int k = 0; k < 4; k++)
        {
            int p0 = sample(planes, c, ce, cl, vertical, true, 0, k), p1 = sample(planes, c, ce, cl, vertical, true, 1, k);
            int q0 = sample(planes, c, ce, cl, vertical, false, 0, k), q1 = sample(planes, c, ce, cl, vertical, false, 1, k);
            int delta = clip3(-tC, tC, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
            if (!P.exempt)
                sample(planes, c, ce, cl, vertical, true, 0, k) = (pixel)clip1(p0 + delta);
            if (!Q.exempt)
                sample(planes, c, ce, cl, vertical, false, 0, k) = (pixel)clip1(q0 - delta);
        }
    }
};

} // namespace deblock_model

#endif // OVRA_TESTS_DEBLOCK_MODEL_H
