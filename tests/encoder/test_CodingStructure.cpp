// The lookahead's coding structure: reference lists, kept pictures and sub-layers of chosen runs,
// the buffer every structure needs, and a buffer simulation over many structures that checks that
// every picture finds its references and that no picture refers to a higher sub-layer.
#include "CodingStructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace ovra;

namespace {

std::vector<int> pocs(const int32_t* values, int count) { return std::vector<int>(values, values + count); }

struct Expected
{
    int poc;
    int level;
    int temporalId;
    bool referenced;
    std::vector<int> list0, list1, kept;
};

struct RunCase
{
    const char* name;
    int refs, bframes;
    bool pyramid;
    int runs;                  // runs of `bframes` after the IDR at POC 0
    std::vector<Expected> last;  // the last run, in coding order
};

const RunCase kRuns[] = {
    // Anchor 4 first, then the middle, then the unreferenced pictures on the top sub-layer. POC 0
    // is needed up to POC 1 only; POC 4 is kept through POC 1 for POC 3.
    { "pyramid_b3_ref1", 1, 3, true, 1,
      { { 4, 0, 0, true, { 0 }, {}, {} },
        { 2, 1, 1, true, { 0 }, { 4 }, {} },
        { 1, 2, 2, false, { 0 }, { 2 }, { 4 } },
        { 3, 2, 2, false, { 2 }, { 4 }, {} } } },
    // Two references: the anchor predicts from both earlier anchors; list 1 takes one entry.
    { "pyramid_b3_ref2_second_run", 2, 3, true, 2,
      { { 8, 0, 0, true, { 4, 0 }, {}, {} },
        { 6, 1, 1, true, { 4, 0 }, { 8 }, {} },
        { 5, 2, 2, false, { 4, 0 }, { 6 }, { 8 } },
        { 7, 2, 2, false, { 6, 4 }, { 8 }, {} } } },
    // Level 1 sees the anchors only, level 2 also the other level-2 picture before it.
    { "pyramid_b7_ref4_levels", 4, 7, true, 1,
      { { 8, 0, 0, true, { 0 }, {}, {} },
        { 4, 1, 1, true, { 0 }, { 8 }, {} },
        { 2, 2, 2, true, { 0 }, { 4, 8 }, {} },
        { 1, 3, 3, false, { 0 }, { 2, 4 }, { 8 } },
        { 3, 3, 3, false, { 2, 0 }, { 4, 8 }, {} },
        { 6, 2, 2, true, { 4, 2, 0 }, { 8 }, {} },
        { 5, 3, 3, false, { 4, 2, 0 }, { 6, 8 }, {} },
        { 7, 3, 3, false, { 6, 4, 2, 0 }, { 8 }, {} } } },
    // Flat: every B picture unreferenced on sub-layer 1, in display order.
    { "flat_b2_ref1", 1, 2, false, 1,
      { { 3, 0, 0, true, { 0 }, {}, {} },
        { 1, 1, 1, false, { 0 }, { 3 }, {} },
        { 2, 1, 1, false, { 0 }, { 3 }, {} } } },
    // P pictures only, three references once three anchors exist.
    { "p_ref3", 3, 0, false, 4, { { 4, 0, 0, true, { 3, 2, 1 }, {}, {} } } },
};

TEST(CodingStructureTest, PlacesReferencesKeptPicturesAndSubLayers)
{
    for (const RunCase& t : kRuns)
    {
        CodingStructure structure;
        structure.init(t.refs, t.bframes, t.pyramid);
        std::vector<PlacedPicture> placed;
        structure.placeRun(0, 0, KEY_IDR, placed);
        for (int i = 1; i <= t.runs; i++)
        {
            placed.clear();
            structure.placeRun(i * (t.bframes + 1), t.bframes, KEY_NONE, placed);
        }
        ASSERT_EQ(placed.size(), t.last.size()) << t.name;
        for (size_t i = 0; i < placed.size(); i++)
        {
            const CodingPlacement& p = placed[i].m_placement;
            const Expected& e = t.last[i];
            SCOPED_TRACE(std::string(t.name) + " picture " + std::to_string(i));
            EXPECT_EQ(placed[i].m_poc, e.poc);
            EXPECT_EQ(placed[i].m_sliceType, e.level ? SLICE_B : SLICE_P);
            EXPECT_EQ(p.m_level, e.level);
            EXPECT_EQ(p.m_temporalId, e.temporalId);
            EXPECT_EQ(p.m_referenced, e.referenced);
            EXPECT_EQ(pocs(p.m_refPocs[0], p.m_refCount[0]), e.list0);
            EXPECT_EQ(pocs(p.m_refPocs[1], p.m_refCount[1]), e.list1);
            EXPECT_EQ(pocs(p.m_keptPocs, p.m_keptCount), e.kept);
        }
    }
}

TEST(CodingStructureTest, KeyPicturesEndTheReferencesBeforeThem)
{
    CodingStructure structure;
    structure.init(2, 3, true);
    std::vector<PlacedPicture> placed;
    structure.placeRun(0, 0, KEY_IDR, placed);
    structure.placeRun(4, 3, KEY_NONE, placed);
    // A CRA at 8: it predicts from nothing, keeps 0 and 4 for its leading pictures; the anchor
    // after its run predicts from the CRA alone.
    placed.clear();
    structure.placeRun(8, 3, KEY_CRA, placed);
    EXPECT_EQ(placed[0].m_sliceType, SLICE_I);
    EXPECT_TRUE(placed[0].m_placement.m_keyframe);
    EXPECT_EQ(placed[0].m_placement.m_refCount[0], 0);
    EXPECT_EQ(pocs(placed[0].m_placement.m_keptPocs, placed[0].m_placement.m_keptCount), (std::vector<int>{ 4, 0 }));
    EXPECT_EQ(pocs(placed[1].m_placement.m_refPocs[0], placed[1].m_placement.m_refCount[0]), (std::vector<int>{ 4, 0 }));
    placed.clear();
    structure.placeRun(12, 3, KEY_NONE, placed);
    EXPECT_EQ(pocs(placed[0].m_placement.m_refPocs[0], placed[0].m_placement.m_refCount[0]), (std::vector<int>{ 8 }));
    // An IDR keeps nothing; an I picture that starts no period ends nothing.
    placed.clear();
    structure.placeRun(13, 0, KEY_IDR, placed);
    EXPECT_EQ(placed[0].m_placement.m_keptCount, 0);
    placed.clear();
    structure.placeRun(14, 0, KEY_INTRA, placed);
    EXPECT_FALSE(placed[0].m_placement.m_keyframe);
    EXPECT_EQ(pocs(placed[0].m_placement.m_keptPocs, placed[0].m_placement.m_keptCount), (std::vector<int>{ 13 }));
}

TEST(CodingStructureTest, BufferNeedsOfChosenStructures)
{
    struct Case
    {
        int refs, bframes;
        bool pyramid;
        uint32_t decPicBuffering, reorderPics;
    } const cases[] = {
        { 1, 0, false, 2, 0 },   // P from the previous picture
        { 4, 0, false, 5, 0 },   // four references and the current picture
        { 1, 1, true, 3, 1 },    // the B picture between two anchors
        { 1, 2, false, 3, 1 },   // flat: the anchor waits for the B pictures before it
        { 1, 3, true, 4, 2 },    // POC 1 waits for 4 and 2; holds 0, 2 and 4
        { 1, 7, true, 5, 3 },
    };
    for (const Case& c : cases)
    {
        const BufferNeeds needs = CodingStructure::bufferNeeds(c.refs, c.bframes, c.pyramid);
        EXPECT_EQ(needs.m_decPicBuffering, c.decPicBuffering) << c.refs << " " << c.bframes << " " << c.pyramid;
        EXPECT_EQ(needs.m_reorderPics, c.reorderPics) << c.refs << " " << c.bframes << " " << c.pyramid;
    }
}

// Decodes the placement of runs of every length (with key pictures among them) the way a decoder
// marks its buffer: each picture's references and kept pictures must be held, a reference must
// lie on the picture's sub-layer or below, and the buffer must stay within the reported needs.
TEST(CodingStructureTest, EveryStructureFindsItsReferencesInTheBuffer)
{
    for (bool pyramid : { false, true })
        for (int bframes : { 0, 1, 2, 3, 5, 7, 8, 12, 16 })
            for (int refs : { 1, 2, 4, 8 })
            {
                SCOPED_TRACE("pyramid " + std::to_string(pyramid) + " bframes " + std::to_string(bframes) +
                             " refs " + std::to_string(refs));
                CodingStructure structure;
                structure.init(refs, bframes, pyramid);
                const BufferNeeds needs = CodingStructure::bufferNeeds(refs, bframes, pyramid);
                std::vector<PlacedPicture> placed;
                structure.placeRun(0, 0, KEY_IDR, placed);
                int poc = 0;
                const KeyType keys[] = { KEY_NONE, KEY_NONE, KEY_CRA, KEY_NONE, KEY_INTRA, KEY_NONE, KEY_IDR, KEY_NONE };
                for (int i = 0; i < 40; i++)
                {
                    const KeyType key = keys[i % 8];
                    const int length = key == KEY_IDR ? 0 : (i * 7) % (bframes + 1);
                    poc += length + 1;
                    structure.placeRun(poc, length, key, placed);
                }

                std::map<int, int> held;  // POC -> temporal id
                for (const PlacedPicture& picture : placed)
                {
                    const CodingPlacement& p = picture.m_placement;
                    std::map<int, int> next;
                    for (int list = 0; list < 2; list++)
                        for (int i = 0; i < p.m_refCount[list]; i++)
                        {
                            const int ref = p.m_refPocs[list][i];
                            ASSERT_TRUE(held.count(ref)) << "POC " << picture.m_poc << " misses " << ref;
                            EXPECT_LE(held[ref], p.m_temporalId) << "POC " << picture.m_poc << " refers to " << ref;
                            EXPECT_EQ(list == 0, ref < picture.m_poc);
                            next[ref] = held[ref];
                        }
                    for (int i = 0; i < p.m_keptCount; i++)
                    {
                        ASSERT_TRUE(held.count(p.m_keptPocs[i])) << "POC " << picture.m_poc;
                        next[p.m_keptPocs[i]] = held[p.m_keptPocs[i]];
                    }
                    EXPECT_LE(next.size() + 1, needs.m_decPicBuffering) << "POC " << picture.m_poc;
                    if (p.m_referenced)
                        next[picture.m_poc] = p.m_temporalId;
                    held = next;
                }
            }
}

} // namespace
