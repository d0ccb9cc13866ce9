"""The inter benchmark reads the encoder's summary and its coding-unit shares."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from inter_bench import parse_run  # noqa: E402

STATS = ("ovra [info]: frame P:9      kb/s: 207.60   PSNR Mean: Y:30.747 U:36.154 V:36.973\n"
         "ovra [info]: global:        kb/s: 224.35   PSNR Mean: Y:31.172 U:36.424 V:37.371\n")
SUMMARY = "\nencoded 10 frames in 0.64s (15.65 fps), 226.99 kb/s\n"
CU_LINE = "ovra [debug]: CU types (share of coded area): skip 12.3%, merge 4.5%, inter 60.0%, intra 23.2%\n"


class ParseRun(unittest.TestCase):
    def test_summary_and_coding_unit_shares(self):
        r = parse_run(STATS + CU_LINE + SUMMARY)
        self.assertEqual((r["frames"], r["fps"], r["kbps"], r["psnr"]), (10, 15.65, 226.99, 31.172))
        self.assertEqual(r["cu"], [12.3, 4.5, 60.0, 23.2])

    def test_missing_shares_and_missing_summary(self):
        self.assertIsNone(parse_run(STATS + SUMMARY)["cu"])
        self.assertIsNone(parse_run(STATS))


if __name__ == "__main__":
    unittest.main()
