/*
 * Opens the library on the first call of Library() and returns that same object afterwards; the
 * echo filter is in place before Initialise, so messages sent from there on pass through
 * range_warnings_.
 */
#include "host/sim/plugin/plugin_session.h"

#include "host/host_services.h"
#include "host/sim/input/input_error.h"

namespace sim {

const host::PluginLibrary &PluginSession::Library() {
    if (library_) return *library_;
    std::string error;
    library_ = host::PluginLibrary::Open(path_, &error);
    if (!library_) throw InputError(netlist_, 0, "plug-in: " + error);
    host::HostServices &services = host::HostServices::Instance();
    services.record_calls = false;
    services.echo_messages = true;
    services.echo_filter = [this](int, const std::string &text) { return !range_warnings_.Take(text); };
    library_->Initialise(&host::HostServices::Sink, &host::HostServices::Service);
    return *library_;
}

// The filter captures this session, so it leaves the shared services before range_warnings_ is
// destroyed.
PluginSession::~PluginSession() {
    if (library_) host::HostServices::Instance().echo_filter = nullptr;
}

} // namespace sim
