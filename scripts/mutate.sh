#!/usr/bin/env bash
# Mutation run over the plug-in's host-facing code: applies one simple mutant
# at a time to entry/, params/, host/ and render/smart_*.cpp, rebuilds only
# what the plug-in tests need, runs them, and prints every mutant that
# survives with its place. A developer's tool; CI does not run it.
#
#   scripts/mutate.sh [--sample N] [--seed S] [--budget SECONDS] [-j JOBS]
#                     [--build DIR] [--tests FILTER] [--match REGEX] [--list]
#
# Mutants: a comparison flipped (== != < <= > >=), && and || swapped, an
# integer constant changed by one, a statement dropped, two neighbouring host
# calls swapped, a returned code replaced by 0, and a return of 0 put first in
# a function that returns a code. All mutants are listed, shuffled with the
# seed and the first N tried (--sample 0: all), within the time budget
# (--budget 0: none). A mutant that does not compile counts as stillborn, not
# as killed. The mutants are applied to a private copy of the working tree
# (tracked and untracked files, as they stand) in DIR/tree, built in DIR/obj,
# so the working tree stays free to edit while the run goes on.
# --match keeps only mutants whose "path:line: what" matches (before the
# sample is drawn); --tests passes a gtest filter.
#
# Example, in the background and kind to a shared machine:
#   nice scripts/mutate.sh --sample 100 -j 1 >/tmp/mutate.log 2>&1 &
set -euo pipefail
cd "$(dirname "$0")/.."

sample=100
seed=13
budget=0
jobs=1
build=build-mutate
tests=""
match=""
list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sample) sample=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --budget) budget=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --tests) tests=$2; shift 2 ;;
    --match) match=$2; shift 2 ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "mutate.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build=$(mkdir -p "$build" && cd "$build" && pwd)
if [ "$list" -eq 0 ]; then
  # A fresh copy of the sources; files that did not change keep their times,
  # so the build in DIR/obj stays incremental from one run to the next.
  mkdir -p "$build/tree"
  git ls-files -co --exclude-standard -z | while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    if ! cmp -s "$f" "$build/tree/$f"; then
      mkdir -p "$build/tree/$(dirname "$f")"
      cp "$f" "$build/tree/$f"
    fi
  done
  cmake -S "$build/tree" -B "$build/obj" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELVOR_BUILD_TOOLS=OFF -DPELVOR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build/obj" -j "$jobs" --target pelvor_plugin_tests >/dev/null
  cd "$build/tree"
fi

exec python3 - "$sample" "$seed" "$budget" "$jobs" "$build" "$tests" "$list" "$match" <<'PY'
import glob, os, random, re, signal, subprocess, sys, time

sample, seed, budget, jobs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
build, tests, list_only, match = sys.argv[5], sys.argv[6], sys.argv[7] == "1", sys.argv[8]

files = sorted(glob.glob("entry/*.cpp") + glob.glob("params/*.cpp") + glob.glob("host/*.cpp") +
               glob.glob("host/suite_*.h") + glob.glob("render/smart_*.cpp"))

COMPARE = [(" == ", " != "), (" != ", " == "), (" < ", " >= "), (" >= ", " < "),
           (" > ", " <= "), (" <= ", " > ")]
LOGIC = [(" && ", " || "), (" || ", " && ")]
INT = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
HOST_CALL = re.compile(r"->\w+\(|suites\.\w+\(\)")


def code_part(line):
    """The line without a trailing comment; None for lines that hold no code."""
    s = line.strip()
    if not s or s.startswith(("//", "/*", "*", "#")):
        return None
    at = line.find("//")
    return line if at < 0 else line[:at]


