# Bar chart of the 1080p median frame time per style and Custom mode, with
# the two baselines as reference lines. Called by `make bench`:
#   gnuplot -e "data='<rows from rezodi-bench --chart-data>'; out='<png>'" bench/chart.gp
# Rows: label <TAB> median ms <TAB> kind (0 copy, 1 textbook, 2 style, 3 Custom mode).
set datafile separator "\t"
set terminal pngcairo size 1400,640 font "DejaVu Sans,10" noenhanced
set output out

stats data using ($3 == 0 ? $2 : 1/0) nooutput
copy = STATS_max
stats data using ($3 == 1 ? $2 : 1/0) nooutput
textbook = STATS_max
stats data using 2 nooutput
top = STATS_max

set title "Tarvix Rezodi: median frame time at 1920x1080 (lower is better)"
set ylabel "ms per frame"
set yrange [0:top * 1.18]
set xtics rotate by -40 left nomirror
set ytics nomirror
set grid ytics lc rgb "#dddddd"
set border 3
set style fill solid 0.85 noborder
set boxwidth 0.7
set key outside top center horizontal samplen 2
set bmargin 10
set rmargin 12

# Dashed lines at the baselines, labelled at the right end.
set arrow 1 from graph 0, first copy to graph 1, first copy nohead dt 2 lw 1.5 lc rgb "#2b8a3e" front
set arrow 2 from graph 0, first textbook to graph 1, first textbook nohead dt 2 lw 1.5 lc rgb "#c92a2a" front

plot data using 0:($3 <= 1 ? $2 : 1/0):xtic(1) with boxes lc rgb "#868e96" title "baselines", \
     data using 0:($3 == 2 ? $2 : 1/0) with boxes lc rgb "#1c7ed6" title "styles", \
     data using 0:($3 == 3 ? $2 : 1/0) with boxes lc rgb "#7048e8" title "Custom modes", \
     data using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.7 font ",8" notitle, \
     NaN with lines dt 2 lw 1.5 lc rgb "#2b8a3e" title sprintf("passthrough copy %.1f ms", copy), \
     NaN with lines dt 2 lw 1.5 lc rgb "#c92a2a" title sprintf("textbook dither %.1f ms", textbook)
