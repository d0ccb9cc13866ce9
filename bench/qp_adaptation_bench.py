#!/usr/bin/env python3
"""Adaptive quantisation, temporal propagation and the rate-factor mode against constant QP:
per clip, the Bjontegaard rate difference in PSNR-Y and in SSIM (dB) of each setting against
constant QP, each at the rate points --qps (as --qp, or as --crf for the CRF settings), and each
setting's speed; then --crf against ABR at the same size: ABR asked for the rate of --crf 27,
then the CRF value searched (secant steps on the log of the rate, within the bracket found) until
its run comes within 1 % of the size the ABR run came to, each with the spread (standard
deviation) of per-picture PSNR-Y.

  bench/qp_adaptation_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                               [--jobs N] [--settings LABEL...] [--no-crf-abr] [--shift N]
                               [-- extra ovra options]

--settings limits the table to the settings named (constant QP, the reference, always runs);
--no-crf-abr leaves out the CRF against ABR comparison. --shift N (default 2, 0 for the clips as
they are) encodes each clip cropped by N samples at the left and top: the clips were decoded from
lossy streams, and at the QP and block grid of their source they re-encode far better than at any
other QP (paris: 41.6 dB at QP 32 against 39.3 at QP 30), which rewards whichever setting happens
to keep a rate point's QPs there.

Clips default to the repo's clip plus every other .y4m in ../shared/media when that folder exists.
"""
import concurrent.futures
import math
import os
import re
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import bench_parser, default_clips, run_encoder  # noqa: E402

# Label, options, and the option that takes the rate point.
SETTINGS = [("CQP", [], "--qp"), ("CQP+AQ1", ["--aq-mode", "1"], "--qp"), ("CQP+AQ2", ["--aq-mode", "2"], "--qp"),
            ("CQP+cutree", ["--cutree"], "--qp"), ("CQP+AQ2+cutree", ["--aq-mode", "2", "--cutree"], "--qp"),
            ("CRF", [], "--crf"), ("CRF+AQ1", ["--aq-mode", "1"], "--crf"), ("CRF+AQ2", ["--aq-mode", "2"], "--crf"),
            ("CRF+cutree", ["--cutree"], "--crf"), ("CRF+AQ2+cutree", ["--aq-mode", "2", "--cutree"], "--crf")]
ENCODED = re.compile(r"encoded (\d+) frames in [\d.]+s \(([\d.]+) fps\), ([\d.]+) kb/s")
GLOBAL_PSNR = re.compile(r"global:.*PSNR Mean: Y:([\d.]+)")
GLOBAL_SSIM = re.compile(r"global:.*\n.*SSIM Mean: Y:[\d.]+ \(([\d.]+) dB\)")
PICTURE_PSNR = re.compile(r"POC +\d+ .*?\[Y: *([\d.]+)")


def parse(log):
    encoded, psnr, ssim = ENCODED.search(log), GLOBAL_PSNR.search(log), GLOBAL_SSIM.search(log)
    if not encoded or not psnr or not ssim:
        return None
    return {"fps": float(encoded.group(2)), "kbps": float(encoded.group(3)), "psnr": float(psnr.group(1)),
            "ssim_db": float(ssim.group(1)), "pictures": [float(v) for v in PICTURE_PSNR.findall(log.replace("\r", "\n"))]}


