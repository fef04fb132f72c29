height = 640
load style_file
csv = results.'/dc.csv'
tempamb = 27
set multiplot layout 2,1 margins 0.12,0.97,0.09,0.9 spacing 0,0.1 \
    title "With no power at all, radiation pulls the case towards TEMP0\n{/*0.8 (static thermal network, no dissipation, TEMPAMB = TEMP = 27 °C; convection ties the case to TEMPAMB)}"
set xrange [-20:80]
set ylabel 'temperature [°C]'
set yrange [24:32]
set key top left
plot csv using 't0':'N1.TEMPC' with lines ls 1 title 'case temperature TEMPC', \
     tempamb with lines ls 5 title 'TEMPAMB'
set ylabel 'heat flow out of the case [W]'
set yrange [-0.5:0.5]
set xlabel 'TEMP0 [°C]'
set key top center
plot csv using 't0':'N1.PRAD' with lines ls 2 title 'radiation PRAD (to TEMP0)', \
     csv using 't0':'N1.PCONV' with lines ls 3 title 'convection PCONV (to TEMPAMB)'
unset multiplot
