# One byte's eight signals and their acknowledgements, from a trace: the
# client's lane above, the receiver's below, an arrow from each signal's
# send to the wait that took it.
#   gnuplot -e "table='T'; out='F.svg'; heading='H'" byte.gp
# T: a line a signal: its place in the byte (0 first), the bit, then in
# microseconds the client's send, the receiver's taking it, the receiver's
# acknowledgement and the client's taking that.
set terminal svg size 860,330 font "Helvetica,13" background "#ffffff"
set output out
set datafile separator "\t"
set title heading
set xlabel "time since the byte's first signal (µs)"
set yrange [-0.45:1.55]
set ytics ("client" 1, "receiver" 0) scale 0
set xtics nomirror
set border 1 lc rgb "#404040"
set key outside bottom center horizontal maxcols 3 reverse Left samplen 2 width -5
set xrange [-30:*]
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lc rgb "#b0b0b0" back
set arrow 2 from graph 0, first 0 to graph 1, first 0 nohead lc rgb "#b0b0b0" back
set style arrow 1 head filled size screen 0.012, 20 lw 2 lc rgb "#1f5fa8"
set style arrow 2 head filled size screen 0.012, 20 lw 2.2 lc rgb "#d9822b"
set style arrow 3 head filled size screen 0.010, 20 lw 1.2 dt 2 lc rgb "#555555"
one(bit, dt) = bit == 1 ? dt : NaN
zero(bit, dt) = bit == 0 ? dt : NaN
plot table using 3:(1):(one($2, $4 - $3)):(-1) with vectors arrowstyle 1 title "SIGUSR1, a 1", \
     "" using 3:(1):(zero($2, $4 - $3)):(-1) with vectors arrowstyle 2 title "SIGUSR2, a 0", \
     "" using 5:(0):($6 - $5):(1) with vectors arrowstyle 3 title "SIGUSR1, the acknowledgement", \
     "" using 3:(1.22):(sprintf("%d", $2)) with labels font "Helvetica-Bold,15" notitle, \
     "" using 3:(1.42):(sprintf("bit %d", $1)) with labels font "Helvetica,10" tc rgb "#555555" notitle
