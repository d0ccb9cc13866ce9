"""What the benchmark scripts share: their common arguments, the clips they use by default and one
encoder run whose summary is parsed by the caller's parser."""
import argparse
import glob
import os
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def usable_processors():
    """Processors this process may run on (its affinity mask), not those the machine has."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity interface on this platform
        return os.cpu_count() or 1


def bench_parser(description, frames, qps=True):
    """A parser for the script described by `description` with the arguments the clip benchmarks
    share: -e encoder, -c clip (repeatable), --frames (default `frames`), --qps when `qps`, and the
    extra encoder options after --."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-e", dest="encoder", default=os.path.join(TOP, "build", "ovra"))
    parser.add_argument("-c", dest="clips", action="append")
    parser.add_argument("--frames", type=int, default=frames)
    if qps:
        parser.add_argument("--qps", type=int, nargs="+", default=[22, 27, 32, 37])
    parser.add_argument("extra", nargs="*", help="options passed to every run (after --)")
    return parser


def default_clips():
    """The repo's clips, then every other .y4m in ../shared/media when that folder exists."""
    clips = sorted(glob.glob(os.path.join(TOP, "clips", "*.y4m")))
    names = {os.path.basename(c) for c in clips}
    media = os.path.join(TOP, "..", "shared", "media")
    return clips + [c for c in sorted(glob.glob(os.path.join(media, "*.y4m"))) if os.path.basename(c) not in names]


def run_encoder(encoder, clip, frames, options, workdir, parse, prefix=()):
    """Encodes `frames` pictures of the clip with the options at log level 3; returns what
    parse(log) makes of the run's standard error, which carries every message and the summary,
    raising when the run fails or parse finds nothing. `prefix` goes before the encoder (taskset)."""
    argv = [*prefix, encoder, clip, "-o", os.path.join(workdir, "out.hevc"), "--no-progress", "--log", "3",
            "--frames", str(frames)] + options
    run = subprocess.run(argv, capture_output=True, text=True)
    result = parse(run.stderr)
    if run.returncode != 0 or not result:
        tail = "\n".join(run.stderr.splitlines()[-5:])
        raise RuntimeError("failed: %s\n%s" % (" ".join(argv), tail))
    return result
