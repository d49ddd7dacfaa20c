#!/usr/bin/env bash
# The capture's peak resident size and speed per frame size and codec: a few
# seconds of the presentation captured with --verbose, which reports the
# memory budget's shares and the process's peak. Not a timed test: a table
# to read (and the figures behind encoderMemoryEstimate).
#
# Usage: bench/capture_memory.sh [-s SIZES] [-c CODECS] [-f FROM] [-t TO]
#   -s sizes (default "1920x1080 3840x2160"), -c codecs (default
#   "h264 av1 ffv1"), -f/-t the part captured in seconds (default 20 to 23)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/tools/tozzimar-render content=$root/build/content
sizes="1920x1080 3840x2160" codecs="h264 av1 ffv1" from=20 to=23
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "s:c:f:t:" o; do
  case $o in
    s) sizes=$OPTARG ;;
    c) codecs=$OPTARG ;;
    f) from=$OPTARG ;;
    t) to=$OPTARG ;;
    *) exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "capture_memory.sh: no $tool (build first)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf '%-10s %-6s %10s %12s %10s %s\n' size codec "peak MB" "budget MB" speed "queue / threads"
for size in $sizes; do
  for codec in $codecs; do
    ext=mp4
    [ "$codec" = ffv1 ] && ext=mkv
    err=$dir/err.txt
    "$tool" --content "$content" --size "$size" --codec "$codec" --from "$from" --to "$to" \
      --verbose --video "$dir/out.$ext" 2>"$err" || { cat "$err" >&2; exit 1; }
    peak=$(sed -n 's/.*peak resident \([0-9]*\) MB.*/\1/p' "$err")
    budget=$(sed -n 's/.*memory budget \([0-9]*\) MB.*/\1/p' "$err")
    speed=$(sed -n 's/.* \([0-9.]*\)x real time.*/\1/p' "$err" | tail -1)
    plan=$(sed -n 's/.* \([0-9]* rasterizing contexts\).*a queue of \([0-9]* frames\).*/\2, \1/p' "$err")
    printf '%-10s %-6s %10s %12s %9sx %s\n' "$size" "$codec" "$peak" "$budget" "$speed" "$plan"
  done
done
