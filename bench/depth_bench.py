#!/usr/bin/env python3
"""10-bit against 8-bit coding: the speed of each preset at 10 bits against 8 bits, and the
Bjontegaard rate difference (PSNR-Y) of --output-depth 10 against --output-depth 8 on 8-bit clips.

  bench/depth_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                       [--presets ultrafast medium slow] [--repeat 3] [-- extra ovra options]

Speed: each 8-bit clip and a 10-bit copy of it (samples shifted up by 2, the two new bits a fixed
dither of position and picture) are coded at their own depth; fps is the median of --repeat runs,
the 8- and 10-bit runs taking turns. BD-rate: the 8-bit clip coded at 8 and at 10 bits (medium
preset), the PSNR of both measured on the reconstruction against the source at the scale of the
source (the 10-bit one against the source shifted up by 2, peak 1020), so that the two are alike.
Clips default to foreman_cif and paris_cif of ../shared/media.
"""
import array
import math
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import TOP, bench_parser, run_encoder, usable_processors  # noqa: E402
from inter_bench import parse_run  # noqa: E402


def read_y4m(path, frames):
    """(header tags, width, height, list of raw pictures) of an 8-bit 4:2:0 YUV4MPEG2 file."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    tags = data[:end].decode().split()
    width = int(next(t for t in tags if t[0] == "W")[1:])
    height = int(next(t for t in tags if t[0] == "H")[1:])
    size = width * height * 3 // 2
    pictures, pos = [], end + 1
    while pos < len(data) and (not frames or len(pictures) < frames):
        pos = data.index(b"\n", pos) + 1
        pictures.append(data[pos:pos + size])
        pos += size
    return tags, width, height, pictures


def write_ten_bit(tags, width, pictures, path):
    """The pictures shifted up by 2 with a dither in the low bits, as C420p10."""
    header = " ".join("C420p10" if t[0] == "C" else t for t in tags if t[0] != "C") + " C420p10\n"
    with open(path, "wb") as f:
        f.write(header.encode())
        for index, picture in enumerate(pictures):
            f.write(b"FRAME\n")
            f.write(array.array("H", ((v << 2) | ((i % width * 3 + i // width * 5 + index) & 3)
                                      for i, v in enumerate(picture))).tobytes())


def luma_psnr(source, width, height, recon_path, depth):
    """Mean PSNR-Y of the reconstruction against the 8-bit source pictures, at the source's scale."""
    with open(recon_path, "rb") as f:
        recon = f.read()
    luma = width * height
    scale, peak = (4, 1020.0) if depth == 10 else (1, 255.0)
    total = 0.0
    for index, picture in enumerate(source):
        if depth == 10:
            start = index * luma * 3
            samples = array.array("H", recon[start:start + 2 * luma])
        else:
            start = index * luma * 3 // 2
            samples = recon[start:start + luma]
        ssd = sum((a * scale - b) ** 2 for a, b in zip(picture[:luma], samples))
        total += 99.99 if not ssd else 10 * math.log10(peak * peak * luma / ssd)
    return total / len(source)


def main():
    parser = bench_parser(__doc__, 30)
    parser.add_argument("--presets", nargs="*", default=["ultrafast", "medium", "slow"])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    media = os.path.join(TOP, "..", "shared", "media")
    clips = args.clips or [os.path.join(media, c) for c in ("foreman_cif_352x288_30fps_100f.y4m",
                                                            "paris_cif_352x288_30fps_100f.y4m")]
    print("cores: %d, %s pictures per clip, QPs %s" % (usable_processors(), args.frames or "all",
                                                      " ".join(map(str, args.qps))))
    with tempfile.TemporaryDirectory() as workdir:
        print("%-40s %-10s %8s %8s %7s" % ("clip", "preset", "fps 8", "fps 10", "10 / 8"))
        sources = {}
        for clip in clips:
            tags, width, height, pictures = read_y4m(clip, args.frames)
            sources[clip] = (width, height, pictures)
            ten = os.path.join(workdir, "ten.y4m")
            write_ten_bit(tags, width, pictures, ten)
            for preset in args.presets:
                fps = {8: [], 10: []}
                for _ in range(args.repeat):
                    for depth, source in ((8, clip), (10, ten)):
                        options = ["--preset", preset] + args.extra
                        fps[depth].append(run_encoder(args.encoder, source, args.frames, options, workdir, parse_run)["fps"])
                f8, f10 = statistics.median(fps[8]), statistics.median(fps[10])
                print("%-40s %-10s %8.2f %8.2f %7.2f" % (os.path.basename(clip), preset, f8, f10, f10 / f8), flush=True)

        print("\n%-40s %5s %4s %9s %8s" % ("clip", "depth", "qp", "kb/s", "PSNR-Y"))
        for clip in clips:
            width, height, pictures = sources[clip]
            curves = {}
            for depth in (8, 10):
                curve = []
                recon = os.path.join(workdir, "recon.yuv")
                for qp in args.qps:
                    options = ["--preset", "medium", "--output-depth", str(depth), "--qp", str(qp), "--recon", recon]
                    r = run_encoder(args.encoder, clip, args.frames, options + args.extra, workdir, parse_run)
                    psnr = luma_psnr(pictures, width, height, recon, depth)
                    curve.append((r["kbps"], psnr))
                    print("%-40s %5d %4d %9.2f %8.3f" % (os.path.basename(clip), depth, qp, r["kbps"], psnr), flush=True)
                curves[depth] = curve
            print("%-40s BD-rate of 10 against 8 bits: %+.2f%%" % (os.path.basename(clip), bd_rate(curves[8], curves[10])))


if __name__ == "__main__":
    main()
