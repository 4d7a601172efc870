#!/usr/bin/env python3
"""Start-up of pelvor-render builds side by side on one small TIFF.

Each iteration runs every build once, in an order that alternates, so that
drift in the machine (frequency, caches, other load) hits all builds alike;
hyperfine would run one build's runs after another's. Prints each build's
median, 10th and 90th percentile wall time, process start to exit.

  bench/startup_side_by_side.py FOLDER RUNS NAME=PROGRAM [NAME=PROGRAM ...]

FOLDER holds the input (tiny.tif, a 16x16 uncompressed RGB TIFF is made
there with oiiotool when missing) and takes the outputs: put it on tmpfs
(/dev/shm) to leave out the two syncs every output gets, on a disk to count
them.
"""
import os
import statistics
import subprocess
import sys
import time

ARGS = "--quiet --cyan 20:230 --magenta 10:240 --yellow 0:200 --key 30:255".split()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    folder, runs = sys.argv[1], int(sys.argv[2])
    builds = [a.split("=", 1) for a in sys.argv[3:]]
    os.makedirs(folder, exist_ok=True)
    tiny = os.path.join(folder, "tiny.tif")
    if not os.path.exists(tiny):
        subprocess.run(["oiiotool", "--pattern", "constant:color=0.5,0.25,0.1", "16x16", "3", "-d", "uint8",
                        "--compression", "none", "-o", tiny], check=True)
    commands = {name: [os.path.abspath(program), tiny, "-o", os.path.join(folder, f"out-{name}.tif")] + ARGS
                for name, program in builds}
    times = {name: [] for name, _ in builds}
    for i in range(runs):
        order = list(commands) if i % 2 == 0 else list(reversed(commands))
        for name in order:
            start = time.perf_counter_ns()
            pid = os.posix_spawn(commands[name][0], commands[name], os.environ)
            _, status = os.waitpid(pid, 0)
            times[name].append((time.perf_counter_ns() - start) / 1e6)
            if status != 0:
                sys.exit(f"{name}: exit status {status}")
    for name, t in times.items():
        t.sort()
        print(f"{name:>12}: median {statistics.median(t):.3f} ms   p10 {t[len(t) // 10]:.3f}   "
              f"p90 {t[9 * len(t) // 10]:.3f}   ({runs} runs)")


if __name__ == "__main__":
    main()
