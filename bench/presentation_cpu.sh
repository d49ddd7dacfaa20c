#!/usr/bin/env bash
# The presentation's CPU use as a user's machine without a GPU sees it: the
# real program in a virtual X server, its threads' CPU time over a stretch of
# the first scene, in cores (1.00 = one core busy all the time), with the
# program's own report of its frames (--verbose).
# Usage: bench/presentation_cpu.sh [-s WxH] [-t SECONDS] [-p PROGRAM] [-c CONTENT] [-- tozzimar options]
#   bench/presentation_cpu.sh -- --size 640x480
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
screen=1920x1080 seconds=10 program=$root/build/tozzimar content=$root/build/content
while getopts "s:t:p:c:" o; do
  case $o in
    s) screen=$OPTARG ;;
    t) seconds=$OPTARG ;;
    p) program=$OPTARG ;;
    c) content=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = -- ] && shift
[ -x "$program" ] || { echo "presentation_cpu: no program at $program (build it first)" >&2; exit 1; }
[ -f "$content/qvx-zolf.xm" ] || { echo "presentation_cpu: no content in $content" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
(cd "$content" && DISPLAY=:$(cat "$work/display") SDL_AUDIODRIVER=dummy exec "$program" --verbose "$@") \
  >"$work/out" 2>&1 &
program_pid=$!
sleep 3  # start-up and the first frames are not counted
ticks=$(getconf CLK_TCK)
snapshot() { for t in /proc/$program_pid/task/*; do echo "$(basename "$t") $(awk '{print $14 + $15}' "$t/stat")"; done | sort; }
snapshot >"$work/before"
t0=$(date +%s.%N)
sleep "$seconds"
snapshot >"$work/after"
t1=$(date +%s.%N)
kill -TERM $program_pid
wait $program_pid || true
kill $xvfb
join "$work/before" "$work/after" | awk -v ticks="$ticks" -v elapsed="$(echo "$t1 - $t0" | bc -l)" -v main=$program_pid '
  { d = ($3 - $2) / ticks / elapsed; total += d; if ($1 == main) m = d; else if (d >= 0.01) { n++; others += d } }
  END { printf "cores: %.2f (main thread %.2f, %d other busy threads %.2f)\n", total, m, n, others }'
cat "$work/out"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
