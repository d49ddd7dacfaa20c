#!/usr/bin/env bash
# The presentation's CPU use as a user's machine without a GPU sees it: the
# real program in a virtual X server, its threads' CPU time in cores (1.00 =
# one core busy all the time), with the program's own report of its frames
# (--verbose: one line per scene, frame rates and work, the scene's cores).
# By default a stretch of the first scene; with -t all the whole presentation
# to its end (about four and a half minutes). The threads are shown apart:
# the main thread (director, pipeline, its share of rasterizing, the frame's
# copy or stretch onto the window), the rasterizer's workers, the thread that
# hands frames to the X server, SDL's (audio); and the X server's own time,
# which receives the frames.
# Usage: bench/presentation_cpu.sh [-s WxH] [-t SECONDS|all] [-k CPUS] [-p PROGRAM] [-c CONTENT] [-- tozzimar options]
#   bench/presentation_cpu.sh -- --size 640x480
#   bench/presentation_cpu.sh -t all -k 10-14 -- --size 1440x1080 --threads 8
# -k pins the program and the X server to a CPU list (taskset).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
screen=1920x1080 seconds=10 program=$root/build/tozzimar content=$root/build/content cpus=
while getopts "s:t:k:p:c:" o; do
  case $o in
    s) screen=$OPTARG ;;
    t) seconds=$OPTARG ;;
    k) cpus=$OPTARG ;;
    p) program=$OPTARG ;;
    c) content=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = -- ] && shift
[ -x "$program" ] || { echo "presentation_cpu: no program at $program (build it first)" >&2; exit 1; }
[ -f "$content/qvx-zolf.xm" ] || { echo "presentation_cpu: no content in $content" >&2; exit 1; }
program=$(realpath "$program") content=$(realpath "$content")
[[ $seconds == all || $seconds =~ ^[0-9]+$ ]] || { echo "presentation_cpu: -t $seconds: expected seconds or all" >&2; exit 2; }
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
"${pin[@]}" Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
(cd "$content" && DISPLAY=:$(cat "$work/display") SDL_AUDIODRIVER=dummy exec "${pin[@]}" "$program" --verbose "$@") \
  >"$work/out" 2>&1 &
program_pid=$!
ticks=$(getconf CLK_TCK)
# Thread id, CPU ticks, name; the X server as one line named "x-server".
snapshot() {
  for t in /proc/$program_pid/task/*; do
    [ -r "$t/stat" ] || continue
    echo "$(basename "$t") $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) $(tr ' ' _ <"$t/comm" 2>/dev/null)"
  done | awk 'NF == 3' | sort
  echo "x $(awk '{print $14 + $15}' /proc/$xvfb/stat) x-server"
}
running() { kill -0 $program_pid 2>/dev/null; }
if [ "$seconds" = all ]; then
  # From the first moment the program runs to its last: snapshots every
  # second; each thread counts with the most it was seen to have used (the
  # rasterizer's threads end before the program does).
  snapshot >"$work/before"
  t0=$(date +%s.%N)
  : >"$work/seen"
  while running; do
    snapshot >>"$work/seen" 2>/dev/null || true
    running && t1=$(date +%s.%N)
    sleep 1
  done
  wait $program_pid || true
  awk '{ if (!($1 in v) || $2 > v[$1]) { v[$1] = $2; n[$1] = $3 } }
       END { for (t in v) print t, v[t], n[t] }' "$work/seen" | sort >"$work/after"
else
  sleep 3  # start-up and the first frames are not counted
  snapshot >"$work/before"
  t0=$(date +%s.%N)
  sleep "$seconds"
  snapshot >"$work/after"
  t1=$(date +%s.%N)
  kill -TERM $program_pid 2>/dev/null || { cat "$work/out" >&2; echo "presentation_cpu: the program ended early" >&2; exit 1; }
  wait $program_pid || true
fi
kill $xvfb
xvfb=
# A thread missing from `before` started later: counted from 0.
join -a 2 -e 0 -o 0,1.2,2.2,2.3 "$work/before" "$work/after" |
  awk -v ticks="$ticks" -v elapsed="$(echo "$t1 - $t0" | bc -l)" -v main=$program_pid '
  { d = ($3 - $2) / ticks / elapsed
    if ($4 == "x-server") { x = d; next }
    total += d
    if ($1 == main) m = d
    else if ($4 ~ /^SDL/) { sdl += d }
    else if ($4 == "present") { shower += d }
    else if (d >= 0.01) { n++; raster += d } }
  END { printf "cores: %.2f over %.0f s (main thread %.2f, %d busy rasterizer threads %.2f, presenting thread %.2f, SDL threads %.2f); X server %.2f\n",
               total, elapsed, m, n, raster, shower, sdl, x }'
cat "$work/out"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
