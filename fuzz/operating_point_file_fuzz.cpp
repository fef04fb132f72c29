// Random and truncated operating-point files through AC setup, evaluate and
// the outputs.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The process id keeps fuzz processes running side by side from overwriting each other's file.
    static const std::string path = "/tmp/bjt_fuzz_op_" + std::to_string(getpid()) + ".txt";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        // Closed before Setup gets the path, so that buffered bytes are in the file by then.
        std::fclose(f);
    }
    host::PluginInstance inst(fuzz::Library(), host::Family::Ac, "Nfuzz");
    inst.Initialise("1,1,0,1");
    inst.Setup(path);
    // Zero frequency is included as the edge case.
    for (double frequency : {0.0, 1e3, 1e9}) inst.Evaluate(frequency);
    fuzz::ReadOutputsAndRelease(inst, "an operating-point file");
    return 0;
}
