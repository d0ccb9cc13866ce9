// MSB-first reader of RBSP bits with Exp-Golomb codes. Reading past the end yields zero bits
// and sets the overrun state instead of failing on the spot, so a parser checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace conformance {

class BitReader
{
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    uint32_t u(int bits);   // fixed-length unsigned, up to 32 bits
    bool flag() { return u(1) != 0; }
    uint32_t ue();          // ue(v)
    int32_t se();           // se(v)
    void skip(size_t bits);

    size_t position() const { return m_pos; }
    size_t bitsLeft() const { return m_pos < m_bytes.size() * 8 ? m_bytes.size() * 8 - m_pos : 0; }
    bool overrun() const { return m_overrun; }
    bool byteAligned() const { return (m_pos & 7) == 0; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool m_overrun = false;
};

} // namespace conformance
