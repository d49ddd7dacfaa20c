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
# With -l N -w FROM-TO, N busy processes (each a shell loop that keeps one
# core busy) run from second FROM to second TO of the program's run: started
# and ended by this script, and each bounded by `timeout` so that they stop by
# themselves whatever happens to it. The program's lines are stamped with the
# second of the run they came at, and a table follows: per scene the sizes
# (and threads) drawn, the frame rate, the fewest frames in a second and the
# late frames.
# Usage: bench/presentation_cpu.sh [-s WxH] [-t SECONDS|all] [-k CPUS] [-l N -w FROM-TO] [-p PROGRAM] [-c CONTENT] [-- tozzimar options]
#   bench/presentation_cpu.sh -- --size 640x480
#   bench/presentation_cpu.sh -t all -k 10-14 -- --size 1440x1080 --threads 8
#   bench/presentation_cpu.sh -t 40 -l 8 -w 5-25
#   bench/presentation_cpu.sh -t 20 -- --device gl   (Mesa's threads count as rasterizer threads)
# -k pins the program and the X server to a CPU list (taskset); the busy
# processes are not pinned.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
screen=1920x1080 seconds=10 program=$root/build/tozzimar content=$root/build/content cpus=
load=0 window=
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "s:t:k:l:w:p:c:" o; do
  case $o in
    s) screen=$OPTARG ;;
    t) seconds=$OPTARG ;;
    k) cpus=$OPTARG ;;
    l) load=$OPTARG ;;
    w) window=$OPTARG ;;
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
[[ $load =~ ^[0-9]+$ ]] && [ "$load" -le 256 ] || { echo "presentation_cpu: -l $load: expected 0 to 256 processes" >&2; exit 2; }
if [ "$load" -gt 0 ]; then
  [[ $window =~ ^([0-9]+)-([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -lt "${BASH_REMATCH[2]}" ] ||
    { echo "presentation_cpu: -w '$window': expected FROM-TO in whole seconds, FROM < TO" >&2; exit 2; }
  load_from=${BASH_REMATCH[1]} load_to=${BASH_REMATCH[2]}
fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work=$(mktemp -d)
xvfb= loader=
trap '[ -n "$loader" ] && kill -- -$loader 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"; true' EXIT
"${pin[@]}" Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
start=$EPOCHREALTIME
# Each line of the program with the second of the run it came at.
stamp() {
  while IFS= read -r line; do
    printf '%6.1f %s\n' "$(echo "$EPOCHREALTIME - $start" | bc -l)" "$line"
  done
}
(cd "$content" && DISPLAY=:$(cat "$work/display") SDL_AUDIODRIVER=dummy exec "${pin[@]}" "$program" --verbose "$@") \
  > >(stamp >"$work/out") 2>&1 &
program_pid=$!
if [ "$load" -gt 0 ]; then
  # A process group of its own, so that the exit trap ends all of it.
  set -m
  (
    sleep "$load_from"
    for _ in $(seq "$load"); do timeout $((load_to - load_from)) sh -c 'while :; do :; done' & done
    wait
  ) &
  loader=$!
  set +m
fi
ticks=$(getconf CLK_TCK)
# Thread id, CPU ticks, name; the X server as one line named "x-server".
snapshot() {
  for t in /proc/$program_pid/task/*; do
    [ -r "$t/stat" ] || continue
    echo "$(basename "$t") $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) $(tr ' ' _ <"$t/comm" 2>/dev/null)"
  done | awk 'NF == 3' | sort
  echo "x $(awk '{print $14 + $15}' /proc/$xvfb/stat) x-server"
  # The whole process, threads that ended included (a change of the frame's
  # threads ends the old ones).
  echo "p $(awk '{print $14 + $15}' /proc/$program_pid/stat 2>/dev/null) process"
}
running() { kill -0 $program_pid 2>/dev/null; }
if [ "$seconds" = all ]; then
  # From the first moment the program runs to its last: snapshots every
  # second; each thread counts with the most it was seen to have used (the
  # rasterizer's threads end before the program does).
  snapshot | sort >"$work/before"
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
  snapshot | sort >"$work/before"
  t0=$(date +%s.%N)
  sleep "$seconds"
  snapshot | sort >"$work/after"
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
    if ($4 == "process") { process = d; next }
    total += d
    if ($1 == main) m = d
    else if ($4 ~ /^SDL/) { sdl += d }
    else if ($4 == "present") { shower += d }
    else if (d >= 0.01) { n++; raster += d } }
  END { if (process > total) { raster += process - total; total = process }
        printf "cores: %.2f over %.0f s (main thread %.2f, %d busy rasterizer threads %.2f, presenting thread %.2f, SDL threads %.2f); X server %.2f\n",
               total, elapsed, m, n, raster, shower, sdl, x }'
sleep 0.2  # the last stamped lines
cat "$work/out"
[ "$load" -gt 0 ] && echo "busy processes: $load from second $load_from to $load_to"
# Per scene, from the program's scene lines ("scene 3 at 1440x1080, 8
# threads: 412 frames in 6.9 s, 59.9 a second (fewest in a second 58, ...,
# 0 late)"): a scene drawn at several sizes has one line per size.
awk '$3 == "scene" {
    scene = $4; sub(/:$/, "", scene)
    what = $0; sub(/^.* at /, "", what); sub(/:.*$/, "", what)
    body = $0; sub(/^.* at [^:]*: /, "", body)
    split(body, f, " "); frames = f[1]; secs = f[4]
    match(body, /fewest in a second [0-9]+/); fewest = substr(body, RSTART + 19, RLENGTH - 19)
    match(body, /[0-9]+ late/); late = substr(body, RSTART, RLENGTH - 5)
    if (!(scene in n)) { order[++count] = scene; low[scene] = "" }
    n[scene] += frames; s[scene] += secs; l[scene] += late
    # A stretch shorter than a second gives its rate: counted only when the
    # scene has no longer one.
    if (secs >= 1 && (low[scene] == "" || low[scene] ~ /~/ || fewest + 0 < low[scene] + 0)) low[scene] = fewest
    else if (secs < 1 && (low[scene] == "" || low[scene] ~ /~/)) low[scene] = "~" fewest
    if (index(sizes[scene], what) == 0) sizes[scene] = sizes[scene] (sizes[scene] == "" ? "" : "; ") what
  }
  END {
    if (count) printf "%5s %6s %7s %6s %5s  %s\n", "scene", "frames", "per s", "fewest", "late", "drawn at"
    for (i = 1; i <= count; i++) { c = order[i]
      printf "%5s %6d %7.1f %6s %5d  %s\n", c, n[c], (s[c] > 0 ? n[c] / s[c] : 0), low[c], l[c], sizes[c] }
  }' "$work/out"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
