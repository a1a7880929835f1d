#!/usr/bin/env python3
"""Independent numpy model of the software Direct3D 10 device's rules.

Coverage (pixel centres, top-left rule, culling), affine interpolation,
point and linear sampling with clamp and wrap, "DoBlend" and float to UNORM.
Each case is a scene the runner draws; every byte of the target must equal
the model's.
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

F = np.float32
LIST, STRIP = 4, 5


def run(runner, mode, w, h, sampler, tex, verts, init, colour, topology=LIST):
    th, tw = (tex.shape[0], tex.shape[1]) if tex is not None else (0, 0)
    verts = np.asarray(verts, F).reshape(-1)
    head = np.array([mode, w, h, sampler, tw, th, verts.size // 5, topology], np.int32)
    with tempfile.TemporaryDirectory() as d:
        scene, out = os.path.join(d, "scene"), os.path.join(d, "out")
        with open(scene, "wb") as f:
            f.write(head.tobytes() + verts.tobytes())
            f.write(tex.astype(np.uint8).tobytes() if tex is not None else b"")
            f.write(init.astype(np.uint8).tobytes() + np.asarray(colour, F).tobytes())
        subprocess.run([runner, scene, out], check=True)
        data = np.fromfile(out, np.uint8)
    return data if mode == 3 else data.reshape(h, w, 4)


def unorm(v):
    v = np.asarray(v, F)
    r = np.floor(v * F(255) + F(0.5)).astype(F)
    r = np.where(v <= 0, 0, np.where(v >= 1, 255, r))
    return np.where(np.isnan(v), 0, r).astype(np.uint8)


def llround(x):
    return (np.sign(x) * np.floor(np.abs(x) + 0.5)).astype(np.int64)


def triangles(verts, topology):
    v = np.asarray(verts, F).reshape(-1, 5)
    if topology == LIST:
        return [(v[i], v[i + 1], v[i + 2]) for i in range(0, len(v) - 2, 3)]
    return [((v[i], v[i + 1], v[i + 2]) if i % 2 == 0 else (v[i + 1], v[i], v[i + 2])) for i in range(len(v) - 2)]


def raster(w, h, verts, topology):
    """Yields (mask, u, v) per triangle: covered pixels and interpolated uv."""
    ys, xs = np.mgrid[0:h, 0:w]
    px, py = xs.astype(np.int64) * 256 + 128, ys.astype(np.int64) * 256 + 128
    for tri in triangles(verts, topology):
        s = [(llround((float(t[0]) + 1.0) * 0.5 * w * 256), llround((1.0 - float(t[1])) * 0.5 * h * 256)) for t in tri]
        (ax, ay), (bx, by), (cx, cy) = s

        def edge(ax, ay, bx, by, px, py):
            return (bx - ax) * (py - ay) - (by - ay) * (px - ax)

        area = edge(ax, ay, bx, by, cx, cy)
        if area <= 0:
            continue
        tl = lambda ax, ay, bx, by: (ay == by and bx > ax) or by < ay
        w0, w1, w2 = edge(bx, by, cx, cy, px, py), edge(cx, cy, ax, ay, px, py), edge(ax, ay, bx, by, px, py)
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        for e, ok in ((w0, tl(bx, by, cx, cy)), (w1, tl(cx, cy, ax, ay)), (w2, tl(ax, ay, bx, by))):
            if not ok:
                inside &= e != 0
        l0, l1, l2 = w0 / float(area), w1 / float(area), w2 / float(area)
        uv = [(l0 * float(tri[0][k]) + l1 * float(tri[1][k]) + l2 * float(tri[2][k])).astype(F) for k in (3, 4)]
        yield inside, uv[0], uv[1]


def address(i, n, wrap):
    return np.mod(i, n) if wrap else np.clip(i, 0, n - 1)


def sample(tex, u, v, linear, wrap):
    th, tw = tex.shape[:2]
    t = tex.astype(F) / F(255)
    fx, fy = u * F(tw), v * F(th)
    if not linear:
        x = address(np.floor(fx).astype(np.int64), tw, wrap)
        y = address(np.floor(fy).astype(np.int64), th, wrap)
        return t[y, x]
    sx, sy = fx - F(0.5), fy - F(0.5)
    ix, iy = np.floor(sx), np.floor(sy)
    ax, ay = (sx - ix)[..., None], (sy - iy)[..., None]
    x0, x1 = address(ix.astype(np.int64), tw, wrap), address(ix.astype(np.int64) + 1, tw, wrap)
    y0, y1 = address(iy.astype(np.int64), th, wrap), address(iy.astype(np.int64) + 1, th, wrap)
    one = F(1)
    top = t[y0, x0] * (one - ax) + t[y0, x1] * ax
    bottom = t[y1, x0] * (one - ax) + t[y1, x1] * ax
    return top * (one - ay) + bottom * ay


def do_blend(src, dst):
    s = np.clip(np.nan_to_num(src, nan=0.0), 0, 1).astype(F)
    a = s[..., 3:4]
    d = dst.astype(F) / F(255)
    out = np.empty_like(s)
    out[..., :3] = s[..., :3] * a + d[..., :3] * (F(1) - a)
    out[..., 3] = s[..., 3] * F(1) + d[..., 3] * F(0)
    return unorm(out)


def quad(x0, y0, x1, y1, u0=0.0, v0=0.0, u1=1.0, v1=1.0):
    return [x0, y1, 0, u0, v0, x1, y1, 0, u1, v0, x0, y0, 0, u0, v1,
            x0, y0, 0, u0, v1, x1, y1, 0, u1, v0, x1, y0, 0, u1, v1]


def check(name, got, want):
    bad = np.argwhere(got != want)
    if bad.size:
        i = tuple(bad[0])
        print(f"{name}: {len(bad)} bytes differ, first at {i}: {got[i]} != {want[i]}")
        return False
    print(f"{name}: ok")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    runner = ap.parse_args().runner
    rng = np.random.default_rng(79)
    ok = True

    # Coverage: random triangles (some facing away), a fan sharing edges and
    # vertices, and a strip, counted by additive blending.
    w, h = 37, 23
    grid = lambda n: (rng.integers(-300, 301, n) / 256.0)
    for name, verts, topo in (
        ("random triangles", np.column_stack([grid(60), grid(60), np.zeros(60), np.zeros(60), np.zeros(60)]), LIST),
        ("shared edges", quad(-1, -1, 1, 1) + quad(-0.5, -0.5, 0.25, 0.75) + quad(-1, -1, 0, 0), LIST),
        ("strip", [-1, -1, 0, 0, 1, -1, 1, 0, 0, 0, 0.3, -1, 0, 1, 1, 0.3, 1, 0, 1, 0, 1, -0.2, 0, 0, 0], STRIP),
    ):
        got = run(runner, 0, w, h, 0, None, verts, np.zeros((h, w, 4), np.uint8), [1 / 255.0] * 4, topo)
        count = np.zeros((h, w), np.int64)
        for mask, _, _ in raster(w, h, verts, topo):
            count += mask
        want = np.repeat(np.minimum(count, 255)[..., None], 4, axis=2).astype(np.uint8)
        ok &= check("coverage " + name, got, want)

    # Sampling: 0 point clamp, 1 linear clamp, 2 point wrap, 3 linear wrap,
    # 4 anisotropic (as linear) wrap; texture coordinates beyond 0..1.
    tex = rng.integers(0, 256, (7, 9, 4))
    w, h = 41, 29
    verts = quad(-1, -1, 1, 1, -0.4, -0.3, 1.35, 1.5)
    for sampler, (linear, wrap) in enumerate(((0, 0), (1, 0), (0, 1), (1, 1), (1, 1))):
        got = run(runner, 1, w, h, sampler, tex, verts, np.zeros((h, w, 4), np.uint8), [0] * 4)
        want = np.zeros((h, w, 4), np.uint8)
        for mask, u, v in raster(w, h, verts, LIST):
            want[mask] = unorm(sample(tex, u, v, linear, wrap))[mask]
        ok &= check(f"sampler {sampler}", got, want)

    # DoBlend: a random R,G,B,A texture (point) over a random target.
    tex = rng.integers(0, 256, (h, w, 4))
    tex[0, :, 3] = 0
    tex[1, :, 3] = 255
    init = rng.integers(0, 256, (h, w, 4))
    got = run(runner, 2, w, h, 0, tex, quad(-1, -1, 1, 1), init, [0] * 4)
    want = init.astype(np.uint8).copy()
    for mask, u, v in raster(w, h, quad(-1, -1, 1, 1), LIST):
        want[mask] = do_blend(sample(tex, u, v, False, False), init)[mask]
    ok &= check("DoBlend", got, want)

    # Float to UNORM: rounding to nearest around every step, saturation, NaN.
    vals = np.concatenate([np.arange(256, dtype=F) / F(255), (np.arange(255, dtype=F) + F(0.5)) / F(255),
                           (np.arange(255, dtype=F) + F(0.4999)) / F(255),
                           np.array([-1, -0.0, 1.0, 1.5, np.inf, -np.inf, np.nan], F)])
    vals = np.concatenate([vals, np.zeros((-vals.size) % 5, F)])
    got = run(runner, 3, 1, 1, 0, None, vals, np.zeros((1, 1, 4), np.uint8), [0] * 4)
    ok &= check("UNORM", got, unorm(vals))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
