"""Reference values of the element kernels, computed independently of the
C++ code with Python's integers and math module, NumPy's float32 arithmetic
and the C library's expf (through ctypes): one line per input, in input
order, each the output's bit pattern in hexadecimal.

Usage: oracle.py MAP [ARGS...] [-- MAP [ARGS...]]...

Each map's lines end with a line "end" (one interpreter for several maps:
its start-up, NumPy's import mostly, took longer than most maps).
"""
import ctypes
import ctypes.util
import math
import struct
import sys

import numpy as np

libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.expf.restype = ctypes.c_float
libm.expf.argtypes = [ctypes.c_float]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", float(x)))[0]


def bits_f32(b):
    return np.float32(struct.unpack("<f", struct.pack("<I", b))[0])


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def i8(code):
    return code - 256 if code >= 128 else code


def bf16_widen(h):
    """bf16 to f32: the pattern as the upper half, a NaN made quiet first."""
    if (h & 0x7FFF) > 0x7F80:
        h |= 0x0040
    return bits_f32(h << 16)


def bf16_narrow(x):
    """f32 to bf16: nearest, ties to even; a NaN keeps its upper half, quiet."""
    b = f32_bits(x)
    if (b & 0x7FFFFFFF) > 0x7F800000:
        return (b >> 16) | 0x0040
    upper, lower = b >> 16, b & 0xFFFF
    if lower > 0x8000 or (lower == 0x8000 and upper & 1):
        upper += 1
    return upper & 0xFFFF


def bf16_from_f64(v):
    """f64 to bf16 judged on the upper 32 bits of the f64 alone."""
    w = f64_bits(v)
    if (w & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000:
        return ((w >> 48) & 0xFFC0) | 0x0040 | ((w >> 45) & 0x7F)
    judged = struct.unpack("<d", struct.pack("<Q", w & 0xFFFFFFFF00000000))[0]
    # The upper word's value rounds to f32 exactly or on a tie decided there;
    # a float32 rounding of it then rounding to bf16 could round twice, so
    # round the exact value directly.
    if math.isinf(judged):
        return 0xFF80 if judged < 0 else 0x7F80
    m, e = math.frexp(abs(judged))  # judged = m * 2^e, 0.5 <= m < 1
    sign = 0x8000 if math.copysign(1.0, judged) < 0 else 0
    if judged == 0:
        return sign
    # bf16 keeps 8 significant bits for normals; below 2^-126 the step is 2^-133.
    step_exp = max(e - 8, -133)
    q = abs(judged) / 2.0**step_exp  # exact: a power of two scaling
    n = math.floor(q)
    frac = q - n
    if frac > 0.5 or (frac == 0.5 and n % 2 == 1):
        n += 1
    value = n * 2.0**step_exp
    if value >= 2.0**128:
        return sign | 0x7F80
    return sign | (f32_bits(np.float32(value)) >> 16)


def gelu_f32(x):
    x = np.float32(x)
    a = np.float32(0.5) * x
    t = x * np.float32(0.70710677)
    e = np.float32(math.erf(float(t))) if not math.isnan(t) else np.float32("nan")
    return (e + np.float32(1.0)) * a


def gelu_bf16(h):
    """gelu on the widened bf16 in f32, then narrowed."""
    with np.errstate(all="ignore"):
        return bf16_narrow(gelu_f32(bf16_widen(h)))


def round_half_away(x):
    """Halves away from zero, as truncation plus the exact fraction."""
    t = math.trunc(x)
    return t + (1 if x - t >= 0.5 else -1 if x - t <= -0.5 else 0)


def srdhm(a, b):
    if a == b == -(2**31):
        return 2**31 - 1
    p = a * b
    nudge = 2**30 if p >= 0 else 1 - 2**30
    q = p + nudge
    # Division truncating toward zero.
    return (abs(q) >> 31) * (1 if q >= 0 else -1)


def mbqm(x, multiplier, shift):
    left, right = max(shift, 0), max(-shift, 0)
    x = max(min(x * 2**left, 2**31 - 1), -(2**31))
    v = srdhm(x, multiplier)
    mask = (1 << right) - 1
    threshold = (mask >> 1) + (1 if v < 0 else 0)
    return (v >> right) + (1 if (v & mask) > threshold else 0)


def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def values(name, args):
    out = []
    if name in ("widen_i8", "widen_u8"):
        for c in range(256):
            out.append(wrap32(i8(c) if name == "widen_i8" else c) & 0xFFFFFFFF)
    elif name in ("abs_diff_i8", "abs_diff_u8"):
        zp = int(args[0])
        for c in range(256):
            q = i8(c) if name == "abs_diff_i8" else c
            out.append(abs(wrap32(q - zp)) & 0xFFFFFFFF)
    elif name == "requantize_i8":
        in_zp, out_zp, multiplier, shift, lo, hi = map(int, args)
        for c in range(256):
            r = mbqm(wrap32(i8(c) - in_zp), multiplier, shift)
            out.append(max(min(r + out_zp, hi), lo) & 0xFF)
    elif name in ("f8_e4", "f8_e5"):
        mbits, bias = (3, 7) if name == "f8_e4" else (2, 15)
        ebits = 7 - mbits
        for c in range(256):
            sign = -1.0 if c & 0x80 else 1.0
            e, m = (c >> mbits) & ((1 << ebits) - 1), c & ((1 << mbits) - 1)
            if name == "f8_e4" and e == 15 and m == 7:
                out.append(0x7FC00000)
                continue
            if name == "f8_e5" and e == 31:
                out.append(0x7FC00000 if m else f32_bits(sign * math.inf))
                continue
            v = m * 2.0 ** (1 - bias - mbits) if e == 0 else (1 + m / 2**mbits) * 2.0 ** (e - bias)
            out.append(f32_bits(sign * v))
    elif name == "bf16_widen":
        out = [f32_bits(bf16_widen(h)) for h in range(65536)]
    elif name == "bf16_canonical":
        for h in range(65536):
            if (h & 0x7FFF) > 0x7F80:
                out.append(0x7FC00000)
            elif h & 0x7F80:
                out.append(h << 16)
            else:
                out.append((h & 0x8000) << 16)
    elif name == "bf16_add_epsilon_sqrt":
        eps = bf16_widen(bf16_narrow(np.float32(float(args[0]))))
        with np.errstate(all="ignore"):
            for h in range(65536):
                t = bf16_widen(bf16_narrow(bf16_widen(h) + eps))
                out.append(bf16_narrow(np.sqrt(t)))
    elif name == "bf16_scaled_exponential":
        beta = np.float32(float(args[0]))
        with np.errstate(all="ignore"):
            for h in range(65536):
                out.append(f32_bits(libm.expf(float(bf16_widen(h) * beta))))
    elif name == "bf16_activation":
        # The f64 rule over every bf16 value: narrowing is exact for them.
        for h in range(65536):
            g = gelu_bf16(bf16_from_f64(float(bf16_widen(h))))
            out.append(f64_bits(float(bf16_widen(g))))
    elif name == "round_half_away":
        for a in args:
            out.append(round_half_away(float(a)) & 0xFFFFFFFFFFFFFFFF)
    else:
        sys.exit(f"unknown map {name}")
    return out


def main():
    words = sys.argv[1:]
    while words:
        end = words.index("--") if "--" in words else len(words)
        out = values(words[0], words[1:end])
        sys.stdout.write("".join(f"{v:x}\n" for v in out) + "end\n")
        words = words[end + 1:]


if __name__ == "__main__":
    main()
