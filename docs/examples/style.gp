# The look shared by the plots of docs/model.md: loaded by each plot's
# script after it has set height (pixels); make_plots.sh sets results (the
# hostsim output folder) and output (the SVG).
set encoding utf8
set terminal svg size 820,height dynamic enhanced font 'DejaVu Sans,13' background rgb 'white'
set output output
set datafile separator ','
set grid lc rgb '#d8d8d8' lw 1
set key box lc rgb '#b0b0b0' opaque samplen 2.5 spacing 1.1
set border lw 1.2
set style line 1 lc rgb '#1f5fa8' lw 2.2
set style line 2 lc rgb '#c8322a' lw 2.2
set style line 3 lc rgb '#2e8b3a' lw 2.2
set style line 4 lc rgb '#8a4fb0' lw 2.2
set style line 5 lc rgb '#666666' lw 1.6 dt (8, 6)
set style line 6 lc rgb 'black' lw 1.3 dt (6, 5)
