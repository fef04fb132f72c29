// Random netlists through the host's netlist reader. A bad netlist must end
// in an input error naming its line, never in a crash or another exception.
#include <string>

#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        sim::ParseNetlist(text, "fuzz.cir");
    } catch (const sim::InputError &) {
        // the expected answer to a bad netlist
    }
    return 0;
}
