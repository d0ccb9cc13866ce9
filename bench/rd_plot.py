#!/usr/bin/env python3
"""Rate-quality curves and speed of named settings: every setting encodes every clip at every QP;
the results go to a CSV and a PNG (per clip, PSNR-Y against kb/s and fps against QP, one line per
setting), and the Bjontegaard rate difference of each setting against the first is printed.

  bench/rd_plot.py --setting "P=" --setting "B=--bframes 3" [--setting LABEL=OPTIONS]...
                   [-e path/to/ovra] [-c clip.y4m]... [--frames N] [--qps 22 27 32 37]
                   [-o out/prefix] [-- extra ovra options]

Writes PREFIX.csv and PREFIX.png (default rd_plot). The PNG needs matplotlib (Debian package
python3-matplotlib, seen by /usr/bin/python3); without it the script stops before encoding. Clips default to the
repo's clip plus every other .y4m in ../shared/media when that folder exists. --frames 0 encodes
whole clips (default 10 pictures).
"""
import argparse
import csv
import os
import shlex
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402
from encoder_runs import bench_parser, default_clips, run_encoder  # noqa: E402
from inter_bench import parse_run  # noqa: E402

CSV_FIELDS = ["clip", "setting", "options", "qp", "frames", "fps", "kbps", "psnr_y"]


def parse_setting(text):
    """'LABEL=OPTIONS' as (label, option list); the options may be empty."""
    label, sep, options = text.partition("=")
    if not sep or not label.strip():
        raise argparse.ArgumentTypeError("a setting is LABEL=OPTIONS, e.g. \"B=--bframes 3\": %r" % text)
    return label.strip(), shlex.split(options)


def load_pyplot():
    """matplotlib's pyplot on the file-only backend, or a clear exit when matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        sys.exit("rd_plot.py: %s cannot import matplotlib; install Debian's package with "
                 "`apt-get install -y python3-matplotlib` and run this script with /usr/bin/python3" % sys.executable)
    return pyplot


def write_csv(rows, path):
    """One line per run: clip, setting, its options, QP, frames, fps, kb/s and PSNR-Y."""
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row[key] for key in CSV_FIELDS})


def curves(rows, clip):
    """Per setting of the clip, its runs sorted by QP, in the order the settings first appear."""
    by_setting = {}
    for row in rows:
        if row["clip"] == clip:
            by_setting.setdefault(row["setting"], []).append(row)
    return {label: sorted(runs, key=lambda r: r["qp"]) for label, runs in by_setting.items()}


def clips_of(rows):
    return list(dict.fromkeys(row["clip"] for row in rows))


def bd_rate_table(rows):
    """(clip, setting, BD-rate in percent or the reason it has none) of every setting after the
    first, against the first, per clip."""
    table = []
    for clip in clips_of(rows):
        per_setting = curves(rows, clip)
        labels = list(per_setting)
        reference = [(r["kbps"], r["psnr_y"]) for r in per_setting[labels[0]]]
        for label in labels[1:]:
            test = [(r["kbps"], r["psnr_y"]) for r in per_setting[label]]
            try:
                table.append((clip, label, bd_rate(reference, test)))
            except ValueError as error:
                table.append((clip, label, str(error)))
    return table


def bd_rate_text(table, reference_label):
    lines = ["BD-rate against %s (PSNR-Y, PCHIP over log rate; negative: fewer bits):" % reference_label]
    for clip, label, value in table:
        shown = "%+.2f%%" % value if isinstance(value, float) else "n/a (%s)" % value
        lines.append("  %-40s %-12s %s" % (clip, label, shown))
    return "\n".join(lines)


def plot(rows, path, pyplot):
    """Per clip a row of two panels: PSNR-Y against kb/s and fps against QP, a line per setting."""
    clips = clips_of(rows)
    figure, axes = pyplot.subplots(len(clips), 2, figsize=(12, 4.5 * len(clips)), squeeze=False)
    for (rd, speed), clip in zip(axes, clips):
        for label, runs in curves(rows, clip).items():
            rd.plot([r["kbps"] for r in runs], [r["psnr_y"] for r in runs], marker="o", label=label)
            speed.plot([r["qp"] for r in runs], [r["fps"] for r in runs], marker="o", label=label)
        rd.set(title="%s: rate and quality" % clip, xlabel="kb/s", ylabel="PSNR-Y (dB)", xscale="log")
        speed.set(title="%s: speed" % clip, xlabel="QP", ylabel="fps")
        for panel in (rd, speed):
            panel.grid(True, which="both", alpha=0.3)
            panel.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)


def main():
    parser = bench_parser(__doc__, 10)
    parser.add_argument("--setting", dest="settings", type=parse_setting, action="append", required=True,
                        help="LABEL=OPTIONS; the first setting is the BD-rate reference")
    parser.add_argument("-o", dest="prefix", default="rd_plot", help="writes PREFIX.csv and PREFIX.png")
    args = parser.parse_args()
    labels = [label for label, _ in args.settings]
    if len(set(labels)) != len(labels):
        parser.error("setting labels must differ")
    pyplot = load_pyplot()
    clips = args.clips or default_clips()

    rows = []
    with tempfile.TemporaryDirectory() as workdir:
        for clip in clips:
            for label, options in args.settings:
                for qp in args.qps:
                    r = run_encoder(args.encoder, clip, args.frames, options + ["--qp", str(qp)] + args.extra,
                                    workdir, parse_run)
                    rows.append({"clip": os.path.basename(clip), "setting": label, "options": " ".join(options),
                                 "qp": qp, "frames": r["frames"], "fps": r["fps"], "kbps": r["kbps"],
                                 "psnr_y": r["psnr"]})
                    print("%-40s %-12s qp %2d: %8.2f fps %10.2f kb/s %7.3f dB" %
                          (rows[-1]["clip"], label, qp, r["fps"], r["kbps"], r["psnr"]))
                    sys.stdout.flush()

    write_csv(rows, args.prefix + ".csv")
    plot(rows, args.prefix + ".png", pyplot)
    print("wrote %s.csv and %s.png" % (args.prefix, args.prefix))
    if len(labels) > 1:
        print(bd_rate_text(bd_rate_table(rows), labels[0]))


if __name__ == "__main__":
    main()
