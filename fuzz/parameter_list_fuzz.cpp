// Random parameter lists through initialise, setup, evaluate, the outputs
// and release, in the transient and DC families.
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string list(reinterpret_cast<const char *>(data), size);
    for (host::Family family : {host::Family::Dc, host::Family::Transient}) {
        host::PluginInstance inst(fuzz::Library(), family, "Nfuzz");
        inst.Initialise(list);
        inst.Setup();
        for (double time : {0.0, 1e-6, 2e-6}) inst.Evaluate(time, 1e6);
        fuzz::ReadOutputsAndRelease(inst, "a parameter list");
    }
    return 0;
}
