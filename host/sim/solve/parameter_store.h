// The values a circuit's devices read by name: the netlist's .params, each
// from its expression over those before it, the circuit temperature TEMP,
// and values derived from them (an element's value written as an
// expression, a plug-in parameter's), which follow whenever a sweep sets
// one. The same values answer the plug-in's host-quantity callback: the
// store is the host's quantity source while its circuit is the one built
// last. Addresses of values are stable; the values change only between
// loads.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/netlist.h"

namespace sim {

class ParameterStore : public host::QuantitySource {
  public:
    // TEMP at 27 degrees Celsius, no .params.
    ParameterStore();
    ~ParameterStore() override;
    // The netlist's .params as parsed and TEMP at its temperature, in place
    // of all the store held.
    void Load(const Netlist &netlist);
    ParameterStore(const ParameterStore &) = delete;
    ParameterStore &operator=(const ParameterStore &) = delete;

    // A .param or TEMP by its upper-case name, or null; a .param only.
    const double *Find(const std::string &name) const;
    const double *FindParam(const std::string &name) const;
    // A lookup of the .params, for Expression::Evaluate.
    ParameterLookup ParamLookup() const;
    double temperature() const { return values_[temperature_]; }

    // The first name of the expression that the store does not hold ("PI"
    // it holds unless a .param says otherwise), or empty.
    std::string UnknownName(const Expression &expression) const;
    // A value of the store's own that follows the expression, whose names
    // the store holds; a name, when given, makes it a host quantity too.
    // Throws ExpressionError when the expression cannot be evaluated.
    const double *Derive(std::shared_ptr<const Expression> expression, const std::string &name = std::string());

    // A sweep's value of a .param: the .params defined from it follow, and
    // every derived value. Release gives it back its own expression.
    void Set(const std::string &name, double value);
    void Release(const std::string &name);
    void SetTemperature(double celsius);

    // As the host's quantity source: .params, TEMP and named derived values.
    int FindQuantity(const std::string &name) const override;
    double ReadQuantity(int number) const override;
    // The host service reads this store from now on (until it is gone).
    void Serve() const { host::HostServices::Instance().UseQuantities(this); }

  private:
    void RecomputeParams();
    void RecomputeDerived();
    struct ParamEntry {
        std::string name;
        std::string expression;
        std::size_t value; // index into values_
    };
    struct Derived {
        std::shared_ptr<const Expression> expression;
        std::vector<const double *> inputs;
        std::size_t value;
    };
    std::deque<double> values_;
    std::vector<ParamEntry> params_;
    std::size_t temperature_ = 0;
    std::vector<Derived> derived_;
    std::map<std::string, std::size_t> named_; // quantity name -> index into values_
    std::map<std::string, double> swept_;      // .params a sweep holds at a value
};

} // namespace sim
