"""The RD plot script's settings, CSV, BD-rate table and PNG, from canned runs."""
import argparse
import csv
import importlib.util
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import rd_plot  # noqa: E402

QPS = [22, 27, 32, 37]
P_RATES = [800.0, 400.0, 200.0, 100.0]
P_PSNR = [40.0, 37.0, 34.0, 31.0]


def runs(clip, setting, rates, psnrs, fps):
    return [{"clip": clip, "setting": setting, "options": "" if setting == "P" else "--bframes 3", "qp": qp,
             "frames": 10, "fps": fps, "kbps": rate, "psnr_y": psnr}
            for qp, rate, psnr in zip(QPS, rates, psnrs)]


def canned():
    """Clip a: B uses 10% fewer bits than P at the same PSNR; clip b: B's curve shares no PSNR
    range with P's. Runs are listed out of QP order, as a table read back might be."""
    rows = runs("a.y4m", "P", P_RATES, P_PSNR, 50.0)
    rows += runs("a.y4m", "B", [r * 0.9 for r in P_RATES], P_PSNR, 40.0)
    rows += runs("b.y4m", "P", P_RATES, P_PSNR, 30.0)
    rows += runs("b.y4m", "B", P_RATES, [p + 20 for p in P_PSNR], 20.0)
    return rows[::-1]


class Settings(unittest.TestCase):
    def test_label_and_options(self):
        self.assertEqual(rd_plot.parse_setting("P="), ("P", []))
        self.assertEqual(rd_plot.parse_setting("B=--bframes 3 --ref 2"), ("B", ["--bframes", "3", "--ref", "2"]))
        self.assertEqual(rd_plot.parse_setting("slow=--preset 'very slow'"), ("slow", ["--preset", "very slow"]))
        for bad in ("--bframes 3", "=--bframes 3"):
            with self.assertRaises(argparse.ArgumentTypeError):
                rd_plot.parse_setting(bad)


class Tables(unittest.TestCase):
    def test_csv_holds_every_run(self):
        rows = canned()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "rd.csv")
            rd_plot.write_csv(rows, path)
            with open(path, newline="") as f:
                back = list(csv.DictReader(f))
        self.assertEqual(len(back), len(rows))
        self.assertEqual(list(back[0]), rd_plot.CSV_FIELDS)
        first = back[0]
        self.assertEqual((first["clip"], first["setting"], first["options"], first["qp"]),
                         ("b.y4m", "B", "--bframes 3", "37"))
        self.assertEqual((float(first["fps"]), float(first["kbps"]), float(first["psnr_y"])), (20.0, 100.0, 51.0))

    def test_bd_rate_against_the_first_setting(self):
        rows = canned()
        # The first setting seen is the reference: B, in this reversed list.
        table = rd_plot.bd_rate_table(rows)
        self.assertEqual([(clip, label) for clip, label, _ in table], [("b.y4m", "P"), ("a.y4m", "P")])
        self.assertEqual(table[0][2], "the curves share no PSNR range")
        self.assertAlmostEqual(table[1][2], 100 / 0.9 - 100, places=6)
        # With P first, B on clip a is 10% cheaper.
        table = rd_plot.bd_rate_table(rows[::-1])
        self.assertEqual(table[0][:2], ("a.y4m", "B"))
        self.assertAlmostEqual(table[0][2], -10.0, places=6)
        text = rd_plot.bd_rate_text(table, "P")
        self.assertIn("-10.00%", text)
        self.assertIn("n/a (the curves share no PSNR range)", text)


class Plot(unittest.TestCase):
    def test_missing_matplotlib_stops_with_the_install_command(self):
        with mock.patch.dict(sys.modules, {"matplotlib": None, "matplotlib.pyplot": None}):
            with self.assertRaises(SystemExit) as stop:
                rd_plot.load_pyplot()
        self.assertIn("apt-get install -y python3-matplotlib", str(stop.exception.code))

    @unittest.skipIf(importlib.util.find_spec("matplotlib") is None, "matplotlib is not installed")
    def test_png_is_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "rd.png")
            rd_plot.plot(canned(), path, rd_plot.load_pyplot())
            with open(path, "rb") as f:
                data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(data), 10000)


if __name__ == "__main__":
    unittest.main()
