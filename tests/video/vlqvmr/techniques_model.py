#!/usr/bin/env python3
"""Independent numpy model of the renderer's sixteen techniques.

Each case draws a 64x16 YUY2 or B,G,R,A ramp through the presenter onto a
cleared canvas; every channel must stay within 1 of the model: 4:2:2
fetch, matrices and ranges, RGB range and alpha rules, colour keys, colour
correction, beauty face, HDR to SDR with its tone curves, then DoBlend.
"""
import argparse
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:  # CTest counts this exit code as skipped
    print("python3-numpy is not installed")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "d3d10"))
from rules_model import sample, unorm  # noqa: E402  the device's sampling and UNORM rules

W, H = 64, 16
TH = 12  # layer rows: drawn over 16 canvas rows, so samples fall between texels
F32 = np.float32
MATRICES = [(1.1644, 1.596, -0.3917, -0.813, 2.0173), (1, 1.3707, -0.3364, -0.6982, 1.7325),
            (1.1644, 1.7928, -0.2133, -0.5329, 2.1125), (1, 1.5397, -0.1831, -0.4577, 1.8142),
            (1.1644, 1.6787, -0.1872, -0.6504, 2.1419), (1, 1.4417, -0.1608, -0.5586, 1.8395)]


def params(**kw):
    p = dict(cs=0, fmt=1, width=W, flags=0, tone=0, maxlum=0, hc=128, hb=128, hs=64, ab=0, ac=0, asat=0, ah=0,
             beauty=0, soften=0, white=0, sampler=1, bg=0x101010, studio=0, alpha=1.0, key=(0, 0, 0, 0),
             dev=(0, 0, 0, 0))
    p.update(kw)
    return p


def run(runner, p, tex):
    ints = [W, H, p["cs"], p["fmt"], p["width"], p["flags"], p["tone"], p["maxlum"], p["hc"], p["hb"], p["hs"],
            p["ab"], p["ac"], p["asat"], p["ah"], p["beauty"], p["soften"], p["white"], p["sampler"], p["bg"],
            p["studio"], TH]
    floats = [p["alpha"], *p["key"], *p["dev"]]
    with tempfile.TemporaryDirectory() as d:
        scene, out = os.path.join(d, "scene"), os.path.join(d, "out")
        with open(scene, "wb") as f:
            f.write(np.array(ints, np.int32).tobytes() + np.array(floats, F32).tobytes())
            f.write(tex.astype(np.uint8).tobytes())
        subprocess.run([runner, scene, out], check=True)
        return np.fromfile(out, np.uint8).reshape(H, W, 4).astype(np.int64)


# ---- the shaders -------------------------------------------------------------

def fetch422(tex, width, u, v, linear):
    x = np.maximum(width * u, 0.5)
    i = np.floor(x - 0.5)
    f = (x - 0.5 - i)[..., None]
    k = np.floor(i / 2)
    t0 = sample(tex, ((k + 0.5) / width).astype(F32), v, linear, False).astype(np.float64)
    t1 = sample(tex, (np.minimum(k + 1.5, (width - 1) * 0.5) / width).astype(F32), v, linear, False).astype(np.float64)
    even = (i % 2 == 0)[..., None]
    a = np.where(even, t0[..., [0, 1, 3]], t0[..., [2, 1, 3]])
    b = np.where(even, t0[..., [2, 1, 3]], t1[..., [0, 1, 3]])
    return (1 - f) * a + f * b


def yuv2rgb(yuv, cs):
    ky, krv, kgu, kgv, kbu = MATRICES[min(max(cs, 0), 5)]
    studio = cs % 2 == 1
    y = yuv[..., 0] if studio else yuv[..., 0] - 16 / 255
    u, v = yuv[..., 1] - 128 / 255, yuv[..., 2] - 128 / 255
    rgb = np.stack([ky * y + krv * v, ky * y + kgu * u + kgv * v, ky * y + kbu * u], -1)
    return np.clip(rgb, 16 / 255, 235 / 255) if studio else np.clip(rgb, 0, 1)


def range_step(rgb, cs):
    if cs == 256:
        return (rgb - 16 / 255) * 1.16438
    if cs == 257:
        return rgb * 0.858824 + 16 / 255
    return rgb


def cc_values(p):
    return p["ab"] / 255 * 0.5, p["ac"] / 255 * 2 + 1, p["asat"] / 255, float(p["ah"])


