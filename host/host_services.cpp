/*
 * Answers the two callbacks a plug-in makes into its host, static functions that reach their state
 * through one shared object. Messages and service calls are appended to lists under a mutex, while
 * name and quantity lookups take no lock. A quantity is found by name once, which yields a number
 * and a check word, and is then read by that pair. Both steps go to an attached source if there is
 * one, otherwise to a local name map and value vector.
 */
#include "host/host_services.h"

#include <cstdio>
#include <cstring>

namespace host {

HostServices &HostServices::Instance() {
    static HostServices services;
    return services;
}

int HostServices::Sink(int severity, const char *text) {
    HostServices &self = Instance();
    Message m{severity, text ? text : ""};
    std::lock_guard<std::mutex> lock(self.records_mutex_);
    // The filter runs with the records mutex held, so it must not itself send a message or make a
    // recorded service call: the mutex is not recursive and the thread would block on itself.
    if (self.echo_messages && (!self.echo_filter || self.echo_filter(severity, m.text)))
        std::fprintf(stderr, "plug-in [severity %d]: %s\n", severity, m.text.c_str());
    self.messages.push_back(std::move(m));
    return 0;
}

void HostServices::Record(const ServiceCall &call) {
    if (!record_calls) return;
    std::lock_guard<std::mutex> lock(records_mutex_);
    calls.push_back(call);
}

int HostServices::Service(int operation, char *name, void *in, void *out) {
    HostServices &self = Instance();
    // The read of a quantity comes at every evaluate of an instance bound
    // to one: without a record to keep, it builds none.
    if (operation == 1 && !self.record_calls) {
        *static_cast<double *>(out) = self.ReadQuantity(static_cast<const double *>(in));
        return 0;
    }
    ServiceCall call;
    call.operation = operation;
    switch (operation) {
    case 0: { // find quantity: name in, two identifying doubles out
        call.name = name ? name : "";
        self.Record(call);
        // The unfindable set is consulted only here, so HasQuantity and Quantity still see a
        // hidden name. On failure the output pair is left unwritten.
        const int number = name && !self.unfindable_quantities_.count(name) ? self.FindQuantity(name) : -1;
        if (number < 0) return 1;
        double *ids = static_cast<double *>(out);
        ids[0] = number;
        ids[1] = kQuantityCheck;
        return 0;
    }
    case 1: { // read quantity: two identifiers in, one double out
        const double *ids = static_cast<const double *>(in);
        call.in[0] = ids[0];
        call.in[1] = ids[1];
        self.Record(call);
        *static_cast<double *>(out) = self.ReadQuantity(ids);
        return 0;
    }
    case 4: { // instance name: record {4.0, handle} in, buffer size in place of out
        struct Request {
            double operation;
            void *handle;
        };
        Request request;
        std::memcpy(&request, in, sizeof request);
        call.in[0] = request.operation;
        self.Record(call);
        // The pointer argument carries an integer here, the buffer's size in bytes, and must not
        // be dereferenced.
        const auto size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(out));
        if (!name || size == 0) return 1;
        auto it = self.instance_names_.find(request.handle);
        // An unknown handle still succeeds, with "?" as its name; a name too long for the buffer
        // is cut and NUL-terminated.
        const std::string instance = it == self.instance_names_.end() ? "?" : it->second;
        std::snprintf(name, size, "%s", instance.c_str());
        return 0;
    }
    default:
        self.Record(call);
        return 1;
    }
}

int HostServices::FindQuantity(const std::string &name) const {
    if (source_) return source_->FindQuantity(name);
    const auto it = quantity_ids_.find(name);
    return it == quantity_ids_.end() ? -1 : it->second;
}

double HostServices::ReadQuantity(const double *ids) const {
    const double id = ids[0];
    if (source_) {
        // The range is checked before the cast because converting a double outside int's range is
        // undefined; NaN fails the comparisons too.
        if (ids[1] == kQuantityCheck && id >= 0 && id < 2147483647.0)
            return source_->ReadQuantity(static_cast<int>(id));
        return 0.0;
    }
    // With two quantities defined, numbers 0 and 1 read their values and 2 gives 0.0.
    if (ids[1] == kQuantityCheck && id >= 0 && id < static_cast<double>(quantity_values_.size()))
        return quantity_values_[static_cast<std::size_t>(id)];
    return 0.0;
}

void HostServices::NameInstance(void *instance_handle, const std::string &name) {
    instance_names_[instance_handle] = name;
}

void HostServices::ForgetInstance(void *instance_handle) { instance_names_.erase(instance_handle); }

void HostServices::SetQuantity(const std::string &name, double value) {
    auto it = quantity_ids_.find(name);
    if (it != quantity_ids_.end()) {
        // The slot is reused, so identifiers already handed out read the new value.
        quantity_values_[static_cast<std::size_t>(it->second)] = value;
        return;
    }
    // The number is the vector's size before the append, hence the index the value is about to
    // get.
    quantity_ids_[name] = static_cast<int>(quantity_values_.size());
    quantity_values_.push_back(value);
}

void HostServices::SetQuantityFindable(const std::string &name, bool findable) {
    if (findable)
        unfindable_quantities_.erase(name);
    else
        unfindable_quantities_.insert(name);
}

bool HostServices::HasQuantity(const std::string &name) const { return FindQuantity(name) >= 0; }

double HostServices::Quantity(const std::string &name) const {
    const int number = FindQuantity(name);
    if (number < 0) return 0.0;
    const double ids[2] = {static_cast<double>(number), kQuantityCheck};
    return ReadQuantity(ids);
}

void HostServices::ClearQuantities() {
    // Numbering restarts at 0, so identifiers found earlier must be looked up again. An attached
    // source stays attached.
    quantity_ids_.clear();
    quantity_values_.clear();
    unfindable_quantities_.clear();
}

} // namespace host
