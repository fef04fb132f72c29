// The two callbacks a host hands to the plug-in: a message sink that records
// (and optionally prints) every message, and a host service that names
// instances and offers named host quantities. Safe to call from several
// threads while no quantity or instance name is being changed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace host {

struct Message {
    int severity = 0;
    std::string text;
};

struct ServiceCall {
    int operation = 0;
    std::string name; // operation 0: the name asked for
    double in[2] = {0, 0};
};

class HostServices {
  public:
    static HostServices &Instance();

    // The callbacks in the form UDMInit takes them.
    static int Sink(int severity, const char *text);
    static int Service(int operation, char *name, void *in, void *out);

    void NameInstance(void *instance_handle, const std::string &name);
    void ForgetInstance(void *instance_handle);

    // Defines or changes a host quantity; names are case-sensitive.
    void SetQuantity(const std::string &name, double value);
    // A quantity the lookup stops finding, or finds again; the identifiers it
    // gave still read its value, which SetQuantity still changes.
    void SetQuantityFindable(const std::string &name, bool findable);
    bool HasQuantity(const std::string &name) const;
    double Quantity(const std::string &name) const;
    void ClearQuantities();

    std::vector<Message> messages;
    std::vector<ServiceCall> calls;
    bool record_calls = true;
    bool echo_messages = false; // print each message to stderr as it comes
    // When set, a message is echoed only where it returns true (hostsim
    // says the range warnings of instances it checked itself, with lines).
    std::function<bool(int severity, const std::string &text)> echo_filter;

    void ClearRecords() {
        messages.clear();
        calls.clear();
    }

  private:
    HostServices() = default;
    // The value of the identifiers a find gave; 0 for any others.
    double ReadQuantity(const double *ids) const;
    // Instances evaluated on several threads may call back at once: the
    // records are appended one at a time. Lookups only read.
    std::mutex records_mutex_;
    void Record(const ServiceCall &call);
    std::unordered_map<void *, std::string> instance_names_;
    std::unordered_map<std::string, int> quantity_ids_;
    std::vector<double> quantity_values_;
    std::unordered_set<std::string> unfindable_quantities_;
};

// Identifier pair of a host quantity: its number and a check word.
constexpr double kQuantityCheck = 7411.0;

} // namespace host