def colour_correct(rgb, p):
    br, ct, ss, hue = cc_values(p)
    a = hue * np.pi / 360
    s, c = np.sin(a) / np.sqrt(3), np.cos(a)
    m2, m0, m1 = 1 - 4 * s * s, 2 * s * s - 2 * s * c, 2 * s * s + 2 * s * c
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    h = np.stack([m2 * r + m0 * g + m1 * b, m1 * r + m2 * g + m0 * b, m0 * r + m1 * g + m2 * b], -1)
    l = (0.3 * h[..., 0] + 0.59 * h[..., 1] + 0.11 * h[..., 2])[..., None]
    v = h + ss * (h - l)
    cs = np.clip(v, 0, 1)
    v = np.where(v > 0.5, 1 - (1 - 2 * (v - 0.5)) * (1 - cs), 2 * cs * v)
    return (v - 0.5) * ct + br + 0.5


def beauty(pixel, centre, detail_centre, at, p):
    if not p["beauty"]:
        return pixel
    white, soften = p["white"] / 10 + 1, p["soften"] / 25 + 1
    if not (white > 1 or soften > 1):
        return pixel
    k = np.arange(-5, 6)
    w = (0.39894 / soften) * np.exp(-(k * k) / (2 * soften * soften))
    total = np.zeros(pixel.shape[:-1])
    acc = np.zeros_like(pixel)
    for j in range(-5, 6):
        for i in range(-5, 6):
            s = at(i, j)
            wt = w[i + 5] * w[j + 5] * np.exp(-50 * np.sum((s - centre) ** 2, -1))
            acc += wt[..., None] * s
            total += wt
    out = acc / total[..., None]
    if white > 1:
        l = ((0.2126 * out[..., 0] + 0.7152 * out[..., 1] + 0.0722 * out[..., 2]) * white)[..., None]
        out = out * (1 - 0.02 * l) + 0.02 * l
    blur_w = [[0.075, 0.1238, 0.075], [0.1238, 0.2042, 0.1238], [0.0751, 0.1238, 0.0751]]
    blur = sum(blur_w[j + 1][i + 1] * at(i, j) for j in (-1, 0, 1) for i in (-1, 0, 1))
    out = out + 2 * (detail_centre - blur)
    r, g, b = out[..., 0], out[..., 1], out[..., 2]
    mx, mn = out.max(-1), out.min(-1)
    skin = (r > 50 / 255) & (g > 40 / 255) & (b > 20 / 255) & (mx - mn > 10 / 255) & (r - g > 10 / 255) & (r > g) & (r > b)
    return np.where(skin[..., None], out, pixel)


def pq(c):
    p = np.power(np.maximum(c, 0), 1 / 78.84375)
    return np.power(np.maximum(p - 0.8359375, 0) / (18.8515625 - 18.6875 * p), 1 / 0.1593017578125)


def hable(x):
    a, b, c, d, e, f = 0.22, 0.30, 0.10, 0.20, 0.01, 0.22
    return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f


def hdr(yuv, p):
    mid = 128 / 255
    y = np.clip((yuv[..., 0] - mid) * p["hc"] / 128 + mid + (p["hb"] - 128) / 255, 16 / 255, 235 / 255)
    u = np.clip((yuv[..., 1] - mid) * p["hs"] / 64 + mid, 16 / 255, 240 / 255)
    v = np.clip((yuv[..., 2] - mid) * p["hs"] / 64 + mid, 16 / 255, 240 / 255)
    l = pq(yuv2rgb(np.stack([y, u, v], -1), p["cs"])) * p["maxlum"] / 100
    if p["tone"] not in (1, 2):
        g = np.power(np.clip(l, 0, 1), 1 / 2.2)
        m = np.array([[1.6605, -0.587657, -0.0728399], [-0.124547, 1.1329, -0.00834798], [-0.0181537, -0.100597, 1.11875]])
        return g @ m.T
    if p["tone"] == 1:
        c = hable(l * 1.0 * 2) / hable(11.2)
    else:
        c = l * (2.51 * l + 0.03) / (l * (2.43 * l + 0.59) + 0.14)
    m = np.array([[1.6605, -0.5876, -0.0728], [-0.1246, 1.1329, -0.0083], [-0.0182, -0.1006, 1.1187]])
    return np.power(np.clip(c @ m.T, 0, 1), 1 / 2.4)


