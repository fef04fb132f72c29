height = 660
load style_file
csv = results.'/dc.csv'
at(temp, name) = abs(column('TEMP') - temp) < 1e-6 ? column(name) : NaN
set multiplot layout 2,1 margins 0.12,0.97,0.09,0.9 spacing 0,0.1 \
    title "The junction heats by 110 K while IC stays put: only TEMPAMB moves IC\n{/*0.8 (base held at 0.9 V, static thermal network; TEMPAMB = TEMP, the circuit temperature)}"
set xrange [0:40]
set ylabel 'collector current IC [A]'
set yrange [0:0.6]
set key bottom right
plot csv using 'VC':(at(27, 'N1.IC')) with lines ls 1 title 'TEMP = 27 °C', \
     csv using 'VC':(at(37, 'N1.IC')) with lines ls 2 title 'TEMP = 37 °C'
set ylabel 'junction temperature TEMPJNCT [°C]'
set yrange [0:200]
set xlabel 'collector-emitter voltage VCE [V]'
set key top left
plot csv using 'VC':(at(27, 'N1.TEMPJNCT')) with lines ls 1 title 'TEMP = 27 °C', \
     csv using 'VC':(at(37, 'N1.TEMPJNCT')) with lines ls 2 title 'TEMP = 37 °C'
unset multiplot
