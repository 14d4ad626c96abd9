"""Opt-in round trip (needs PyTorch, so not part of CI): randomly initialised
PyTorch models of both architectures are exported, loaded by the C++ runtime
with verification on (nn_verify, at every kernel level this processor runs)
and must agree with PyTorch within 1e-5.

    cmake --build build --target nn_verify
    /usr/bin/python3 tools/nn/roundtrip_check.py [build/tools/nn/nn_verify] [--seeds N]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_models import build  # noqa: E402
from nn_export import BeatNet, ChordNet, export_model  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("verifier", nargs="?", default=os.path.join(ROOT, "build", "tools", "nn", "nn_verify"))
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--epsilon", default="1e-5")
    args = parser.parse_args()
    torch.set_num_threads(1)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for seed in range(100, 100 + args.seeds):
            for name, factory, frames in (("chord", ChordNet, 32), ("beat", BeatNet, 64)):
                path = os.path.join(tmp, "%s_%d.json" % (name, seed))
                export_model(build(factory, seed), path, test_frames=frames, seed=seed)
                for level in ("generic", "avx2"):
                    r = subprocess.run([args.verifier, path, args.epsilon, level], capture_output=True, text=True)
                    ok = r.returncode == 0
                    skipped = "cannot run" in r.stderr
                    print("%-6s seed %d %-8s %s" % (name, seed, level,
                                                    "skipped" if skipped else "ok" if ok else "FAILED"))
                    if not ok and not skipped:
                        print(r.stderr.strip())
                        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
