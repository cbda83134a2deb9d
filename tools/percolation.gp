# The percolation curve from forest-fire-percolation's CSV:
#   gnuplot -e "csv='docs/percolation.csv'; png='docs/percolation.png'" tools/percolation.gp
set terminal pngcairo size 800,640 font "DejaVu Sans,11" linewidth 1.5
set output png
set datafile separator ","
set key autotitle columnhead

pc = 0.5927      # site percolation threshold of the square lattice (Ziff)
program = 0.60   # the program's density
set xrange [0.495:0.705]
set grid lc rgb "#dddddd"
set arrow 1 from pc, graph 0 to pc, graph 1 nohead dashtype 2 lc rgb "#555555"
set arrow 2 from program, graph 0 to program, graph 1 nohead lc rgb "#cc0000"

set multiplot layout 2,1 title "Fires lit in column 1, 200 forests per density, program's own rule" font ",13"

set ylabel "fraction"
set yrange [-0.02:1.02]
set format x ""
set key left top
plot csv using 1:3 with linespoints pt 7 ps 0.5 lc rgb "#0000cc" title "trees burnt (mean fraction)", \
     csv using 1:4 with linespoints pt 5 ps 0.5 lc rgb "#009900" title "fires reaching column 199", \
     csv using ($1 == program ? $1 : NaN):3 with points pt 6 ps 2 lc rgb "#cc0000" notitle, \
     csv using ($1 == program ? $1 : NaN):4 with points pt 6 ps 2 lc rgb "#cc0000" notitle

set label 1 "p_c = 0.5927" at pc, graph 0.08 right offset -0.5,0 tc rgb "#555555"
set label 2 "60 %: the program" at program, graph 0.08 left offset 0.5,0 tc rgb "#cc0000"
set xlabel "density of trees"
set format x "%.2f"
set ylabel "generations"
set yrange [0:*]
set key right top
plot csv using 1:5 with linespoints pt 7 ps 0.5 lc rgb "#cc6600" title "length of a fire (mean)", \
     csv using ($1 == program ? $1 : NaN):5 with points pt 6 ps 2 lc rgb "#cc0000" notitle

unset multiplot
