#!/usr/bin/env python3
"""Checks the committed sine and cosine tables.

1. The generator reproduces the committed header byte for byte.
2. The generator's pi (Machin's formula in fixed point) agrees with pi from the
   Bailey-Borwein-Plouffe series summed in exact rationals.
3. Every table value is checked against that independent pi, with sines and
   cosines from Taylor series in the decimal module: turn rows and 4/pi pieces
   exactly, angle entries by their rounding rules.

Usage: check_sincos_tables.py GENERATOR HEADER
"""

import decimal
import importlib.util
import math
import re
import sys
from fractions import Fraction


def load_generator(path):
    spec = importlib.util.spec_from_file_location("make_sincos_tables", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bbp_pi(terms):
    total = Fraction(0)
    for k in range(terms):
        total += Fraction(1, 16 ** k) * (Fraction(4, 8 * k + 1) - Fraction(2, 8 * k + 4)
                                         - Fraction(1, 8 * k + 5) - Fraction(1, 8 * k + 6))
    return total  # error below 16^-terms


def parse_number(text):
    text = text.strip()
    if text.endswith("f"):
        text = text[:-1]
    return float.fromhex(text)


def parse_array(header, name):
    match = re.search(name + r"\[[^=]*=\s*\{(.*?)\n\};", header, re.S)
    assert match, "array %s not found" % name
    rows = []
    for line in match.group(1).splitlines():
        line = line.split("//")[0].strip().rstrip(",")
        if not line:
            continue
        if line.startswith("{"):
            rows.append([item for item in line.strip("{}").split(",")])
        else:
            rows.append([line])
    return rows


def ulp(value, bits):
    if value == 0:
        return Fraction(0)
    exponent = math.frexp(value)[1]  # |value| in [2^(exponent-1), 2^exponent)
    return Fraction(2) ** (exponent - bits)


def decimal_sin_cos(theta):
    """Taylor series of sin and cos in the current decimal context."""
    s = decimal.Decimal(0)
    c = decimal.Decimal(0)
    term = decimal.Decimal(1)
    k = 0
    while term != 0 and k < 400:
        sign = 1 if (k // 2) % 2 == 0 else -1
        if k % 2 == 0:
            c += sign * term
        else:
            s += sign * term
        k += 1
        term = term * theta / k
    return Fraction(s), Fraction(c)


def check_angle_table(rows, turns_fraction, pi, bits, tie_power, failures, name):
    decimal.getcontext().prec = 110
    pi_dec = decimal.Decimal(pi.numerator) / decimal.Decimal(pi.denominator)
    for j, row in enumerate(rows):
        ct, sh, sl, cp = (parse_number(v) for v in row)
        theta = 2 * pi_dec * decimal.Decimal(j) / decimal.Decimal(turns_fraction)
        s, c = decimal_sin_cos(theta)
        tolerance = Fraction(1, 2 ** 300)
        # sh nearest sin; sl nearest sin - sh.
        if abs(s - Fraction(sh)) > ulp(sh, bits) / 2 + tolerance and s != 0:
            failures.append("%s[%d]: sh is not the rounded sine" % (name, j))
        if abs(s - Fraction(sh) - Fraction(sl)) > ulp(sl, bits) / 2 + tolerance:
            failures.append("%s[%d]: sl is not the rounded sine residue" % (name, j))
        if abs(c) < tolerance:
            if cp != 0 or ct != 0:
                failures.append("%s[%d]: zero cosine must be stored as zeros" % (name, j))
            continue
        if abs(s) < tolerance and (sh != 0 or sl != 0):
            failures.append("%s[%d]: zero sine must be stored as zeros" % (name, j))
        exponent = math.frexp(abs(cp))[1] - 1
        if abs(cp) != 2.0 ** exponent or (cp > 0) != (c > 0):
            failures.append("%s[%d]: cp is not a signed power of two" % (name, j))
        # Nearest on a logarithmic scale: |c| / |cp| within [2^-1/2, 2^1/2].
        ratio2 = (c / Fraction(cp)) ** 2
        if abs(c * c - Fraction(1, 2)) < tolerance:
            if abs(cp) != tie_power:
                failures.append("%s[%d]: wrong choice of cp at sqrt(2)/2" % (name, j))
        elif not (Fraction(1, 2) < ratio2 < 2):
            failures.append("%s[%d]: cp is not the nearest power of two" % (name, j))
        if abs(c - Fraction(cp) - Fraction(ct)) > ulp(ct, bits) / 2 + tolerance:
            failures.append("%s[%d]: ct is not the rounded cosine residue" % (name, j))


def main(argv):
    generator_path, header_path = argv[1], argv[2]
    generator = load_generator(generator_path)
    with open(header_path, encoding="ascii") as f:
        header = f.read()
    failures = []

    if generator.render() != header:
        failures.append("%s differs from what %s writes" % (header_path, generator_path))

    pi = bbp_pi(generator.PI_BITS // 4 + 8)
    machin = Fraction(generator.PI, 2 ** generator.PI_BITS)
    if not (0 <= pi - machin < Fraction(1, 2 ** (generator.PI_BITS - 2))):
        failures.append("Machin's pi and the BBP pi disagree")

    turns = parse_array(header, "sinCosTurnsTable")
    assert len(turns) == 256
    for e, row in enumerate(turns):
        words = [int(w, 16) for w in row]
        value = (words[0] << 64) | (words[1] << 32) | words[2]
        expected = 0
        if e >= 54:
            expected = math.floor(Fraction(2 ** (e - 54)) / (2 * pi)) % 2 ** 96
        if value != expected:
            failures.append("sinCosTurnsTable[%d] is wrong" % e)
        if e <= 56 and value != 0:
            failures.append("sinCosTurnsTable[%d] must be zero" % e)

    pieces = [parse_number(r[0]) for r in parse_array(header, "fourOverPiPieces")]
    assert len(pieces) == 50
    if pieces[0] != 0:
        failures.append("fourOverPiPieces[0] must be zero")
    expansion = math.floor(Fraction(4) / pi * 2 ** 1224)  # 4/pi * 2^200 down to the weight 2^-1024
    for i, piece in enumerate(pieces[1:]):
        low = 176 - 25 * i
        expected = Fraction((expansion >> (low + 1024)) % 2 ** 25) * Fraction(2) ** low
        if Fraction(piece) != expected:
            failures.append("fourOverPiPieces[%d] is wrong" % (i + 1))

    f32 = parse_array(header, "sinCosTableF32")
    f64 = parse_array(header, "sinCosTableF64")
    assert len(f32) == 256 and len(f64) == 64
    check_angle_table(f32, 256, pi, 24, 1.0, failures, "sinCosTableF32")
    check_angle_table(f64, 64, pi, 53, 0.5, failures, "sinCosTableF64")
    for row in f32:
        for v in row:
            x = parse_number(v)
            if x != 0 and math.frexp(x)[0] * 2 ** 24 % 1 != 0:
                failures.append("sinCosTableF32 holds a value that is not a float: %s" % v)

    for failure in failures[:20]:
        print("FAIL:", failure)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