def mutants_of(path, lines):
    out = []
    in_code_fn = False
    for i, line in enumerate(lines):
        code = code_part(line)
        if code is None:
            continue
        s = code.strip()
        # A function returning a code starts: return 0 before its first statement.
        if re.match(r"^(PfErr|const PfErr|static PfErr)\s+[\w:]+\(.*\)\s*(const\s*)?(noexcept\s*)?\{$", s):
            indent = " " * (len(line) - len(line.lstrip()) + 2)
            out.append((path, i, "return 0 first", None, indent + "return ErrNone;\n"))
        for old, new in COMPARE + LOGIC:
            at = code.find(old)
            while at >= 0:
                # Skip template brackets and stream operators.
                if old.strip() in "<>" and ("template" in code or "static_cast" in code[:at]):
                    pass
                else:
                    out.append((path, i, f"'{old.strip()}' -> '{new.strip()}'",
                                line[:at] + new + line[at + len(old):], None))
                at = code.find(old, at + 1)
        if "static_assert" not in s and not s.startswith(("case ", "enum", "constexpr", "inline constexpr")):
            for m in INT.finditer(code):
                v = int(m.group(1))
                for w in (v + 1, v - 1):
                    if w < 0:
                        continue
                    out.append((path, i, f"{v} -> {w}",
                                line[:m.start()] + str(w) + line[m.end():], None))
        prev = next((code_part(l) for l in reversed(lines[:i]) if code_part(l) is not None), "{")
        whole = prev.rstrip().endswith((";", "{", "}", ":"))
        declarative = s.endswith(("= delete;", "= default;")) or s.startswith("static_assert")
        if whole and not declarative and s.endswith(";") and not s.startswith(("return", "const ", "auto ", "using ", "enum", "PfErr ",
                                                 "int", "uint", "bool ", "HostHandle ", "EffectWorld ",
                                                 "ParamDef ", "CheckoutResult ", "RenderRequest ",
                                                 "void ", "static ", "constexpr", "inline", "struct",
                                                 "class", "}")):
            out.append((path, i, "statement dropped", line[:len(line) - len(line.lstrip())] + ";\n", None))
        m = re.match(r"^(\s*)return\s+(.+);\s*$", code)
        if m and m.group(2) not in ("ErrNone", "0", "nullptr", "true", "false", "held", "table") \
                and "Err" in m.group(2) + ("Err" if "err" in m.group(2) else ""):
            out.append((path, i, f"return {m.group(2)} -> return 0", f"{m.group(1)}return ErrNone;\n", None))
        nxt = lines[i + 1] if i + 1 < len(lines) else ""
        if HOST_CALL.search(code) and s.endswith(";") and HOST_CALL.search(nxt) and \
                nxt.strip().endswith(";") and code_part(nxt) is not None:
            out.append((path, i, "swapped with the next host call", ("SWAP", i), None))
    return out


def apply(mutant, lines):
    path, i, what, replacement, insert = mutant
    new = list(lines)
    if insert is not None:
        new.insert(i + 1, insert)
    elif isinstance(replacement, tuple):
        new[i], new[i + 1] = new[i + 1], new[i]
    else:
        new[i] = replacement
    return new


originals = {f: open(f).readlines() for f in files}
everything = []
for f in files:
    everything += mutants_of(f, originals[f])
if match:
    everything = [m for m in everything if re.search(match, f"{m[0]}:{m[1] + 1}: {m[2]}")]
random.Random(seed).shuffle(everything)
chosen = everything if sample == 0 else everything[:sample]

if list_only:
    for path, i, what, _, _ in sorted(chosen, key=lambda m: (m[0], m[1])):
        print(f"{path}:{i + 1}: {what}")
    print(f"{len(chosen)} of {len(everything)} mutants")
    sys.exit(0)

current = {"path": None}


def restore(*_):
    if current["path"] is not None:
        with open(current["path"], "w") as fh:
            fh.writelines(originals[current["path"]])
        current["path"] = None


def on_signal(signum, _):
    restore()
    sys.exit(128 + signum)


signal.signal(signal.SIGINT, on_signal)
signal.signal(signal.SIGTERM, on_signal)

obj = os.path.join(build, "obj")
test_cmd = [os.path.join(obj, "bin", "pelvor_plugin_tests"), "--gtest_brief=1"]
if tests:
    test_cmd.append("--gtest_filter=" + tests)

start = time.time()
killed = survived = stillborn = 0
survivors = []
try:
    for n, mutant in enumerate(chosen, 1):
        if budget and time.time() - start > budget:
            print(f"time budget of {budget} s reached after {n - 1} mutants", flush=True)
            break
        path, i, what, _, _ = mutant
        current["path"] = path
        with open(path, "w") as fh:
            fh.writelines(apply(mutant, originals[path]))
        where = f"{path}:{i + 1}: {what}"
        b = subprocess.run(["cmake", "--build", obj, "-j", jobs, "--target", "pelvor_plugin_tests"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if b.returncode != 0:
            stillborn += 1
            verdict = "stillborn"
        else:
            try:
                t = subprocess.run(test_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=300)
                ok = t.returncode == 0
            except subprocess.TimeoutExpired:
                ok = False
            if ok:
                survived += 1
                survivors.append(where + "\n    " + originals[path][i].strip())
                verdict = "SURVIVED"
            else:
                killed += 1
                verdict = "killed"
        restore()
        print(f"[{n}/{len(chosen)}] {verdict:9} {where}", flush=True)
finally:
    restore()
    # Leave the build as the sources are.
    subprocess.run(["cmake", "--build", obj, "-j", jobs, "--target", "pelvor_plugin_tests"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

tried = killed + survived
print(f"\nmutants listed {len(everything)}, built and tested {tried}, killed {killed}, "
      f"survived {survived}, stillborn {stillborn}, {int(time.time() - start)} s")
for s in survivors:
    print("survivor: " + s)
PY
