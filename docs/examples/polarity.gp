height = 660
load style_file
csv = results.'/dc.csv'
set multiplot layout 2,1 margins 0.12,0.97,0.09,0.9 spacing 0,0.11 \
    title "pnp mirrors npn in the node frame; the device-frame outputs are the same\n{/*0.8 (one device as npn, N1, and as pnp, N2, with every source of the circuit reversed; 1 mA base current)}"
set xrange [-5:5]
set yrange [-150:150]
set xzeroaxis lt -1 lw 1
set yzeroaxis lt -1 lw 1
set xlabel 'collector voltage v(c) [V]'
set ylabel 'current into the collector pin [mA]'
set key top left
plot csv using 'v(c1)':(-column('i(VC1)') * 1e3) with lines ls 1 title 'N1 (npn): -i(VC1)', \
     csv using 'v(c2)':(column('i(VC2)') * 1e3) with lines ls 2 title 'N2 (pnp): i(VC2)'
set xrange [0:5]
set yrange [0:150]
unset xzeroaxis
unset yzeroaxis
set xlabel 'device-frame collector-emitter voltage VCE [V]'
set ylabel 'device-frame IC [mA]'
set key bottom right
plot csv using 'N1.VCE':(column('N1.IC') * 1e3) with lines ls 1 lw 5 title 'N1 (npn): N1.IC against N1.VCE', \
     csv using 'N2.VCE':(column('N2.IC') * 1e3) with lines ls 6 title 'N2 (pnp): N2.IC against N2.VCE'
unset multiplot
