height = 520
load style_file
csv = results.'/dc.csv'
set title "The free-wheeling diode (TYPE\\_FWD = 1) carries the reverse current\n{/*0.8 (npn, 1 mA into the base, BN0 = 100, BI0 = 2; device-frame IC against the collector voltage)}"
set lmargin at screen 0.12
set rmargin at screen 0.97
set xrange [-1.2:2]
set yrange [-250:150]
set xlabel 'collector-emitter voltage [V]'
set ylabel 'collector current IC [mA]'
set key bottom right
set label 1 "without the diode: inverse operation,\nIC = -(1 + BI0)·IB = -3 mA" at -0.72, -45 left
set arrow 1 from -0.77, -38 to -1.05, -7 lw 1.2
plot csv using 'VC':(column('N1.IC') * 1e3) with lines ls 2 title 'N1: TYPE\_FWD = 1', \
     csv using 'VC':(column('N2.IC') * 1e3) with lines ls 1 title 'N2: TYPE\_FWD = 0'
