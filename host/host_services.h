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

// Where a host keeps its quantities itself (hostsim's parameter store):
// the host service finds them there by name and reads them by number.
class QuantitySource {
  public:
    virtual ~QuantitySource() = default;
    // The number of the quantity of that name, or -1 for none.
    virtual int FindQuantity(const std::string &name) const = 0;
    // The present value of a number FindQuantity gave.
    virtual double ReadQuantity(int number) const = 0;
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

    // The quantities are the source's from now on (null: those SetQuantity
    // defines, as before); the source must outlive its use or be dropped.
    void UseQuantities(const QuantitySource *source) { source_ = source; }
    // Drops the source if it is this one.
    void DropQuantities(const QuantitySource *source) {
        if (source_ == source) source_ = nullptr;
    }

    // Defines or changes a host quantity; names are case-sensitive.
    void SetQuantity(const std::string &name, double value);
    // A quantity the lookup stops finding, or finds again; the identifiers it
    // gave still read its value, which SetQuantity still changes.
    void SetQuantityFindable(const std::string &name, bool findable);
    // Of the source, when there is one.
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
    // The number of a quantity's name, or -1; the value of the identifiers
    // a find gave, 0 for any others.
    int FindQuantity(const std::string &name) const;
    double ReadQuantity(const double *ids) const;
    // Instances evaluated on several threads may call back at once: the
    // records are appended one at a time. Lookups only read.
    std::mutex records_mutex_;
    void Record(const ServiceCall &call);
    std::unordered_map<void *, std::string> instance_names_;
    std::unordered_map<std::string, int> quantity_ids_;
    std::vector<double> quantity_values_;
    std::unordered_set<std::string> unfindable_quantities_;
    const QuantitySource *source_ = nullptr;
};

// Identifier pair of a host quantity: its number and a check word.
constexpr double kQuantityCheck = 7411.0;

} // namespace host
