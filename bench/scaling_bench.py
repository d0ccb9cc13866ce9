#!/usr/bin/env python3
"""Thread scaling: fps of each setting on each clip with the encoder pinned to 1, 2, 4, 8 and all
processors, as speed-up over one processor and as a share of the ideal (speed-up / processors).

Each processor count n runs with --threads n and each frame-encoder count of --frame-threads (at
most n); one processor runs --threads 1 --frame-threads 1. The fastest frame-encoder count of each
processor count is marked with *.

  bench/scaling_bench.py -c clip.y4m --frames 24 --setting intra="--keyint 1" --setting default=""
"""
import argparse
import os
import shlex
import tempfile

from encoder_runs import TOP, default_clips, run_encoder
from inter_bench import parse_run


def processor_counts(available):
    return [n for n in (1, 2, 4, 8) if n < available] + [available]


def taskset_prefix(processors):
    """Limits a command to the first `processors` processors this process may use."""
    allowed = sorted(os.sched_getaffinity(0))[:processors]
    return ["taskset", "-c", ",".join(map(str, allowed))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-e", dest="encoder", default=os.path.join(TOP, "build", "ovra"))
    parser.add_argument("-c", dest="clips", action="append")
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--frame-threads", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--setting", action="append", default=[],
                        help='LABEL=OPTIONS (repeatable; default: intra="--keyint 1" and default="")')
    args = parser.parse_args()
    clips = args.clips or default_clips()
    settings = [s.split("=", 1) for s in args.setting] or [["intra", "--keyint 1"], ["default", ""]]
    available = len(os.sched_getaffinity(0))
    print("processors: %d" % available)
    print("%-36s %-8s %5s %3s %8s %9s %7s" % ("clip", "setting", "procs", "F", "fps", "speed-up", "x/procs"))
    with tempfile.TemporaryDirectory() as workdir:
        for clip in clips:
            for label, options in settings:
                base = None
                for n in processor_counts(available):
                    results = []
                    for f in [1] if n == 1 else [f for f in args.frame_threads if f <= n]:
                        threads = shlex.split(options) + ["--threads", str(n), "--frame-threads", str(f)]
                        run = run_encoder(args.encoder, clip, args.frames, threads, workdir, parse_run,
                                          prefix=taskset_prefix(n))
                        results.append((f, run["fps"]))
                    base = base or results[0][1]
                    fastest = max(fps for _, fps in results)
                    for f, fps in results:
                        mark = "*" if fps == fastest and len(results) > 1 else ""
                        print("%-36s %-8s %5d %3d %8.2f %8.2fx %7.2f%s" % (os.path.basename(clip)[:36], label, n, f, fps,
                                                                         fps / base, fps / base / n, mark), flush=True)


if __name__ == "__main__":
    main()
