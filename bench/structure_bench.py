#!/usr/bin/env python3
"""Compression and speed of the lookahead's coding structure: the hierarchy with one and four
references, fixed and adaptive runs, the presets' own structure and some of the presets, against
the design's defaults (P pictures) and the design's B structure (--bframes 8): Bjontegaard rate
difference (PSNR-Y) per clip, pictures per second and processor time relative to the defaults,
with the core count.

  bench/structure_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                           [--cut first.y4m second.y4m] [--settings LABEL ...] [-- extra ovra options]

--cut adds a clip made of the first half of --frames pictures of one clip and the second half of
another (same size), so that scene-cut detection has a cut to find. Clips default to the repo's
clip plus every other .y4m in ../shared/media. --frames 0 encodes whole clips (default 30).
"""
import os
import resource
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import bench_parser, default_clips, run_encoder, usable_processors  # noqa: E402
from inter_bench import parse_run  # noqa: E402

PYRAMID = ["--b-pyramid", "--bframes", "8"]
SETTINGS = [
    ("default", []),
    ("b8", ["--bframes", "8"]),
    ("pyr-ref1", PYRAMID + ["--ref", "1", "--b-adapt", "0"]),
    ("pyr-ref4", PYRAMID + ["--ref", "4", "--b-adapt", "0"]),
    ("pyr-ref4-adapt1", PYRAMID + ["--ref", "4", "--b-adapt", "1"]),
    ("pyr-ref4-adapt2", PYRAMID + ["--ref", "4", "--b-adapt", "2", "--rc-lookahead", "18"]),
    # The presets' structure: fixed runs of 7 (a GOP of 8), one reference; placebo's is adaptive.
    ("pyr7-ref1-fixed", ["--b-pyramid", "--bframes", "7", "--ref", "1", "--b-adapt", "0"]),
    ("ultrafast", ["--preset", "ultrafast"]),
    ("medium", ["--preset", "medium"]),
    ("veryslow", ["--preset", "veryslow"]),
    ("placebo", ["--preset", "placebo"]),
]


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def y4m_frames(path, count):
    """The header line and the first `count` pictures (whole frame records) of a .y4m file."""
    with open(path, "rb") as f:
        header = f.readline()
        fields = dict((t[:1], t[1:]) for t in header.split()[1:])
        size = int(fields[b"W"]) * int(fields[b"H"]) * 3 // 2
        frames = []
        for _ in range(count):
            tag = f.readline()
            data = f.read(size)
            if not tag or len(data) < size:
                break
            frames.append(tag + data)
    return header, frames


def make_cut_clip(first, second, frames, workdir):
    half = max(frames, 2) // 2
    header, a = y4m_frames(first, half)
    header_b, b = y4m_frames(second, frames - half)
    path = os.path.join(workdir, "cut_%s_%s.y4m" % (os.path.basename(first)[:8], os.path.basename(second)[:8]))
    with open(path, "wb") as f:
        f.write(header)
        f.writelines(a + b)
    return path


def main():
    parser = bench_parser(__doc__, 30)
    parser.add_argument("--cut", nargs=2)
    parser.add_argument("--settings", nargs="+", help="labels of the settings to run (default all)")
    args = parser.parse_args()
    settings = [s for s in SETTINGS if not args.settings or s[0] in args.settings or s[0] in ("default", "b8")]
    with tempfile.TemporaryDirectory() as workdir:
        clips = args.clips or default_clips()
        if args.cut:
            clips = clips + [make_cut_clip(args.cut[0], args.cut[1], args.frames or 60, workdir)]
        print("cores: %d" % usable_processors())
        print("%-28s %-16s %9s %9s %8s %8s" % ("clip", "setting", "bd-vs-def", "bd-vs-b8", "fps", "cpu-x"))
        for clip in clips:
            curves, fps, cpu = {}, {}, {}
            for label, options in settings:
                curve, pictures, wall, seconds = [], 0, 0.0, 0.0
                for qp in args.qps:
                    before = children_cpu_seconds()
                    r = run_encoder(args.encoder, clip, args.frames, options + ["--qp", str(qp)] + args.extra,
                                    workdir, parse_run)
                    seconds += children_cpu_seconds() - before
                    curve.append((r["kbps"], r["psnr"]))
                    pictures += r["frames"]
                    wall += r["frames"] / r["fps"] if r["fps"] > 0 else 0
                curves[label], fps[label], cpu[label] = curve, pictures / wall if wall else 0, seconds
            for label, _ in settings:
                print("%-28s %-16s %8.2f%% %8.2f%% %8.2f %7.2fx" % (
                    os.path.basename(clip)[:28], label, bd_rate(curves["default"], curves[label]),
                    bd_rate(curves["b8"], curves[label]), fps[label], cpu[label] / cpu["default"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
