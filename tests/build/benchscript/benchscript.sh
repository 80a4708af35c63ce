#!/usr/bin/env bash
# $1: scripts/bench.sh; $2: a built tree holding bin/bench_reportprobe.
# Times the tree as it is built (VL_BENCH_BUILD=0), read-only where this test
# may mount, and checks the summary table and that nothing in the tree changed.
set -euo pipefail
script=$1 tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/before"
run() { VL_BUILD="$tree" VL_BENCH_BUILD=0 VL_BENCH_MODES=all bash "$script"; }
# A bind mount of the tree onto itself, read-only, in a mount namespace of the
# run's own: the run cannot write into it even as root.
if unshare -m true 2>/dev/null; then
  export -f run
  export script tree
  unshare -m bash -c 'mount --bind "$tree" "$tree" && mount -o remount,bind,ro "$tree" && run' >"$work/out" 2>&1 ||
    { cat "$work/out"; echo "FAIL: the run on the read-only tree failed"; exit 1; }
  echo "(the tree was mounted read-only)"
else
  run >"$work/out" 2>&1 || { cat "$work/out"; echo "FAIL: the run failed"; exit 1; }
fi
changed=$(find "$tree" -newer "$work/before" | head -n 5)
[ -z "$changed" ] || { cat "$work/out"; echo "FAIL: the run wrote into the tree: $changed"; exit 1; }

table=$(sed -n '/^== Summary/,$p' "$work/out")
echo "$table"
expect() {
  grep -qE "$1" <<<"$table" || { cat "$work/out"; echo "FAIL: no row $2"; exit 1; }
}
# Each kind of memory gives a row, then the worst of the three.
for memory in shipped 4k huge; do
  expect "^\| probe path +\| probe peer +\| $memory +\| [0-9]+ +\| 4 +\| 2 +\| 2\.00 +\|\$" "of the path beside its peer ($memory)"
  expect "^\| probe plain figure +\| none \(plain figure\) +\| $memory +\| [0-9]+ +\| 500 +\| - +\| - +\|\$" "of the plain figure ($memory)"
  expect "^\| BM_Skipped +\| skipped: probe peer missing +\| $memory +\| - +\| - +\| - +\| - +\|\$" "of the skipped benchmark ($memory)"
  expect "^\| BM_Bare[/a-z:0-9_]* +\| none \(plain figure\) +\| $memory +\| - +\| 30 +\| - +\| - +\|\$" "of the bare figure ($memory)"
done
expect '^\| probe path +\| probe peer +\| worst of 3 +\| [0-9]+ +\| - +\| - +\| 2\.00 shipped +\|$' "of the worst of three"
# Each kind of memory reaches the programs the benchmark starts.
expect '^\| probe memory +\| probe peer +\| shipped +\| [0-9]+ +\| 1 +\| 1 +\| 1\.00 +\|$' "of the memory as shipped"
expect '^\| probe memory +\| probe peer +\| 4k +\| [0-9]+ +\| 2 +\| 1 +\| 2\.00 +\|$' "of 4 KiB pages"
expect '^\| probe memory +\| probe peer +\| huge +\| [0-9]+ +\| 3 +\| 1 +\| 3\.00 +\|$' "of huge pages"
expect '^\| probe memory +\| probe peer +\| worst of 3 +\| [0-9]+ +\| - +\| - +\| 3\.00 huge +\|$' "of the worst memory"
expect '^processor: .+; transparent huge pages: ' "naming the processor and the huge-page setting"
echo "every benchmark function has its row; the tree was left as it was"
