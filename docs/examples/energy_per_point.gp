height = 860
load style_file
csv = results.'/tran.csv'
sums = results.'/sums.csv'
us(name) = column(name) * 1e6
set multiplot layout 3,1 margins 0.13,0.97,0.07,0.91 spacing 0,0.07 \
    title "E\\_TOT books PEL × step at each new time point; a rejected step keeps its booking\n{/*0.8 (a switch on 10 Ω at 100 V; hostsim starts every step from the last accepted point)}"
set xrange [0:100]
set format x ''
set ylabel 'power PEL [W]'
set yrange [-20:330]
set key top right
plot csv using (us('time')):'N1.PEL' with lines ls 1 title 'PEL'
set ylabel 'energy [mJ]'
set yrange [0:11]
set key top left
plot csv using (us('time')):(column('N1.E_TOT') * 1e3) with lines ls 2 lw 4 title 'E\_TOT', \
     sums using (us('time')):(column('integral') * 1e3) with lines ls 6 title '∫ PEL dt over the accepted points (on top of E\_TOT)'
set format x '%g'
set xlabel 'time [µs]'
set ylabel 'difference [µJ]'
set yrange [-1:5]
set key top left
plot sums using (us('time')):(column('rejected') * 1e6) with steps ls 2 \
         title 'E\_TOT − Σ_k PEL(t_{k-1})·(t_k − t_{k-1}), accepted points'
unset multiplot
