#include "osdi/plugin_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/host_services.h"
#include "host/plugin_instance.h"

namespace osdi {

namespace {

// The plug-in's messages name their instance already; the simulator's
// output gets them as they are, one a line.
int PrintMessage(int /*severity*/, const char *text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
    return 0;
}

std::string OwnPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&PluginPath), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

// A simulator may open the adapter with local symbols (ngspice does), and the
// plug-in imports GlobalLock and GlobalUnlock from whoever loaded it: the
// adapter, which defines them, makes its own symbols global first.
bool ShareOwnSymbols(std::string *error) {
    const std::string self = OwnPath();
    if (self.empty() || !dlopen(self.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
        *error = "cannot make the adapter's handle functions visible to the plug-in";
        return false;
    }
    return true;
}

// Initialises and sets up an instance of the family without parameters and
// returns its pattern; counts from the interface record.
bool Probe(const host::PluginLibrary &lib, host::Family family, int *unknowns, std::vector<int32_t> *rows,
           std::vector<int32_t> *cols, std::string *error) {
    host::PluginInstance probe(lib, family, "probe");
    if (probe.InitialiseWithoutList() != 0 || probe.Setup() != 0) {
        *error = "the plug-in refused to set up an instance without parameters";
        return false;
    }
    *unknowns = probe.UnknownCount();
    rows->assign(probe.Rows(), probe.Rows() + probe.EntryCount());
    cols->assign(probe.Columns(), probe.Columns() + probe.EntryCount());
    probe.Release();
    return true;
}

bool InRange(const std::vector<int32_t> &v, int n) {
    for (int32_t k : v)
        if (k < 0 || k >= n) return false;
    return true;
}

} // namespace

std::string PluginPath() {
    if (const char *env = std::getenv("BJT_PLUGIN"); env && *env) return env;
    const std::string self = OwnPath();
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "libbjtmodel.so";
}

const PluginHost *PluginHost::Get(std::string *error) {
    static std::once_flag once;
    static PluginHost *host = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        auto candidate = new PluginHost;
        if (candidate->Load(&failure))
            host = candidate;
        else
            delete candidate;
    });
    if (!host && error) *error = failure;
    return host;
}

bool PluginHost::Load(std::string *error) {
    if (!ShareOwnSymbols(error)) return false;
    library_ = host::PluginLibrary::Open(PluginPath(), error);
    if (!library_) return false;
    // The requests of one instance come from one thread at a time; nothing
    // is recorded, so that a long run keeps no growing log.
    host::HostServices::Instance().record_calls = false;
    unsigned char init_record[8] = {};
    library_->udm_init(PrintMessage, host::HostServices::Service, init_record);
    connectors_ = library_->OfKind(1);
    parameters_ = library_->OfKind(2);
    outputs_ = library_->OfKind(3);

    PluginLayout &l = layout_;
    l.connectors = static_cast<int>(connectors_.size());
    std::vector<int32_t> unused_rows, unused_cols;
    if (!Probe(*library_, host::Family::Transient, &l.unknowns, &l.row, &l.col, error) ||
        !Probe(*library_, host::Family::Dc, &l.kept, &unused_rows, &unused_cols, error) ||
        !Probe(*library_, host::Family::Ac, &l.small_signal_unknowns, &l.ac_row, &l.ac_col, error))
        return false;
    if (l.connectors < 1 || l.kept < l.connectors || l.kept > l.unknowns || l.small_signal_unknowns > l.kept ||
        l.small_signal_unknowns < l.connectors || !InRange(l.row, l.unknowns) || !InRange(l.col, l.unknowns) ||
        !InRange(l.ac_row, l.small_signal_unknowns) || !InRange(l.ac_col, l.small_signal_unknowns)) {
        *error = "the plug-in's unknown counts or pattern do not fit together";
        return false;
    }
    // A storage unknown's row may name only node unknowns and itself.
    for (std::size_t e = 0; e < l.row.size(); ++e)
        if (l.row[e] >= l.kept && l.col[e] >= l.kept && l.col[e] != l.row[e]) {
            *error = "the row of storage unknown " + std::to_string(l.row[e]) + " names storage unknown " +
                     std::to_string(l.col[e]);
            return false;
        }
    return true;
}

} // namespace osdi
