#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those named): scripts/bench.sh [bench_name ...]
# Each runs twice, on all cores and pinned to two (taskset -c 0,1); the run ends
# with one table of every benchmark: each path beside its peer at both
# settings, a figure without a peer as a plain figure, a skipped one with why.
# VL_BENCH_MODES="all" (or "pinned") runs one setting only; VL_BENCH_PIN names
# the CPUs of the pinned run (default 0,1), so that a second run can stay off
# CPUs another one is timing on. VL_BENCH_BUILD=0 times the tree as it is built,
# without installing or building: nothing is written into it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ "${VL_BENCH_BUILD:-1}" != 0 ]; then
  bash "$VL_ROOT/scripts/deps.sh" --bench
  vl_build
fi
vl_gl_env
vl_start_xvfb
cd "$VL_ROOT"
if [ $# -gt 0 ]; then list=("$@"); else mapfile -t list < <(find "$VL_BUILD/bin" -maxdepth 1 -name 'bench_*' -type f -printf '%f\n' | sort); fi
if [ ${#list[@]} -eq 0 ]; then
  echo "no benchmark programs in $VL_BUILD/bin" >&2
  exit 1
fi
results=$(mktemp -d /tmp/vl-bench-XXXXXX)
modes=(${VL_BENCH_MODES:-all pinned})
pin="${VL_BENCH_PIN:-0,1}"
failed=()
for mode in "${modes[@]}"; do
  prefix=()
  if [ "$mode" = pinned ]; then prefix=(taskset -c "$pin"); fi
  for b in "${list[@]}"; do
    echo "== $b ($mode: ${prefix[*]:-all cores})"
    if ! "${prefix[@]}" "$VL_BUILD/bin/$b" --benchmark_counters_tabular=true \
        --benchmark_out="$results/$mode-$b.json" --benchmark_out_format=json; then
      failed+=("$b ($mode)")
    fi
  done
done
echo
echo "== Summary: our time over the peer's (above 1: slower); load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
VL_BENCH_PIN_USED="$pin" python3 - "$results" "${modes[@]}" <<'PY'
import json, os, sys
folder, modes = sys.argv[1], sys.argv[2:]
rows, order = {}, []

def ms(v):
    # Whole milliseconds, but two figures for what takes less than ten.
    return "%.0f" % v if v >= 10 else "%.2g" % v

for mode in modes:
    for f in sorted(os.listdir(folder)):
        if not f.startswith(mode + "-"):
            continue
        try:
            data = json.load(open(os.path.join(folder, f)))
        except ValueError:
            continue
        for b in data.get("benchmarks", []):
            key = (f[len(mode) + 1:], b["name"])
            label = b.get("label", "")
            if b.get("error_occurred"):
                path, peer, cells = b["name"], "skipped: " + b.get("error_message", ""), None
            elif " | " in label and "ratio" in b:
                path, peer, threads = label.split(" | ")
                cells = (threads.split()[0], ms(b["ours_ms"]), ms(b["peer_ms"]), "%.2f" % b["ratio"])
            else:
                # A figure without a peer: its own time, labelled as such.
                parts = label.split(" | ") if " | " in label else [label or b["name"], "", ""]
                path, peer = parts[0], "none (plain figure)"
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
                own = b["ours_ms"] if "ours_ms" in b else b["real_time"] * scale
                cells = (parts[2].split()[0] if parts[2] else "-", ms(own), "-", "-")
            if key not in rows:
                rows[key] = {}
                order.append(key)
            row = rows[key]
            # A measured run names the row over a skipped one.
            if cells:
                row[mode] = cells
                row.update(path=path, peer=peer)
            elif "path" not in row:
                row.update(path=path, peer=peer)
head = ["path", "peer"]
for m in modes:
    name = "all cores" if m == "all" else "CPUs " + os.environ["VL_BENCH_PIN_USED"]
    head += [name + " thr", "ours ms", "peer ms", "ratio"]
table = [head]
for key in order:
    r = rows[key]
    line = [r["path"], r["peer"]]
    for m in modes:
        if m in r:
            line += list(r[m])
        else:
            line += ["-", "-", "-", "-"]
    table.append(line)
widths = [max(len(row[i]) for row in table) for i in range(len(head))]
for i, row in enumerate(table):
    print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
PY
rm -rf "$results"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
