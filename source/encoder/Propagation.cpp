// Temporal propagation over lowres blocks (8x8 lowres samples, 16x16 luma). Vectors are in
// quarter lowres samples, so a block spans 32 vector units; a block's amount is split over the up
// to four blocks its displaced area overlaps, in proportion to the overlap.
#include "Propagation.h"
#include "Lookahead.h"
#include "TComPic.h"

#include <algorithm>
#include <cmath>

using namespace ovra;

namespace {

void propagateInto(const Lowres& picture, const std::vector<double>& received, std::vector<double>& into)
{
    const int width = picture.m_blocksPerRow, height = picture.m_blockRows;
    const uint16_t* costs = picture.m_lowresCosts[1][0];
    const MV* mvs = picture.m_lowresMvs[0][0];
    for (int by = 0; by < height; by++)
        for (int bx = 0; bx < width; bx++)
        {
            const int i = by * width + bx;
            if (costs[i] >> 14 != 1)
                continue;  // intra: nothing comes from the reference
            const double intra = std::max(picture.m_intraCost[i], 1);
            const double inter = std::min<double>(costs[i] & 0x3fff, intra);
            const double amount = (intra + received[i]) * (intra - inter) / intra;
            if (amount <= 0)
                continue;
            const int x = mvs[i].x, y = mvs[i].y;
            const int cx = bx + (x >> 5), cy = by + (y >> 5);
            const int fx = x & 31, fy = y & 31;
            const int weights[4] = { (32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy };
            for (int k = 0; k < 4; k++)
            {
                const int tx = cx + (k & 1), ty = cy + (k >> 1);
                if (tx >= 0 && tx < width && ty >= 0 && ty < height)
                    into[ty * width + tx] += amount * weights[k] / 1024.0;
            }
        }
}

} // namespace

std::vector<TComPic*> ovra::followingPictures(const Lookahead& lookahead, const TComPic* pic, int horizon)
{
    std::vector<TComPic*> found;
    for (const std::list<TComPic*>* queue : { &lookahead.m_outputQueue, &lookahead.m_inputQueue })
        for (TComPic* p : *queue)
            if (p->getPOC() > pic->getPOC() && p->getPOC() <= pic->getPOC() + horizon)
                found.push_back(p);
    std::sort(found.begin(), found.end(), [](const TComPic* a, const TComPic* b) { return a->getPOC() < b->getPOC(); });
    std::vector<TComPic*> chain;
    for (TComPic* p : found)
        if (p->getPOC() == pic->getPOC() + 1 + (int)chain.size())
            chain.push_back(p);
    return chain;
}

void ovra::addPropagationOffsets(Lookahead& lookahead, TComPic* pic, const std::vector<TComPic*>& following,
                                 const ovra_param_t& param)
{
    Lowres& current = pic->m_lowres;
    lookahead.estimatePredictedCost(current, current, 0);
    const size_t blocks = current.m_qpOffsets.size();
    std::vector<double> received(blocks, 0.0), into(blocks, 0.0);

    // From the farthest picture back to the current one.
    for (size_t k = following.size(); k-- > 0;)
    {
        Lowres& picture = following[k]->m_lowres;
        Lowres& reference = k ? following[k - 1]->m_lowres : current;
        lookahead.estimatePredictedCost(reference, picture, 1);
        std::fill(into.begin(), into.end(), 0.0);
        propagateInto(picture, received, into);
        received.swap(into);
    }

    const double strength = 5.0 * (1 - param.complexityCompress);
    for (size_t i = 0; i < blocks; i++)
    {
        const double intra = std::max(current.m_intraCost[i], 1);
        current.m_qpOffsets[i] -= strength * log2((intra + received[i]) / intra);
    }
}
