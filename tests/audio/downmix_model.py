#!/usr/bin/env python3
"""Reference downmix of interleaved 16-bit frames: reads raw samples from
argv[1] (channel count argv[2], target argv[3]) and writes the expected
16-bit output to argv[4]."""
import sys

import numpy as np

src, channels, target, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
s = np.fromfile(src, dtype="<i2").astype(np.int64).reshape(-1, channels)


def fixed(x, shift):
    # (x * 362) >> shift, an arithmetic shift as the code does it
    return (x * 362) >> shift


if target == 2 and channels == 6:
    left = s[:, 0] + fixed(s[:, 2] + s[:, 4], 9)
    right = s[:, 1] + fixed(s[:, 2] + s[:, 5], 9)
    out = np.stack([left, right], axis=1)
elif target == 1 and channels == 6:
    centre = fixed((s[:, 2] >> 1) + s[:, 4] + s[:, 5], 10)
    out = ((s[:, 0] >> 1) + (s[:, 1] >> 1) + centre)[:, None]
else:
    sys.exit("no model for %d to %d channels" % (channels, target))
np.clip(out, -32768, 32767).astype("<i2").tofile(dst)
