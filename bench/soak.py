#!/usr/bin/env python3
"""Soak run: encodes a long looped clip fed through a pipe and prints the encoder's resident
memory (current VmRSS and peak VmHWM) every 100 pictures, for the P structure and the B
structure (--bframes 3). Memory should stay flat from picture 100 to the end.

  bench/soak.py [-e path/to/ovra] [-c clip.y4m] [--pictures 1000] [--every 100]
                [--tolerance 2] [-- extra ovra options]

The clip defaults to the CIF foreman of ../shared/media when it exists, else the repo's clip.
Exits with 1 when a run fails or its resident memory grows by more than --tolerance percent
between the first sample and the last.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encoder_runs import TOP  # noqa: E402

STRUCTURES = [("P", []), ("B", ["--bframes", "3"])]
MEMORY_FIELD = re.compile(r"^(VmRSS|VmHWM):\s+(\d+) kB$", re.M)


def memory_kb(status_text):
    """(current, peak) resident kilobytes of a /proc/<pid>/status text, or None when absent."""
    fields = dict((name, int(kb)) for name, kb in MEMORY_FIELD.findall(status_text))
    if "VmRSS" not in fields or "VmHWM" not in fields:
        return None
    return fields["VmRSS"], fields["VmHWM"]


def growth_percent(samples):
    """Growth of the current resident memory from the first sample to the last, in percent."""
    first, last = samples[0][1], samples[-1][1]
    return 100.0 * (last - first) / first


def read_y4m(path):
    """The header line and the raw pictures (each with its FRAME line) of a Y4M file."""
    with open(path, "rb") as f:
        data = f.read()
    header_end = data.index(b"\n") + 1
    header = data[:header_end]
    fields = header.split()
    width = int(next(f[1:] for f in fields if f.startswith(b"W")))
    height = int(next(f[1:] for f in fields if f.startswith(b"H")))
    picture = width * height * 3 // 2
    frames = []
    pos = header_end
    while pos < len(data):
        line_end = data.index(b"\n", pos) + 1
        frames.append(data[pos:line_end + picture])
        pos = line_end + picture
    return header, frames


def feed(pipe, header, frames, pictures):
    try:
        pipe.write(header)
        for i in range(pictures):
            pipe.write(frames[i % len(frames)])
        pipe.close()
    except BrokenPipeError:
        pass


def soak(encoder, header, frames, pictures, every, options, workdir):
    """Runs one encode; returns [(pictures out, VmRSS kB, VmHWM kB)] sampled every `every`
    pictures up to `pictures`, and the encoder's exit status. The encode runs a little longer
    than that, so that no sample is taken while the encoder shuts down."""
    coded = pictures + every // 2
    argv = [encoder, "-", "-o", os.path.join(workdir, "soak.hevc"), "--no-progress", "--log", "3",
            "--frames", str(coded)] + options
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    writer = threading.Thread(target=feed, args=(proc.stdin, header, frames, coded))
    writer.start()
    samples = []
    out = 0
    # Each finished picture logs one "POC" line; the lines may end in a carriage return.
    buffered = b""
    while True:
        chunk = proc.stderr.read1(65536)
        if not chunk:
            break
        buffered += chunk
        *lines, buffered = re.split(rb"[\r\n]", buffered)
        for line in lines:
            if not line.startswith(b"POC "):
                continue
            out += 1
            if out % every == 0 and out <= pictures:
                with open("/proc/%d/status" % proc.pid) as status:
                    rss, hwm = memory_kb(status.read())
                samples.append((out, rss, hwm))
                print("  %5d pictures  VmRSS %8d kB  VmHWM %8d kB" % (out, rss, hwm), flush=True)
    writer.join()
    return samples, proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-e", dest="encoder", default=os.path.join(TOP, "build", "ovra"))
    media_clip = os.path.join(TOP, "..", "shared", "media", "foreman_cif_352x288_30fps_100f.y4m")
    repo_clip = os.path.join(TOP, "clips", "foreman_qcif_176x144_30fps_30f.y4m")
    parser.add_argument("-c", dest="clip", default=media_clip if os.path.exists(media_clip) else repo_clip)
    parser.add_argument("--pictures", type=int, default=1000)
    parser.add_argument("--every", type=int, default=100)
    parser.add_argument("--tolerance", type=float, default=2.0)
    parser.add_argument("extra", nargs="*", help="options passed to every run (after --)")
    args = parser.parse_args()

    header, frames = read_y4m(args.clip)
    print("clip %s (%d pictures looped to %d)" % (os.path.basename(args.clip), len(frames), args.pictures))
    failed = False
    with tempfile.TemporaryDirectory() as workdir:
        for name, options in STRUCTURES:
            print("%s structure: %s" % (name, " ".join(options + args.extra) or "defaults"), flush=True)
            samples, status = soak(args.encoder, header, frames, args.pictures, args.every, options + args.extra,
                                   workdir)
            if status != 0 or len(samples) < 2:
                print("  FAILED: exit status %d, %d samples" % (status, len(samples)))
                failed = True
                continue
            growth = growth_percent(samples)
            verdict = "flat" if growth <= args.tolerance else "GROWS"
            print("  VmRSS from picture %d to %d: %+.2f %% (%s)" % (samples[0][0], samples[-1][0], growth, verdict))
            failed = failed or growth > args.tolerance
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
