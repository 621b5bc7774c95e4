#!/bin/sh
# Which frame sizes bring ffmpeg's frame times to the frei0r filter.
#
# ffmpeg loses a frame's time at some sizes, and the filter then steps each
# frame by TARVIX_FIXED_DT. So each size is drawn twice with two different
# steps, "Melt Glitch" (an animated look), and frames 1 and 2 compared: the
# same pictures mean the host's times were used ("time"), different ones
# mean the steps were ("lost").
#
#   bench/frei0r-time-widths.sh [-s SOURCE] [-h HEIGHTS] [-r RATE] [WIDTH...]
#
# SOURCE is what reaches ffmpeg's conversion to the filter's RGBA: "clip" (an
# H.264 clip, yuv420p, decoded; the default), "png" or "png24" (a still RGBA
# or RGB PNG, looped), or a pixel format of ffmpeg's ("yuv420p", "rgb24",
# "rgba": a test picture in that format; "rgba" needs no conversion).
# HEIGHTS is a list ("48 240"), RATE the frame rate (30). Without widths it
# sweeps every multiple of 16 from 16 to 1024, a few odd widths and the
# common large ones. The filter is taken from FREI0R_PATH (default: build/).
# Prints one line a size: width height source time|lost|error ("error" where
# ffmpeg fails, e.g. an odd width for an H.264 clip).
set -eu

source=clip
heights=48
rate=30
while getopts s:h:r: opt; do
    case $opt in
        s) source=$OPTARG ;;
        h) heights=$OPTARG ;;
        r) rate=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))

picture="testsrc=size=%dx%d:rate=$rate"
case $source in
    clip) chain="$picture,format=yuv420p" ;;
    png) chain="$picture,format=rgba" ;;
    png24) chain="$picture,format=rgb24" ;;
    *) chain="$picture,format=$source" ;;
esac

if [ $# -eq 0 ]; then
    set -- $(seq 16 16 1024) 17 100 322 330 333 1000 1280 1366 1920 2560 3840
fi

: "${FREI0R_PATH:=$(cd "$(dirname "$0")/.." && pwd)/build}"
export FREI0R_PATH
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

style=0.235294  # "Melt Glitch", entry 4 of 18

# ffmpeg's input options for a $1 x $2 source.
input() {
    # shellcheck disable=SC2059
    graph=$(printf "$chain" "$1" "$2")
    case $source in
        clip)
            file="$work/$1x$2.mp4"
            [ -f "$file" ] || ffmpeg -nostdin -v error -f lavfi -i "$graph" -frames:v 3 \
                -c:v libx264 -preset ultrafast "$file" 2>/dev/null || return 1
            echo "-i $file" ;;
        png*)
            file="$work/$1x$2.png"
            [ -f "$file" ] || ffmpeg -nostdin -v error -f lavfi -i "$graph" -frames:v 1 "$file" 2>/dev/null || return 1
            echo "-loop 1 -framerate $rate -i $file" ;;
        *) echo "-f lavfi -i $graph" ;;
    esac
}

# The md5 of frames 1 and 2 when the filter steps missing times by $3 s, or
# with no filter when $3 is "none".
frames() {
    options=$(input "$1" "$2") || return 1
    filter="frei0r=tarvix_rezodi:$style"
    [ "$3" = none ] && filter=format=rgba
    # shellcheck disable=SC2086
    TARVIX_FIXED_DT=$3 ffmpeg -nostdin -v error $options \
        -frames:v 3 -vf "$filter" -f framemd5 - 2>/dev/null |
        grep -v '^#' | tail -n 2 | awk -F, '{ printf "%s", $NF }'
}

for h in $heights; do
    for w in "$@"; do
        a=$(frames "$w" "$h" 0.5) || a=
        b=$(frames "$w" "$h" 2) || b=
        # A filter that passes the frames through would look like "time".
        plain=$(frames "$w" "$h" none) || plain=
        if [ -z "$a" ] || [ -z "$b" ] || [ "$a" = "$plain" ]; then
            verdict="error"
        elif [ "$a" = "$b" ]; then
            verdict="time"
        else
            verdict="lost"
        fi
        echo "$w $h $source $verdict"
    done
done
