// Helpers of the reader targets: the fuzz input as a named file, and a read of every sample of a picture.
#ifndef OVRA_FUZZ_FUZZFILE_H
#define OVRA_FUZZ_FUZZFILE_H

#include "ovra.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ovra {

// An anonymous in-memory file holding the bytes, reachable through /proc/self/fd.
class FuzzFile
{
public:
    FuzzFile(const uint8_t* data, size_t size)
        : m_fd(memfd_create("ovra-fuzz", 0))
    {
        if (m_fd < 0)
        {
            perror("memfd_create");
            abort();
        }
        size_t written = 0;
        while (written < size)
        {
            ssize_t n = write(m_fd, data + written, size - written);
            if (n <= 0)
            {
                perror("write");
                abort();
            }
            written += (size_t)n;
        }
        m_name = "/proc/self/fd/" + std::to_string(m_fd);
    }

    ~FuzzFile() { close(m_fd); }

    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    const char* name() const { return m_name.c_str(); }

private:
    int         m_fd;
    std::string m_name;
};

// Reads every sample the picture's planes and strides describe, so a plane laid out past the
// reader's buffer shows as an out-of-bounds read; returns a sum so the reads are not dropped.
inline unsigned touchPicture(const ovra_picture_t& picture, int width, int height)
{
    const int bytesPerSample = picture.bitDepth > 8 ? 2 : 1;
    unsigned sum = 0;
    for (int plane = 0; plane < 3; plane++)
    {
        const int rows = plane ? height / 2 : height;
        const int rowBytes = (plane ? width / 2 : width) * bytesPerSample;
        const uint8_t* row = static_cast<const uint8_t*>(picture.planes[plane]);
        for (int y = 0; y < rows; y++, row += picture.stride[plane])
            for (int x = 0; x < rowBytes; x++)
                sum += row[x];
    }
    return sum;
}

} // namespace ovra

#endif // OVRA_FUZZ_FUZZFILE_H
