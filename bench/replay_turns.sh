#!/usr/bin/env bash
# Ratios that a shared, noisy machine does not bend: the recorded frames
# replayed case by case in turns, so that both sides of a ratio run within
# seconds of each other on the same CPUs. Each round runs, for every scene and
# size, the two sides one after the other (three repetitions each); the table
# gives each side's minimum and median over all rounds, the ratio of the
# minimums and each round's own ratio.
#
#   bench/replay_turns.sh                      our device against llvmpipe
#   bench/replay_turns.sh -o OLD_replay_bench  another build of ours against this one
#
# Usage: bench/replay_turns.sh [-b BENCH] [-o OLD_BENCH] [-n THREADS] [-k CPUS] [-r ROUNDS]
#   -b the replay benchmark (default build/bench/replay_bench)
#   -o OLD_BENCH: compare with our device in another build (-b first, the old second)
#   -n the device's threads (default 1), -k the CPU list to pin to (taskset)
#   -r rounds (default 3)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/bench/replay_bench old='' threads=1 cpus='' rounds=3
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "b:o:n:k:r:" o; do
  case $o in
    b) bench=$OPTARG ;;
    o) old=$OPTARG ;;
    n) threads=$OPTARG ;;
    k) cpus=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
for b in "$bench" ${old:+"$old"}; do
  [ -x "$b" ] || { echo "replay_turns: no benchmark at $b (build it first)" >&2; exit 1; }
done
[[ $threads =~ ^[1-9][0-9]{0,2}$ ]] || { echo "replay_turns: -n $threads: expected 1 to 999 threads" >&2; exit 2; }
[[ $rounds =~ ^[1-9][0-9]{0,2}$ ]] || { echo "replay_turns: -r $rounds: expected 1 to 999 rounds" >&2; exit 2; }
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

out=$(mktemp)
times=$(mktemp)
trap 'rm -f "$out" "$times"' EXIT
# One benchmark run; its repetitions as "round side case ms" lines.
run() {
  local binary=$1 filter=$2 round=$3 side=$4
  "${pin[@]}" "$binary" --benchmark_filter="$filter" --benchmark_repetitions=3 \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1 ||
    { echo "replay_turns: $binary failed on $filter" >&2; exit 1; }
  grep '^"Replay' "$out" | grep -v '_mean"\|_median"\|_stddev"\|_cv"' |
    awk -F, -v r="$round" -v s="$side" '{ gsub(/"/, "", $1); n = split($1, p, "/");
      print r, (s == "" ? p[2] : s), p[3] "/" p[4], $3 }' >>"$times"
}
cases=0
total=$((rounds * 10))
for r in $(seq "$rounds"); do
  for scene in SheetsCredit Lattice TunnelTube StillCaption Cube; do
    for size in 640x480 1440x1080; do
      cases=$((cases + 1))
      printf '\rreplay_turns: case %d of %d' "$cases" "$total" >&2
      if [ -n "$old" ]; then
        run "$old" "Software/$scene/$size/threads:$threads/" "$r" old
        run "$bench" "Software/$scene/$size/threads:$threads/" "$r" new
      else
        run "$bench" "(Software|OpenGL)/$scene/$size/threads:$threads/" "$r" ""
      fi
    done
  done
done
printf '\n' >&2
if [ -n "$old" ]; then a=new b=old; else a=Software b=OpenGL; fi
awk -v A="$a" -v B="$b" -v threads="$threads" '
  function sortv(v, n,   i, j, t) { for (i = 2; i <= n; i++) { t = v[i];
      for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t } }
  function median(key,   n, i, v) { n = count[key]; for (i = 1; i <= n; i++) v[i] = all[key, i];
      sortv(v, n); return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
  { key = $3 SUBSEP $2; all[key, ++count[key]] = $4; cases[$3] = 1
    rk = $1 SUBSEP $3 SUBSEP $2; if (!(rk in rmin) || $4 < rmin[rk]) rmin[rk] = $4
    if (!(key in lo) || $4 < lo[key]) lo[key] = $4; if ($1 > rounds) rounds = $1 }
  END {
    printf "ms per frame, %s threads   %8s %8s %8s %8s  ratio  per round\n", threads, A " min", "med", B " min", "med"
    for (c in cases) list[++n] = c
    for (i = 2; i <= n; i++) { t = list[i]; for (j = i - 1; j >= 1 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
    for (i = 1; i <= n; i++) {
      c = list[i]; ka = c SUBSEP A; kb = c SUBSEP B
      if (!(ka in lo) || !(kb in lo)) continue
      per = ""
      for (r = 1; r <= rounds; r++) {
        x = r SUBSEP c SUBSEP A; y = r SUBSEP c SUBSEP B
        if ((x in rmin) && (y in rmin)) per = per sprintf(" %.2f", rmin[x] / rmin[y])
      }
      printf "%-27s %8.2f %8.2f %8.2f %8.2f  %5.2f %s\n", c, lo[ka], median(ka), lo[kb], median(kb), lo[ka] / lo[kb], per
    }
  }' "$times"
