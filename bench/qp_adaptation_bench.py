#!/usr/bin/env python3
"""Adaptive quantisation, temporal propagation and the rate-factor mode against constant QP:
per clip, the Bjontegaard rate difference in PSNR-Y and in SSIM (dB) of each setting against
constant QP, each at the rate points --qps (as --qp, or as --crf for the CRF settings), and each
setting's speed; then --crf against an ABR run at the size the CRF run came to, with the size
error and the spread (standard deviation) of per-picture PSNR-Y.

  bench/qp_adaptation_bench.py [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                               [--jobs N] [--settings LABEL...] [--no-crf-abr] [-- extra ovra options]

--settings limits the table to the settings named (constant QP, the reference, always runs);
--no-crf-abr leaves out the CRF against ABR comparison.

Clips default to the repo's clip plus every other .y4m in ../shared/media when that folder exists.
"""
import concurrent.futures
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


def encode(args, clip, options):
    with tempfile.TemporaryDirectory() as workdir:
        return run_encoder(args.encoder, clip, args.frames, options + ["--ssim"] + args.extra, workdir, parse)


def main():
    parser = bench_parser(__doc__, 20)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--settings", nargs="+", choices=[label for label, _, _ in SETTINGS])
    parser.add_argument("--no-crf-abr", action="store_true")
    args = parser.parse_args()
    settings = [s for s in SETTINGS if s[0] == "CQP" or not args.settings or s[0] in args.settings]
    clips = args.clips or default_clips()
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
    print("\n--crf 27 against ABR at the CRF run's rate:")
    print("%-36s %10s %10s %7s %12s %12s" % ("clip", "CRF kb/s", "ABR kb/s", "size", "CRF PSNR sd", "ABR PSNR sd"))
    for clip in clips:
        crf = encode(args, clip, ["--crf", "27"])
        abr = encode(args, clip, ["--rc-mode", "0", "--bitrate", str(max(1, int(round(crf["kbps"]))))])
        print("%-36s %10.2f %10.2f %+6.2f%% %12.3f %12.3f" % (
            os.path.basename(clip), crf["kbps"], abr["kbps"], 100 * (crf["kbps"] - abr["kbps"]) / abr["kbps"],
            statistics.pstdev(crf["pictures"]), statistics.pstdev(abr["pictures"])))


if __name__ == "__main__":
    main()
