// The lookahead queue: holds input pictures, places each in the GOP structure (slice type and
// GOP entry) and releases them in coding order. It also estimates, on the half-resolution copies,
// what each picture will cost, for the average-bit-rate rate control.
#ifndef OVRA_LOOKAHEAD_H
#define OVRA_LOOKAHEAD_H

#include "CodingStructure.h"
#include "Lowres.h"
#include "MotionEstimate.h"

#include <list>

namespace ovra {

class TComPic;
class TEncCfg;

// Pictures the estimator can place around one estimate, indexed by distance from the list-0 reference.
static const int LOOKAHEAD_FRAMES = 250;
static const int LOOKAHEAD_SEARCH_RANGE = 16;

class Lookahead
{
public:
    explicit Lookahead(TEncCfg* config);

    // Builds the picture's half-resolution copy and queues it; a full queue releases pictures.
    void addPicture(TComPic* pic);

    // Releases the next pictures of a queue that will not fill up any more.
    void flush();

    // Estimated cost of the picture with the slice type and references its slice holds, from the
    // lowres copies; -1 for an unknown slice type. Runs on the caller's thread; the results are
    // cached in the pictures' lowres tables. A picture whose reference lies farther away than its
    // tables reach is estimated as intra.
    int64_t getEstimatedPictureCost(TComPic* pic);
    // Estimated cost of `picture` predicted from `reference` alone, `distance` pictures before it
    // (1 .. bframes + 1); distance 0 is the intra-only estimate. Fills the same cached tables.
    int64_t estimatePredictedCost(Lowres& reference, Lowres& picture, int distance);
    // Estimated cost of `picture` as a B picture between `ref0`, d0 pictures before it, and `ref1`,
    // d1 after it (1 .. bframes + 1 each), the average of the two predictions weighed too.
    int64_t estimateBidirCost(Lowres& ref0, Lowres& picture, Lowres& ref1, int d0, int d1);

    MotionEstimate m_me;  // every lowres search: hex pattern, vector costs of QP 12 at lambda 1 (selected per estimate)
    TEncCfg* m_config;
    int m_numDecided = 0;
    std::list<TComPic*> m_inputQueue;
    std::list<TComPic*> m_outputQueue;  // released pictures in coding order; the encoder top takes the front

private:
    ALIGN_VAR_32(pixel, m_predictions[35 * LOWRES_BLOCK_SIZE * LOWRES_BLOCK_SIZE]);  // DC, planar, modes 2..34
    Lowres* m_frames[LOOKAHEAD_FRAMES] = {};
    int m_blocksPerRow = 0;
    int m_blockRows = 0;
    bool m_weighBlends = false;  // B estimates weigh the average of the two predictions without the coding structure

    // The coding structure (TEncCfg::m_placedStructure): the latest anchor, which the next run
    // predicts from, and the latest key picture.
    CodingStructure m_structure;
    TComPic* m_lastAnchor = nullptr;
    int m_lastKeyPoc = 0;

    // Places the next run of the queue: its anchor is the first key picture due (at the key
    // interval or a scene cut), or chosen by --b-adapt among the positions before it.
    void xPlaceNextRun();

    // Whether frame i of m_frames (frame i - 1 its predecessor) starts a new scene, distance
    // pictures after the latest key picture.
    bool xIsSceneCut(int i, int distance);

    // The anchor position 1..limit of the run after frame 0 of m_frames, by --b-adapt; the search
    // of mode 2 looks at the first `window` frames.
    int xChooseAnchor(int limit, int window);

    // Cost of the run from anchor frame a to anchor frame b: b predicted from a, the frames
    // between as B pictures.
    int64_t xRunCost(int a, int b);

    // Cost of the frames between anchor frames a and b as B pictures, the first of them at
    // `level`: with the hierarchy each predicts from the two pictures that bound its half. Each
    // counts at the weight of its level's QP offset.
    int64_t xBetweenCost(int a, int b, int level);

    // What a picture's estimate counts at the QP offset of B level `level` over the anchors'.
    double xLevelWeight(int level) const;

    // The first picture alone as I; afterwards one GOP in table order, skipping the entries
    // whose position lies beyond the queue.
    void slicetypeDecide();

    // Cost of frame b predicted from frames p0 (list 0) and p1 (list 1) of m_frames; p0 = b = p1
    // is the intra-only cost. Cached per distance pair; scaled by the B bias when b < p1.
    int estimateFrameCost(int p0, int p1, int b);

    // Chooses the prediction of block (x, y) of frame b and adds its cost to the frame's sums;
    // searches[list] runs the motion search of that list, otherwise its cached vector serves.
    void estimateCUCost(int x, int y, int p0, int p1, int b, const bool searches[2]);

    // Hadamard distortion of the block at `offset` against the average of ref0's prediction at
    // mv0 and ref1's at mv1.
    int xBiDistortion(const Lowres& ref0, const Lowres& ref1, const MV& mv0, const MV& mv1, intptr_t offset);

    // Cheapest of the 35 intra predictions of block (x, y) of frame, by Hadamard cost against the
    // block the motion estimator holds.
    int xIntraCost(const Lowres& frame, int x, int y);
};

} // namespace ovra

#endif // OVRA_LOOKAHEAD_H
