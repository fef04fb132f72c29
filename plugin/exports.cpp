// The five entry points of the module; nothing else is exported.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/handlers.h"
#include "plugin/host_services.h"
#include "plugin/records.h"
#include "plugin/request_frame.h"

#define BJT_EXPORT __attribute__((visibility("default")))

extern "C" {

BJT_EXPORT int UDMInit(MessageSink sink, HostService service, void *init_record);

BJT_EXPORT int GetPlugIn(int32_t *out) {
    if (out) {
        // The low 32 bits of the address of UDMInit, as one 32-bit store.
        const uintptr_t address = reinterpret_cast<uintptr_t>(&UDMInit);
        *out = static_cast<int32_t>(static_cast<uint32_t>(address));
    }
    return 2;
}

BJT_EXPORT int UDMInit(MessageSink sink, HostService service, void *init_record) {
    bjt::KeepCallbacks(sink, service);
    if (init_record) {
        // Six bytes exactly; further bytes of the host's record stay as they are.
        const InitRecord values{0x0011, bjt::kInstanceBlockBytes, 0};
        std::memcpy(init_record, &values, offsetof(InitRecord, flags) + sizeof values.flags);
    }
    return 0;
}

BJT_EXPORT int GetVersionNumber(void) { return 2; }

BJT_EXPORT CatalogueEntry *ListNodeInfo(int32_t index) { return bjt::FillCatalogueEntry(index); }

BJT_EXPORT int UDMMain64(int32_t code, char *text, double *ctx, double *out, void *instance,
                         void *iface) {
    return bjt::RunRequest(code, text, ctx, out, instance, iface);
}

} // extern "C"
