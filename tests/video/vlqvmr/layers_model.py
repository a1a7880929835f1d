#!/usr/bin/env python3
"""Independent models of the text layer: its motion over 300 composed frames
at 29.97 for every mode, the slopes 0x7FFFFFFF, 0x80000000, +-500 and 0 and
the durations 0, 0xFFFFFFFF and 2000 ms with a start delay and a region; and
its outline mask as a disc dilation (numpy) of the GDI bitmap.
"""
import argparse
import subprocess
import sys

try:
    import numpy as np
except ImportError:  # CTest counts this exit code as skipped
    print("python3-numpy is not installed")
    sys.exit(77)

CW, CH = 640, 360
FRAME = 10 ** 9 // 2997


def div(a, b):
    """Integer division truncating toward zero, as C++ does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def motion(mode, speed, slope, duration, delay, x, y, region, w, h):
    left, top = max(region[0], 0), max(region[1], 0)
    right = CW - 1 if region[2] == 0 or region[2] >= CW else region[2]
    bottom = CH - 1 if region[3] == 0 or region[3] >= CH else region[3]
    state = dict(start=-1, started=0, visible=0, out=0, part=(0, 0, 0, 0, 0, 0))
    timed = duration not in (0, 0xFFFFFFFF)

    def place(time, initial):
        if not initial:
            if state["start"] == -1:
                state["start"] = time
            if div(time - state["start"], 10000) < delay:
                state["started"] = 0
                return
            state["started"] = 1
            if timed and div(state["start"], 10000) + delay + duration < div(time, 10000):
                state["out"], state["visible"] = 30, 0
                return
            if duration == 0xFFFFFFFF:
                return
        n = 0 if initial else div(time - delay * 10000 - state["start"], FRAME)
        s = div(speed * n + 50, 100)
        step = (lambda dist: div(n * FRAME * dist, duration * 10000)) if timed else (lambda dist: s)
        main0, msign, mdist = {0: (x, -1, x + w), 1: (x - w, 1, CW - x + w), 2: (y, -1, y + h),
                               3: (y - h, 1, CH - y + h)}[mode]
        horizontal = mode < 2
        side0 = y if horizontal else x

        def sdist(sign):
            if horizontal:
                return y + h if sign < 0 else CH - y
            return x + w if sign < 0 else CW - x

        mpos, spos = main0, side0
        if slope in (0x7FFFFFFF, -0x80000000):
            sign = -1 if slope == 0x7FFFFFFF else 1
            spos = side0 + sign * step(sdist(sign))
        elif slope == 0:
            mpos = main0 + msign * step(mdist)
        else:
            k = abs(slope)
            ssign = {0: -1 if slope < 0 else 1, 1: 1 if slope < 0 else -1, 2: 1 if slope < 0 else -1,
                     3: -1 if slope < 0 else 1}[mode]
            sd = sdist(ssign)
            if sd * 1000 <= k * mdist:
                ss = step(sd)
                spos, mpos = side0 + ssign * ss, main0 + msign * div(ss * 1000, k)
            else:
                ms = step(mdist)
                mpos, spos = main0 + msign * ms, side0 + ssign * div(k * ms, 1000)
        X, Y = (mpos, spos) if horizontal else (spos, mpos)
        gone = {0: X >= CW, 1: X + w <= 0, 2: Y >= CH, 3: Y + h <= 0}[mode]
        X = X & ~1
        if gone or X >= right or X + w - 1 <= left or Y > bottom or Y + h - 1 < top:
            state["out"] += 1
            state["visible"] = 0
            return
        state["visible"], state["out"] = 1, 0
        dx, dy = max(left, X), max(top, Y)
        sx, sy = (left - X if left >= X else 0), (top - Y if top >= Y else 0)
        width = min(right, X + w - 1) - dx + 1
        height = min(bottom, Y + h - 1) - dy + 1
        if width % 2 and width < w:
            width -= 1
        state["part"] = (dx, dy, sx, sy, width, height)
        if width == 0 or height == 0:
            state["out"], state["visible"] = 1, 0

    place(0, True)
    rows = []
    for f in range(300):
        place(123456789 + f * 333667, False)
        rows.append((state["started"], state["visible"], state["out"], *state["part"]))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    runner = ap.parse_args().runner
    ok = True
    region = (20, 10, 600, 300)
    starts = {0: (500, 100), 1: (0, 150), 2: (300, 250), 3: (200, 40)}
    runs = [(mode, 300, slope, duration) for mode in range(4) for slope in (0x7FFFFFFF, -0x80000000, 500, -500, 0)
            for duration in (0, 0xFFFFFFFF, 2000)]
    runs.append((0, 100, 0, 0))  # one pixel left per composed frame
    for mode, speed, slope, duration in runs:
        x, y = starts[mode]
        args = [str(v) for v in (mode, speed, slope, duration, 400, x, y, *region)]
        out = subprocess.run([runner, "motion", *args], check=True, capture_output=True, text=True).stdout
        lines = out.split("\n")
        w, h = map(int, lines[0].split())
        got = [tuple(map(int, l.split())) for l in lines[1:301]]
        want = motion(mode, speed, slope, duration, 400, x, y, region, w, h)
        if got != want:
            f = next(i for i in range(300) if got[i] != want[i])
            print(f"mode {mode} slope {slope:#x} duration {duration}: frame {f}: {got[f]} != {want[f]}")
            ok = False
    print("motion:", "ok" if ok else "differs")
    for width in (1, 3, 7):
        out = subprocess.run([runner, "outline", str(width)], check=True, capture_output=True, text=True).stdout
        lines = out.split("\n")
        w, h = map(int, lines[0].split())
        pixels = np.array([[int(v, 16) for v in l.split()] for l in lines[1:1 + w * h]], np.uint64)
        lines = lines[w * h:]
        text = np.array([[c == "1" for c in l] for l in lines[1:1 + h]])
        mask = np.array([[c == "1" for c in l] for l in lines[1 + h:1 + 2 * h]])
        want = np.zeros_like(text)
        for dy in range(-width, width + 1):
            for dx in range(-width, width + 1):
                if dx * dx + dy * dy > width * width:
                    continue
                shifted = np.zeros_like(text)
                ys, xs = slice(max(dy, 0), h + min(dy, 0)), slice(max(dx, 0), w + min(dx, 0))
                yd, xd = slice(max(-dy, 0), h + min(-dy, 0)), slice(max(-dx, 0), w + min(-dx, 0))
                shifted[yd, xd] = text[ys, xs]
                want |= shifted
        want &= ~text
        good = text.any() and np.array_equal(mask, want)
        print(f"outline {width}:", "ok" if good else "differs")
        ok &= bool(good)
        # Texels: (t AND text) OR (NOT t AND o AND outline) OR (NOT t AND NOT o AND background), t the
        # 24-bit value with bit 23 copied upwards, o the outline mark.
        t = pixels[:, 0] | np.where(pixels[:, 0] & 0x800000, np.uint64(0xFF000000), np.uint64(0))
        texel = lambda c, tr: (c >> 16 & 0xFF) | (c >> 8 & 0xFF) << 8 | (c & 0xFF) << 16 | \
            min(256 - tr * 256 // 100, 255) << 24
        fg, ol, bg = (np.uint64(texel(c, tr)) for c, tr in ((0x3366CC, 30), (0xA01020, 30), (0x00FF80, 70)))
        o = np.where(mask.reshape(-1), np.uint64(0xFFFFFFFF), np.uint64(0))
        nt = ~t & np.uint64(0xFFFFFFFF)
        want_texels = (t & fg) | (nt & o & ol) | (nt & ~o & np.uint64(0xFFFFFFFF) & bg)
        good = np.array_equal(pixels[:, 1], want_texels) and len(np.unique(pixels[:, 0])) > 2
        print(f"composition {width}:", "ok" if good else "differs")
        ok &= bool(good)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
