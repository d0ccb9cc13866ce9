/* Encodes a few generated pictures through the installed library and writes the stream:
 * encode_pictures OUT.hevc COUNT */
#include <ovra.h>

#include <stdio.h>
#include <stdlib.h>

/* Feeds synthetic 64x64 frames to the encoder and appends the NAL units it returns to one output
   file, headers first so the stream can be decoded from its start. Encoding and flushing share one
   loop, and the tally of finished pictures decides the exit status. */
enum { WIDTH = 64, HEIGHT = 64 };

/* Units are written back to back in array order; a count of zero writes nothing and succeeds,
   while a short write returns -1. */
static int write_nals(FILE* out, const ovra_nal_t* nals, int count)
{
    for (int i = 0; i < count; i++)
        if (fwrite(nals[i].payload, 1, (size_t)nals[i].sizeBytes, out) != (size_t)nals[i].sizeBytes)
            return -1;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s OUT.hevc COUNT\n", argv[0]);
        return 2;
    }
    int count = atoi(argv[2]);
    FILE* out = fopen(argv[1], "wb");
    if (!out)
        return 1;

    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = WIDTH;
    param.sourceHeight = HEIGHT;
    param.frameRate = 25;
    param.logLevel = OVRA_LOG_ERROR;

    ovra_t* encoder = ovra_encoder_open(&param);
    if (!encoder)
        return 1;

    ovra_nal_t* nals = NULL;
    int nalCount = 0;
    if (ovra_encoder_headers(encoder, &nals, &nalCount) || write_nals(out, nals, nalCount))
        return 1;

    static uint8_t luma[WIDTH * HEIGHT];
    /* Each chroma plane is halved both ways, 32x32 or 1024 samples, hence the stride of WIDTH / 2. */
    static uint8_t chroma[2][WIDTH * HEIGHT / 4];
    ovra_picture_t picture = { { luma, chroma[0], chroma[1] }, { WIDTH, WIDTH / 2, WIDTH / 2 }, 8, 0, 0 };
    ovra_picture_t recon;
    int completed = 0;
    for (int n = 0; n <= count; n++)
    {
        /* A gradient moving by two samples a picture; the last pass flushes. */
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                luma[y * WIDTH + x] = (uint8_t)(x * 3 + y * 2 + n * 2);
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < WIDTH * HEIGHT / 4; i++)
                chroma[c][i] = (uint8_t)(96 + c * 64 + (i % 16) + n);

        int done;
        /* Runs once per input picture. With NULL input it repeats until the encoder returns 0,
           draining pictures it still holds; COUNT 3 flushes when n is 3. */
        do
        {
            done = ovra_encoder_encode(encoder, &nals, &nalCount, n < count ? &picture : NULL, &recon);
            if (done < 0 || write_nals(out, nals, nalCount))
                return 1;
            completed += done;
        } while (n == count && done > 0);
    }

    ovra_encoder_close(encoder, NULL);
    ovra_cleanup();
    fclose(out);
    printf("%d\n", completed);
    return completed == count ? 0 : 1;
}
