// An open encoder instance: the encoder top plus the buffers that hand NAL units to the caller.
#ifndef OVRA_ENCODER_H
#define OVRA_ENCODER_H

#include "TEncTop.h"

#include <vector>

struct ovra_t : public ovra::TEncTop
{
    std::vector<ovra_nal_t> m_nals;
    std::vector<uint8_t>    m_packetData;  // payloads of m_nals, back to back

    ovra_t();

    // Chooses profile, level and tier from picture size, frame rate, bit rate and picture count,
    // or takes the level asked for; false (reported) when that level cannot hold the stream.
    bool determineLevelAndProfile(const ovra_param_t* param);
    // True unless a level is asked for that cannot hold the stream (reported).
    static bool levelRequestHolds(const ovra_param_t* param);

    // Takes the thread pool, decides on wavefront processing and builds the GOP structure; may
    // change poolThreads, enableWavefront and the GOP settings of the caller's record. Returns
    // true when the GOP table is invalid.
    bool configure(ovra_param_t* param);

    // Frames the units of the access unit with start codes into m_nals and m_packetData, then
    // destroys the units. The records stay valid until the next call that rebuilds them.
    void extractNALs(ovra::AccessUnit& accessUnit);
};

#endif // OVRA_ENCODER_H
