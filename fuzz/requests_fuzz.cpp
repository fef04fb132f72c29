// Random request sequences on one instance: random codes, contexts,
// selectors, texts and unknown vectors (NaN, infinities and huge values
// included). Paths are kept to one scratch file: the fuzzer must not write
// where a random text points.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {
const int32_t kCodes[] = {1,  2,  3,  5,  6,  7,  10, 11, 12, 14, 15, 16, 19, 20, 21,
                          23, 24, 25, 4,  8,  9,  13, 17, 18, 22, 26, 27, 0,  -1, 2056};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/bjt_fuzz_req_" + std::to_string(getpid()) + ".txt";
    fuzz::Input in(data, size);
    // Requests of all three families arrive on one instance, so its blocks are
    // sized for the largest family, the transient one.
    host::PluginInstance inst(fuzz::Library(), host::Family::Transient, "Nfuzz");
    inst.InitialiseWithoutList();
    bool holds_names = false;

    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const int32_t code = kCodes[in.Byte() % (sizeof kCodes / sizeof kCodes[0])];
        const int operation = code == 2056 ? 0 : code - 9 * ((code - 1) / 9);
        double ctx[4] = {in.Double(), in.Double(), in.Double(), in.Double()};
        if (in.Byte() & 1) ctx[0] = static_cast<double>(static_cast<int8_t>(in.Byte())); // plausible selectors
        std::string text = in.Text(200);
        if (code == 2056 || code == 20) text = path;
        if (operation == 1 && holds_names) inst.Release(); // a host releases before it initialises again
        if (operation == 3) {
            double *x = inst.Unknowns();
            for (int k = 0; k < inst.UnknownCount(); ++k) x[k] = (in.Byte() & 3) ? in.Double() : 0.0;
        }
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        double out = 0.0;
        char *argument = (in.Byte() & 7) ? buffer.data() : nullptr; // a null text now and then
        inst.RequestCode(code, argument, ctx, &out);
        if (operation == 1) holds_names = true;
        if (operation == 7) holds_names = false;
        fuzz::RequireBalancedLocks("a request");
    }
    inst.Release();
    std::remove(path.c_str());
    return 0;
}
