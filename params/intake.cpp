// The parameter list: taken apart at initialise, names bound to host
// quantities at setup, bound values renewed at every evaluate, name copies
// freed at release.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/parser.h"
#include "plugin/handlers.h"
#include "plugin/host_services.h"

namespace bjt {
namespace {

constexpr int kErrorSeverity = 3;
constexpr int kOverlongListSeverity = 2;
constexpr const char kNoMemoryText[] = "Cannot allocate memory !\n Please check the UDC !";
constexpr const char kOverlongListText[] = "Parameterliste des UDC corrupt!";
constexpr const char kImportFormat[] = "Cannot import value <%s> of model <%s> !";

// One non-empty piece of the list for a slot: a constant, or a name kept for
// the binding at setup.
void TakePiece(InstanceBlock &b, void *instance_handle, int slot_index, const char *piece) {
    ParamSlot &slot = b.param[slot_index];
    double number = 0.0;
    if (TokenIsNumber(piece, &number)) {
        slot.value = number;
        slot.is_const = 1;
        return;
    }
    slot.is_const = 0;
    const std::size_t size = std::strlen(piece) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (!copy) {
        SendInstanceMessage(instance_handle, kErrorSeverity, kNoMemoryText);
        return;
    }
    std::memcpy(copy, piece, size); // exact, blanks kept
    b.param_name[slot_index] = copy;
}

// The import message carries no prefix and is not bounded by the text; it is
// composed in memory sized to fit, or cut to 259 characters when that memory
// is not available.
void SendImportMessage(void *instance_handle, const char *stored_name) {
    char instance_name[kNameBufferSize];
    AskInstanceName(instance_handle, instance_name);
    const int length = std::snprintf(nullptr, 0, kImportFormat, stored_name, instance_name);
    char *message = length >= 0 ? static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1))
                                : nullptr;
    if (message) {
        std::snprintf(message, static_cast<std::size_t>(length) + 1, kImportFormat, stored_name,
                      instance_name);
        SendMessage(kErrorSeverity, message);
        std::free(message);
        return;
    }
    char bounded[kNameBufferSize];
    if (std::snprintf(bounded, sizeof bounded, kImportFormat, stored_name, instance_name) < 0)
        bounded[0] = '\0';
    SendMessage(kErrorSeverity, bounded);
}

// Toward zero; a value no 32-bit integer holds saturates and NaN gives 0, so
// that no identifier the host delivers makes the conversion undefined.
int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Which slots refresh must visit: is_const changes only here, at
// initialise and at setup.
void NoteBoundSlots(InstanceBlock &b) {
    int head = 0;
    while (head < kParamCount && b.param[head].is_const) ++head;
    int tail = 0;
    while (tail < kParamCount - head && b.param[kParamCount - 1 - tail].is_const) ++tail;
    b.unbound_head = static_cast<uint8_t>(head);
    b.unbound_tail = static_cast<uint8_t>(tail);
}

} // namespace

void TakeParameterList(InstanceBlock &b, void *instance_handle, char *list) {
    std::size_t piece_count = 0;
    if (list) {
        char *piece = list;
        for (;;) {
            char *comma = std::strchr(piece, ',');
            if (comma) *comma = '\0'; // split in place
            // An empty piece leaves its slot as initialise set it; pieces
            // past the last slot are counted but not taken.
            if (piece[0] != '\0' && piece_count < kParamCount)
                TakePiece(b, instance_handle, static_cast<int>(piece_count), piece);
            ++piece_count;
            if (!comma) break;
            piece = comma + 1;
        }
    }
    if (piece_count > kParamCount)
        SendInstanceMessage(instance_handle, kOverlongListSeverity, kOverlongListText);
    NoteBoundSlots(b);
}

// Every slot the list named: bound slots, and constant slots that keep a name
// because no setup has found it yet (numbers never keep a name).
// A name the host finds makes the slot bound with the host's identifiers and
// value. A name it does not find, or a name lost for want of memory, sends
// the import message. A slot whose name an earlier setup found since
// initialise keeps those identifiers and goes on reading them. A slot never
// found keeps its present value as a constant, since it has no identifiers
// the host gave, and is not read from the host; its name is looked up again
// at the next setup.
void BindParameters(InstanceBlock &b, void *instance_handle) {
    for (int i = 0; i < kParamCount; ++i) {
        ParamSlot &slot = b.param[i];
        char *name = b.param_name[i];
        if (slot.is_const && !name) continue;
        double ids[2] = {0.0, 0.0};
        if (name && FindHostQuantity(name, ids) == 0) {
            slot.qty_id[0] = TruncateToInt32(ids[0]);
            slot.qty_id[1] = TruncateToInt32(ids[1]);
            slot.ids_from_host = 1;
        } else {
            SendImportMessage(instance_handle, name ? name : "");
        }
        if (!slot.ids_from_host) {
            slot.is_const = 1;
            continue;
        }
        slot.is_const = 0;
        slot.value = ReadHostQuantity(slot.qty_id);
    }
    b.slot_facts = 0;
    NoteBoundSlots(b);
}

void RefreshParameters(InstanceBlock &b) {
    bool changed = false;
    for (int i = b.unbound_head; i < kParamCount - b.unbound_tail; ++i) {
        ParamSlot &slot = b.param[i];
        if (slot.is_const) continue;
        const double value = ReadHostQuantity(slot.qty_id);
        // By bits: a NaN that stays is no change, a 0 that turns into -0 is one.
        changed |= std::memcmp(&value, &slot.value, sizeof value) != 0;
        slot.value = value;
    }
    if (changed) b.slot_facts = 0;
}

void ReleaseParameterNames(InstanceBlock &b) {
    for (char *&name : b.param_name) {
        std::free(name);
        name = nullptr;
    }
}

} // namespace bjt
