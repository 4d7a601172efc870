#!/usr/bin/env python3
"""Whole commands side by side, round by round.

Each round runs every command once, in an order that alternates from round
to round, so that a change in the machine's load or clock hits all of them
alike (hyperfine runs one command's runs after another's). One warm-up
round comes first and is not counted. Prints, per command, the median wall
time with the fastest and slowest run, process start to exit.

  bench/interleaved.py [--json FILE] RUNS NAME=COMMAND [NAME=COMMAND ...]

COMMAND is split like a shell word list (quotes kept), but no shell runs it.
A command that exits non-zero stops the run with its name and status.
"""
import json
import os
import shlex
import statistics
import sys
import time


def run_once(name, argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if status != 0:
        sys.exit(f"interleaved: {name}: {shlex.join(argv)}: exit status {status}")
    return elapsed


def main():
    args = sys.argv[1:]
    out = None
    if len(args) >= 2 and args[0] == "--json":
        out, args = args[1], args[2:]
    if len(args) < 2 or not args[0].isdigit() or any("=" not in a for a in args[1:]):
        sys.exit(__doc__)
    runs = int(args[0])
    commands = {}
    for item in args[1:]:
        name, command = item.split("=", 1)
        commands[name] = shlex.split(command)
    for name, argv in commands.items():
        run_once(name, argv)
    times = {name: [] for name in commands}
    for i in range(runs):
        order = list(commands) if i % 2 == 0 else list(reversed(commands))
        for name in order:
            times[name].append(run_once(name, commands[name]))
    width = max(len(n) for n in commands)
    summary = {}
    for name, t in times.items():
        summary[name] = {"median_ms": statistics.median(t), "min_ms": min(t), "max_ms": max(t), "runs": t}
        print(f"   {name:>{width}}  {statistics.median(t):8.1f} ms  ({min(t):.1f} .. {max(t):.1f})")
    if out:
        with open(out, "w", encoding="utf-8") as f:
            json.dump(summary, f)


if __name__ == "__main__":
    main()
