# The share of clients served in each row of bench/traffic/burst, one bar
# for each CPU count that a run was made on.
#   gnuplot -e "table='T'; columns=N; out='F.svg'" traffic.gp
# T: a header line (row, then one CPU count a column: N columns in all),
# then a line a row; "?" where a run did not hold that row.
set terminal svg size 960,500 font "Helvetica,13" background "#ffffff"
set output out
set datafile separator "\t"
set datafile missing "?"
set title "Clients served (exit 0) by bench/traffic/burst, by row and CPU count"
set ylabel "served (% of the clients started)"
set xlabel "row (no bar: no count of that row on that many CPUs)" tc rgb "#404040"
set yrange [0:100]
set ytics 0, 20, 100
set grid ytics lc rgb "#d0d0d0"
set border 3 lc rgb "#404040"
set tics nomirror
# Row names slanted, each ending under its own group of bars, so that
# neighbours never run into each other.
set xtics scale 0 rotate by 35 right offset 1,0
set bmargin 7
set key outside right top vertical reverse Left samplen 1.5 title "CPUs"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.9 border rgb "#303030"
colors = "#9ecae1 #4a98c9 #1764ab #08306b #e6a04a #a35a1a"
stats table using 0 every ::1 nooutput
set xrange [-0.6:STATS_records - 0.4]
plot for [i=2:columns] table using i:xtic(1) title columnheader(i) \
     lc rgb word(colors, (i - 2) % words(colors) + 1)
