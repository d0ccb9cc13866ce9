"""Bjontegaard rate difference of two rate-quality curves.

Each curve is a list of (rate, psnr) points. Log rate is interpolated as a function of PSNR
with a piecewise cubic Hermite (PCHIP: monotone, no overshoot), both curves are integrated over
the PSNR range they share, and the mean log-rate difference is returned as a percentage: the
average change in rate of `test` against `reference` at equal quality (negative: fewer bits).
"""
import math


def _pchip_slopes(x, y):
    """Derivatives at the knots that keep the interpolant monotone between them."""
    n = len(x)
    h = [x[i + 1] - x[i] for i in range(n - 1)]
    delta = [(y[i + 1] - y[i]) / h[i] for i in range(n - 1)]
    if n == 2:
        return [delta[0], delta[0]]
    d = [0.0] * n
    for i in range(1, n - 1):
        if delta[i - 1] * delta[i] > 0:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            d[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i])

    def end_slope(h0, h1, d0, d1):
        slope = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if slope * d0 <= 0:
            return 0.0
        if d0 * d1 < 0 and abs(slope) > abs(3 * d0):
            return 3 * d0
        return slope

    d[0] = end_slope(h[0], h[1], delta[0], delta[1])
    d[-1] = end_slope(h[-1], h[-2], delta[-1], delta[-2])
    return d


def _integral(x, y, low, high):
    """Integral of the PCHIP interpolant of (x, y) from low to high, both within [x[0], x[-1]]."""
    d = _pchip_slopes(x, y)

    def from_knot(i, s):
        # Integral over [x[i], x[i] + s * h] of the Hermite cubic of interval i.
        h = x[i + 1] - x[i]
        h00 = s - s ** 3 + s ** 4 / 2
        h10 = s ** 2 / 2 - 2 * s ** 3 / 3 + s ** 4 / 4
        h01 = s ** 3 - s ** 4 / 2
        h11 = -s ** 3 / 3 + s ** 4 / 4
        return h * (h00 * y[i] + h10 * h * d[i] + h01 * y[i + 1] + h11 * h * d[i + 1])

    def up_to(t):
        total = 0.0
        for i in range(len(x) - 1):
            if t >= x[i + 1]:
                total += from_knot(i, 1.0)
            else:
                total += from_knot(i, (t - x[i]) / (x[i + 1] - x[i]))
                break
        return total

    return up_to(high) - up_to(low)


def _curve(points):
    points = sorted(points, key=lambda p: p[1])
    psnr = [q for _, q in points]
    if len(points) < 2:
        raise ValueError("a curve needs at least two points")
    if any(b <= a for a, b in zip(psnr, psnr[1:])):
        raise ValueError("the PSNR values of a curve must differ")
    if any(r <= 0 for r, _ in points):
        raise ValueError("rates must be positive")
    return psnr, [math.log(r) for r, _ in points]


def bd_rate(reference, test):
    """Percent rate change of `test` against `reference` at equal PSNR."""
    ref_q, ref_r = _curve(reference)
    test_q, test_r = _curve(test)
    low, high = max(ref_q[0], test_q[0]), min(ref_q[-1], test_q[-1])
    if high <= low:
        raise ValueError("the curves share no PSNR range")
    mean_diff = (_integral(test_q, test_r, low, high) - _integral(ref_q, ref_r, low, high)) / (high - low)
    return (math.exp(mean_diff) - 1) * 100
