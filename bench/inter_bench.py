#!/usr/bin/env python3
"""Speed, rate, quality and coding-unit mix of the P structure (the default), the B structure
(--bframes 3) and all-intra (--keyint 1), per clip and QP; the Bjontegaard rate difference of P
and B against all-intra; and the speed-up of three frame encoders over one.

  bench/inter_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                       [-- extra ovra options]

Clips default to the repo's clip plus every other .y4m in ../shared/media when that folder
exists. --frames 0 encodes whole clips (default 30 pictures).
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import bench_parser, default_clips, run_encoder, usable_processors  # noqa: E402

STRUCTURES = [("P", []), ("B", ["--bframes", "3"]), ("intra", ["--keyint", "1"])]
ENCODED = re.compile(r"^encoded (\d+) frames in [\d.]+s \(([\d.]+) fps\), ([\d.]+) kb/s", re.M)
GLOBAL_PSNR = re.compile(r"global:.*PSNR Mean: Y:([\d.]+) U:([\d.]+) V:([\d.]+)")
CU_TYPES = re.compile(r"CU types \(share of coded area\): skip ([\d.]+)%, merge ([\d.]+)%, "
                      r"inter ([\d.]+)%, intra ([\d.]+)%")


def parse_run(log):
    """Frames, fps, kbps and PSNR-Y of one run's summary and its coding-unit shares (skip, merge,
    inter, intra in percent; None when the encoder does not print them), or None without a summary."""
    encoded = ENCODED.search(log)
    psnr = GLOBAL_PSNR.search(log)
    if not encoded or not psnr:
        return None
    cu = CU_TYPES.search(log)
    return {"frames": int(encoded.group(1)), "fps": float(encoded.group(2)), "kbps": float(encoded.group(3)),
            "psnr": float(psnr.group(1)), "cu": [float(v) for v in cu.groups()] if cu else None}


def cu_text(cu):
    return " ".join("%6.1f%%" % v for v in cu) if cu else "%7s %7s %7s %7s" % ("n/a", "n/a", "n/a", "n/a")


def main():
    parser = bench_parser(__doc__, 30)
    args = parser.parse_args()
    clips = args.clips or default_clips()
    speed_qp = args.qps[len(args.qps) // 2]

    print("cores: %d" % usable_processors())
    print("%-40s %-6s %3s %6s %8s %10s %7s  %7s %7s %7s %7s" %
          ("clip", "struct", "qp", "frames", "fps", "kb/s", "PSNR-Y", "skip", "merge", "inter", "intra"))
    summary = []
    with tempfile.TemporaryDirectory() as workdir:
        for clip in clips:
            name = os.path.basename(clip)
            curves = {}
            fps_one = {}
            try:
                for structure, options in STRUCTURES:
                    curves[structure] = []
                    for qp in args.qps:
                        r = run_encoder(args.encoder, clip, args.frames, options + ["--qp", str(qp)] + args.extra, workdir,
                                        parse_run)
                        curves[structure].append((r["kbps"], r["psnr"]))
                        if qp == speed_qp:
                            fps_one[structure] = r["fps"]
                        print("%-40s %-6s %3d %6d %8.2f %10.2f %7.3f  %s" % (name, structure, qp, r["frames"], r["fps"],
                                                                          r["kbps"], r["psnr"], cu_text(r["cu"])))
                        sys.stdout.flush()
                line = [name]
                for structure in ("P", "B"):
                    line.append("%s vs intra %+.2f%%" % (structure, bd_rate(curves["intra"], curves[structure])))
                for structure, options in STRUCTURES[:2]:
                    r = run_encoder(args.encoder, clip, args.frames,
                                    options + ["--qp", str(speed_qp), "--frame-threads", "3"] + args.extra, workdir,
                                    parse_run)
                    line.append("%s -F3/-F1 %.2fx" % (structure, r["fps"] / fps_one[structure]))
                summary.append(line)
            except (RuntimeError, ValueError) as error:
                print("%s: %s" % (name, error), file=sys.stderr)
                summary.append([name, "failed"])

    print("\nBD-rate (PSNR-Y, PCHIP over log rate, QPs %s) and speed-up of --frame-threads 3 at QP %d:" %
          (" ".join(map(str, args.qps)), speed_qp))
    for line in summary:
        print("%-40s %s" % (line[0], "  ".join(line[1:])))


if __name__ == "__main__":
    main()
