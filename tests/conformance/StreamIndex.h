// The coded pictures of a byte stream in decoding order, each with its coded video sequence,
// picture order count, output decision and the decoded-picture hash of its access unit.
#pragma once

#include "HeaderParser.h"

#include <optional>
#include <string>
#include <vector>

namespace conformance {

struct CodedPicture
{
    int nalType = 0;
    int sliceType = 0; // of its first slice segment: 0 B, 1 P, 2 I
    int sequence = 0; // coded video sequence, counted from 0
    int poc = 0;
    bool output = true;
    std::optional<PictureHashSei> hash;
};

struct StreamIndex
{
    std::vector<CodedPicture> pictures; // decoding order
    std::vector<SpsInfo> spsList;       // in stream order
    std::vector<std::string> errors;

    // The pictures a decoder outputs, in its output order: by sequence, then order count.
    std::vector<CodedPicture> outputOrder() const;
};

StreamIndex indexStream(const std::vector<uint8_t>& stream);

} // namespace conformance
