// A tiny real stream for the tests: every picture is one I slice whose 16x16 CTUs are coded
// as PCM samples, so the decoder's output must equal the source exactly. Each picture is
// followed by a decoded-picture-hash SEI; pictures may be coded out of display order.
#pragma once

#include "BitWriter.h"
#include "StreamBuilder.h"
#include "NalUnits.h"
#include "PictureHash.h"
#include "YuvPictures.h"

#include <cstdint>
#include <vector>

namespace conformance {

// Arithmetic coder for the few bins the PCM stream needs: part_mode (always the most
// probable symbol) and the terminating bins of pcm_flag and end_of_slice_segment_flag.
class PcmCabacWriter
{
public:
    explicit PcmCabacWriter(BitWriter& out) : m_out(out) {}

    void start()
    {
        m_low = 0;
        m_range = 510;
        m_firstBit = true;
        m_outstanding = 0;
    }

    // part_mode PART_2Nx2N: a bin of value 1, the MPS of its context (init value 184 at QP 26
    // gives state 0, MPS 1); every coded MPS moves the state one up.
    void encodeMpsBin()
    {
        static const uint32_t rangeLps[8][4] = {
            { 128, 176, 208, 240 }, { 128, 167, 197, 227 }, { 128, 158, 187, 216 }, { 123, 150, 178, 205 },
            { 116, 142, 169, 195 }, { 111, 135, 160, 185 }, { 105, 128, 152, 175 }, { 100, 122, 144, 166 },
        };
        m_range -= rangeLps[m_state][(m_range >> 6) & 3];
        m_state++;
        renormalize();
    }

    void encodeTerminate(bool bin)
    {
        m_range -= 2;
        if (!bin)
        {
            renormalize();
            return;
        }
        m_low += m_range;
        m_range = 2; // flush: the last bit written is the stop bit
        renormalize();
        putBit((m_low >> 9) & 1);
        m_out.u(((m_low >> 7) & 3) | 1, 2);
    }

    void resetContext() { m_state = 0; }

private:
    void renormalize()
    {
        while (m_range < 256)
        {
            if (m_low < 256)
                putBit(0);
            else if (m_low >= 512)
            {
                m_low -= 512;
                putBit(1);
            }
            else
            {
                m_low -= 256;
                m_outstanding++;
            }
            m_range <<= 1;
            m_low <<= 1;
        }
    }

    void putBit(uint32_t bit)
    {
        if (m_firstBit)
            m_firstBit = false;
        else
            m_out.u(bit, 1);
        for (; m_outstanding > 0; m_outstanding--)
            m_out.u(1 - bit, 1);
    }