def shifted_clip(clip, shift, workdir):
    """The clip without its first `shift` columns and rows (even, for the chroma), its size cut to
    a multiple of 8."""
    if not shift:
        return clip
    with open(clip, "rb") as f:
        header = f.readline().decode().split()
        width = int(next(t[1:] for t in header if t[0] == "W"))
        height = int(next(t[1:] for t in header if t[0] == "H"))
        w, h = (width - shift) // 8 * 8, (height - shift) // 8 * 8
        out_path = os.path.join(workdir, os.path.basename(clip))
        tokens = [("W%d" % w) if t[0] == "W" else ("H%d" % h) if t[0] == "H" else t for t in header]
        with open(out_path, "wb") as out:
            out.write((" ".join(tokens) + "\n").encode())
            while f.readline():  # FRAME
                out.write(b"FRAME\n")
                for pw, ph, cw, ch, ps in ((width, height, w, h, shift),
                                           (width // 2, height // 2, w // 2, h // 2, shift // 2),
                                           (width // 2, height // 2, w // 2, h // 2, shift // 2)):
                    plane = f.read(pw * ph)
                    for y in range(ps, ps + ch):
                        out.write(plane[y * pw + ps:y * pw + ps + cw])
    return out_path


def encode(args, clip, options):
    with tempfile.TemporaryDirectory() as workdir:
        return run_encoder(args.encoder, clip, args.frames, options + ["--ssim"] + args.extra, workdir, parse)


def main():
    parser = bench_parser(__doc__, 20)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--settings", nargs="+", choices=[label for label, _, _ in SETTINGS])
    parser.add_argument("--no-crf-abr", action="store_true")
    parser.add_argument("--shift", type=int, default=2)
    args = parser.parse_args()
    if args.shift % 2:
        parser.error("--shift must be even (4:2:0 chroma)")
    settings = [s for s in SETTINGS if s[0] == "CQP" or not args.settings or s[0] in args.settings]
    shifted = tempfile.TemporaryDirectory()
    originals = args.clips or default_clips()
    clips = [shifted_clip(c, args.shift, shifted.name) for c in originals]
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    runs = {(clip, label, qp): pool.submit(encode, args, clip, options + [point, str(qp)])
            for clip in clips for label, options, point in settings for qp in args.qps}

    print("BD-rate against constant QP (negative: fewer bits), QPs %s, %d pictures:" % (args.qps, args.frames))
    print("%-36s %-15s %9s %9s %8s" % ("clip", "setting", "PSNR-Y", "SSIM", "fps"))
    for clip in clips:
        curves = {label: [runs[(clip, label, qp)].result() for qp in args.qps] for label, _, _ in settings}
        ref = curves["CQP"]
        for label, _, _ in settings:
            test = curves[label]
            fps = statistics.mean(r["fps"] for r in test)
            if label == "CQP":
                print("%-36s %-15s %9s %9s %8.2f" % (os.path.basename(clip), label, "-", "-", fps))
                continue
            psnr = bd_rate([(r["kbps"], r["psnr"]) for r in ref], [(r["kbps"], r["psnr"]) for r in test])
            ssim = bd_rate([(r["kbps"], r["ssim_db"]) for r in ref], [(r["kbps"], r["ssim_db"]) for r in test])
            print("%-36s %-15s %8.2f%% %8.2f%% %8.2f" % (os.path.basename(clip), label, psnr, ssim, fps))

    if args.no_crf_abr:
        return
    print("\n--crf against ABR at the same size (ABR asked for the rate of --crf 27):")
    print("%-36s %6s %10s %10s %10s %7s %8s %8s %9s %9s" % ("clip", "CRF", "CRF27 kb/s", "CRF kb/s", "ABR kb/s", "size",
                                                            "CRF PSNR", "ABR PSNR", "CRF sd", "ABR sd"))
    for clip in clips:
        first = encode(args, clip, ["--crf", "27"])
        abr = encode(args, clip, ["--rc-mode", "0", "--bitrate", str(max(1, int(round(first["kbps"]))))])
        crf, value = first, 27.0
        tried = [(value, first["kbps"])]
        for _ in range(8):
            if abs(crf["kbps"] - abr["kbps"]) <= 0.01 * abr["kbps"]:
                break
            # Secant steps on the log of the rate (six CRF steps about halve it at first), kept
            # inside the closest values tried on either side, halving the bracket otherwise.
            slope = -6.0
            if len(tried) > 1 and tried[-1][1] != tried[-2][1]:
                slope = (tried[-1][0] - tried[-2][0]) / math.log2(tried[-1][1] / tried[-2][1])
            guess = value + slope * math.log2(abr["kbps"] / crf["kbps"])
            lower = max([v for v, k in tried if k > abr["kbps"]], default=0.0)
            upper = min([v for v, k in tried if k < abr["kbps"]], default=51.0)
            if not lower < guess < upper:
                guess = (lower + upper) / 2
            value = round(guess, 2)
            crf = encode(args, clip, ["--crf", str(value)])
            tried.append((value, crf["kbps"]))
        print("%-36s %6.2f %10.2f %10.2f %10.2f %+6.2f%% %8.3f %8.3f %9.3f %9.3f" % (
            os.path.basename(clip), value, first["kbps"], crf["kbps"], abr["kbps"],
            100 * (crf["kbps"] - abr["kbps"]) / abr["kbps"], crf["psnr"], abr["psnr"],
            statistics.pstdev(crf["pictures"]), statistics.pstdev(abr["pictures"])))


if __name__ == "__main__":
    main()
