#!/usr/bin/env bash
# Speed x quality of captures: each setting captured from the same part of
# the presentation, runs alternating with another build of the tool (an
# anchor, -o) where it has the setting, against the lossless master of the
# same frames (an FFV1 capture): PSNR and SSIM in yuv420p BT.709 (the
# master converted as the capture converts), the file's video bit rate,
# the capture's whole wall time (start-up and tear-down too) and its own
# speed, and its peak resident size. Not a timed test: a table to read,
# with the machine's load; min and median of the wall times per setting.
#
# Usage: bench/capture_quality.sh [-s SIZE] [-f FROM] [-t TO] [-n RUNS] [-o ANCHOR] SETTING...
#   SETTING is CODEC:PRESET:CRF (e.g. h264:medium:18 av1:10:20); size
#   default 1920x1080, part default 20 to 23 s, runs default 3; with -o,
#   each run of each setting also runs the anchor tool, right after.
#   Extra capture options in CAPTURE_OPTIONS.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/tools/tozzimar-render content=$root/build/content
size=1920x1080 from=20 to=23 runs=3 anchor=""
# --help: the opening comment above.
. "$root/bench/help.bash"
helpIfAsked "$0" "${1:-}"
while getopts "s:f:t:n:o:" o; do
  case $o in
    s) size=$OPTARG ;;
    f) from=$OPTARG ;;
    t) to=$OPTARG ;;
    n) runs=$OPTARG ;;
    o) anchor=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "capture_quality.sh: give at least one CODEC:PRESET:CRF" >&2; exit 2; }
for f in "$tool" ${anchor:+"$anchor"}; do
  [ -x "$f" ] || { echo "capture_quality.sh: no $f" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" --content "$content" --size "$size" --codec ffv1 --from "$from" --to "$to" \
  --video "$dir/master.mkv" 2>/dev/null
# The master as the capture converts its pictures: BT.709, limited range.
ffmpeg -nostdin -v error -i "$dir/master.mkv" \
  -vf "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear+accurate_rnd,format=yuv420p" \
  "$dir/master.y4m"
seconds=$(echo "$to - $from" | bc -l)
# Frames compared by their index (the containers' time bases differ).
quality() {
  ffmpeg -nostdin -i "$1" -i "$dir/master.y4m" -lavfi \
    "[0:v]settb=1/60,setpts=N,split[a][c];[1:v]settb=1/60,setpts=N,split[b][d];[a][b]psnr;[c][d]ssim" \
    -f null - 2>"$dir/quality"
  echo "$(sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p' "$dir/quality")" \
    "$(sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' "$dir/quality")"
}
echo "$(nproc) cores; $size, $from to $to s; CAPTURE_OPTIONS='${CAPTURE_OPTIONS:-}'"
printf '%-8s %-16s %3s %7s %7s %7s %8s %8s %8s %8s %s\n' build setting run dB SSIM "Mb/s" "wall s" \
  "x wall" "x own" "peak MB" load
for setting in "$@"; do
  IFS=: read -r codec preset crf <<<"$setting"
  ext=mp4
  [ "$codec" = ffv1 ] && ext=mkv
  for run in $(seq "$runs"); do
    for build in new ${anchor:+anchor}; do
      exe=$tool
      [ "$build" = anchor ] && exe=$anchor
      load=$(cut -d' ' -f1 /proc/loadavg)
      out=$dir/out.$ext
      args=(--content "$content" --size "$size" --codec "$codec" --from "$from" --to "$to" --verbose)
      [ -n "$preset" ] && args+=(--preset "$preset")
      [ -n "$crf" ] && args+=(--crf "$crf")
      # shellcheck disable=SC2086 # the options are words
      /usr/bin/time -f '%e' -o "$dir/wall" "$exe" "${args[@]}" ${CAPTURE_OPTIONS:-} --video "$out" \
        2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }
      wall=$(cat "$dir/wall")
      own=$(sed -n 's/.* \([0-9.]*\)x real time.*/\1/p' "$dir/err" | tail -1)
      peak=$(sed -n 's/.*peak resident \([0-9]*\) MB.*/\1/p' "$dir/err")
      bits=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$out" |
        awk '{ s += $1 } END { print s * 8 }')
      read -r db ssim <<<"$(quality "$out")"
      printf '%-8s %-16s %3s %7s %7s %7.2f %8s %8.2f %8s %8s %s\n' "$build" "$setting" "$run" "$db" \
        "$ssim" "$(echo "$bits / $seconds / 1000000" | bc -l)" "$wall" \
        "$(echo "$seconds / $wall" | bc -l)" "$own" "$peak" "$load"
      echo "$build $setting $wall" >>"$dir/walls"
    done
  done
done
echo "wall time per build and setting: min, median (s)"
sort -k1,1 -k2,2 -k3,3n "$dir/walls" | awk '
  { key = $1 " " $2; v[key, ++n[key]] = $3; if (!(key in seen)) { seen[key] = 1; order[++k] = key } }
  END { for (i = 1; i <= k; i++) { key = order[i]; printf "%-8s %-16s min %s, median %s\n", \
        substr(key, 1, index(key, " ") - 1), substr(key, index(key, " ") + 1), v[key, 1], \
        v[key, int((n[key] + 1) / 2)] } }'
