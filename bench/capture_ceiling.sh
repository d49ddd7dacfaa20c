#!/usr/bin/env bash
# The capture's speed against its encoder's ceiling, side by side in one run:
# for each size and codec, the capture of the frames that capture_bench's
# EncodeOnly case encodes (241 frames from 20 s at 1080p, 91 at 4K) and that
# case itself (the same encoder and preset fed stored frames), alternately,
# repeated; the capture's peak resident size beside. Not a timed test: a
# table to read, with the machine's load, min and median of the ratios.
#
# Usage: bench/capture_ceiling.sh [-s SIZES] [-c CODECS] [-n RUNS]
#   -s sizes (default "1920x1080 3840x2160"), -c codecs (default
#   "h264 av1 ffv1"), -n runs of each (default 3); extra capture options in
#   CAPTURE_OPTIONS (e.g. "--memory 4096")
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/tools/tozzimar-render content=$root/build/content
bench=$root/build/bench/capture_bench
sizes="1920x1080 3840x2160" codecs="h264 av1 ffv1" runs=3
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "s:c:n:" o; do
  case $o in
    s) sizes=$OPTARG ;;
    c) codecs=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
for f in "$tool" "$bench"; do
  [ -x "$f" ] || { echo "capture_ceiling.sh: no $f (build first)" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "$(nproc) cores; CAPTURE_OPTIONS='${CAPTURE_OPTIONS:-}'"
# run: the whole command's speed (its wall time, from start to exit: what a
# user waits for); capture: the capture's own (its report's time, from the
# director's first frame to the files finished); paced: from its first
# frame on; ratio, capture and paced ratios: each against the ceiling.
# "peak MB": millions of bytes.
printf '%-10s %-5s %4s %9s %9s %9s %9s %6s %6s %6s %8s %s\n' size codec run run capture paced \
  ceiling ratio capture paced "peak MB" load
for size in $sizes; do
  seconds=4
  [ "$size" = 3840x2160 ] && seconds=1.5
  for codec in $codecs; do
    ext=mp4 preset=""
    [ "$codec" = ffv1 ] && ext=mkv
    [ "$codec" = h264 ] && preset=/preset:medium
    [ "$codec" = av1 ] && preset=/preset:8
    runRatios="" ratios="" paceRatios=""
    for run in $(seq "$runs"); do
      load=$(cut -d' ' -f1 /proc/loadavg)
      started=$EPOCHREALTIME
      # shellcheck disable=SC2086 # the options are words
      "$tool" --content "$content" --size "$size" --codec "$codec" --from 20 \
        --to "$(echo "20 + $seconds" | bc)" --verbose ${CAPTURE_OPTIONS:-} \
        --video "$dir/out.$ext" 2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }
      wall=$(echo "$EPOCHREALTIME - $started" | bc)
      # "N s (the first frame after F), then M s finishing the files": the
      # capture's whole time, and that time from its first frame on (the
      # director's way from 0 to --from and the first frame's drawing, with
      # the encoder waiting, are a cost of the start, not of the pace).
      times='s/^tozzimar-render: \([0-9.]*\) s (the first frame after \([0-9.]*\)), then \([0-9.]*\) s finishing.*'
      took=$(sed -n "$times/\\1 + \\3/p" "$dir/err" | bc)
      paced=$(sed -n "$times/\\1 + \\3 - \\2/p" "$dir/err" | bc)
      peak=$(sed -n 's/.*peak resident \([0-9]*\) MB.*/\1/p' "$dir/err")
      frames=$(sed -n 's/.*: \([0-9]*\) frames, .*/\1/p' "$dir/err")
      whole=$(echo "scale=3; $frames / 60 / $wall" | bc)
      capture=$(echo "scale=3; $frames / 60 / $took" | bc)
      pace=$(echo "scale=3; $frames / 60 / $paced" | bc)
      # The ceiling with the capture's own AV1 threads (its budget's).
      av1threads=$(sed -n 's/.*the encoder about [0-9]* MB (\([0-9]*\) threads).*/\1/p' "$dir/err")
      ceiling=$(CAPTURE_BENCH_AV1_THREADS=$av1threads \
        "$bench" --benchmark_filter="^BM_EncodeOnly/$codec$preset/$size/" 2>/dev/null |
        sed -n 's/.*speed=\([0-9.]*\)\/s.*/\1/p')
      runRatio=$(echo "scale=3; $whole / $ceiling" | bc)
      ratio=$(echo "scale=3; $capture / $ceiling" | bc)
      paceRatio=$(echo "scale=3; $pace / $ceiling" | bc)
      runRatios="$runRatios $runRatio" ratios="$ratios $ratio" paceRatios="$paceRatios $paceRatio"
      printf '%-10s %-5s %4s %8sx %8sx %8sx %8sx %6s %6s %6s %8s %s\n' "$size" "$codec" "$run" \
        "$whole" "$capture" "$pace" "$ceiling" "$runRatio" "$ratio" "$paceRatio" "$peak" "$load"
    done
    for which in runRatios ratios paceRatios; do
      sorted=$(echo "${!which}" | tr ' ' '\n' | sed '/^$/d' | sort -n)
      n=$(echo "$sorted" | wc -l)
      echo "$size $codec $which: min $(echo "$sorted" | head -1), median $(echo "$sorted" | sed -n "$(((n + 1) / 2))p")"
    done
  done
done
