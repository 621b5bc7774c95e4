#!/usr/bin/env bash
# The frei0r filter's speed, each figure measured side by side with its
# yardstick in one run, the two alternated round by round so that a change in
# the machine's speed touches both:
#  1. at 1920 x 1080, ffmpeg decoding a clip through the filter, against
#     ffmpeg decoding the same clip into RGBA (the conversion the filter
#     needs) with no filter: whole runs, the difference per frame being what
#     the filter costs there;
#  2. at 1920 x 1080 and 1280 x 720, the filter's time per f0r_update
#     (upload, effect, read-back and the hand-over to its GL thread;
#     rezodi-frei0r-host --bench) against the plug-in's own frame time in
#     rezodi-bench, for the same look;
#  3. eight instances on eight threads against one after another
#     (rezodi-frei0r-scaling), llvmpipe held to two threads an instance;
#  and, beside item 2, the driver's own upload and read-back of a frame on
#  one thread with nothing turned or tested (rezodi-transfer-floor): the
#  floor of a host that moves its frames on one thread (the filter moves
#  them on several where the driver copies in the call).
# Prints medians over the rounds and the ratios; judges nothing.
#
#   bench/frei0r-speed.sh [BUILD-FOLDER] [ROUNDS]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
size=1920x1080
frames=50
style=0.23529411764705882  # "Melt Glitch", entry 4 of 18 (4 / 17)

sizes="1920x1080 1280x720"
for f in "$build/tarvix_rezodi.so" "$build/rezodi-frei0r-host" "$build/bench/rezodi-bench" \
  "$build/rezodi-frei0r-scaling" "$build/bench/rezodi-transfer-floor"; do
  [ -e "$f" ] || { echo "frei0r-speed: $f is missing (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/frei0r"
ln -s "$build/tarvix_rezodi.so" "$work/frei0r/tarvix_rezodi.so"

# A clip that decodes fast, so that the filter's share stands out.
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v $frames \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p "$work/clip.mp4"

seconds() {  # seconds COMMAND...: the wall time of one run
  local start=$EPOCHREALTIME
  "$@" > "$work/last.txt" 2>&1 || { cat "$work/last.txt" >&2; echo "frei0r-speed: $1 failed" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "frei0r-speed: $rounds rounds; $(nproc) CPUs; $(date -u '+%Y-%m-%d %H:%M UTC')"
: > "$work/ffmpeg.tsv"
for s in $sizes; do : > "$work/frame-$s.tsv"; done
for ((r = 1; r <= rounds; r++)); do
  with=$(seconds env FREI0R_PATH="$work/frei0r" ffmpeg -v error -i "$work/clip.mp4" \
    -vf "frei0r=tarvix_rezodi:$style" -f null -)
  without=$(seconds ffmpeg -v error -i "$work/clip.mp4" -vf format=rgba -f null -)
  echo "$with $without" >> "$work/ffmpeg.tsv"

  echo "  round $r: ffmpeg at $size ${with} s with the filter, ${without} s without"

  for s in $sizes; do
    plugin=$("$build/bench/rezodi-bench" --resolutions "$s" --cases "Melt Glitch" --frames 20 --warmup 5 \
      --rounds 1 --no-count 2>/dev/null | awk '/^  Melt Glitch /{ print $3 }')
    filter=$("$build/rezodi-frei0r-host" "$build/tarvix_rezodi.so" --bench "$s" --frames 20 |
      sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
    floor=$("$build/bench/rezodi-transfer-floor" "$s" --frames 20 | sed -n 's/.*both median \([0-9.]*\) ms.*/\1/p')
    [ -n "$plugin" ] && [ -n "$filter" ] && [ -n "$floor" ] || { echo "frei0r-speed: no frame time read" >&2; exit 1; }
    echo "$filter $plugin $floor" >> "$work/frame-$s.tsv"
    echo "  round $r: frame at $s ${filter} ms filter, ${plugin} ms plug-in, ${floor} ms the driver's transfers"
  done
done

with=$(cut -d' ' -f1 "$work/ffmpeg.tsv" | median)
without=$(cut -d' ' -f2 "$work/ffmpeg.tsv" | median)

echo
echo "| \"Melt Glitch\" | median |"
echo "|---|---|"
awk -v w="$with" -v o="$without" -v n=$frames -v s="$size" 'BEGIN {
  printf "| ffmpeg, %d frames at %s through the filter | %.2f s (%.1f ms a frame) |\n", n, s, w, 1000 * w / n
  printf "| ffmpeg, the same frames to RGBA, no filter | %.2f s (%.1f ms a frame) |\n", o, 1000 * o / n
  printf "| what the filter adds in ffmpeg | %.1f ms a frame |\n", 1000 * (w - o) / n
}'
for s in $sizes; do
  filter=$(cut -d' ' -f1 "$work/frame-$s.tsv" | median)
  plugin=$(cut -d' ' -f2 "$work/frame-$s.tsv" | median)
  ratio=$(awk '{ print $1 / $2 }' "$work/frame-$s.tsv" | median)
  spread=$(awk '{ r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r } END { printf "%.2f-%.2f", lo, hi }' "$work/frame-$s.tsv")
  floor=$(cut -d' ' -f3 "$work/frame-$s.tsv" | median)
  least=$(awk '{ print ($2 + $3) / $2 }' "$work/frame-$s.tsv" | median)
  awk -v s="$s" -v f="$filter" -v p="$plugin" -v r="$ratio" -v sp="$spread" -v fl="$floor" -v l="$least" 'BEGIN {
    printf "| %s: the filter, f0r_update | %.2f ms |\n", s, f
    printf "| %s: the plug-in, rezodi-bench frame | %.2f ms |\n", s, p
    printf "| %s: filter / plug-in (median of the rounds ratios; range) | %.2f (%s) |\n", s, r, sp
    printf "| %s: the driver alone moving a frame in and out on one thread | %.2f ms |\n", s, fl
    printf "| %s: the floor on one thread, (plug-in + driver) / plug-in | %.2f |\n", s, l
  }'
done

echo
LP_NUM_THREADS=2 "$build/rezodi-frei0r-scaling" --filter "$build/tarvix_rezodi.so" --instances 8 --frames 20 \
  --rounds "$rounds" --size 1280x720 |
  tail -n 1
