/*
 * Opens the model library, finds its exported functions and copies its catalogue into strings the
 * host owns. Open does all of this or returns null; Initialise is a separate, later call that also
 * learns the instance block size. Lookups then use the copied catalogue without calling the
 * library.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace host {

namespace {
template <class Fn> bool Resolve(void *dl, const char *name, Fn *fn, std::string *error) {
    *fn = reinterpret_cast<Fn>(dlsym(dl, name));
    if (!*fn && error) *error = std::string("the library does not export ") + name;
    return *fn != nullptr;
}

// The text may fill its field with no terminator, so the read stops at the field's size.
std::string Bounded(const char *text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}
} // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string &path, std::string *error) {
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        if (error) *error = std::string("cannot load ") + path + ": " + dlerror();
        return nullptr;
    }
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary);
    // Stored before the exports are looked up, so that an early return closes the library through
    // the destructor.
    lib->dl_ = dl;
    lib->path_ = path;
    if (!Resolve(dl, "GetPlugIn", &lib->get_plug_in, error) ||
        !Resolve(dl, "UDMInit", &lib->udm_init, error) ||
        !Resolve(dl, "GetVersionNumber", &lib->get_version_number, error) ||
        !Resolve(dl, "ListNodeInfo", &lib->list_node_info, error) ||
        !Resolve(dl, "UDMMain64", &lib->udm_main, error))
        return nullptr;
    for (int32_t i = 0;; ++i) {
        const CatalogueEntry *e = lib->list_node_info(i);
        if (!e) break;
        CatalogueItem item;
        item.index = i;
        item.name = Bounded(e->name, sizeof e->name);
        item.kind = e->kind;
        item.description = Bounded(e->description, sizeof e->description);
        item.default_text = Bounded(e->default_text, sizeof e->default_text);
        lib->catalogue_.push_back(item);
    }
    return lib;
}

int PluginLibrary::Initialise(MessageSink sink, HostService service) {
    InitRecord init{};
    const int result = udm_init(sink, service, &init);
    // The record's first word marks it; the second is the block size.
    constexpr uint16_t kInitMagic = 0x0011;
    // Without the expected mark the size is 0, and PluginInstance falls back to its own constant.
    instance_block_bytes_ = init.magic_low == kInitMagic ? init.magic_high : 0;
    return result;
}

// The function pointers are dead once the library is closed, so instances must be gone by then.
PluginLibrary::~PluginLibrary() {
    if (dl_) dlclose(dl_);
}

std::vector<CatalogueItem> PluginLibrary::OfKind(int kind) const {
    std::vector<CatalogueItem> items;
    for (const CatalogueItem &item : catalogue_)
        if (item.kind == kind) items.push_back(item);
    return items;
}

// The kind has to match too, so an output is not found when a parameter of that name is asked for.
int PluginLibrary::Find(const std::string &name, int kind) const {
    for (const CatalogueItem &item : catalogue_)
        if (item.kind == kind && item.name == name) return item.index;
    return -1;
}

std::string DefaultPluginPath() {
    // A variable that is set but empty counts as unset.
    if (const char *env = std::getenv("BJT_PLUGIN"); env && *env) return env;
    return BJT_DEFAULT_PLUGIN;
}

} // namespace host
