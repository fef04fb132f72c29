#include "plugin/host_services.h"

#include <algorithm>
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

// The text is what the user must read, so when name and text together pass
// the 259 characters a message holds, the name gives way: its start and its
// end are kept around "...", which usually still tell instances apart.
void SendInstanceMessage(void *instance_handle, int severity, const char *text) {
    char name[kNameBufferSize];
    AskInstanceName(instance_handle, name);
    constexpr std::size_t kLongestMessage = kNameBufferSize - 1;
    constexpr char kSeparator[] = ":  ";
    constexpr char kEllipsis[] = "...";
    constexpr std::size_t kSeparatorLength = sizeof kSeparator - 1, kEllipsisLength = sizeof kEllipsis - 1;

    char message[kNameBufferSize];
    std::size_t length = 0;
    auto append = [&](const char *piece, std::size_t piece_length) {
        const std::size_t taken = std::min(piece_length, kLongestMessage - length);
        std::memcpy(message + length, piece, taken);
        length += taken;
    };
    const std::size_t name_length = std::strlen(name), text_length = std::strlen(text);
    const std::size_t fixed_length = kSeparatorLength + text_length;
    const std::size_t room = fixed_length < kLongestMessage ? kLongestMessage - fixed_length : 0;
    if (name_length <= room || room <= kEllipsisLength) {
        append(name, name_length); // whole, or no room to shorten it into: cut at the end
    } else {
        const std::size_t kept = room - kEllipsisLength;
        append(name, kept - kept / 2);
        append(kEllipsis, kEllipsisLength);
        append(name + name_length - kept / 2, kept / 2);
    }
    append(kSeparator, kSeparatorLength);
    append(text, text_length);
    message[length] = '\0';
    SendMessage(severity, message);
}

} // namespace bjt
