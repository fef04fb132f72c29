// Loads the device-model library as a host does: dlopen, the five exported
// functions, the catalogue read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/records.h"

namespace host {

struct CatalogueItem {
    int index = 0;
    std::string name;
    int kind = 0; // 1 connector, 2 parameter, 3 output
    std::string description;
    std::string default_text;
};

class PluginLibrary {
  public:
    using GetPlugInFn = int (*)(int32_t *);
    using UDMInitFn = int (*)(MessageSink, HostService, void *);
    using GetVersionNumberFn = int (*)(void);
    using ListNodeInfoFn = CatalogueEntry *(*)(int32_t);
    using UDMMain64Fn = int (*)(int32_t, char *, double *, double *, void *, void *);

    // Null with a message in *error when the library or an export is missing.
    static std::unique_ptr<PluginLibrary> Open(const std::string &path, std::string *error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    GetPlugInFn get_plug_in = nullptr;
    UDMInitFn udm_init = nullptr;
    GetVersionNumberFn get_version_number = nullptr;
    ListNodeInfoFn list_node_info = nullptr;
    UDMMain64Fn udm_main = nullptr;

    // UDMInit with the host's two callbacks; keeps the instance block size
    // the plug-in asks for in its answer. Returns UDMInit's result.
    int Initialise(MessageSink sink, HostService service);
    // The instance block size the plug-in asked for at Initialise; 0 before,
    // or for a library the host initialised through udm_init itself.
    std::size_t InstanceBlockBytes() const { return instance_block_bytes_; }

    // Entries 0.. until ListNodeInfo answers null.
    const std::vector<CatalogueItem> &Catalogue() const { return catalogue_; }
    std::vector<CatalogueItem> OfKind(int kind) const;
    // Catalogue index of a name of the given kind, or -1.
    int Find(const std::string &name, int kind) const;

    const std::string &Path() const { return path_; }

  private:
    PluginLibrary() = default;
    void *dl_ = nullptr;
    std::string path_;
    std::vector<CatalogueItem> catalogue_;
    std::size_t instance_block_bytes_ = 0;
};

// The library path to use when none is given: $BJT_PLUGIN, else the one built
// beside the host.
std::string DefaultPluginPath();

} // namespace host
