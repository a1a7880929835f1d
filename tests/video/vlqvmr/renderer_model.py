#!/usr/bin/env python3
"""Independent numpy model of the renderer filter's composed frames.

Sixty ffmpeg testsrc2 frames of each input format play through the filter
(no clock, no window) into the frame callback as B,G,R,A; the runner must
deliver all sixty and see EC_COMPLETE, and every channel of every frame
must stay within 1 of the model: limited-range YUV to full-range RGB with
BT.601 up to 414 720 pixels and BT.709 above, each pixel with its pair's
chroma (and its row pair's for 4:2:0), 10-bit samples by their high byte
with or without a dither's carry; RGB frames as they are.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kernels_model import per_pixel_yuv  # noqa: E402  the kernels' per-pixel YUV
from techniques_model import within_one, yuv2rgb  # noqa: E402  the shader's matrices
from rules_model import unorm  # noqa: E402  the device's float to UNORM

FRAMES = 60
# name, VMR_INPUT_FORMAT, width, height, ffmpeg pixel format, kernels' name
FORMATS = [
    ("YUY2", 1, 640, 360, "yuyv422", "yuy2"),
    ("NV12", 4, 1280, 720, "nv12", "nv12"),
    ("P010", 5, 1920, 1080, "p010le", "p010"),
    ("P210", 6, 1920, 1080, "p210le", "p210"),
    ("RGB32", 2, 640, 360, "bgra", None),
    ("ARGB32", 3, 640, 360, "bgra", None),
    ("RGB24", 7, 640, 360, "bgr24", None),
]


def bgra(y, u, v, cs):
    rgb = yuv2rgb(np.stack([y, u, v], -1).astype(np.float32) / np.float32(255), cs)
    rgba = unorm(rgb.astype(np.float32)).astype(np.int64)
    out = np.full(y.shape + (4,), 255, np.int64)
    out[..., 0], out[..., 1], out[..., 2] = rgba[..., 2], rgba[..., 1], rgba[..., 0]
    return out


def model(kind, raw, w, h):
    """The expected B,G,R,A frame of one input frame, as the lowest and the
    highest value of each channel: 10-bit samples are dithered to their high
    byte, which a carry may raise by one."""
    if kind is None:
        px = np.frombuffer(raw, np.uint8).reshape(h, w, -1)
        out = np.full((h, w, 4), 255, np.int64)
        out[..., :3] = px[..., :3]
        return out, out
    cs = 0 if w * h <= 414720 else 2
    lo = per_pixel_yuv(kind, raw, w, h)[:3]
    if kind in ("yuy2", "nv12"):
        out = bgra(*lo, cs)
        return out, out
    carried = np.minimum(np.frombuffer(raw, "<u2").astype(np.int64) + 255, 65535).astype("<u2").tobytes()
    hi = per_pixel_yuv(kind, carried, w, h)[:3]
    # R and B grow with Y, V and U; G grows with Y and falls with U and V.
    low, high = bgra(lo[0], lo[1], lo[2], cs), bgra(hi[0], hi[1], hi[2], cs)
    low[..., 1] = bgra(lo[0], hi[1], hi[2], cs)[..., 1]
    high[..., 1] = bgra(hi[0], lo[1], lo[2], cs)[..., 1]
    return low, high


def check(runner, tmp, name, code, w, h, pix_fmt, kind):
    src, out = os.path.join(tmp, name + ".raw"), os.path.join(tmp, name + ".bgra")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={w}x{h}:rate=25", "-frames:v", str(FRAMES), "-pix_fmt", pix_fmt, "-f",
                    "rawvideo", src], check=True)
    res = subprocess.run([runner, str(code), str(w), str(h), str(FRAMES), src, out], capture_output=True, text=True)
    print(f"{name}: {res.stdout.strip()}")
    if res.returncode != 0 or f"delivered {FRAMES} complete 1 tight 1" not in res.stdout:
        print(f"{name}: the runner failed ({res.returncode}) {res.stderr.strip()[-400:]}")
        return False
    raw = np.fromfile(src, np.uint8)
    got = np.memmap(out, np.uint8, "r", shape=(FRAMES, h, w, 4))
    size = raw.size // FRAMES
    ok = True
    for i in range(FRAMES):
        low, high = model(kind, raw[i * size:(i + 1) * size].tobytes(), w, h)
        frame = got[i].astype(np.int64)
        if (frame < low - 1).any() or (frame > high + 1).any():
            ok = within_one(f"{name} frame {i}", frame, np.clip(frame, low, high))
            break
    del got
    os.remove(src)
    os.remove(out)
    if ok:
        print(f"{name}: {FRAMES} frames within 1")
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for f in FORMATS:
            if args.only and f[0] != args.only:
                continue
            ok = check(args.runner, tmp, *f) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
