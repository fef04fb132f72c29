height = 860
load style_file
csv = results.'/tran.csv'
us(name) = column(name) * 1e6
set multiplot layout 3,1 margins 0.12,0.97,0.07,0.91 spacing 0,0.06 \
    title "A switching event needs a base current that changes sign\n{/*0.8 (N1: voltage drive through 50 Ω, leaks −0.1 nA while off; N2: current drive, 1 pA while off)}"
set xrange [0:100]
set format x ''
set ylabel 'base current IB [mA]'
set yrange [-10:135]
set key top right
plot csv using (us('time')):(column('N1.IB') * 1e3) with lines ls 1 lw 4 title 'N1', \
     csv using (us('time')):(column('N2.IB') * 1e3) with lines ls 6 title 'N2'
set ylabel 'CHARGE'
set yrange [-0.25:2.1]
set ytics 0, 1, 1
plot csv using (us('time')):'N1.CHARGE' with steps ls 1 title 'N1: 1 after a turn-on, 0 after a turn-off', \
     csv using (us('time')):'N2.CHARGE' with steps ls 2 title 'N2: no event seen'
set ytics autofreq
set format x '%g'
set xlabel 'time [µs]'
set ylabel 'E\_SWITCH [mJ]'
set yrange [0:11]
set key top left
plot csv using (us('time')):(column('N1.E_SWITCH') * 1e3) with lines ls 1 title 'N1: restarts at every turn-on', \
     csv using (us('time')):(column('N2.E_SWITCH') * 1e3) with lines ls 2 title 'N2: never restarts (equals E\_TOT)'
unset multiplot
