// Temporal propagation: lowers the QP of the blocks of a picture that later pictures predict
// from, by how much of their information flows back to each block through the lookahead's
// lowres estimates.
#ifndef OVRA_PROPAGATION_H
#define OVRA_PROPAGATION_H

#include "ovra.h"

#include <list>
#include <vector>

namespace ovra {

class Lookahead;
class TComPic;

// A picture coded after the one whose offsets are computed, with the pictures its lowres estimate
// predicts it from: refs[0] before it, refs[1] after it (B pictures); null where there is none.
struct PropagationNode
{
    TComPic* pic;
    TComPic* refs[2];
};

// The pictures of the lookahead's queues coded after `pic` that can pass anything back to it, in
// coding order: the released ones with the references of their placement (or, with the GOP table,
// the nearest pictures coded before them on each side), then the undecided ones, each predicted
// from the picture before it. Pictures lie within bframes + 1 before `pic` and `horizon` after it;
// references may also be among `coded`, the pictures coded before `pic` that are still held.
std::vector<PropagationNode> propagationGraph(const Lookahead& lookahead, TComPic* pic, const std::list<TComPic*>& coded,
                                              int horizon);

// Adds to the offsets of `pic` the propagation from `following` (coding order, as above), taken
// from the last coded back: each block passes back its own intra cost plus what it received,
// times the share of its intra cost its prediction saves, spread over the blocks its vector
// covers; a bi-predicted block passes half through each of its two vectors. A block's offset is
// -strength x log2((intra cost + received) / intra cost), strength = 5 (1 - --qcomp).
void addPropagationOffsets(Lookahead& lookahead, TComPic* pic, const std::vector<PropagationNode>& following,
                           const ovra_param_t& param);

} // namespace ovra

#endif // OVRA_PROPAGATION_H
