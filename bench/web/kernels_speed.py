#!/usr/bin/env python3
"""The preview page's WebAssembly row kernels beside the native ones.

Rounds alternate the two, so that a change in the machine's load hits both
alike: each round runs bench/web/wasm_rows.mjs (the wasm build under Node)
and pelvor_bench_pixels' row benchmarks (plain and AVX2), both over a
3840x2160 frame of random pixels with the same level sets. Prints the
median MP/s of each over the rounds.
    python3 bench/web/kernels_speed.py BUILD_DIR [ROUNDS]
"""
import json
import os
import statistics
import subprocess
import sys


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    here = os.path.dirname(os.path.abspath(__file__))
    native = os.path.join(build, "bin", "pelvor_bench_pixels")
    figures = {}
    for _ in range(rounds):
        wasm = subprocess.run(["node", os.path.join(here, "wasm_rows.mjs"), build],
                              check=True, capture_output=True, text=True)
        for name, value in json.loads(wasm.stdout).items():
            figures.setdefault(name, []).append(value)
        out = subprocess.run([native, "--benchmark_filter=^Row", "--benchmark_format=json",
                              "--benchmark_min_time=0.3"],
                             check=True, capture_output=True, text=True)
        for bench in json.loads(out.stdout)["benchmarks"]:
            figures.setdefault(bench["name"], []).append(bench["MP/s"])
    width = max(len(name) for name in figures)
    print(f"{'kernel':<{width}}  MP/s (median of {rounds} rounds)")
    for name in sorted(figures):
        print(f"{name:<{width}}  {statistics.median(figures[name]):8.1f}")


if __name__ == "__main__":
    main()
