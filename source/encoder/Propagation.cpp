// Temporal propagation over lowres blocks (8x8 lowres samples, 16x16 luma). Vectors are in
// quarter lowres samples, so a block spans 32 vector units; a block's amount is split over the up
// to four blocks its displaced area overlaps, in proportion to the overlap.
#include "Propagation.h"
#include "Lookahead.h"
#include "TComPic.h"
#include "TEncCfg.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace ovra;

namespace {

// Adds `amount` to the blocks of `into` that block (bx, by) displaced by `mv` overlaps.
void spread(std::vector<double>& into, int width, int height, int bx, int by, const MV& mv, double amount)
{
    const int cx = bx + (mv.x >> 5), cy = by + (mv.y >> 5);
    const int fx = mv.x & 31, fy = mv.y & 31;
    const int weights[4] = { (32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy };
    for (int k = 0; k < 4; k++)
    {
        const int tx = cx + (k & 1), ty = cy + (k >> 1);
        if (tx >= 0 && tx < width && ty >= 0 && ty < height)
            into[ty * width + tx] += amount * weights[k] / 1024.0;
    }
}

// Passes what the blocks of `picture` (estimated at distances d0 before and d1 after, d1 = 0 for
// a P estimate) owe their references into what those references receive; a null target ignores
// that list.
void propagateInto(const Lowres& picture, int d0, int d1, const std::vector<double>& received,
                   std::vector<double>* into[2])
{
    const int width = picture.m_blocksPerRow, height = picture.m_blockRows;
    const uint16_t* costs = picture.m_lowresCosts[d0][d1];
    const MV* mvs[2] = { picture.m_lowresMvs[0][d0 - 1], d1 ? picture.m_lowresMvs[1][d1 - 1] : nullptr };
    for (int by = 0; by < height; by++)
        for (int bx = 0; bx < width; bx++)
        {
            const int i = by * width + bx;
            const int lists = costs[i] >> 14;
            if (!lists)
                continue;  // intra: nothing comes from the references
            const double intra = std::max(picture.m_intraCost[i], 1);
            const double inter = std::min<double>(costs[i] & 0x3fff, intra);
            const double amount = (intra + received[i]) * (intra - inter) / intra;
            if (amount <= 0)
                continue;
            const double share = lists == 3 ? 0.5 : 1.0;
            for (int list = 0; list < 2; list++)
                if ((lists >> list & 1) && into[list])
                    spread(*into[list], width, height, bx, by, mvs[list][i], amount * share);
        }
}

bool isKeyPicture(const ovra_param_t& param, int poc)
{
    return param.keyframeMax == 1 || (param.keyframeMax > 0 && poc % param.keyframeMax == 0);
}

} // namespace

std::vector<PropagationNode> ovra::propagationGraph(const Lookahead& lookahead, TComPic* pic,
                                                    const std::list<TComPic*>& coded, int horizon)
{
    const TEncCfg& config = *lookahead.m_config;
    const ovra_param_t& param = config.m_param;
    const int first = pic->getPOC() - (param.bframes + 1), last = pic->getPOC() + horizon;
    std::vector<TComPic*> order;
    for (const std::list<TComPic*>* queue : { &lookahead.m_outputQueue, &lookahead.m_inputQueue })
        for (TComPic* p : *queue)
            if (p->getPOC() >= first && p->getPOC() <= last)
                order.push_back(p);
    const size_t decided = std::count_if(order.begin(), order.end(), [&](TComPic* p) {
        return std::find(lookahead.m_outputQueue.begin(), lookahead.m_outputQueue.end(), p) != lookahead.m_outputQueue.end();
    });

    // Pictures a later one can predict from: those coded before `pic`, `pic` and those before it in the order.
    std::map<int, TComPic*> available;
    for (TComPic* p : coded)
        if (p != pic)
            available[p->getPOC()] = p;
    available[pic->getPOC()] = pic;
    std::vector<PropagationNode> nodes;
    for (size_t k = 0; k < order.size(); k++)
    {
        TComPic* p = order[k];
        const Lowres& lowres = p->m_lowres;
        const int poc = p->getPOC();
        PropagationNode node = { p, { nullptr, nullptr } };
        auto find = [&](int refPoc) {
            auto found = available.find(refPoc);
            return found == available.end() ? nullptr : found->second;
        };
        if (k >= decided)
        {
            if (!isKeyPicture(param, poc))
                node.refs[0] = find(poc - 1);
        }
        else if (config.m_placedStructure)
        {
            const CodingPlacement& placement = lowres.m_placement;
            if (lowres.m_sliceType != SLICE_I && placement.m_refCount[0])
                node.refs[0] = find(placement.m_refPocs[0][0]);
            if (lowres.m_sliceType == SLICE_B && placement.m_refCount[1])
                node.refs[1] = find(placement.m_refPocs[1][0]);
        }
        else if (!isKeyPicture(param, poc))
        {
            // The GOP table predicts from the nearest pictures coded before, on each side.
            auto after = available.upper_bound(poc);
            if (after != available.begin())
                node.refs[0] = std::prev(after)->second;
            if (lowres.m_sliceType == SLICE_B && after != available.end())
                node.refs[1] = after->second;
        }
        // Nothing after a key picture predicts from before it.
        if (isKeyPicture(param, poc) || lowres.m_sliceType == SLICE_I)
            available.erase(available.begin(), available.lower_bound(poc));
        available[poc] = p;
        nodes.push_back(node);
    }
    return nodes;
}

void ovra::addPropagationOffsets(Lookahead& lookahead, TComPic* pic, const std::vector<PropagationNode>& following,
                                 const ovra_param_t& param)
{
    Lowres& current = pic->m_lowres;
    lookahead.estimatePredictedCost(current, current, 0);
    const size_t blocks = current.m_qpOffsets.size();
    // What each picture receives; those coded before `pic` are only passed through.
    std::map<const TComPic*, std::vector<double>> received;
    auto receivedBy = [&](const TComPic* p) -> std::vector<double>& {
        std::vector<double>& r = received[p];
        if (r.empty())
            r.assign(blocks, 0.0);
        return r;
    };

    // From the last coded picture back: all that a picture receives comes from pictures coded after it.
    for (size_t k = following.size(); k-- > 0;)
    {
        const PropagationNode& node = following[k];
        Lowres& picture = node.pic->m_lowres;
        const int poc = node.pic->getPOC();
        const int d0 = node.refs[0] ? poc - node.refs[0]->getPOC() : 0;
        const int d1 = node.refs[1] ? node.refs[1]->getPOC() - poc : 0;
        // Only distances the lowres tables hold can be estimated.
        const int reach = picture.m_bframes + 1;
        if (d0 < 1 || d0 > reach || d1 < 0 || d1 > reach)
            continue;
        if (d1)
            lookahead.estimateBidirCost(node.refs[0]->m_lowres, picture, node.refs[1]->m_lowres, d0, d1);
        else
            lookahead.estimatePredictedCost(node.refs[0]->m_lowres, picture, d0);
        std::vector<double>* into[2] = { &receivedBy(node.refs[0]), d1 ? &receivedBy(node.refs[1]) : nullptr };
        propagateInto(picture, d0, d1, receivedBy(node.pic), into);
    }

    const double strength = 5.0 * (1 - param.complexityCompress);
    const std::vector<double>& total = receivedBy(pic);
    for (size_t i = 0; i < blocks; i++)
    {
        const double intra = std::max(current.m_intraCost[i], 1);
        current.m_qpOffsets[i] -= strength * log2((intra + total[i]) / intra);
    }
}
