// Minimal most-significant-bit-first reader of fixed-length and Exp-Golomb fields, for checking
// written headers independently of the writer.
#ifndef OVRA_TESTS_BITREADER_H
#define OVRA_TESTS_BITREADER_H

#include <cstdint>
#include <stdexcept>
#include <vector>

class BitReader
{
public:
    explicit BitReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t u(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
        {
            if (m_pos >= m_bytes.size() * 8)
                throw std::out_of_range("read past the end");
            v = (v << 1) | ((m_bytes[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
            m_pos++;
        }
        return v;
    }

    bool flag() { return u(1) != 0; }

    uint32_t ue()
    {
        int zeros = 0;
        while (!u(1))
            zeros++;
        return (uint32_t)(((uint64_t)1 << zeros) - 1 + (zeros ? u(zeros) : 0));
    }

    int32_t se()
    {
        uint32_t k = ue();
        return (k & 1) ? (int32_t)((k + 1) / 2) : -(int32_t)(k / 2);
    }

    size_t position() const { return m_pos; }
    size_t size() const { return m_bytes.size() * 8; }
    bool byteAligned() const { return (m_pos & 7) == 0; }

    // rbsp_trailing_bits(): a 1 and zeros up to the end of the data.
    bool atTrailingBits()
    {
        if (!flag())
            return false;
        while (!byteAligned())
            if (flag())
                return false;
        return m_pos == size();
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

#endif // OVRA_TESTS_BITREADER_H
