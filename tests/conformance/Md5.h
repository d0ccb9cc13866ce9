// Plain MD5 message digest (RFC 1321), kept apart from the encoder's own so that the
// decoded-picture hashes are checked against an independent computation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace conformance {

class Md5
{
public:
    Md5();
    void update(const uint8_t* data, size_t length);
    std::array<uint8_t, 16> finish();

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint64_t m_length = 0; // bytes fed so far
    uint8_t m_block[64];
};

} // namespace conformance
