#!/usr/bin/env python3
"""The rate cap per clip, in CRF and ABR mode: from the stream itself (every byte of each access
unit, start codes included, the stream headers with the first picture) the buffer of the cap is
simulated and every one-second window of pictures is measured against the cap.

  bench/vbv_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--bpp 0.08] [--buffer 1.0]
                     [--crf 20] [-- extra ovra options, e.g. --bframes 3 --frame-threads 3]

The cap is --bpp times the clip's pixel rate (kb/s), the buffer --buffer seconds of the cap, the
initial fill 0.9. The ABR runs ask for the cap itself as their bit rate. Columns: the lowest fill
right after a picture left the buffer (% of its size; below 0 is an underflow), the largest share
of the buffer a run used (100 minus the lowest fill), the largest window (round(fps) consecutive
pictures in decoding order) in % of the cap, the underflow count and the achieved rate.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encoder_runs import bench_parser, default_clips, run_encoder  # noqa: E402
from rc_bench import ENCODED, looped_copy  # noqa: E402


def picture_bytes(stream):
    """Bytes of each access unit in decoding order: a picture's slice with the units before it since
    the previous picture, and the suffix SEI after it; each unit with a four-byte start code."""
    starts, i = [], 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    sizes, pending = [], 0
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        while n + 1 < len(starts) and end > start and stream[end - 1] == 0:
            end -= 1  # the leading zero of the next start code
        size = 4 + end - start
        kind = (stream[start] >> 1) & 0x3F
        if kind < 32:
            sizes.append(pending + size)
            pending = 0
        elif kind == 40 and sizes:
            sizes[-1] += size
        else:
            pending += size
    return sizes


def buffer_figures(sizes, kbps, kbits, init, fps):
    """Lowest fill after a removal (bits), underflow count, largest one-second window (bits)."""
    size, refill = kbits * 1000.0, kbps * 1000.0 / fps
    fill, lowest, underflows = init * size, init * size, 0
    for b in sizes:
        bits = 8.0 * b
        if bits > fill:
            underflows += 1
        lowest = min(lowest, fill - bits)
        fill = min(size, fill - bits + refill)
    n = max(1, int(round(fps)))
    windows = [8.0 * sum(sizes[i:i + n]) for i in range(0, max(1, len(sizes) - n + 1))]
    return lowest, underflows, max(windows)


def main():
    parser = bench_parser(__doc__, 60, qps=False)
    parser.add_argument("--bpp", type=float, default=0.08)
    parser.add_argument("--buffer", type=float, default=1.0)
    parser.add_argument("--crf", type=float, default=20)
    args = parser.parse_args()

    print("%-36s %4s %7s %7s %9s %9s %10s %6s %9s" %
          ("clip", "mode", "cap", "buffer", "low fill", "used", "window", "under", "kb/s"))
    with tempfile.TemporaryDirectory() as workdir:
        for path in args.clips or default_clips():
            clip, width, height, fps = looped_copy(path, args.frames, workdir)
            kbps = max(1, int(round(args.bpp * width * height * fps / 1000)))
            kbits = max(1, int(round(kbps * args.buffer)))
            cap = ["--vbv-maxrate", str(kbps), "--vbv-bufsize", str(kbits), "--vbv-init", "0.9"]
            for mode, rate in (("crf", ["--crf", str(args.crf)]), ("abr", ["--rc-mode", "0", "--bitrate", str(kbps)])):
                run = run_encoder(args.encoder, clip, args.frames, rate + cap + args.extra, workdir, ENCODED.search)
                with open(os.path.join(workdir, "out.hevc"), "rb") as f:
                    sizes = picture_bytes(f.read())
                lowest, underflows, window = buffer_figures(sizes, kbps, kbits, 0.9, fps)
                print("%-36s %4s %7d %7d %8.1f%% %8.1f%% %9.1f%% %6d %9.2f" %
                      (os.path.basename(path)[:36], mode, kbps, kbits, 100 * lowest / (kbits * 1000.0),
                       100 - 100 * lowest / (kbits * 1000.0), 100 * window / (kbps * 1000.0), underflows,
                       float(run.group(3))))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
