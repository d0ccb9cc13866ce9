// Temporal propagation: lowers the QP of the blocks of a picture that later pictures predict
// from, by how much of their information flows back to each block through the lookahead's
// lowres estimates.
#ifndef OVRA_PROPAGATION_H
#define OVRA_PROPAGATION_H

#include "ovra.h"

#include <vector>

namespace ovra {

class Lookahead;
class TComPic;

// Adds to the offsets of `pic` the propagation from `following`: the pictures right after it in
// display order, nearest first (at most the horizon). Each is estimated as predicted from the one
// before it; the amount a block passes back is its own cost plus what it received, times the share
// of that cost its prediction saves, spread over the blocks its vector covers. A block's offset is
// -strength x log2((intra cost + received) / intra cost), strength = 5 (1 - --qcomp).
void addPropagationOffsets(Lookahead& lookahead, TComPic* pic, const std::vector<TComPic*>& following,
                           const ovra_param_t& param);

// The pictures of the lookahead's queues right after `pic` in display order, without a gap, at
// most `horizon` of them.
std::vector<TComPic*> followingPictures(const Lookahead& lookahead, const TComPic* pic, int horizon);

} // namespace ovra

#endif // OVRA_PROPAGATION_H
