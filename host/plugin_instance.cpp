/*
 * Drives one plug-in instance by request codes and owns the memory blocks those requests work on.
 * The blocks are held as handles, and a view turns a handle into an address when it is called. The
 * constructor allocates the instance and interface blocks; after a successful initialise request,
 * SizeBlocks reads the reported counts, allocates the solution and matrix blocks and writes their
 * handles and offsets into the interface record. The views of those two blocks therefore need an
 * initialise that succeeded.
 */
#include "host/plugin_instance.h"

#include <cmath>
#include <cstring>

#include "host/handle_table.h"
#include "host/host_services.h"

namespace host {

namespace {
HandleTable &Handles() { return HandleTable::Instance(); }

// Shared by the instances of the whole process; while it is null, RequestCode calls the plug-in
// directly.
RequestObserver *request_observer = nullptr;

// Block layout chosen by this host; the plug-in learns it from the record.
struct SolutionLayout {
    // Byte offsets from the start of the block, then its total size.
    std::size_t values, residuals, bytes;
};
struct MatrixLayout {
    std::size_t rows, columns, values, flags, bytes;
};
// Five unknowns put the values at 0 and the residuals at 40, in a block of 120 bytes.
SolutionLayout LayoutSolution(int unknowns) {
    const std::size_t n = static_cast<std::size_t>(unknowns);
    // Residuals have room for one complex value per row.
    return {0, 8 * n, 8 * n + 16 * n};
}
MatrixLayout LayoutMatrix(int entries) {
    const std::size_t e = static_cast<std::size_t>(entries);
    // Rounds the end of the two index arrays up to a multiple of 16. Nine entries: columns at 36,
    // indices end at 72, values at 80, flags at 224, 233 bytes in all. Each value has 16 bytes,
    // enough for a complex one.
    const std::size_t values = (8 * e + 15) / 16 * 16;
    return {0, 4 * e, values, values + 16 * e, values + 16 * e + e};
}
} // namespace

PluginInstance::PluginInstance(const PluginLibrary &lib, Family family, const std::string &name)
    : lib_(lib), family_(family), name_(name) {
    // The library knows this size only after its own Initialise, so that has to come before the
    // first instance; otherwise the fallback size applies. The library is held by reference and
    // must outlive the instance.
    const std::size_t asked = lib.InstanceBlockBytes();
    instance_ = Handles().Allocate(asked > 0 ? asked : kInstanceBlockBytes);
    interface_ = Handles().Allocate(sizeof(InterfaceRecord));
    HostServices::Instance().NameInstance(instance_, name_);
}

// Sends no request to the plug-in: a caller that wants operation 7 sent calls Release first. The
// name is forgotten while the handle is still allocated.
PluginInstance::~PluginInstance() {
    HostServices::Instance().ForgetInstance(instance_);
    Handles().Free(instance_);
    Handles().Free(interface_);
    Handles().Free(solution_);
    Handles().Free(matrix_);
}

// The family's value is the base of its codes: operation 3 becomes 3 for Transient, 12 for Dc and
// 21 for Ac.
int PluginInstance::Request(int operation, char *text, double *ctx, double *out) {
    return RequestCode(static_cast<int>(family_) + operation, text, ctx, out);
}

void PluginInstance::Observe(RequestObserver *observer) { request_observer = observer; }

// The plug-in receives the handles of the instance and interface blocks, not their addresses.
int PluginInstance::RequestCode(int32_t code, char *text, double *ctx, double *out) {
    if (!request_observer) return lib_.udm_main(code, text, ctx, out, instance_, interface_);
    request_observer->Before(*this, code);
    const int result = lib_.udm_main(code, text, ctx, out, instance_, interface_);
    request_observer->After(*this, code, result);
    return result;
}

// Frees the blocks of an earlier initialise, so pointers taken from the views before this call
// must not be used after it.
void PluginInstance::SizeBlocks() {
    const InterfaceRecord *rec = Record();
    internal_count_ = rec->internal_count;
    entry_count_ = rec->entry_count;
    Handles().Free(solution_);
    Handles().Free(matrix_);
    const SolutionLayout s = LayoutSolution(UnknownCount());
    const MatrixLayout m = LayoutMatrix(entry_count_);
    solution_ = Handles().Allocate(s.bytes);
    matrix_ = Handles().Allocate(m.bytes);
    InterfaceRecord *r = Record();
    r->solution = solution_;
    r->value_offset = static_cast<uint16_t>(s.values);
    r->residual_offset = static_cast<uint16_t>(s.residuals);
    r->matrix = matrix_;
    r->row_offset = static_cast<uint16_t>(m.rows);
    r->column_offset = static_cast<uint16_t>(m.columns);
    r->entry_value_offset = static_cast<uint16_t>(m.values);
    r->entry_flag_offset = static_cast<uint16_t>(m.flags);
}

int PluginInstance::Initialise(const std::string &parameter_list) {
    list_buffer_.assign(parameter_list.begin(), parameter_list.end());
    list_buffer_.push_back('\0');
    const int result = Request(1, list_buffer_.data(), nullptr, nullptr);
    // A failed request leaves the earlier counts and blocks in place.
    if (result == 0) SizeBlocks();
    return result;
}

// Passes a null text rather than an empty one, and leaves ListBuffer as an earlier call set it.
int PluginInstance::InitialiseWithoutList() {
    const int result = Request(1, nullptr, nullptr, nullptr);
    if (result == 0) SizeBlocks();
    return result;
}

int PluginInstance::Setup(const std::string &text) {
    text_buffer_.assign(text.begin(), text.end());
    text_buffer_.push_back('\0');
    return Request(2, text_buffer_.data(), nullptr, nullptr);
}

int PluginInstance::Evaluate(double time_or_frequency, double integration_coefficient) {
    // Slot 0 is the selector in ReadOutput and stays zero here.
    double ctx[4] = {0.0, time_or_frequency, 0.0, integration_coefficient};
    return Request(3, nullptr, ctx, nullptr);
}

// Drops the result code: the index stays 0 unless the plug-in writes one, and Output takes
// anything below 1 as unknown.
double PluginInstance::OutputIndex(const std::string &name) {
    double index = 0.0;
    LookupOutput(name, &index);
    return index;
}

int PluginInstance::LookupOutput(const std::string &name, double *index) {
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    return Request(5, text.data(), nullptr, index);
}

int PluginInstance::ReadOutput(double selector, double *value) {
    double ctx[4] = {selector, 0.0, 0.0, 0.0};
    return Request(6, nullptr, ctx, value);
}

double PluginInstance::Output(const std::string &name) {
    const double index = OutputIndex(name);
    double value = std::nan("");
    if (index < 1.0 || ReadOutput(index, &value) != 0) return std::nan("");
    return value;
}

int PluginInstance::Release() { return Request(7, nullptr, nullptr, nullptr); }

int PluginInstance::WriteOperatingPoint(const std::string &path) {
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    // An absolute code: the family's base is not added.
    return RequestCode(2056, text.data(), nullptr, nullptr);
}

// Reads the offset from the record on every call, as the other views do.
double *PluginInstance::Unknowns() {
    return reinterpret_cast<double *>(static_cast<uint8_t *>(Handles().Address(solution_)) +
                                      Record()->value_offset);
}
double *PluginInstance::Residuals() {
    return reinterpret_cast<double *>(static_cast<uint8_t *>(Handles().Address(solution_)) +
                                      Record()->residual_offset);
}
int32_t *PluginInstance::Rows() {
    return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(Handles().Address(matrix_)) +
                                       Record()->row_offset);
}
int32_t *PluginInstance::Columns() {
    return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(Handles().Address(matrix_)) +
                                       Record()->column_offset);
}
double *PluginInstance::Values() {
    return reinterpret_cast<double *>(static_cast<uint8_t *>(Handles().Address(matrix_)) +
                                      Record()->entry_value_offset);
}
uint8_t *PluginInstance::Flags() {
    return static_cast<uint8_t *>(Handles().Address(matrix_)) + Record()->entry_flag_offset;
}
InterfaceRecord *PluginInstance::Record() {
    return static_cast<InterfaceRecord *>(Handles().Address(interface_));
}
uint8_t *PluginInstance::InstanceBytes() { return static_cast<uint8_t *>(Handles().Address(instance_)); }

} // namespace host
