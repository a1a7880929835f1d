#!/usr/bin/env python3
"""Independent numpy model of the overlay mixer drawing one video layer.

Each case adds a 64x16 layer through the mixer, sets its colour mode or
HDR record, pushes one frame and composes it onto the cleared canvas;
every channel must stay within 1 of the model: the CPU key (mode 2) or the
shader key (mode 3) of an RGB32 layer, and a P010 layer converted to YUY2
with its dither and drawn with HDR to SDR and the Hable curve. The
conversions and the techniques are those of kernels_model.py and
techniques_model.py.
"""
import argparse
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import kernels_model as km  # noqa: E402  exits 77 without numpy
import techniques_model as tm  # noqa: E402
import numpy as np  # noqa: E402

W, H = 64, 16
SEED = 0x2468ACE
KEY, TOL = 0x808080, 0x101010
# The layer covers the canvas, its texture as tall as the canvas.
tm.W, tm.H, tm.TH = W, H, H


def run(runner, ints, frame):
    with tempfile.TemporaryDirectory() as d:
        scene, out = os.path.join(d, "scene"), os.path.join(d, "out")
        with open(scene, "wb") as f:
            f.write(np.array(ints, np.int32).tobytes() + frame)
        subprocess.run([runner, scene, out], check=True)
        return np.fromfile(out, np.uint8).reshape(H, W, 4).astype(np.int64)


def rgb32_frame():
    ys, xs = np.mgrid[0:H, 0:W]
    px = np.stack([xs * 4, ys * 16, 255 - xs * 4, np.full((H, W), 0x40)], -1)
    # The key itself, colours within the tolerance, and colours just outside it.
    px[0::2, 8:16, :3] = (0x80, 0x80, 0x80)
    px[:, 20:24, :3] = (0x8F, 0x71, 0x88)
    px[1::2, 28:32, :3] = (0x91, 0x80, 0x80)
    px[::3, 36:40, :3] = (0x80, 0x6F, 0x80)
    return px.astype(np.uint8)


def p010_frame():
    ys, xs = np.mgrid[0:H, 0:W]
    y10 = 64 + xs * 12 + ys * 5 + (xs * 7 + ys * 3) % 4
    cy, cx = np.mgrid[0:H // 2, 0:W // 2]
    u10, v10 = 512 + (cx - 16) * 12, 512 + (cy - 4) * 40
    uv = np.stack([u10, v10], -1).reshape(H // 2, W)
    words = np.concatenate([y10.reshape(-1), uv.reshape(-1)]) << 6
    return words.astype("<u2").tobytes()


def texture(rows_bytes):
    """Bytes of texture rows (H rows, up to W texels) in a W-wide texture."""
    b = np.frombuffer(rows_bytes, np.uint8).reshape(H, -1)
    tex = np.zeros((H, W, 4), np.int64)
    tex[:, :b.shape[1] // 4] = b.reshape(H, -1, 4)
    return tex


def header(fmt, stride, matrix, mode=0, hdr=(0, 0, 0, 0, 0, 0)):
    return [W, H, fmt, stride, matrix, mode, KEY, TOL, *hdr, SEED]


def cases():
    rgb = rgb32_frame()
    raw = rgb.tobytes()
    key = tuple([0x80 / 255] * 3 + [0.0])
    dev = tuple([0x10 / 255] * 3 + [0.0])
    # Mode 2: keyed on the CPU into B,G,R,A with the layer's alpha, drawn as format 3.
    cpu = texture(km.keyed_rgb("Rgb32KeyRgb", raw, W, H, KEY, TOL, 255))
    yield ("RGB32 colour mode 2 (CPU key)", header(2, W * 4, 6, mode=2), raw,
           tm.params(cs=0x102, fmt=3, flags=0x2000), cpu)
    # Mode 3: the frame as it is, keyed in the shader with point sampling (rectangle of the layer's size).
    yield ("RGB32 colour mode 3 (shader key)", header(2, W * 4, 6, mode=3), raw,
           tm.params(cs=0x102, fmt=2, flags=0x1000 | 0x2000, key=key, dev=dev), texture(raw))
    # P010, BT.2020: dithered to YUY2, then HDR to SDR with the Hable curve.
    p010 = p010_frame()
    yuy2 = km.repack("P010ToYuy2Dithered", p010, W, H, 0, km.dither_model(SEED, H))
    for lum, hc, hb, hs in ((1000, 140, 120, 70), (100, 128, 128, 64)):
        hdr = (3, lum, hc, hb, hs, 1)
        yield (f"P010 HDR kind 3 Hable, luminance {lum}", header(5, W * 2, 4, hdr=hdr), p010,
               tm.params(cs=4, flags=0x8000 | 0x2000, tone=1, maxlum=lum, hc=hc, hb=hb, hs=hs), texture(yuy2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    runner = ap.parse_args().runner
    ok = True
    keyed = []
    for name, ints, frame, p, tex in cases():
        got = run(runner, ints, frame)
        ok = tm.within_one(name, got, tm.model(p, tex)) and ok
        if "RGB32" in name:
            keyed.append(got)
    # The key shows: keyed pixels take the background, the others the frame.
    bg = np.array([0x10, 0x10, 0x10])
    for got in keyed:
        if not (np.all(got[0, 8:16, :3] == bg) and np.all(got[1, 28:32, :3] != bg)):
            print("the key did not cut out the key colour alone")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
