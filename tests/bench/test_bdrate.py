"""Unit tests of the Bjontegaard rate difference (run: python3 -m unittest, or through ctest)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from bdrate import _integral, bd_rate  # noqa: E402

CURVE = [(100.0, 30.0), (180.0, 33.0), (400.0, 36.5), (900.0, 40.0)]


class BdRate(unittest.TestCase):
    def test_identical_curves_differ_by_nothing(self):
        self.assertAlmostEqual(bd_rate(CURVE, CURVE), 0.0, places=9)

    def test_every_rate_halved_at_equal_psnr_saves_half(self):
        halved = [(r / 2, q) for r, q in CURVE]
        self.assertAlmostEqual(bd_rate(CURVE, halved), -50.0, places=9)
        self.assertAlmostEqual(bd_rate(halved, CURVE), 100.0, places=9)

    def test_only_the_shared_psnr_range_counts(self):
        # Straight lines in log rate, the test one 2 dB higher: over the shared 32..40 dB it needs
        # 10^-0.2 of the reference's rate.
        reference = [(100.0, 30.0), (1000.0, 40.0)]
        better = [(100.0, 32.0), (1000.0, 42.0)]
        self.assertAlmostEqual(bd_rate(reference, better), (10 ** -0.2 - 1) * 100, places=9)

    def test_point_order_does_not_matter(self):
        shuffled = [CURVE[2], CURVE[0], CURVE[3], CURVE[1]]
        faster = [(r * 0.8, q + 0.3) for r, q in CURVE]
        self.assertAlmostEqual(bd_rate(shuffled, faster), bd_rate(CURVE, faster), places=12)

    def test_interpolant_is_exact_on_lines_and_has_no_overshoot(self):
        # On collinear points the cubic is the line: the integral of 2t+1 over [0.5, 2.5] is 8.
        self.assertAlmostEqual(_integral([0, 1, 2, 3], [1, 3, 5, 7], 0.5, 2.5), 8.0, places=12)
        # A step: monotone data stay within their range, so the area lies between the levels.
        area = _integral([0, 1, 2, 3], [0, 0, 1, 1], 0, 3)
        self.assertAlmostEqual(area, 1.5, places=12)

    def test_curves_without_a_shared_range_are_refused(self):
        with self.assertRaises(ValueError):
            bd_rate(CURVE, [(r, q + 20) for r, q in CURVE])
        with self.assertRaises(ValueError):
            bd_rate(CURVE, [(100.0, 30.0)])


if __name__ == "__main__":
    unittest.main()
