// MD5 helpers shared by the digest tools: the hex MD5 of a byte string, and a list of printed
// lines whose combined MD5 closes the output.
#pragma once

#include "Md5.h"
#include "PictureHash.h"

#include <cstdio>
#include <string>
#include <vector>

namespace digest {

inline std::string hex(const std::array<uint8_t, 16>& md5)
{
    return conformance::toHex(conformance::PlaneDigest(md5.begin(), md5.end()));
}

inline std::string md5Of(const std::vector<uint8_t>& bytes)
{
    conformance::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return hex(md5.finish());
}

// Prints each line as it comes and folds it into the digest printed by finish().
class DigestLines
{
public:
    void add(const std::string& name, const std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon)
    {
        const std::string line = name + ": stream " + md5Of(stream) + " recon " + md5Of(recon) + "\n";
        m_all.update((const uint8_t*)line.data(), line.size());
        fputs(line.c_str(), stdout);
        fflush(stdout);
    }

    void finish() { printf("all: %s\n", hex(m_all.finish()).c_str()); }

private:
    conformance::Md5 m_all;
};

} // namespace digest
