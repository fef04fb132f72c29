// The commands of a .control block that read results, done once the
// analyses have run, each on the results of the analysis before it in the
// block, as ngspice does them:
//
//   echo TEXT                 TEXT on the console
//   print VECTOR ...          op: "v(a) = 1.000000e+00"; a sweep: a table
//   let NAME = EXPRESSION     a vector of the others (v(x), i(x), names of
//                             nodes and earlier lets), for print and wrdata
//   write FILE                the analysis' raw file, as FILE
//   wrdata FILE VECTOR ...    columns "scale value" per vector, "% .8e " each
//                             (AC: real and imaginary parts); with set
//                             wr_singlescale one scale column, with set
//                             wr_vecnames a line of names first
//
// FILE is inside the output folder: a relative path without "..".
#pragma once

#include <string>
#include <vector>

#include "host/sim/input/netlist.h"

namespace sim {

// csv_files[i]: the result CSV of analysis i, raw_files[i] its raw file.
// Console output (echo, print) is left out when quiet. Throws InputError at
// the command's line: a vector the analysis has not, a file that cannot be
// written.
void RunControlOutputs(const Netlist &netlist, const std::vector<std::string> &csv_files,
                       const std::vector<std::string> &raw_files, const std::string &outdir, bool quiet);

} // namespace sim
