// Records that cross the plug-in boundary. Layouts are fixed by the host
// interface and checked at compile time; never reorder a field.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Host callbacks kept by UDMInit.
typedef int (*MessageSink)(int severity, const char *text);
typedef int (*HostService)(int operation, char *name, void *in, void *out);

// The block behind the last argument of UDMMain64. Bytes marked host_* belong
// to the host: the plug-in neither reads nor writes them.
struct InterfaceRecord {
    uint16_t host_0;             // 0
    uint16_t internal_count;     // 2   unknowns beyond the three connectors
    uint16_t entry_count;        // 4   matrix entries of the family's pattern
    uint16_t unused_6;           // 6   written 0 at initialise
    void *solution;              // 8   handle of the SolutionBlock
    uint16_t host_16;            // 16
    uint16_t value_offset;       // 18  byte offset of the unknown values
    uint16_t host_20[5];         // 20..29
    uint16_t residual_offset;    // 30  byte offset of the residual vector
    void *matrix;                // 32  handle of the MatrixBlock
    uint16_t column_offset;      // 40  byte offset of the column numbers (int32)
    uint16_t row_offset;         // 42  byte offset of the row numbers (int32)
    uint16_t entry_value_offset; // 44  byte offset of the entry values
    uint16_t entry_flag_offset;  // 46  byte offset of the flag bytes
};

// The record behind the third argument of UDMInit.
struct InitRecord {
    uint16_t magic_low;   // 0: 0x0011
    uint16_t magic_high; // 2: 0x0EB0, the instance block size the plug-in needs
    uint16_t flags;       // 4: 0
};

// One catalogue entry as ListNodeInfo returns it.
struct CatalogueEntry {
    char name[51];
    char zero_51;
    int32_t kind; // 1 connector, 2 parameter, 3 output quantity
    char description[51];
    char default_text[256];
    char zero_363;
};

} // extern "C"

static_assert(sizeof(void *) == 8, "handles are 64-bit");
static_assert(offsetof(InterfaceRecord, internal_count) == 2, "layout");
static_assert(offsetof(InterfaceRecord, entry_count) == 4, "layout");
static_assert(offsetof(InterfaceRecord, unused_6) == 6, "layout");
static_assert(offsetof(InterfaceRecord, solution) == 8, "layout");
static_assert(offsetof(InterfaceRecord, value_offset) == 18, "layout");
static_assert(offsetof(InterfaceRecord, residual_offset) == 30, "layout");
static_assert(offsetof(InterfaceRecord, matrix) == 32, "layout");
static_assert(offsetof(InterfaceRecord, column_offset) == 40, "layout");
static_assert(offsetof(InterfaceRecord, row_offset) == 42, "layout");
static_assert(offsetof(InterfaceRecord, entry_value_offset) == 44, "layout");
static_assert(offsetof(InterfaceRecord, entry_flag_offset) == 46, "layout");
static_assert(sizeof(InterfaceRecord) == 48, "layout");

static_assert(offsetof(InitRecord, magic_high) == 2, "layout");
static_assert(offsetof(InitRecord, flags) == 4, "layout");

static_assert(offsetof(CatalogueEntry, kind) == 52, "layout");
static_assert(offsetof(CatalogueEntry, description) == 56, "layout");
static_assert(offsetof(CatalogueEntry, default_text) == 107, "layout");
static_assert(offsetof(CatalogueEntry, zero_363) == 363, "layout");
static_assert(sizeof(CatalogueEntry) == 364, "layout");

namespace bjt {

// Result codes of UDMMain64.
enum Result : int {
    kOk = 0,
    kLockFailed = 28003,       // 0x6D63
    kOutputOutOfRange = 28194, // 0x6E22
    kNullHandle = 28195,       // 0x6E23
};

// Request families and operations: code = family base + operation.
enum FamilyBase : int { kTransient = 0, kDc = 9, kAc = 18 };
enum Operation : int {
    kInitialise = 1,
    kSetup = 2,
    kEvaluate = 3,
    kOutputIndex = 5,
    kOutputRead = 6,
    kRelease = 7,
};
constexpr int kWriteOperatingPoint = 2056;

// Matrix entry flags.
constexpr uint8_t kFlagNewtonOnly = 0x80;
constexpr uint8_t kFlagTimeDerivative = 0x01;

// Counts per family, written at initialise.
struct FamilyCounts {
    uint16_t internal_count;
    uint16_t entry_count;
};
constexpr FamilyCounts kTransientCounts{21, 85};
constexpr FamilyCounts kDcCounts{13, 53};
constexpr FamilyCounts kAcCounts{1, 13};

// SimContext elements.
constexpr int kCtxOutputIndex = 0;
constexpr int kCtxTime = 1; // frequency in the AC family
constexpr int kCtxIntegrationCoefficient = 3;

// Host service operations.
enum HostOperation : int { kFindQuantity = 0, kReadQuantity = 1, kInstanceName = 4 };
constexpr int kNameBufferSize = 260;

} // namespace bjt
