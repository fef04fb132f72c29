// Stress: many instances alive at once, and one instance through a great
// many evaluates. Memory must stay flat; the figures are printed.
//   stress [instances] [evaluates]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/handle_table.h"
#include "host/host_services.h"
#include "host/plugin_instance.h"
#include "host/plugin_library.h"

namespace {

// Reads the VmRSS line of /proc/self/status. atol starts after the six characters of the label,
// skips the blanks and stops at the unit. The result is -1 when the file or the line is missing.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// ru_maxrss is a high-water mark in KiB on Linux. It never falls, so the figure printed at the end
// still includes the phase with all instances alive.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bound TEMPAMB and a list with names, so binding and release are exercised.
const char *kList = "1,1,2,1,250,2,100,1.35,1e-14,1m,1.35,1e-14,10m,TEMP";

// Returns 1 so that main can print the reason and set the exit status in one return statement.
int Fail(const char *what) {
    std::fprintf(stderr, "stress: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    const long instances = argc > 1 ? std::atol(argv[1]) : 10000;
    const long evaluates = argc > 2 ? std::atol(argv[2]) : 1000000;
    std::string error;
    auto lib = host::PluginLibrary::Open(host::DefaultPluginPath(), &error);
    if (!lib) return Fail(error.c_str());
    host::HostServices &services = host::HostServices::Instance();
    services.record_calls = false;
    services.SetQuantity("TEMP", 27.0);
    unsigned char init_record[8];
    lib->udm_init(&host::HostServices::Sink, &host::HostServices::Service, init_record);
    host::HandleTable &handles = host::HandleTable::Instance();

    // Read after the library is open and initialised, so their memory is not charged to the
    // instances.
    const long rss_start = ResidentKiB();
    {
        std::vector<std::unique_ptr<host::PluginInstance>> alive;
        // Reserving up front avoids reallocation while the loop runs. The pointer array itself
        // still counts in the KiB per instance.
        alive.reserve(static_cast<std::size_t>(instances));
        for (long i = 0; i < instances; ++i) {
            auto inst = std::make_unique<host::PluginInstance>(*lib, host::Family::Transient,
                                                               "N" + std::to_string(i));
            if (inst->Initialise(kList) != 0 || inst->Setup() != 0) return Fail("initialise or setup failed");
            inst->Unknowns()[0] = 0.7;
            // Times 0, 1e-6 and 2e-6; the second argument, 1e6, is the reciprocal of that step.
            // The long run below pairs 1e-7 with 1e7 likewise.
            for (int t = 0; t < 3; ++t)
                if (inst->Evaluate(t * 1e-6, 1e6) != 0) return Fail("evaluate failed");
            alive.push_back(std::move(inst));
        }
        // Must be read before the releases, while every instance still holds its memory.
        const long rss_alive = ResidentKiB();
        for (auto &inst : alive) inst->Release();
        std::printf("%ld instances alive at once: resident %ld KiB -> %ld KiB (%.2f KiB per instance)\n",
                    instances, rss_start, rss_alive,
                    instances ? double(rss_alive - rss_start) / double(instances) : 0.0);
    }
    // The block above has ended, so the instances are released and destroyed before locks and host
    // blocks are counted.
    if (!handles.Balanced()) return Fail(("unbalanced locks: " + handles.Unbalanced()).c_str());
    if (handles.LiveBlocks() != 0) return Fail("host blocks left allocated");
    services.messages.clear();

    host::PluginInstance inst(*lib, host::Family::Transient, "Nlong");
    if (inst.Initialise(kList) != 0 || inst.Setup() != 0) return Fail("initialise or setup failed");
    double *x = inst.Unknowns();
    long rss_first = 0;
    for (long i = 0; i < evaluates; ++i) {
        // Cycles through seven values from 0.7 to 0.706, so consecutive evaluates get different
        // input.
        x[0] = 0.7 + 1e-3 * static_cast<double>(i % 7);
        x[2] = 5.0;
        if (inst.Evaluate(static_cast<double>(i) * 1e-7, 1e7) != 0) return Fail("evaluate failed");
        // The baseline is taken after a tenth of the run (i = 100000 by default), which keeps
        // first-use allocations out of the comparison.
        if (i == evaluates / 10) rss_first = ResidentKiB();
    }
    const long rss_last = ResidentKiB();
    inst.Release();
    std::printf("%ld evaluates of one instance: resident %ld KiB after a tenth, %ld KiB at the end\n",
                evaluates, rss_first, rss_last);
    std::printf("peak resident memory: %ld KiB\n", PeakKiB());
    if (!handles.Balanced()) return Fail("unbalanced locks");
    // Allows 1 MiB of noise. Over the default 900,000 or so evaluates after the baseline, a steady
    // leak of 2 bytes each comes to about 1,750 KiB and fails.
    if (rss_last > rss_first + 1024) return Fail("memory grew during the evaluates");
    return 0;
}
