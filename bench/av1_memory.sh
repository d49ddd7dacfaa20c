#!/usr/bin/env bash
# SVT-AV1's own peak resident size by frame size, preset, threads (lp) and
# further encoder parameters, through ffmpeg's command line: each case
# encodes a moving test picture with the capture's settings (CRF 30, a key
# frame every 5 s, lookahead=0, and the case's parameters: the capture adds
# hierarchical-levels=3 from preset 10 on), and the same
# run without the encoder (a null encoder) is subtracted, leaving what the
# encoder holds. Prints bytes a pixel: the figures behind kAv1Memory in
# tools/render/video_writer.cpp. Not a timed test: a table to read (memory
# does not depend on the machine's load; the fps column does).
#
# Usage: bench/av1_memory.sh [-s SIZES] [-p PRESETS] [-l THREADS] [-x PARAMS] [-j JOBS]
#   -s sizes (default "1920x1080 3840x2160"), -p presets (default
#   "4 6 8 10 12 13"), -l thread counts (default "1 2 5 10 15"), -x
#   parameter sets, each a ':'-separated svtav1-params list, '-' for none
#   (SVT's own defaults; default "-"), -j cases run at once (default 3)
set -euo pipefail
export LC_ALL=C SVT_LOG=1  # SVT: errors only
root=$(cd "$(dirname "$0")/.." && pwd)
sizes="1920x1080 3840x2160" presets="4 6 8 10 12 13" threads="1 2 5 10 15" extras="-" jobs=3
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "s:p:l:x:j:" o; do
  case $o in
    s) sizes=$OPTARG ;;
    p) presets=$OPTARG ;;
    l) threads=$OPTARG ;;
    x) extras=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "av1_memory.sh: no ffmpeg" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Enough frames for every picture buffer to be used: a few of the longest
# prediction structure's groups (32 frames).
framesFor() { [ "$1" = 3840x2160 ] && echo 100 || echo 160; }
# One case: "SIZE PRESET THREADS EXTRA" -> "SIZE PRESET THREADS EXTRA KB SECONDS".
run() {
  local size=$1 preset=$2 lp=$3 extra=$4 params out
  params="lookahead=0:lp=$lp"
  [ "$extra" = - ] || params="$params:$extra"
  out=$(mktemp "$dir/case.XXXXXX")
  /usr/bin/time -f '%M %e' -o "$out" ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=$size:rate=60" -frames:v "$(framesFor "$size")" -pix_fmt yuv420p \
    -c:v libsvtav1 -preset "$preset" -crf 30 -g 300 -svtav1-params "$params" -f null - ||
    { echo "$size $preset $lp $extra failed"; return; }
  echo "$size $preset $lp $extra $(cat "$out")"
}
export -f run framesFor
export dir
base() { # the process without the encoder: KB
  local out
  out=$(mktemp "$dir/base.XXXXXX")
  /usr/bin/time -f '%M' -o "$out" ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=$1:rate=60" -frames:v "$(framesFor "$1")" -pix_fmt yuv420p \
    -c:v wrapped_avframe -f null -
  cat "$out"
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf '%-10s %6s %4s %-40s %8s %8s %6s\n' size preset lp params "peak MB" "B/pixel" fps
for size in $sizes; do
  baseKb=$(base "$size")
  frames=$(framesFor "$size")
  pixels=$((${size%x*} * ${size#*x}))
  for extra in $extras; do
    for preset in $presets; do
      for lp in $threads; do echo "$size $preset $lp $extra"; done
    done
  done | xargs -P "$jobs" -L 1 bash -c 'run "$@"' _ |
    sort -k1,1 -k4,4 -k2,2n -k3,3n |
    while read -r s p l x kb secs; do
      [ "$kb" = failed ] && { printf '%-10s %6s %4s %-40s failed\n' "$s" "$p" "$l" "$x"; continue; }
      printf '%-10s %6s %4s %-40s %8d %8d %6.1f\n' "$s" "$p" "$l" "$x" $((kb * 1024 / 1000000)) \
        $(((kb - baseKb) * 1024 / pixels)) "$(echo "$frames / $secs" | bc -l)"
    done
done
