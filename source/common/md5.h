// The MD5 message digest (RFC 1321), for the decoded-picture-hash SEI.
#ifndef OVRA_MD5_H
#define OVRA_MD5_H

#include <cstdint>

namespace ovra {

struct MD5Context
{
    uint32_t m_state[4];
    uint32_t m_bits[2];     // message length in bits, low word first
    uint8_t  m_buffer[64];  // bytes of the block not yet complete
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* bytes, uint32_t length);
// Pads the message, writes the 16-byte digest and clears the context.
void MD5Final(MD5Context* context, uint8_t digest[16]);

} // namespace ovra

#endif // OVRA_MD5_H