def model(p, tex):
    ys, xs = np.mgrid[0:H, 0:W]
    u, v = ((xs + 0.5) / W).astype(F32), ((ys + 0.5) / H).astype(F32)
    du, dv = 1 / W, 1 / TH
    cc = any(p[k] for k in ("ab", "ac", "asat", "ah")) or bool(p["beauty"])
    adjust = any(p[k] for k in ("ab", "ac", "asat", "ah"))
    cs = p["cs"]
    if cs < 256:
        if p["flags"] & 0x8000:
            twopass = p["tone"] in (1, 2)
            linear = not (twopass and p["sampler"] == 0 and p["sampler"] < 2) if twopass else True
            if twopass and p["sampler"] >= 2:
                linear = False  # pass 0
            rgb = hdr(fetch422(tex, p["width"], u, v, linear), p)
            alpha = np.full((H, W), p["alpha"])
            if cc and adjust and not twopass:
                rgb, alpha = colour_correct(rgb, p), np.ones((H, W))
        else:
            def fetch(uu, vv):
                return yuv2rgb(fetch422(tex, p["width"], uu.astype(F32), vv.astype(F32), True), cs)
            rgb = fetch(u, v)
            alpha = np.full((H, W), p["alpha"])
            if cc:
                rgb = beauty(rgb, rgb, rgb, lambda i, j: fetch(u + F32(i * du), v + F32(j * dv)), p)
                if adjust:
                    rgb, alpha = colour_correct(rgb, p), np.ones((H, W))
    elif p["fmt"] == 8 and not p["flags"] & 0x1000:
        t = sample(tex, u, v, True, False).astype(np.float64)
        stored = t[..., :3]
        rgb, alpha = range_step(stored, cs), t[..., 3]
        if cc:
            at = lambda i, j: sample(tex, u + F32(i * du), v + F32(j * dv), True, False).astype(np.float64)[..., :3]
            rgb = beauty(rgb, rgb, stored, at, p)
            if adjust:
                rgb, alpha = colour_correct(rgb, p), np.ones((H, W))
    else:
        keyed = bool(p["flags"] & 0x1000)
        linear = not (keyed and p["flags"] & 0x2000)
        t = sample(tex, u, v, linear, False).astype(np.float64)
        rgb = range_step(t[..., [2, 1, 0]], cs)
        alpha = {2: np.full((H, W), p["alpha"]), 3: t[..., 3] * p["alpha"]}.get(p["fmt"], t[..., 3])
        if keyed:
            key, dev = np.array(p["key"], F32), np.array(p["dev"], F32)
            hit = np.all(np.abs(t[..., :3].astype(F32) - key[:3]) <= dev[:3], -1)
            alpha = np.where(hit, float(key[3]), alpha)
        if cc:
            if not keyed:
                at = lambda i, j: range_step(sample(tex, u + F32(i * du), v + F32(j * dv), linear, False)
                                             .astype(np.float64)[..., [2, 1, 0]], cs)
                rgb = beauty(rgb, rgb, rgb, at, p)
            if adjust:
                rgb, alpha = colour_correct(rgb, p), np.ones((H, W))
    # DoBlend over the cleared canvas.
    bg = np.array([(p["bg"] >> 16) & 255, (p["bg"] >> 8) & 255, p["bg"] & 255])
    if p["studio"]:
        bg = np.clip(bg, 16, 235)
    dst = np.concatenate([np.tile(unorm(bg / 255.0), (H, W, 1)), np.zeros((H, W, 1), np.uint8)], -1)
    s = np.clip(np.nan_to_num(np.concatenate([rgb, alpha[..., None]], -1)), 0, 1)
    out = np.empty_like(s)
    d = dst / 255.0
    out[..., :3] = s[..., :3] * s[..., 3:] + d[..., :3] * (1 - s[..., 3:])
    out[..., 3] = s[..., 3]
    return unorm(out.astype(F32)).astype(np.int64)


