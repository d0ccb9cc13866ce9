/*
 * Lists the coded pictures of a byte stream from its headers alone, without decoding samples. One
 * walk over the NAL units keeps the parameter sets by id, adds a picture for each first slice
 * segment and hangs a hash SEI on the picture added last. The POC anchor and the sequence flags
 * carry over from unit to unit, so the units must be taken in stream order. A unit that fails to
 * parse leaves a message and the walk goes on.
 */
#include "StreamIndex.h"

#include "NalUnits.h"

#include <algorithm>

namespace conformance {

namespace {

bool isRasl(int nalType) { return nalType == NAL_RASL_N || nalType == NAL_RASL_R; }
bool isRadl(int nalType) { return nalType == 6 || nalType == 7; }
bool isSubLayerNonReference(int nalType) { return nalType <= 14 && nalType % 2 == 0; }

// Picture order count from the slice's LSB and the previous temporal-layer-0 anchor.
class PocTracker
{
public:
    // Must run once for each picture in decoding order, since it moves the anchor. The MSB part is
    // chosen to bring the result within half an LSB cycle of the anchor. With 4 LSB bits and
    // anchor 14, LSB 2 is 12 below, at least 8, so the MSB part becomes 16 and the POC 18; with
    // anchor 18, LSB 14 goes back to POC 14.
    int derive(int nalType, int temporalId, int pocLsb, int log2MaxPocLsb, bool resetsSequence)
    {
        int maxLsb = 1 << log2MaxPocLsb;
        int msb = 0;
        if (!resetsSequence)
        {
            int prevLsb = m_prevAnchorPoc & (maxLsb - 1);
            int prevMsb = m_prevAnchorPoc - prevLsb;
            if (pocLsb < prevLsb && prevLsb - pocLsb >= maxLsb / 2)
                msb = prevMsb + maxLsb;
            else if (pocLsb > prevLsb && pocLsb - prevLsb > maxLsb / 2)
                msb = prevMsb - maxLsb;
            else
                msb = prevMsb;
        }
        int poc = msb + pocLsb;
        // Pictures that a decoder may drop must not become the anchor, or later order counts would
        // depend on whether they were there.
        if (temporalId == 0 && !isRasl(nalType) && !isRadl(nalType) && !isSubLayerNonReference(nalType))
            m_prevAnchorPoc = poc;
        return poc;
    }

private:
    int m_prevAnchorPoc = 0;
};

} // namespace

std::vector<CodedPicture> StreamIndex::outputOrder() const
{
    std::vector<CodedPicture> shown;
    for (const CodedPicture& pic : pictures)
        if (pic.output)
            shown.push_back(pic);
    // Order counts restart with each sequence, so the sequence is compared first.
    std::stable_sort(shown.begin(), shown.end(), [](const CodedPicture& a, const CodedPicture& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.poc < b.poc;
    });
    return shown;
}

StreamIndex indexStream(const std::vector<uint8_t>& stream)
{
    StreamIndex index;
    std::map<int, SpsInfo> spsById;
    std::map<int, PpsInfo> ppsById;
    PocTracker poc;
    bool firstPicture = true, afterEndOfSequence = false, skipRasl = false;
    int sequence = -1;
    std::string error;

    for (const NalUnit& nal : splitNalUnits(stream))
    {
        if (nal.layerId != 0) // only the base layer is decoded
            continue;
        std::vector<uint8_t> rbsp = unescapeRbsp(nal.payload);
        std::string where = "NAL unit type " + std::to_string(nal.type) + " after picture " +
                            std::to_string(index.pictures.size()) + ": ";
        if (nal.type == NAL_SPS)
        {
            SpsInfo sps;
            if (parseSps(rbsp, sps, error))
            {
                // A repeated id replaces the earlier set for the slices that follow, while spsList
                // keeps both.
                spsById[sps.id] = sps;
                index.spsList.push_back(sps);
            }
            else
                index.errors.push_back(where + error);
        }
        else if (nal.type == NAL_PPS)
        {
            PpsInfo pps;
            if (parsePps(rbsp, pps, error))
                ppsById[pps.id] = pps;
            else
                index.errors.push_back(where + error);
        }
        else if (nal.type == NAL_EOS)
            afterEndOfSequence = true;
        else if (nal.type == NAL_SUFFIX_SEI)
        {
            std::vector<PictureHashSei> hashes;
            // The order of these tests matters: back() is reached only once an empty picture list
            // has been ruled out. A second hash is reported and the first one stays.
            if (!parseSeiHashes(rbsp, hashes, error))
                index.errors.push_back(where + error);
            else if (!hashes.empty() && index.pictures.empty())
                index.errors.push_back(where + "picture hash before any picture");
            else if (hashes.size() > 1 || (!hashes.empty() && index.pictures.back().hash))
                index.errors.push_back(where + "more than one picture hash for one picture");
            else if (!hashes.empty())
                index.pictures.back().hash = hashes.front();
        }
        else if (isVcl(nal.type))
        {
            SliceHeaderInfo slice;
            if (!parseSliceHeader(rbsp, nal.type, ppsById, spsById, slice, error))
            {
                index.errors.push_back(where + error);
                continue;
            }
            if (!slice.firstSliceSegmentInPic)
            {
                if (index.pictures.empty())
                    index.errors.push_back(where + "slice segment without a first segment");
                continue;
            }
            // IDR, BLA, the first picture and the first after an end of sequence start a new
            // coded video sequence; the RASL pictures of such a start are never output.
            bool resetsSequence = isIrap(nal.type) &&
                                  (isIdr(nal.type) || nal.type < NAL_IDR_W_RADL || firstPicture || afterEndOfSequence);
            // A CRA in mid-stream is no such start: its order count goes on from the anchor and
            // its RASL pictures are not skipped.
            if (resetsSequence)
                sequence++;
            // The decision holds until the next IRAP picture, because RASL pictures belong to the
            // IRAP before them.
            if (isIrap(nal.type))
                skipRasl = resetsSequence;
            if (firstPicture && !isIrap(nal.type))
                index.errors.push_back(where + "stream does not start with an intra random access picture");

            const SpsInfo& sps = spsById.at(ppsById.at(slice.ppsId).spsId);
            CodedPicture pic;
            pic.nalType = nal.type;
            pic.sliceType = slice.sliceType;
            pic.sequence = std::max(sequence, 0);
            pic.poc = poc.derive(nal.type, nal.temporalId, slice.pocLsb, sps.log2MaxPocLsb, resetsSequence);
            pic.output = slice.picOutputFlag && !(isRasl(nal.type) && skipRasl);
            index.pictures.push_back(pic);
            firstPicture = false;
            afterEndOfSequence = false;
        }
    }
    return index;
}

} // namespace conformance
