// MSB-first bit writer for building hand-made headers and SEI payloads in the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace conformance {

class BitWriter
{
public:
    void u(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--)
            bit((value >> i) & 1);
    }
    void flag(bool value) { bit(value); }
    void ue(uint32_t value)
    {
        uint64_t code = uint64_t(value) + 1;
        int length = 0;
        while ((code >> length) > 1)
            length++;
        u(0, length);
        u(uint32_t(code), length + 1);
    }
    void se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value))); }
    // rbsp_trailing_bits: a one bit, then zero bits to the byte boundary.
    void trailingBits()
    {
        bit(1);
        alignZero();
    }
    void alignZero()
    {
        while (m_bits % 8)
            bit(0);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void bit(uint32_t b)
    {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= uint8_t(b << (7 - m_bits % 8));
        m_bits++;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

} // namespace conformance
