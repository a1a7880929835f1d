#!/usr/bin/env python3
"""Independent numpy model of the renderer's pixel kernels.

Builds random frames and ffmpeg testsrc2 frames, has the runner convert
them with the plain rows, and compares every byte with the model's
integer formulas. One run checks one family: keyed, repack or readback.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:  # CTest counts this exit code as skipped
    print("python3-numpy is not installed")
    sys.exit(77)

I = np.int64

# U->B, U->G, V->G, V->R by matrix (0, 2, 4) and studio.
KEY_TABLES = {
    (0, 0): (16531, -3203, -6660, 13074), (0, 1): (14189, -2753, -5718, 11231),
    (2, 0): (17306, -1747, -4366, 14687), (2, 1): (14877, -1499, -3760, 12616),
    (4, 0): (17546, -1534, -5328, 13752), (4, 1): (15069, -1317, -4576, 11810),
}
# R, G, B gains for Y, U, V and the Y offset.
READBACK = {
    "Bt601": ((4207, 8259, 1604), 16, (-2428, -4768, 7196), (7196, -6024, -1172)),
    "Bt601Studio": ((4899, 9617, 1868), 0, (-2828, -5551, 8379), (8379, -7016, -1363)),
    "Bt709": ((2991, 10063, 1015), 16, (-1648, -5548, 7196), (7196, -6536, -660)),
    "Bt709Studio": ((3483, 11718, 1183), 0, (-1920, -6459, 8379), (8379, -7610, -768)),
}


def clamp(a):
    return np.clip(a, 0, 255)


def planes(fmt, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    return {
        "yuy2": [(4 * cw, h)], "nv12": [(w, h), (2 * cw, ch)], "p010": [(2 * w, h), (4 * cw, ch)],
        "p210": [(2 * w, h), (4 * cw, h)], "rgb32": [(4 * w, h)], "rgb24": [(3 * w, h)], "rgba": [(4 * w, h)],
    }[fmt]


def split(fmt, data, w, h):
    out, off = [], 0
    for rb, rows in planes(fmt, w, h):
        out.append(np.frombuffer(data[off:off + rb * rows], np.uint8).reshape(rows, rb))
        off += rb * rows
    return out


def per_pixel_yuv(fmt, data, w, h):
    """8-bit Y, and the pair's U, V, per pixel; plus each pixel's pair luma."""
    p = split(fmt, data, w, h)
    rows = np.arange(h)
    if fmt == "yuy2":
        pr = p[0].reshape(h, -1, 4).astype(I)
        y = np.stack([pr[..., 0], pr[..., 2]], -1).reshape(h, -1)[:, :w]
        u, v = np.repeat(pr[..., 1], 2, 1)[:, :w], np.repeat(pr[..., 3], 2, 1)[:, :w]
    else:
        if fmt == "nv12":
            yp, cp = p[0].astype(I), p[1].astype(I)
        else:
            yp = p[0].view("<u2").astype(I) >> 8
            cp = p[1].view("<u2").astype(I) >> 8
        crow = rows // 2 if fmt in ("nv12", "p010") else rows
        c = cp[crow]
        y = yp
        u, v = np.repeat(c[:, 0::2], 2, 1)[:, :w], np.repeat(c[:, 1::2], 2, 1)[:, :w]
    x = np.arange(w)
    y0 = y[:, (x // 2) * 2]
    y1 = y[:, np.minimum((x // 2) * 2 + 1, w - 1)]
    return y, u, v, y0, y1


def near(a, key, tol, shift):
    return np.abs(a - ((key >> shift) & 0xFF)) <= ((tol >> shift) & 0xFF)


def keyed_yuv(name, fmt, data, w, h, table, key, tol, alpha):
    studio = "Studio" in name
    y, u, v, y0, y1 = per_pixel_yuv(fmt, data, w, h)
    ub, ug, vg, vr = table
    uu, vv = u - 128, v - 128
    bc = (uu * ub + 4096) >> 13
    gc = (uu * ug + vv * vg + 4096) >> 13
    rc = (vv * vr + 4096) >> 13
    if studio:
        l = y
    else:
        d = np.maximum(y - 16, 0)
        l = (((d * 64 * 2384) >> 16) + 1) >> 1
    b, g, r = clamp(l + bc), clamp(l + gc), clamp(l + rc)
    if "KeyYuv" in name:
        m = near(y0, key, tol, 16) & near(y1, key, tol, 16) & near(u, key, tol, 8) & near(v, key, tol, 0)
    else:
        m = near(b, key, tol, 0) & near(g, key, tol, 8) & near(r, key, tol, 16)
    a = np.where(m, key >> 24, alpha & 0xFF)
    return np.stack([b, g, r, a], -1).astype(np.uint8).tobytes()


def yuv709(b, g, r):
    y = clamp(((2991 * r + 10063 * g + 1015 * b) >> 14) + 16)
    u = clamp(((-1648 * r - 5548 * g + 7196 * b) >> 14) + 128)
    v = clamp(((7196 * r - 6536 * g - 660 * b) >> 14) + 128)
    return y, u, v


def pair_means(a, w):
    x = np.arange(w)
    a0 = a[:, (x // 2) * 2]
    a1 = a[:, np.minimum((x // 2) * 2 + 1, w - 1)]
    return a0, a1, (a0 + a1 + 1) >> 1


def keyed_rgb(name, data, w, h, key, tol, alpha):
    bpp = 4 if name.startswith("Rgb32") else 3
    px = np.frombuffer(data, np.uint8).reshape(h, w, bpp).astype(I)
    b, g, r = px[..., 0], px[..., 1], px[..., 2]
    if "KeyYuv" in name:
        y, u, v = yuv709(b, g, r)
        y0, y1, _ = pair_means(y, w)
        um, vm = pair_means(u, w)[2], pair_means(v, w)[2]
        m = near(y0, key, tol, 16) & near(y1, key, tol, 16) & near(um, key, tol, 8) & near(vm, key, tol, 0)
    else:
        m = near(b, key, tol, 0) & near(g, key, tol, 8) & near(r, key, tol, 16)
    own = px[..., 3] if (bpp == 4 and alpha == -1) else np.full((h, w), alpha & 0xFF)
    a = np.where(m, key >> 24, own)
    return np.stack([b, g, r, a], -1).astype(np.uint8).tobytes()


def repack(name, data, w, h, alpha, dither):
    if name == "Rgb24ToRgba":
        px = np.frombuffer(data, np.uint8).reshape(h, w, 3)
        a = np.full((h, w, 1), alpha & 0xFF, np.uint8)
        return np.concatenate([px[..., 2::-1], a], -1).tobytes()
    fmt = {"Nv12ToYuy2": "nv12", "P210ToYuy2": "p210"}.get(name, "p010")
    p = split(fmt, data, w, h)
    rows = np.arange(h)
    crow = rows if fmt == "p210" else rows // 2
    if fmt == "nv12":
        y, c = p[0], p[1][crow][:, :w]
    else:
        y16 = p[0].view("<u2").astype(I)
        c16 = p[1].view("<u2").astype(I)[crow][:, :w]
        if name == "P010ToYuy2Dithered":
            d = dither[(rows & ~1)][:, np.arange(w) % 32].astype(I)
            y16, c16 = np.minimum(y16 + d, 65535), np.minimum(c16 + d, 65535)
        y, c = y16 >> 8, c16 >> 8
    out = np.zeros((h, 2 * w), np.uint8)
    out[:, 0::2], out[:, 1::2] = y, c
    return out.tobytes()


def readback(name, data, w, h):
    px = np.frombuffer(data, np.uint8).reshape(h, w, 4).astype(I)
    if name == "SwapRedBlue":
        return px[..., [2, 1, 0, 3]].astype(np.uint8).tobytes()
    gy, off, gu, gv = READBACK[name.split("Yuy2")[-1].split("Nv12")[-1]]
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    y = clamp(((gy[0] * r + gy[1] * g + gy[2] * b) >> 14) + off)
    u = clamp(((gu[0] * r + gu[1] * g + gu[2] * b) >> 14) + 128)
    v = clamp(((gv[0] * r + gv[1] * g + gv[2] * b) >> 14) + 128)
    um, vm = pair_means(u, w)[2], pair_means(v, w)[2]
    if "Yuy2" in name:
        out = np.zeros((h, 2 * w), I)
        out[:, 0::2] = y
        x = np.arange(w)
        out[:, 1::2] = np.where(x % 2 == 0, um, vm)
        return out.astype(np.uint8).tobytes()
    top, bottom = np.arange(0, h, 2), np.minimum(np.arange(0, h, 2) + 1, h - 1)
    uc, vc = (um[top] + um[bottom] + 1) >> 1, (vm[top] + vm[bottom] + 1) >> 1
    cw = (w + 1) // 2
    uv = np.zeros((len(top), 2 * cw), I)
    uv[:, 0::2], uv[:, 1::2] = uc[:, 0::2], vc[:, 0::2]
    return y.astype(np.uint8).tobytes() + uv.astype(np.uint8).tobytes()


def dither_model(seed, rows):
    mul, add = (214013, 17405, 214013, 69069), (2531011, 10395331, 13737667, 1)
    lanes = [(seed + 1) & 0xFFFFFFFF, seed, (seed + 1) & 0xFFFFFFFF, seed]
    out = []
    for _ in range(rows * 8):
        for i in range(4):
            lanes[i] = (lanes[i] * mul[i] + add[i]) & 0xFFFFFFFF
            out.append(((lanes[i] >> 16) & 0x7FFF) & 0xFF)
    return np.array(out, np.uint16).reshape(rows, 32)


FFMPEG_FMT = {"yuy2": "yuyv422", "nv12": "nv12", "p010": "p010le", "p210": "p210le", "rgb24": "bgr24",
              "rgb32": "bgra", "rgba": "bgra"}


class Fixtures:
    """Random frames at odd and even sizes, and one testsrc2 frame per format."""

    def __init__(self, tmp):
        self.tmp, self.rng = tmp, np.random.default_rng(75)
        self.cache = {}

    def frames(self, fmt):
        if fmt not in self.cache:
            out = []
            for w, h in ((37, 7), (64, 4), (1, 3)):
                n = sum(rb * r for rb, r in planes(fmt, w, h))
                out.append((f"random {w}x{h}", w, h, self.rng.integers(0, 256, n, np.uint8).tobytes()))
            if shutil.which("ffmpeg"):
                w, h = 66, 38
                raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=s={w}x{h}:d=1",
                                      "-frames:v", "1", "-pix_fmt", FFMPEG_FMT[fmt], "-f", "rawvideo", "-"],
                                     check=True, capture_output=True).stdout
                out.append((f"testsrc2 {w}x{h}", w, h, raw))
            self.cache[fmt] = out
        return self.cache[fmt]


KEYED_IN = {"Yuy2": "yuy2", "Nv12": "nv12", "P010": "p010", "P210": "p210", "Rgb32": "rgb32", "Rgb24": "rgb24"}


def jobs_for(family, fx, tmp):
    """(job line, expected bytes, label) triples."""
    jobs, n = [], [0]

    def add(name, w, h, data, expect, label, matrix=2, tstudio=0, key=0, tol=0, alpha=255, dither=""):
        n[0] += 1
        src, dst = os.path.join(tmp, f"in{n[0]}"), os.path.join(tmp, f"out{n[0]}")
        with open(src, "wb") as f:
            f.write(data)
        line = f"{name} {w} {h} {matrix} {tstudio} {key:x} {tol:x} {alpha} {src} {dst} {dither}".rstrip()
        jobs.append((line, dst, expect, f"{name} {label}"))

    if family == "keyed":
        names = [f"{f}ToBgraKey{k}{s}" for f in ("Yuy2", "Nv12", "P010", "P210") for k in ("Rgb", "Yuv")
                 for s in ("", "Studio")] + ["Rgb32KeyRgb", "Rgb32KeyYuv", "Rgb24ToBgraKeyRgb", "Rgb24ToBgraKeyYuv"]
        for name in names:
            fmt = KEYED_IN[name[:5] if name.startswith("Rgb") else name[:4]]
            for label, w, h, data in fx.frames(fmt):
                for alpha in (0x1C3, -1):
                    if fmt.startswith("rgb"):
                        px = np.frombuffer(data, np.uint8)
                        # A key on the first pixel's colour, and a YUV key near mid-grey.
                        key = 0x5A000000 | int(px[2]) << 16 | int(px[1]) << 8 | int(px[0])
                        for k, t in ((key, 0x101010), (0x7F808080, 0x303030)):
                            add(name, w, h, data, keyed_rgb(name, data, w, h, k, t, alpha), label, key=k, tol=t,
                                alpha=alpha)
                        continue
                    y, u, v, _, _ = per_pixel_yuv(fmt, data, w, h)
                    for (m, s), table in KEY_TABLES.items():
                        if "KeyYuv" in name:
                            k, t = 0x3C000000 | int(y[0, 0]) << 16 | int(u[0, 0]) << 8 | int(v[0, 0]), 0x202020
                        else:
                            k, t = 0xA5808080, 0x303030
                        add(name, w, h, data, keyed_yuv(name, fmt, data, w, h, table, k, t, alpha), label, matrix=m,
                            tstudio=s, key=k, tol=t, alpha=alpha)
    elif family == "repack":
        seed = 0x1234567
        table = dither_model(seed, 64)
        tpath = os.path.join(tmp, "dither")
        table.astype("<u2").tofile(tpath)
        for name, fmt in (("Nv12ToYuy2", "nv12"), ("P010ToYuy2", "p010"), ("P010ToYuy2Dithered", "p010"),
                          ("P210ToYuy2", "p210"), ("Rgb24ToRgba", "rgb24")):
            for label, w, h, data in fx.frames(fmt):
                add(name, w, h, data, repack(name, data, w, h, 0x1C3, table), label, alpha=0x1C3,
                    dither=tpath if "Dither" in name else "")
        # The generator itself: a table built from a seed equals the lanes' model.
        for s, rows in ((seed, 3), (0xFFFFFFFF, 2), (0, 1)):
            n[0] += 1
            dst = os.path.join(tmp, f"out{n[0]}")
            jobs.append((f"DitherTable {rows} 0 {s} 0 0 0 0 - {dst}", dst, dither_model(s, rows).astype("<u2").tobytes(),
                         f"dither table seed {s:#x}"))
    else:
        for name in [f"RgbaTo{o}{m}" for o in ("Yuy2", "Nv12") for m in READBACK] + ["SwapRedBlue"]:
            for label, w, h, data in fx.frames("rgba"):
                add(name, w, h, data, readback(name, data, w, h), label)
    return jobs


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--runner", required=True, help="the model_runner executable")
    ap.add_argument("--family", required=True, choices=("keyed", "repack", "readback"))
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="vlqvmr-model-")
    try:
        jobs = jobs_for(a.family, Fixtures(tmp), tmp)
        res = subprocess.run([a.runner], input="\n".join(j[0] for j in jobs) + "\n", capture_output=True, text=True,
                             check=True)
        answers = res.stdout.splitlines()
        bad = 0
        for (line, dst, expect, label), ans in zip(jobs, answers):
            if ans != "ok":
                print(f"FAIL {label}: {ans}")
                bad += 1
                continue
            got = open(dst, "rb").read()
            if got != expect:
                g, e = np.frombuffer(got, np.uint8), np.frombuffer(expect, np.uint8)
                where = np.nonzero(g != e)[0] if len(g) == len(e) else [-1]
                print(f"FAIL {label}: {len(where)} bytes differ, first at {where[0]} ({line})")
                bad += 1
        if len(answers) != len(jobs):
            print(f"FAIL runner answered {len(answers)} of {len(jobs)} jobs: {res.stderr}")
            bad += 1
        print(f"{a.family}: {len(jobs) - bad} of {len(jobs)} conversions equal the model")
        return 1 if bad else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
