#!/usr/bin/env python3
"""Average-bit-rate mode per clip at three targets: target and achieved kb/s, the error, PSNR-Y
and the QPs the pictures were coded with (from the per-picture log).

  bench/rc_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--bpp 0.05 0.1 0.2]
                    [-- extra ovra options, e.g. --bframes 3 --frame-threads 3]

Clips default to the repo's clip folder plus every .y4m in ../shared/media when that folder
exists. Each clip runs --frames pictures (default 60); a shorter clip is looped into a temporary
copy first. The targets are the given bits per pixel times the clip's pixel rate.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encoder_runs import bench_parser, default_clips, run_encoder  # noqa: E402
ENCODED = re.compile(r"^encoded (\d+) frames in [\d.]+s \(([\d.]+) fps\), ([\d.]+) kb/s", re.M)
GLOBAL_PSNR = re.compile(r"global:.*PSNR Mean: Y:([\d.]+)")
PICTURE_QP = re.compile(r"POC +\d+ \( (.)-SLICE, nQP -?\d+ QP (-?\d+) ")


def read_y4m(path):
    """Header line, width, height, frame rate and the pictures (each with its FRAME line)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end + 1]
    tags = {t[:1]: t[1:] for t in header.split()[1:]}
    width, height = int(tags[b"W"]), int(tags[b"H"])
    num, _, den = tags.get(b"F", b"30:1").partition(b":")
    rate = int(num) / int(den or b"1")
    pictures, pos, size = [], end + 1, width * height * 3 // 2
    while pos < len(data):
        line_end = data.index(b"\n", pos)
        pictures.append(data[pos:line_end + 1 + size])
        pos = line_end + 1 + size
    return header, width, height, rate, pictures


def looped_copy(path, frames, workdir):
    """The clip itself when it has `frames` pictures, else a copy that repeats it to that length."""
    header, width, height, rate, pictures = read_y4m(path)
    if len(pictures) >= frames:
        return path, width, height, rate
    copy = os.path.join(workdir, "looped_" + os.path.basename(path))
    with open(copy, "wb") as f:
        f.write(header)
        for i in range(frames):
            f.write(pictures[i % len(pictures)])
    return copy, width, height, rate


def parse_run(log):
    """Achieved kb/s, PSNR-Y and the per-picture QPs of one run, or None without a summary."""
    encoded = ENCODED.search(log)
    psnr = GLOBAL_PSNR.search(log)
    pictures = [(kind, int(q)) for kind, q in PICTURE_QP.findall(log)]
    if not encoded or not psnr or not pictures:
        return None
    return {"frames": int(encoded.group(1)), "kbps": float(encoded.group(3)), "psnr": float(psnr.group(1)),
            "qps": [q for _, q in pictures], "step": largest_step(pictures)}


def largest_step(pictures):
    """The largest QP change between consecutive pictures of one slice type, in coding order."""
    last, step = {}, 0
    for kind, qp in pictures:
        if kind in last:
            step = max(step, abs(qp - last[kind]))
        last[kind] = qp
    return step


def main():
    parser = bench_parser(__doc__, 60, qps=False)
    parser.add_argument("--bpp", type=float, nargs=3, default=[0.05, 0.1, 0.2])
    args = parser.parse_args()

    print("%-40s %6s %9s %10s %8s %7s %8s %7s %8s" %
          ("clip", "frames", "target", "achieved", "error", "PSNR-Y", "QP range", "mean QP", "max step"))
    errors = []
    with tempfile.TemporaryDirectory() as workdir:
        for path in args.clips or default_clips():
            clip, width, height, rate = looped_copy(path, args.frames, workdir)
            for bpp in args.bpp:
                target = max(1, int(round(bpp * width * height * rate / 1000)))
                r = run_encoder(args.encoder, clip, args.frames, ["--rc-mode", "0", "--bitrate", str(target)] + args.extra,
                                workdir, parse_run)
                error = 100.0 * (r["kbps"] - target) / target
                errors.append(abs(error))
                qps = r["qps"]
                print("%-40s %6d %9d %10.2f %7.2f%% %7.3f %8s %7.2f %8d" %
                      (os.path.basename(path)[:40], r["frames"], target, r["kbps"], error, r["psnr"],
                       "%d-%d" % (min(qps), max(qps)), sum(qps) / len(qps), r["step"]))
                sys.stdout.flush()
    if errors:
        print("mean absolute error: %.2f%% over %d runs" % (sum(errors) / len(errors), len(errors)))


if __name__ == "__main__":
    main()
