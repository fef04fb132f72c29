// Reads a netlist file into its data (netlist.h): its .include and .lib
// files, then its subcircuits expanded, then each line, the element lines by
// the readers of their kinds.
#pragma once

#include <string>

#include "host/sim/input/element_line.h"
#include "host/sim/input/netlist.h"

namespace sim {

// Throws InputError naming the file and line: syntax, a value that is no
// number, an unknown element letter (the letters `readers` knows are
// listed), a name defined twice.
Netlist ParseNetlist(const std::string &text, const std::string &file, const ElementReaders &readers);
Netlist ParseNetlistFile(const std::string &path, const ElementReaders &readers);

} // namespace sim
