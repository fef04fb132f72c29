// One instance of the device model as a host drives it: its four blocks
// behind handles, and the request codes of one family.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "plugin/records.h"

namespace host {

enum class Family : int { Transient = 0, Dc = 9, Ac = 18 };

class PluginInstance;

// Sees every request of every instance, before it goes to the plug-in and
// with its result after: tests count requests and make a chosen one fail.
class RequestObserver {
  public:
    virtual ~RequestObserver() = default;
    virtual void Before(PluginInstance & /*instance*/, int32_t /*code*/) {}
    virtual void After(PluginInstance & /*instance*/, int32_t /*code*/, int /*result*/) {}
};

class PluginInstance {
  public:
    // The instance block's size where the library does not say
    // (PluginLibrary::InstanceBlockBytes).
    static constexpr std::size_t kInstanceBlockBytes = 3760;

    PluginInstance(const PluginLibrary &lib, Family family, const std::string &name);
    ~PluginInstance();
    PluginInstance(const PluginInstance &) = delete;
    PluginInstance &operator=(const PluginInstance &) = delete;

    // One observer for the process, or null; the caller keeps it alive.
    static void Observe(RequestObserver *observer);

    // Any request code of this family's operations, raw (code = base + op).
    int Request(int operation, char *text, double *ctx, double *out);
    // A request by absolute code (2056, or codes of no family).
    int RequestCode(int32_t code, char *text, double *ctx, double *out);

    // Initialise with a parameter list (copied into a writable buffer), then
    // size the solution and matrix blocks from the counts it reports.
    int Initialise(const std::string &parameter_list);
    int InitialiseWithoutList();
    int Setup(const std::string &text = std::string());
    // Transient and DC: time and integration coefficient; AC: frequency.
    int Evaluate(double time_or_frequency, double integration_coefficient = 0.0);
    double OutputIndex(const std::string &name);
    int LookupOutput(const std::string &name, double *index); // the result code
    int ReadOutput(double selector, double *value);
    double Output(const std::string &name); // lookup then read; NaN if unknown
    int Release();
    int WriteOperatingPoint(const std::string &path);

    Family family() const { return family_; }
    const std::string &name() const { return name_; }
    int UnknownCount() const { return 3 + internal_count_; }
    int EntryCount() const { return entry_count_; }

    // Host-side views of the blocks (no lock counted).
    double *Unknowns();
    double *Residuals();
    int32_t *Rows();
    int32_t *Columns();
    double *Values(); // one double per entry, or two in the AC family
    uint8_t *Flags();
    InterfaceRecord *Record();
    uint8_t *InstanceBytes();

    void *instance_handle() const { return instance_; }
    void *interface_handle() const { return interface_; }
    void *solution_handle() const { return solution_; }
    void *matrix_handle() const { return matrix_; }

    // The last parameter list as passed (after the plug-in split it in place).
    const std::vector<char> &ListBuffer() const { return list_buffer_; }

  private:
    void SizeBlocks();
    const PluginLibrary &lib_;
    Family family_;
    std::string name_;
    void *instance_ = nullptr;
    void *interface_ = nullptr;
    void *solution_ = nullptr;
    void *matrix_ = nullptr;
    int internal_count_ = 0;
    int entry_count_ = 0;
    std::vector<char> list_buffer_;
    std::vector<char> text_buffer_;
};

} // namespace host
