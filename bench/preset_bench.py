#!/usr/bin/env python3
"""Speed and compression of each speed preset against the encoder's defaults: fps, the speed-up
in wall time and in processor time, and the Bjontegaard rate difference (PSNR-Y) per clip.

  bench/preset_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                        [--presets fast medium ...] [-- extra ovra options]

Clips default to the repo's clip plus every other .y4m in ../shared/media when that folder
exists. --frames 0 encodes whole clips (default 60 pictures). Runs go one at a time, so that
they do not slow each other down; the defaults run before and after the presets, and the
speed-ups (wall and processor time) are against the mean of the two. The last rows give each
preset's geometric mean speed-ups and mean BD-rate over the clips.
"""
import math
import os
import resource
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import bench_parser, default_clips, run_encoder, usable_processors  # noqa: E402
from inter_bench import parse_run  # noqa: E402

PRESETS = ["ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo"]


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if all(v > 0 for v in values) else 0.0


def encode_curve(encoder, clip, frames, qps, options, workdir):
    """(rate, PSNR-Y) per QP, the pictures per second of wall time and per second of processor
    time over all the QPs."""
    curve, pictures, wall, cpu = [], 0, 0.0, 0.0
    for qp in qps:
        before = children_cpu_seconds()
        r = run_encoder(encoder, clip, frames, options + ["--qp", str(qp)], workdir, parse_run)
        cpu += children_cpu_seconds() - before
        curve.append((r["kbps"], r["psnr"]))
        pictures += r["frames"]
        wall += r["frames"] / r["fps"] if r["fps"] > 0 else 0.0
    return curve, pictures / wall if wall else 0.0, pictures / cpu if cpu else 0.0


def main():
    parser = bench_parser(__doc__, 60)
    parser.add_argument("--presets", nargs="+", default=PRESETS, choices=PRESETS)
    args = parser.parse_args()
    clips = args.clips or default_clips()

    print("cores: %d, QPs %s, %s pictures per clip" %
          (usable_processors(), " ".join(map(str, args.qps)), args.frames or "all"))
    print("%-40s %-10s %8s %8s %9s %9s %9s" % ("clip", "preset", "fps", "cpu-fps", "speed-up", "cpu-x", "BD-rate"))
    summary = {preset: [] for preset in args.presets}
    with tempfile.TemporaryDirectory() as workdir:
        for clip in clips:
            name = os.path.basename(clip)
            try:
                # The defaults run before and after the presets: the speed-up is against their
                # mean, so that a load that changes during the runs shows up in both.
                reference, ref_fps, ref_cpu = encode_curve(args.encoder, clip, args.frames, args.qps, args.extra, workdir)
                results = []
                for preset in args.presets:
                    curve, fps, cpu_fps = encode_curve(args.encoder, clip, args.frames, args.qps,
                                                       ["--preset", preset] + args.extra, workdir)
                    results.append((preset, fps, cpu_fps, bd_rate(reference, curve)))
                _, ref_fps_after, ref_cpu_after = encode_curve(args.encoder, clip, args.frames, args.qps, args.extra,
                                                               workdir)
                mean_fps = (ref_fps + ref_fps_after) / 2
                mean_cpu = (ref_cpu + ref_cpu_after) / 2
                print("%-40s %-10s %8.2f %8.2f %9s %9s %9s  (before %.2f, after %.2f fps)" %
                      (name, "defaults", mean_fps, mean_cpu, "1.00x", "1.00x", "0.00%", ref_fps, ref_fps_after))
                for preset, fps, cpu_fps, bd in results:
                    print("%-40s %-10s %8.2f %8.2f %8.2fx %8.2fx %+8.2f%%" %
                          (name, preset, fps, cpu_fps, fps / mean_fps, cpu_fps / mean_cpu, bd))
                    summary[preset].append((fps / mean_fps, cpu_fps / mean_cpu, bd))
                sys.stdout.flush()
            except (RuntimeError, ValueError) as error:
                print("%s: %s" % (name, error), file=sys.stderr)
    for preset, rows in summary.items():
        if rows:
            print("%-40s %-10s %8s %8s %8.2fx %8.2fx %+8.2f%%" %
                  ("mean of %d clips" % len(rows), preset, "", "", geometric_mean([r[0] for r in rows]),
                   geometric_mean([r[1] for r in rows]), sum(r[2] for r in rows) / len(rows)))


if __name__ == "__main__":
    main()