    BitWriter& m_out;
    uint32_t m_low = 0, m_range = 510, m_state = 0;
    bool m_firstBit = true;
    int m_outstanding = 0;
};

inline void writeProfileTierLevel(BitWriter& w)
{
    w.u(0, 2);          // general_profile_space
    w.u(0, 1);          // general_tier_flag
    w.u(1, 5);          // general_profile_idc: Main
    w.u(0x60000000, 32); // compatible with Main and Main 10
    w.u(0x9, 4);        // progressive, not interlaced, packing free, frame only
    w.u(0, 32);
    w.u(0, 12);
    w.u(60, 8);         // general_level_idc: 2
}

inline std::vector<uint8_t> pcmVps()
{
    BitWriter w;
    w.u(0, 4);
    w.u(3, 2);
    w.u(0, 6);
    w.u(0, 3);
    w.u(1, 1);
    w.u(0xffff, 16);
    writeProfileTierLevel(w);
    w.u(1, 1);
    w.ue(2);
    w.ue(2);
    w.ue(0);
    w.u(0, 6);
    w.ue(0);
    w.u(0, 1);
    w.u(0, 1);
    w.trailingBits();
    return w.bytes();
}

inline std::vector<uint8_t> pcmSps(int width, int height)
{
    BitWriter w;
    w.u(0, 4);
    w.u(0, 3);
    w.u(1, 1);
    writeProfileTierLevel(w);
    w.ue(0);             // sps_seq_parameter_set_id
    w.ue(1);             // 4:2:0
    w.ue(uint32_t(width));
    w.ue(uint32_t(height));
    w.u(0, 1);           // no conformance window
    w.ue(0);
    w.ue(0);
    w.ue(4);             // 8-bit POC LSBs
    w.u(1, 1);
    w.ue(2);             // max_dec_pic_buffering_minus1
    w.ue(2);             // max_num_reorder_pics
    w.ue(0);
    w.ue(1);             // 16x16 coding blocks ...
    w.ue(0);             // ... that are also the CTUs
    w.ue(0);             // transform blocks 4x4 ...
    w.ue(2);             // ... to 16x16
    w.ue(0);
    w.ue(0);
    w.u(0, 1);           // scaling lists
    w.u(0, 1);           // AMP
    w.u(0, 1);           // SAO
    w.u(1, 1);           // PCM: 8-bit samples in 16x16 blocks, not filtered
    w.u(7, 4);
    w.u(7, 4);
    w.ue(1);
    w.ue(0);
    w.u(1, 1);
    w.ue(0);             // num_short_term_ref_pic_sets
    w.u(0, 1);
    w.u(0, 1);           // temporal MVP
    w.u(0, 1);           // strong intra smoothing
    w.u(0, 1);           // VUI
    w.u(0, 1);
    w.trailingBits();
    return w.bytes();
}

inline std::vector<uint8_t> pcmPps()
{
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.u(0, 1);  // dependent slices
    w.u(0, 1);  // output_flag_present_flag
    w.u(0, 3);
    w.u(0, 1);  // sign hiding
    w.u(0, 1);  // cabac_init_present_flag
    w.ue(0);
    w.ue(0);
    w.se(0);    // init_qp_minus26
    w.u(0, 1);
    w.u(0, 1);
    w.u(0, 1);  // cu_qp_delta
    w.se(0);
    w.se(0);
    w.u(0, 1);
    w.u(0, 1);
    w.u(0, 1);
    w.u(0, 1);  // transquant bypass
    w.u(0, 1);  // tiles
    w.u(0, 1);  // wavefront
    w.u(0, 1);  // loop filter across slices
    w.u(1, 1);  // deblocking control present: no override, disabled
    w.u(0, 1);
    w.u(1, 1);
    w.u(0, 1);
    w.u(0, 1);
    w.ue(0);
    w.u(0, 1);
    w.u(0, 1);
    w.trailingBits();
    return w.bytes();
}

inline std::vector<uint8_t> pcmSlice(const std::vector<uint8_t>& video, const YuvLayout& layout, int poc, bool idr)
{
    BitWriter w;
    w.u(1, 1);          // first_slice_segment_in_pic_flag
    if (idr)
        w.u(0, 1);      // no_output_of_prior_pics_flag
    w.ue(0);
    w.ue(2);            // I slice
    if (!idr)
    {
        w.u(uint32_t(poc) & 255, 8);
        w.u(0, 1);      // own short-term set, with no pictures in it
        w.ue(0);
        w.ue(0);
    }
    w.se(0);            // slice_qp_delta
    w.trailingBits();   // byte_alignment()

    PcmCabacWriter cabac(w);
    cabac.start();
    int ctusWide = layout.width / 16, ctusHigh = layout.height / 16;
    for (int ctu = 0; ctu < ctusWide * ctusHigh; ctu++)
    {
        cabac.encodeMpsBin();       // part_mode 2Nx2N
        cabac.encodeTerminate(true); // pcm_flag
        w.alignZero();               // pcm_alignment_zero_bits
        for (int plane = 0; plane < 3; plane++)
        {
            PlaneView p = planeOf(video, layout, size_t(poc), plane);
            int size = plane ? 8 : 16;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    w.u(p.data[(ctu / ctusWide * size + y) * p.stride + ctu % ctusWide * size + x], 8);
        }
        cabac.start();
        cabac.encodeTerminate(ctu + 1 == ctusWide * ctusHigh); // end_of_slice_segment_flag
    }
    w.alignZero(); // the flush wrote the stop bit
    return w.bytes();
}

// `video` holds the pictures in display order (POC 0, 1, ...); they are coded in the order
// of `codingOrder`, whose first entry must be 0 (the IDR picture).
inline std::vector<uint8_t> buildPcmStream(const std::vector<uint8_t>& video, const YuvLayout& layout,
                                           const std::vector<int>& codingOrder, HashType hash)
{
    std::vector<uint8_t> stream;
    appendNal(stream, NAL_VPS, pcmVps());
    appendNal(stream, NAL_SPS, pcmSps(layout.width, layout.height));
    appendNal(stream, NAL_PPS, pcmPps());
    for (int poc : codingOrder)
    {
        appendNal(stream, poc == 0 ? NAL_IDR_W_RADL : 1, pcmSlice(video, layout, poc, poc == 0));
        std::vector<std::vector<uint8_t>> digests;
        for (int plane = 0; plane < 3; plane++)
            digests.push_back(planeDigest(hash, planeOf(video, layout, size_t(poc), plane)));
        appendNal(stream, NAL_SUFFIX_SEI, buildHashSei(int(hash), digests));
    }
    return stream;
}

} // namespace conformance
