height = 700
load style_file
csv = results.'/tran.csv'
ms(name) = column(name) * 1e3
set multiplot layout 2,1 margins 0.12,0.97,0.08,0.9 spacing 0,0.08 \
    title "TEMPJNCT = TEMPINTR + R\\_THERM\\_I·PEL: the junction steps with the power\n{/*0.8 (R\\_THERM\\_I = 1 K/W, R\\_THERM\\_C = 2 K/W; N1 dynamic network, N2 static; TEMP = 27 °C)}"
set xrange [0:50]
set format x ''
set ylabel 'power PEL [W]'
set yrange [-2:24]
set key top right
plot csv using (ms('time')):'N1.PEL' with lines ls 1 title 'PEL of N1 and N2'
set format x '%g'
set xlabel 'time [ms]'
set ylabel 'temperature [°C]'
set yrange [20:115]
set key top right
plot csv using (ms('time')):'N2.TEMPJNCT' with lines ls 5 title 'N2 (static): TEMPJNCT', \
     csv using (ms('time')):'N1.TEMPJNCT' with lines ls 2 title 'N1 (dynamic): TEMPJNCT', \
     csv using (ms('time')):'N1.TEMPINTR' with lines ls 1 title 'N1: TEMPINTR', \
     csv using (ms('time')):'N1.TEMPC' with lines ls 3 title 'N1: TEMPC (case)'
unset multiplot
