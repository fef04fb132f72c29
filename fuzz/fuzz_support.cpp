/*
 * Loads the plug-in on first use, checks the state after each fuzz input and cuts typed values
 * from the input bytes. ReadOutputsAndRelease ends in RequireBalancedLocks, which resets the lock
 * counts and drops the collected messages, so a check covers only what ran since the one before.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/handle_table.h"
#include "host/host_services.h"

namespace fuzz {

const host::PluginLibrary &Library() {
    static std::unique_ptr<host::PluginLibrary> lib = [] {
        std::string error;
        auto opened = host::PluginLibrary::Open(host::DefaultPluginPath(), &error);
        if (!opened) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        host::HostServices &services = host::HostServices::Instance();
        // Nothing here empties the list of calls, so recording would let it grow through a long
        // run.
        services.record_calls = false;
        services.SetQuantity("TEMP", 27.0);
        unsigned char init_record[8];
        opened->udm_init(&host::HostServices::Sink, &host::HostServices::Service, init_record);
        return opened;
    }();
    return *lib;
}

void RequireBalancedLocks(const char *where) {
    host::HandleTable &handles = host::HandleTable::Instance();
    if (!handles.Balanced()) {
        std::fprintf(stderr, "unbalanced locks after %s: %s\n", where, handles.Unbalanced().c_str());
        std::abort();
    }
    handles.ResetCounts();
    host::HostServices::Instance().messages.clear();
}

void ReadOutputsAndRelease(host::PluginInstance &inst, const char *where) {
    // Valid outputs are 1 to 33; 0 and 34 lie just outside.
    for (int index = 0; index <= 34; ++index) {
        double value;
        inst.ReadOutput(index, &value);
    }
    // Released before the check, so locks taken during release count too.
    inst.Release();
    RequireBalancedLocks(where);
}

// An exhausted input yields zeros, so callers need no length check.
uint8_t Input::Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
}

double Input::Double() {
    uint8_t bytes[8] = {};
    for (uint8_t &b : bytes) b = Byte();
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::string Input::Text(std::size_t max_length) {
    // For a maximum of 200, a byte of 255 gives 255 % 201 = 54, then cut to the bytes left.
    const std::size_t length = std::min<std::size_t>(Byte() % (max_length + 1), size_);
    std::string text(reinterpret_cast<const char *>(data_), length);
    data_ += length;
    size_ -= length;
    return text;
}

std::string Input::Rest() {
    std::string text(reinterpret_cast<const char *>(data_), size_);
    data_ += size_;
    size_ = 0;
    return text;
}

} // namespace fuzz
