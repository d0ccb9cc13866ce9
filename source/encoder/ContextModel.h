// One adaptive CABAC context: probability state, most probable symbol, and the tables that move
// and price it.
#ifndef OVRA_CONTEXTMODEL_H
#define OVRA_CONTEXTMODEL_H

#include <array>
#include <cstdint>

namespace ovra {

struct ContextModel
{
    uint8_t  m_stateByte = 0; // (pStateIdx << 1) | valMps
    uint8_t  m_touched = 0;   // 1 once the real engine coded a bin with this context

    // Initial state for a slice QP from an 8-bit initValue (slope and offset nibbles); clears
    // the touched flag.
    void init(int qp, int initValue);

    uint32_t getState() const { return m_stateByte >> 1; }
    uint32_t getMps() const { return m_stateByte & 1; }

    // Fills m_nextState; must run once before any counting engine codes a bin.
    static void buildNextStateTable();

    // State byte after coding the MPS / the LPS (an LPS at pStateIdx 0 flips the MPS).
    static const std::array<uint8_t, 128> s_nextStateMPS;
    static const std::array<uint8_t, 128> s_nextStateLPS;

    // Cost in 1/32768 bit of coding a bin, indexed by stateByte ^ bin.
    static const uint32_t s_entropyBits[128];

    // State byte after coding a bin, indexed by stateByte * 2 + bin.
    static uint8_t m_nextState[256];
};

// LPS probability of each pStateIdx: 0.5 * alpha^s, alpha = (0.01875 / 0.5)^(1/63).
extern const double aStateToProbLPS[64];

} // namespace ovra

#endif // OVRA_CONTEXTMODEL_H
