#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those named): scripts/bench.sh [bench_name ...]
# Each runs on all cores and pinned to two (taskset -c 0,1), and at each setting
# on three kinds of memory, which the benchmark process and every peer it starts
# (darktable-cli) share:
#   shipped  as the programs come: both sides on whatever the kernel gives
#            (nothing of ours asks for huge pages);
#   4k       every allocation of both sides on 4 KiB pages (the process and
#            its children under prctl(PR_SET_THP_DISABLE), madvised ones too);
#   huge     the C library asks for 2 MiB pages for every large allocation of
#            both sides (GLIBC_TUNABLES=glibc.malloc.hugetlb=1).
# A machine where page faults are dear favours huge pages, one where zeroing a
# fresh 2 MiB page is dear favours small ones: a path is ahead of its peer only
# when it is on the worst of the three. The run ends with one table of every
# benchmark: each path beside its peer at both settings and on each kind of
# memory, the worst of the three, a figure without a peer as a plain figure, a
# skipped one with why; its heading names the processor and the kernel's
# huge-page setting. VL_BENCH_MODES="all" (or "pinned") runs one setting only;
# VL_BENCH_PIN names the CPUs of the pinned run (default 0,1), so that a second
# run can stay off CPUs another one is timing on. VL_BENCH_MEMORY="shipped" (or
# any of shipped, 4k, huge) runs those kinds of memory only. VL_BENCH_BUILD=0
# times the tree as it is built, without installing or building: nothing is
# written into it.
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
memories=(${VL_BENCH_MEMORY:-shipped 4k huge})
pin="${VL_BENCH_PIN:-0,1}"
# What each kind of memory starts the benchmark under. PR_SET_THP_DISABLE (41)
# holds for the process and what it starts (through fork and exec); the C
# library's tunable reaches every program started with it in its environment.
no_thp='import ctypes, os, sys
if ctypes.CDLL(None, use_errno=True).prctl(41, 1, 0, 0, 0) != 0:
    sys.exit("prctl(PR_SET_THP_DISABLE): " + os.strerror(ctypes.get_errno()))
os.execv(sys.argv[1], sys.argv[1:])'
for memory in "${memories[@]}"; do
  case "$memory" in
    shipped|4k|huge) ;;
    *) echo "VL_BENCH_MEMORY: unknown kind of memory '$memory' (shipped, 4k, huge)" >&2; exit 2 ;;
  esac
done
failed=()
for mode in "${modes[@]}"; do
  pinning=()
  if [ "$mode" = pinned ]; then pinning=(taskset -c "$pin"); fi
  for memory in "${memories[@]}"; do
    launcher=()
    case "$memory" in
      4k) launcher=(python3 -c "$no_thp") ;;
      huge) launcher=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1) ;;
    esac
    for b in "${list[@]}"; do
      echo "== $b ($mode: ${pinning[*]:-all cores}; memory: $memory)"
      if ! "${pinning[@]}" "${launcher[@]}" "$VL_BUILD/bin/$b" --benchmark_counters_tabular=true \
          --benchmark_out="$results/$mode@$memory@$b.json" --benchmark_out_format=json; then
        failed+=("$b ($mode, $memory)")
      fi
    done
  done
done
echo
echo "== Summary: our time over the peer's (above 1: slower); load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs;" \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)," \
  "defrag: $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null || echo unknown)"
VL_BENCH_PIN_USED="$pin" python3 - "$results" "${modes[@]}" -- "${memories[@]}" <<'PY'
import json, os, sys
folder = sys.argv[1]
split = sys.argv.index("--")
modes, memories = sys.argv[2:split], sys.argv[split + 1:]
rows, order = {}, []

def ms(v):
    # Whole milliseconds, but two figures for what takes less than ten.
    return "%.0f" % v if v >= 10 else "%.2g" % v

for mode in modes:
    for f in sorted(os.listdir(folder), key=lambda f: (f.split("@")[-1], memories.index(f.split("@")[1]))):
        fmode, memory = f.split("@")[:2]
        if fmode != mode:
            continue
        try:
            data = json.load(open(os.path.join(folder, f)))
        except ValueError:
            continue
        for b in data.get("benchmarks", []):
            key = (f.split("@")[-1], b["name"], memory)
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
head = ["path", "peer", "memory"]
for m in modes:
    name = "all cores" if m == "all" else "CPUs " + os.environ["VL_BENCH_PIN_USED"]
    head += [name + " thr", "ours ms", "peer ms", "ratio"]
table = [head]
# The rows of one benchmark function on each kind of memory, then (with more
# than one kind) the worst of them: the highest ratio at each setting.
groups = {}
for key in order:
    groups.setdefault(key[:2], []).append(key)
for group in dict.fromkeys(key[:2] for key in order):
    keys = groups[group]
    for key in keys:
        r = rows[key]
        line = [r["path"], r["peer"], key[2]]
        for m in modes:
            line += list(r[m]) if m in r else ["-", "-", "-", "-"]
        table.append(line)
    if len(memories) < 2:
        continue
    r = rows[keys[0]]
    line = [r["path"], r["peer"], "worst of " + str(len(keys))]
    for m in modes:
        cells = [(float(rows[k][m][3]), k[2]) for k in keys if m in rows[k] and rows[k][m][3] != "-"]
        if len(cells) == len(memories):
            worst = max(cells, key=lambda c: c[0])
            line += [rows[keys[0]][m][0], "-", "-", "%.2f %s" % worst]
        else:
            line += ["-", "-", "-", "-"]
    if any(c != "-" for c in line[3:]):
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
