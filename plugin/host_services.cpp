#include "plugin/host_services.h"

#include <cstdio>
#include <cstring>

namespace bjt {
namespace {
// The module's only state besides the catalogue record.
MessageSink kept_sink = nullptr;
HostService kept_service = nullptr;
} // namespace

void KeepCallbacks(MessageSink sink, HostService service) {
    kept_sink = sink;
    kept_service = service;
}

void SendMessage(int severity, const char *text) {
    if (kept_sink) kept_sink(severity, text);
}

int FindHostQuantity(char *name, double id[2]) {
    if (!kept_service) return 1;
    return kept_service(kFindQuantity, name, nullptr, id);
}

double ReadHostQuantity(const int32_t qty_id[2]) {
    double in[2] = {static_cast<double>(qty_id[0]), static_cast<double>(qty_id[1])};
    double value = 0.0;
    if (kept_service) kept_service(kReadQuantity, nullptr, in, &value);
    return value;
}

void AskInstanceName(void *instance_handle, char name[kNameBufferSize]) {
    name[0] = '\0';
    if (!kept_service) return;
    struct {
        double operation;
        void *handle;
    } in{4.0, instance_handle};
    static_assert(sizeof(in) == 16, "two 8-byte fields");
    // The buffer size travels in place of the out pointer.
    kept_service(kInstanceName, name, &in, reinterpret_cast<void *>(static_cast<intptr_t>(kNameBufferSize)));
    name[kNameBufferSize - 1] = '\0';
}

void SendInstanceMessage(void *instance_handle, int severity, const char *text) {
    char name[kNameBufferSize];
    AskInstanceName(instance_handle, name);
    char message[kNameBufferSize];
    std::snprintf(message, sizeof message, "%s:  %s", name, text);
    SendMessage(severity, message);
}

} // namespace bjt
