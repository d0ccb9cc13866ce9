// Times the intra mode decision and final coding of whole pictures on one thread, the work of
// one CTU row's tools: pictures per second, CTUs per second, size and luma PSNR per setting.
// Usage: intra_bench [clip.y4m [pictures]]
#include "IntraPictureCoder.h"

#include <chrono>
#include <cstdio>

namespace {

// Up to `count` pictures of a YUV4MPEG2 file.
bool readY4m(const std::string& path, int count, int& width, int& height, std::vector<std::vector<uint8_t>>& pictures)
{
    // Decoding the first picture yields the dimensions and, through its size, the byte count that
    // every later picture is read with.
    std::vector<uint8_t> first;
    if (!ovra_test::readFirstY4mPicture(path, width, height, first))
        return false;
    // The file is opened again from the start, so the first picture is read a second time and
    // becomes the first list entry.
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::getline(file, line); // stream header
    const size_t bytes = first.size();
    // The count is tested before the next line is read. The prefix test accepts a frame header
    // that carries parameters after the word FRAME, and any other line ends the list.
    while ((int)pictures.size() < count && std::getline(file, line) && line.rfind("FRAME", 0) == 0)
    {
        std::vector<uint8_t> yuv(bytes);
        // A picture cut short by the end of the file is dropped; the complete ones before it are
        // kept.
        if (!file.read((char*)yuv.data(), (std::streamsize)bytes))
            break;
        pictures.push_back(std::move(yuv));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string clip = argc > 1 ? argv[1] : ovra_test::kClip;
    const int count = argc > 2 ? atoi(argv[2]) : 10;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pictures;
    if (!readY4m(clip, count, width, height, pictures))
    {
        fprintf(stderr, "cannot read %s\n", clip.c_str());
        return 1;
    }
    printf("%s: %zu pictures of %dx%d\n", clip.c_str(), pictures.size(), width, height);
    printf("%-22s %10s %10s %10s %9s\n", "setting", "pictures/s", "CTUs/s", "kbit/pic", "PSNR-Y");
    // Four runs, each with its own coder, so no state passes from one setting to the next.
    for (int ctu : { 32, 64 })
        for (int qp : { 22, 32 })
        {
            ovra_test::IntraSettings s;
            s.ctu = ctu;
            s.qp = qp;
            s.tskip = 1;
            ovra_test::IntraPictureCoder coder(s, width, height);
            if (!coder.ok())
                return 1;
            double seconds = 0, bits = 0, sse = 0;
            for (const std::vector<uint8_t>& yuv : pictures)
            {
                // Only the encode call lies between the two clock reads; the error sum below is
                // left out of the measured time.
                auto start = std::chrono::steady_clock::now();
                bits += 8.0 * (double)coder.encode(yuv).size();
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The first width * height bytes are the luma plane, so chroma does not enter the
                // PSNR. The samples are subtracted as signed integers, so a negative difference
                // squares correctly.
                for (size_t i = 0; i < (size_t)width * height; i++)
                    sse += (double)(yuv[i] - coder.recon()[i]) * (yuv[i] - coder.recon()[i]);
            }
            const double n = (double)pictures.size();
            // Mean squared error per luma sample over all pictures. An error of 6.5025, for
            // example, gives 10 * log10(65025 / 6.5025) = 40 dB.
            const double mse = sse / (n * width * height);
            char name[32];
            snprintf(name, sizeof(name), "ctu%d qp%d tskip", ctu, qp);
            printf("%-22s %10.2f %10.0f %10.1f %9.2f\n", name, n / seconds,
                   n * coder.pic().getNumCUsInFrame() / seconds, bits / n / 1000, 10 * std::log10(255.0 * 255.0 / mse));
        }
    return 0;
}
