height = 900
load style_file
tran = results.'/tran.csv'
dc = results.'/dc.csv'
ms(name) = column(name) * 1e3
ibreak = 1
set multiplot layout 3,1 margins 0.12,0.9,0.07,0.91 spacing 0,0.1 \
    title "A fault latches at the next time point and stays for the rest of the analysis\n{/*0.8 (IBREAK\\_C = 1 A, RFAULT\\_CE = 10 mΩ; 10 V through 2 Ω; IB ramps to 20 mA and back to 0)}"
set xrange [0:3]
set format x ''
set ylabel 'collector current IC [A]'
set yrange [0:6]
set y2label 'base current IB [mA]'
set y2range [0:30]
set y2tics
set ytics nomirror
set key center right
plot tran using (ms('time')):'N1.IC' with lines ls 2 title 'IC', \
     ibreak with lines ls 5 title 'IBREAK\_C', \
     tran using (ms('time')):(column('N1.IB') * 1e3) axes x1y2 with lines ls 1 title 'IB (right axis)'
unset y2label
unset y2tics
set ytics mirror
set format x '%g'
set xlabel 'time [ms]'
set ylabel 'FAULT\_IC'
set yrange [-0.2:1.4]
set ytics 0, 1, 1
set key center right
plot tran using (ms('time')):'N1.FAULT_IC' with steps ls 2 title 'FAULT\_IC (transient)'
set ytics autofreq
set xrange [0:20]
set xlabel 'base current IB [mA], .dc sweep'
set ylabel 'collector current IC [A]'
set yrange [0:6]
set key top left
set label 1 "FAULT\\_IC stays 0 over the whole sweep:\na DC analysis has no new time points" at graph 0.03, graph 0.6 left
plot dc using (ms('IB')):'N1.IC' with lines ls 2 title 'IC', \
     ibreak with lines ls 5 title 'IBREAK\_C'
unset multiplot
