/*
 * Sends requests to one plug-in instance and turns a non-zero result into a PluginError whose text
 * names the instance, the request and the result. Construction initialises the instance; release
 * happens on request or, failing that, in the destructor, with released_ shared between the two
 * paths.
 */
#include "host/sim/plugin/instance_adapter.h"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

const char *OperationName(int operation) {
    switch (operation) {
    case bjt::kInitialise: return "initialise";
    case bjt::kSetup: return "setup";
    case bjt::kEvaluate: return "evaluate";
    case bjt::kOutputIndex: return "output lookup";
    case bjt::kOutputRead: return "output read";
    case bjt::kRelease: return "release";
    default: return "request";
    }
}

const char *ResultMeaning(int result) {
    switch (result) {
    case bjt::kLockFailed: return "a block of host memory could not be locked";
    case bjt::kOutputOutOfRange: return "output index out of range";
    case bjt::kNullHandle: return "a handle of host memory is null";
    default: return "a result the plug-in does not document";
    }
}

} // namespace

std::string RequestName(int32_t code) {
    if (code == bjt::kWriteOperatingPoint) return "operating-point write (request 2056)";
    // Codes 1 to 27 are three runs of nine operations: 12 gives (12 - 1) % 9 + 1 = 3. Codes
    // outside that range give 0.
    const int operation = code >= 1 && code <= 27 ? (code - 1) % 9 + 1 : 0;
    return std::string(OperationName(operation)) + " (request " + std::to_string(code) + ")";
}

std::string RequestFailure(const std::string &instance, int32_t code, int result) {
    return "plug-in instance " + instance + ": " + RequestName(code) + " failed with result " +
           std::to_string(result) + " (" + ResultMeaning(result) + ")";
}

InstanceAdapter::InstanceAdapter(const host::PluginLibrary &lib, host::Family family, const std::string &name,
                                 const std::string &parameter_list)
    : instance_(new host::PluginInstance(lib, family, name)), name_(name), family_(family) {
    Check(bjt::kInitialise, instance_->Initialise(parameter_list));
}

InstanceAdapter::~InstanceAdapter() {
    // An exception leaving a destructor would end the program, so the failure is printed instead.
    try {
        Release();
    } catch (const PluginError &e) {
        std::fprintf(stderr, "hostsim: %s\n", e.what());
    }
}

void InstanceAdapter::Check(int operation, int result) const {
    if (result == 0) return;
    // Operations up to 9 are offsets from the family's value; a larger one is already a full
    // request code.
    const int32_t code = operation > 9 ? operation : static_cast<int>(family_) + operation;
    throw PluginError(RequestFailure(name_, code, result));
}

int InstanceAdapter::ReleaseTwiceIfNeeded() {
    // Set before the request, so that a release which fails and throws is not sent again by the
    // destructor.
    released_ = true;
    const int result = instance_->Release();
    if (result != 0) instance_->Release();
    return result;
}

void InstanceAdapter::Release() {
    if (released_) return;
    Check(bjt::kRelease, ReleaseTwiceIfNeeded());
}

void InstanceAdapter::ReleaseAfterFailure() { ReleaseTwiceIfNeeded(); }

double InstanceAdapter::OutputIndex(const std::string &output) {
    double index = 0.0;
    Check(bjt::kOutputIndex, instance_->LookupOutput(output, &index));
    return index;
}

double InstanceAdapter::ReadOutput(double index) {
    double value = 0.0;
    Check(bjt::kOutputRead, instance_->ReadOutput(index, &value));
    return value;
}

bool InstanceAdapter::WriteOperatingPoint(const std::string &path) {
    // A file left from an earlier run would make the fopen below report success, so it is removed
    // first.
    std::remove(path.c_str());
    Check(bjt::kWriteOperatingPoint, instance_->WriteOperatingPoint(path));
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace sim