def within_one(name, got, want):
    """Prints the case's outcome; true when every channel is within 1."""
    diff = np.abs(got - want)
    if diff.max() > 1:
        i = np.unravel_index(np.argmax(diff), diff.shape)
        print(f"{name}: off by {diff.max()} at {i}: {got[i]} != {want[i]}")
        return False
    print(f"{name}: ok")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    runner = ap.parse_args().runner
    rng = np.random.default_rng(111)
    xs, ys = np.mgrid[0:TH, 0:W][1], np.mgrid[0:TH, 0:W][0]
    # YUY2 ramp: texel k of a row holds pixels 2k and 2k + 1; the right half
    # of the texture lies outside the picture.
    yuy2 = np.zeros((TH, W, 4), np.int64)
    yuy2[..., 0] = 16 + (xs * 7 + ys * 13) % 220
    yuy2[..., 1] = 16 + (xs * 5 + ys * 29) % 225
    yuy2[..., 2] = 16 + (xs * 11 + ys * 3) % 220
    yuy2[..., 3] = 16 + (xs * 3 + ys * 17) % 225
    # B,G,R,A ramp with alpha, and a skin patch in its left half.
    bgra = np.stack([xs * 4, ys * 16, 255 - xs * 4, (xs * 8 + ys * 16) % 256], -1)
    skin = bgra.copy()
    skin[:, :32] = np.stack([110 + rng.integers(0, 20, (TH, 32)), 140 + rng.integers(0, 20, (TH, 32)),
                             200 + rng.integers(0, 20, (TH, 32)), np.full((TH, 32), 255)], -1)
    skin_yuy2 = yuy2.copy()
    skin_yuy2[:, :16] = np.stack([150 + rng.integers(0, 10, (TH, 16)), 110 + rng.integers(0, 6, (TH, 16)),
                                  150 + rng.integers(0, 10, (TH, 16)), 160 + rng.integers(0, 6, (TH, 16))], -1)
    keyed = bgra.copy()
    keyed[::3, ::2, :3] = (40, 200, 60)
    cases = []
    for cs in range(6):
        cases.append((f"fxYuvOverlay ColorSpace {cs}", params(cs=cs, alpha=0.75), yuy2))
    cases.append(("fxYuvOverlay studio canvas", params(cs=1, studio=1), yuy2))
    for cs in (256, 257, 258):
        for fmt in (2, 3, 8):
            cases.append((f"RGB ColorSpace {cs} Format {fmt}", params(cs=cs, fmt=fmt, alpha=0.5), bgra))
    for flags, name in ((0x1000 | 0x2000, "RbkPoint"), (0x1000, "RbkLinear")):
        kp = params(cs=258, fmt=3, alpha=0.8, flags=flags, key=(60 / 255, 200 / 255, 40 / 255, 0.25),
                    dev=(3 / 255, 3 / 255, 3 / 255, 0))
        cases.append((f"fxRgbOverlay{name}", kp, keyed))
        cases.append((f"fxRgbOverlay{name}CC", dict(kp, ab=20, ac=-30, asat=40, ah=30), keyed))
    cc = dict(ab=-25, ac=40, asat=-60, ah=90)
    cases.append(("fxYuvOverlayCC", params(cs=2, alpha=0.6, **cc), yuy2))
    cases.append(("fxRgbOverlayCC", params(cs=256, fmt=3, alpha=0.6, **cc), bgra))
    cases.append(("fxRgbaOverlayCC", params(cs=257, fmt=8, **cc), bgra))
    for white, soften in ((5, 0), (0, 30), (0, 0)):
        bf = dict(beauty=1, white=white, soften=soften)
        cases.append((f"beauty YUV white {white} soften {soften}", params(cs=0, **bf), skin_yuy2))
        cases.append((f"beauty RGB white {white} soften {soften}", params(cs=258, fmt=2, **bf), skin))
        cases.append((f"beauty RGBA white {white} soften {soften}", params(cs=256, fmt=8, **bf), skin))
    for tone, name in ((0, "Hdr2Sdr"), (1, "Hable"), (2, "Aces")):
        for lum in (100, 10000):
            for sp in (0, 1, 2):
                if tone == 0 and sp != 1:
                    continue
                hp = params(cs=4, flags=0x8000, tone=tone, maxlum=lum, hc=140, hb=120, hs=70, sampler=sp, alpha=0.9)
                cases.append((f"{name} MaxLuminance {lum} pass {sp}", hp, yuy2))
        cases.append((f"{name}CC", params(cs=4, flags=0x8000, tone=tone, maxlum=1000, ab=10, ac=10, asat=10, ah=10,
                                          alpha=0.5), yuy2))
    ok = True
    # The cases tell the samplers and the beauty face apart.
    hp = params(cs=4, flags=0x8000, tone=1, maxlum=10000)
    if np.array_equal(model(dict(hp, sampler=0), yuy2), model(dict(hp, sampler=1), yuy2)):
        print("point and linear passes look alike on this ramp")
        ok = False
    if np.array_equal(model(params(cs=258, fmt=2, beauty=1, white=5), skin), model(params(cs=258, fmt=2), skin)):
        print("the beauty face changes nothing on the skin patch")
        ok = False
    for name, p, tex in cases:
        ok = within_one(name, run(runner, p, tex), model(p, tex)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
