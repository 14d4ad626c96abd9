#!/usr/bin/env python3
"""Writes the constant tables of the vector library's sine and cosine.

All values come from exact integer arithmetic: pi is computed to PI_BITS
fractional bits with Machin's formula, sines and cosines of table angles with
their Taylor series in fixed point, and every stored number is rounded to
nearest (ties to even) from that fixed-point value.

Tables (C++ header, each array constexpr in namespace vpSinCosTables):
  sinCosTurnsTable[256][3]  row e = floor(2^(e-54) / (2 pi)) mod 2^96, as three
                            32-bit words, most significant first
  sinCosTableF32[256][4]    (ct, sh, sl, cp) of theta = 2 pi j / 256, floats
  sinCosTableF64[64][4]     (ct, sh, sl, cp) of theta = pi j / 32, doubles
  fourOverPiPieces[50]      0, then 4/pi * 2^200 cut from the top into 49
                            pieces of 25 bits, each a double with its weight

An angle-table entry: sh = sin(theta) rounded, sl = (sin(theta) - sh) rounded,
cp = the power of two with the sign of cos(theta) nearest |cos(theta)| on a
logarithmic scale (0 where the cosine is 0; at sqrt(2)/2 the float table takes
1 and the double table 1/2), ct = (cos(theta) - cp) rounded.

Usage: make_sincos_tables.py [output-file]   (default: standard output)
"""

import math
import sys

PI_BITS = 1400     # fractional bits of pi: 4/pi is needed to 2^-1024
TRIG_BITS = 300    # fractional bits of the fixed-point sines and cosines
FLOAT_BITS = 24
DOUBLE_BITS = 53


def arctan_inverse(n, bits):
    """atan(1/n) * 2^bits, truncated, with guard bits absorbed by the caller."""
    one = 1 << bits
    power = one // n          # 1 / n^(2k+1)
    n2 = n * n
    total = 0
    k = 0
    while power:
        term = power // (2 * k + 1)
        total += -term if k % 2 else term
        power //= n2
        k += 1
    return total


def pi_fixed(bits):
    """floor(pi * 2^bits) (Machin: pi = 16 atan(1/5) - 4 atan(1/239))."""
    guard = 32
    scaled = 16 * arctan_inverse(5, bits + guard) - 4 * arctan_inverse(239, bits + guard)
    # The series error is a few units of 2^-(bits + guard); the truncation to
    # `bits` is safe unless pi's bits there are all ones or all zeros.
    low = scaled & ((1 << guard) - 1)
    assert 64 < low < (1 << guard) - 64, "guard bits too close to a carry"
    return scaled >> guard


PI = pi_fixed(PI_BITS)  # pi = PI / 2^PI_BITS, truncated


def floor_div_pi(numerator_shift, denominator_factor):
    """floor(2^numerator_shift / (denominator_factor * pi)) for a shift >= 0.

    Uses the truncated PI and checks that its error cannot change the floor.
    """
    num = 1 << (numerator_shift + PI_BITS)
    lo = num // (denominator_factor * (PI + 1))   # pi rounded up
    hi = num // (denominator_factor * PI)         # pi rounded down
    assert lo == hi, "pi not known to enough bits"
    return hi


def turns_row(e):
    """floor(2^(e - 54) / (2 pi)) mod 2^96."""
    shift = e - 54
    if shift < 0:
        return 0
    return floor_div_pi(shift, 2) % (1 << 96)


def four_over_pi_pieces():
    """A zero, then 49 pieces of 25 bits of 4/pi * 2^200 (top piece first)."""
    pieces = [0.0]
    for i in range(49):
        # Bits of 4/pi with weights 2^(24 - 25 i) .. 2^(-25 i), i.e. the
        # integer floor(4/pi * 2^(25 (i + 1) - 1)) mod 2^25.
        shift = 25 * (i + 1) - 1
        value = floor_div_pi(shift + 2, 1) % (1 << 25)
        weight = 176 - 25 * i  # weight of the piece's lowest bit
        pieces.append(exact_float(value, weight))
    return pieces


def exact_float(mantissa, exponent):
    """The double mantissa * 2^exponent, which must be exact."""
    assert mantissa.bit_length() <= 53
    return _ldexp(float(mantissa), exponent) if mantissa else 0.0


def _ldexp(value, exponent):
    result = math.ldexp(value, exponent)
    assert math.ldexp(result, -exponent) == value, "inexact power-of-two scaling"
    return result


def sin_cos_fixed(num, den):
    """(sin, cos) of 2 pi num/den as integers scaled by 2^TRIG_BITS.

    The angle is reduced to the first quadrant by its exact symmetries, so
    zeros and ones come out exact.
    """
    num %= den
    quadrant, rest = divmod(4 * num, den)  # angle = (quadrant + rest/den) * pi/2
    bits = TRIG_BITS + 40
    one = 1 << bits
    # x = rest/den * pi/2 in fixed point
    x = (rest * PI) >> (PI_BITS - bits)
    x = x // (2 * den)
    s, c = _taylor_sin_cos(x, bits)
    if rest == 0:
        s, c = 0, one
    for _ in range(quadrant):
        s, c = c, -s
    shift = 40
    return _round_shift(s, shift), _round_shift(c, shift)


