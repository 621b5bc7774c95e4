#!/bin/sh
# rezodi-render against a plain ffmpeg transcode of the same clip, side by
# side in one run: a 1080p30 clip (SECONDS long, 10 by default) is encoded
# to H.264 by ffmpeg alone, and by rezodi-render through a cheap style
# ("1-Bit Mac"), through Mix=0 (the effect blended away: the pipeline's own
# cost) and through "Matrix Code". The runs alternate, RUNS rounds (3 by
# default), so a machine whose speed drifts moves every command alike; each
# figure is the median of its runs, and each ratio the median of the
# round-by-round ratios to the plain transcode, with their spread. The
# budget: a cheap style at most 1.4 times the plain transcode's wall time,
# Mix=0 at most 1.3 times. Figures differ between machines: the table says
# how many cores this one has.
#
#   tools/render/bench-render.sh [TOOL] [RUNS] [SECONDS] [BEFORE]
#
# BEFORE, another build's rezodi-render, runs in the same rounds.
set -eu

TOOL=${1:-build/tools/rezodi-render}
RUNS=${2:-3}
SECONDS_LONG=${3:-10}
BEFORE=${4:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440" \
  -t "$SECONDS_LONG" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$WORK/clip.mp4"

# One timed run: "wall seconds", "peak kilobytes" and "CPU seconds" (user and
# system, its children's included) appended to the file.
timed() {
  out=$1
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@"
  awk '{print $1, $2, $3 + $4}' "$WORK/time" >>"$out"
}

# The tool through each style: files named PREFIX-cheap, PREFIX-mix0, PREFIX-matrix.
styles() {
  prefix=$1
  tool=$2
  timed "$WORK/$prefix-cheap" "$tool" "$WORK/clip.mp4" -o "$WORK/ours.mp4" -q --style "1-Bit Mac"
  timed "$WORK/$prefix-mix0" "$tool" "$WORK/clip.mp4" -o "$WORK/ours.mp4" -q --set Mix=0
  timed "$WORK/$prefix-matrix" "$tool" "$WORK/clip.mp4" -o "$WORK/ours.mp4" -q --style "Matrix Code"
}

names="plain tool-cheap tool-mix0 tool-matrix"
[ -n "$BEFORE" ] && names="$names before-cheap before-mix0 before-matrix"
i=0
while [ "$i" -lt "$RUNS" ]; do
  # The plain transcode writes what rezodi-render writes: H.264 at CRF 18,
  # preset medium, 4:2:0, the sound as AAC.
  timed "$WORK/plain" ffmpeg -v error -nostdin -y -i "$WORK/clip.mp4" -c:v libx264 -preset medium -crf 18 \
    -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart "$WORK/plain.mp4"
  styles tool "$TOOL"
  [ -n "$BEFORE" ] && styles before "$BEFORE"
  i=$((i + 1))
done

median() {  # column $2 of file $1
  sort -n -k "$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'
}
# The round-by-round ratio of column $3 of file $1 to that of file $2:
# "median min max".
ratios() {
  paste -d ' ' "$1" "$2" | awk -v c="$3" '{n = NF / 2; print $c / $(c + n)}' | sort -n |
    awk '{v[NR] = $1} END {printf "%.2f %.2f %.2f\n", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
cores=$(nproc)
echo "| 1080p30, ${SECONDS_LONG} s, median of $RUNS, $cores cores | wall s | wall against plain ffmpeg (spread) | CPU against plain ffmpeg | peak MB |"
echo "|---|---|---|---|---|"
for n in $names; do
  case $n in
    plain) what="plain ffmpeg transcode" ;;
    tool-*) what="rezodi-render" ;;
    before-*) what="rezodi-render before" ;;
  esac
  case $n in
    *-cheap) what="$what, 1-Bit Mac" ;;
    *-mix0) what="$what, Mix=0" ;;
    *-matrix) what="$what, Matrix Code" ;;
  esac
  set -- $(ratios "$WORK/$n" "$WORK/plain" 1)
  wall="$1x ($2-$3)"
  [ "$n" = plain ] && wall="1x"
  cpu=$(ratios "$WORK/$n" "$WORK/plain" 3 | cut -d ' ' -f 1)
  awk -v w="$what" -v t="$(median "$WORK/$n" 1)" -v r="$wall" -v c="${cpu}x" -v p="$(median "$WORK/$n" 2)" \
    'BEGIN {printf "| %s | %.1f | %s | %s | %.0f |\n", w, t, r, c, p / 1024}'
done
# The budget, on the medians of the round-by-round ratios.
budget() {  # file, what, most
  r=$(ratios "$WORK/$1" "$WORK/plain" 1 | cut -d ' ' -f 1)
  verdict=$(awk -v r="$r" -v m="$3" 'BEGIN {print (r <= m ? "within" : "over")}')
  echo "budget on $cores cores: $2 ${r}x the plain transcode, $verdict the ${3}x it may take"
}
echo
budget tool-cheap "1-Bit Mac" 1.4
budget tool-mix0 "Mix=0" 1.3
