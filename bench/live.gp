# Frame time over frame number in each live scenario, one panel per
# scenario, with the held time of the look each frame draws. Called by
# `make bench`:
#   gnuplot -e "data='<rezodi-bench --live-data file>'; out='<png>'; other=0" bench/live.gp
# Blocks (two empty lines apart) start with "# (x) title", then rows:
# frame <TAB> ms <TAB> held ms <TAB> other build's ms <TAB> its held ms (NaN without one).
# other=1 plots the second build (rezodi-bench --against) too.
set datafile separator "\t"
set terminal pngcairo size 1600,900 font "DejaVu Sans,10" noenhanced
set output out
if (!exists("other")) other = 0

title(i) = system(sprintf("grep '^# (' '%s' | sed -n '%dp' | cut -c3-", data, i + 1))

set logscale y
set grid ytics mytics lc rgb "#e0e0e0"
set xlabel "frame"
set ylabel "ms (log scale)"
set key top right samplen 2
set border 3
set xtics nomirror
set ytics nomirror

set multiplot layout 2,3 title "Tarvix Rezodi: every frame while the looks change (lower is better)"
do for [i = 0:5] {
    set title title(i)
    if (other) {
        plot data index i using 1:2 with lines lw 1.2 lc rgb "#1c7ed6" title "frame time", \
             data index i using 1:3 with steps dt 2 lw 1.2 lc rgb "#2b8a3e" title "the look held still", \
             data index i using 1:4 with lines lw 1.2 lc rgb "#e8590c" title "other build: frame time", \
             data index i using 1:5 with steps dt 3 lw 1.2 lc rgb "#c92a2a" title "other build: held"
    } else {
        plot data index i using 1:2 with lines lw 1.2 lc rgb "#1c7ed6" title "frame time", \
             data index i using 1:3 with steps dt 2 lw 1.2 lc rgb "#2b8a3e" title "the look held still"
    }
}
unset multiplot
