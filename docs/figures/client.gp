# The client's time per byte against the reference sender's, one cluster of
# two bars for each receiver and placement of a bench/client run.
#   gnuplot -e "table='T'; out='F.svg'; heading='H'" client.gp
# T's columns: length, placement, receiver, then client and reference, each as
# median, least and most (microseconds per byte of the frame).
set terminal svg size 960,440 font "Helvetica,13" background "#ffffff"
set output out
set datafile separator "\t"
set title heading
set ylabel "time per byte of the frame (µs)"
set yrange [0:*]
set grid ytics lc rgb "#d0d0d0"
set border 3 lc rgb "#404040"
set tics nomirror
set key inside top center horizontal reverse Left samplen 1.5
set offsets 0, 0, graph 0.12, 0
set style data histogram
set style histogram errorbars gap 1.5 lw 1.2
set style fill solid 0.85 border rgb "#303030"
set errorbars lc rgb "#202020"
set xtics scale 0
set bmargin 6
set xlabel "placement, then receiver" tc rgb "#404040" offset 0,-1
stats table using 4 nooutput
set xrange [-0.6:STATS_records - 0.4]
plot table using 4:5:6:xtic(sprintf("%s\n%s", strcol(2), strcol(3))) title "client" lc rgb "#1f5fa8", \
     "" using 7:8:9 title "reference sender" lc rgb "#d9822b"