def _taylor_sin_cos(x, bits):
    one = 1 << bits
    s = 0
    c = 0
    term = one  # x^k / k!
    k = 0
    while term:
        if k % 4 == 0:
            c += term
        elif k % 4 == 1:
            s += term
        elif k % 4 == 2:
            c -= term
        else:
            s -= term
        k += 1
        term = (term * x >> bits) // k
    return s, c


def _round_shift(v, shift):
    return (v + (1 << (shift - 1))) >> shift


def round_fixed(v, frac_bits, mantissa_bits):
    """(mantissa, exponent) of v / 2^frac_bits rounded to mantissa_bits bits."""
    if v == 0:
        return 0, 0
    sign = -1 if v < 0 else 1
    a = abs(v)
    shift = a.bit_length() - mantissa_bits
    if shift <= 0:
        return sign * a, -frac_bits
    q, r = divmod(a, 1 << shift)
    half = 1 << (shift - 1)
    # A fixed-point value this close to a rounding boundary would leave the
    # rounding in doubt.
    assert abs(r - half) > 4, "value too close to a rounding boundary"
    if r > half or (r == half and q & 1):
        q += 1
    return sign * q, shift - frac_bits


def angle_entry(num, den, mantissa_bits, tie_to_one):
    """(ct, sh, sl, cp) for theta = 2 pi num / den in the given precision."""
    s, c = sin_cos_fixed(num, den)
    f = TRIG_BITS
    sh_m, sh_e = round_fixed(s, f, mantissa_bits)
    sh_fixed = sh_m << (sh_e + f) if sh_m else 0
    sl_m, sl_e = round_fixed(s - sh_fixed, f, mantissa_bits)

    if c == 0:
        cp_exp = None
        cp_fixed = 0
    else:
        a = abs(c)
        k = a.bit_length() - 1 - f          # 2^k <= |c| < 2^(k + 1)
        # Compare |c| with 2^(k + 1/2): |c|^2 against 2^(2k + 1).
        square = a * a                       # scaled by 2^(2f)
        boundary = 1 << (2 * k + 1 + 2 * f)
        if abs(square - boundary) < (1 << (2 * f - TRIG_BITS // 2)):
            up = tie_to_one                  # |c| = sqrt(2)/2
        else:
            up = square > boundary
        cp_exp = k + 1 if up else k
        cp_fixed = (1 if c > 0 else -1) << (cp_exp + f)
    ct_m, ct_e = round_fixed(c - cp_fixed, f, mantissa_bits)
    cp = 0.0 if cp_exp is None else _ldexp(1.0 if c > 0 else -1.0, cp_exp)
    return (exact_float(ct_m, ct_e), exact_float(sh_m, sh_e), exact_float(sl_m, sl_e), cp)


def float_table():
    return [angle_entry(j, 256, FLOAT_BITS, True) for j in range(256)]


def double_table():
    return [angle_entry(j, 64, DOUBLE_BITS, False) for j in range(64)]


def hex_literal(value, single):
    if value == 0.0:
        text = "-0x0p+0" if str(value).startswith("-") else "0x0p+0"
    else:
        text = value.hex()
        # float.hex() writes "0x1.8000000000000p-3"; trim trailing zeros.
        mantissa, exponent = text.split("p")
        if "." in mantissa:
            mantissa = mantissa.rstrip("0").rstrip(".")
        text = mantissa + "p" + exponent
    return text + ("f" if single else "")


def angle_table(out, angle, declaration, entries, single):
    out("// (ct, sh, sl, cp) of theta = %s." % angle)
    out("constexpr %s = {" % declaration)
    for j, entry in enumerate(entries):
        out("    {%s},  // %d" % (", ".join(hex_literal(v, single) for v in entry), j))
    out("};")
    out("")


def render():
    lines = []
    out = lines.append
    out("#pragma once")
    out("")
    out("// Generated by tools/sincos/make_sincos_tables.py from exact integer")
    out("// arithmetic; do not edit.  The rules that define the tables are in the")
    out("// generator.  Every array has internal linkage, so each processor build")
    out("// that includes this header keeps its own copy.")
    out("")
    out("#include <cstdint>")
    out("")
    out("namespace vpSinCosTables {")
    out("")
    out("// Row e: floor(2^(e - 54) / (2 pi)) mod 2^96, most significant word first.")
    out("constexpr std::uint32_t sinCosTurnsTable[256][3] = {")
    for e in range(256):
        row = turns_row(e)
        words = [(row >> 64) & 0xFFFFFFFF, (row >> 32) & 0xFFFFFFFF, row & 0xFFFFFFFF]
        out("    {0x%08X, 0x%08X, 0x%08X},  // %d" % (words[0], words[1], words[2], e))
    out("};")
    out("")
    angle_table(out, "2 pi j / 256", "float sinCosTableF32[256][4]", float_table(), True)
    angle_table(out, "pi j / 32", "double sinCosTableF64[64][4]", double_table(), False)
    out("// 0, then 4/pi * 2^200 in pieces of 25 bits, most significant first.")
    out("constexpr double fourOverPiPieces[50] = {")
    for i, v in enumerate(four_over_pi_pieces()):
        out("    %s,  // %d" % (hex_literal(v, False), i))
    out("};")
    out("")
    out("}  // namespace vpSinCosTables")
    return "\n".join(lines) + "\n"


def main(argv):
    text = render()
    if len(argv) > 1:
        with open(argv[1], "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
