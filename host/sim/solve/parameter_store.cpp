/*
 * Keeps the netlist's parameters, the temperature and values derived from them in one array, and
 * brings them up to date when a sweep changes one. Load fills the array, then Derive appends
 * results and hands out pointers into it; Set, Release and SetTemperature rewrite the slots in
 * place, so a holder of such a pointer reads the new value without asking again. This needs an
 * array whose elements stay put as it grows, and a new Load ends the life of earlier pointers.
 */
#include "host/sim/solve/parameter_store.h"

#include <stdexcept>

namespace sim {

namespace {
const double kPi = 3.141592653589793;
} // namespace

ParameterStore::ParameterStore() { values_.push_back(27.0); }

ParameterStore::~ParameterStore() { host::HostServices::Instance().DropQuantities(this); }

void ParameterStore::Load(const Netlist &netlist) {
    values_.clear(), params_.clear(), derived_.clear(), named_.clear(), swept_.clear();
    for (const Param &p : netlist.params) {
        params_.push_back({p.name(), p.expression, values_.size()});
        named_[p.name()] = values_.size();
        values_.push_back(p.value());
    }
    temperature_ = values_.size();
    named_["TEMP"] = temperature_;
    values_.push_back(netlist.temperature);
}

const double *ParameterStore::FindParam(const std::string &name) const {
    for (const ParamEntry &p : params_)
        if (p.name == name) return &values_[p.value];
    return nullptr;
}

const double *ParameterStore::Find(const std::string &name) const {
    if (const double *v = FindParam(name)) return v;
    return name == "TEMP" ? &values_[temperature_] : nullptr;
}

// The lookup captures this store, so it must not outlive it; an unknown name leaves *value
// untouched.
ParameterLookup ParameterStore::ParamLookup() const {
    return [this](const std::string &name, double *value) {
        const double *v = FindParam(name);
        if (v) *value = *v;
        return v != nullptr;
    };
}

std::string ParameterStore::UnknownName(const Expression &expression) const {
    for (const std::string &name : expression.Names())
        if (!Find(name) && name != "PI") return name;
    return {};
}

const double *ParameterStore::Derive(std::shared_ptr<const Expression> expression, const std::string &name) {
    // The slot number is taken before the push below, so nothing may be appended to values_ in
    // between.
    Derived d{std::move(expression), {}, values_.size()};
    for (const std::string &input : d.expression->Names()) {
        const double *v = Find(input);
        if (!v && input != "PI") throw std::logic_error("the store holds no '" + input + "'");
        // PI gets an address like the other inputs, so recomputing needs no special case; a
        // parameter named PI takes precedence.
        d.inputs.push_back(v ? v : &kPi);
    }
    std::vector<double> inputs;
    for (const double *input : d.inputs) inputs.push_back(*input);
    values_.push_back(d.expression->EvaluateWith(inputs));
    if (!name.empty()) named_[name] = d.value;
    derived_.push_back(std::move(d));
    return &values_.back();
}

// With a = 1 and b = 2*a, setting a to 3 makes b 6; Release then evaluates a's own expression
// again, giving 1 and 2.
void ParameterStore::Set(const std::string &name, double value) {
    swept_[name] = value;
    RecomputeParams();
    RecomputeDerived();
}

void ParameterStore::Release(const std::string &name) {
    swept_.erase(name);
    RecomputeParams();
    RecomputeDerived();
}

void ParameterStore::SetTemperature(double celsius) {
    values_[temperature_] = celsius;
    // Parameters are left alone: their expressions see only earlier parameters, not TEMP.
    RecomputeDerived();
}

// The .params in order, each from those before it unless a sweep holds it.
void ParameterStore::RecomputeParams() {
    for (std::size_t k = 0; k < params_.size(); ++k) {
        const ParamEntry &p = params_[k];
        const auto swept = swept_.find(p.name);
        if (swept != swept_.end()) {
            values_[p.value] = swept->second;
            continue;
        }
        const ParameterLookup before = [&](const std::string &name, double *value) {
            for (std::size_t j = 0; j < k; ++j)
                if (params_[j].name == name) return *value = values_[params_[j].value], true;
            return false;
        };
        values_[p.value] = Evaluate(p.expression, before);
    }
}

// Order does not matter here, since Derive finds inputs among parameters, TEMP and PI, not other
// derived values.
void ParameterStore::RecomputeDerived() {
    std::vector<double> inputs;
    for (const Derived &d : derived_) {
        inputs.clear();
        for (const double *input : d.inputs) inputs.push_back(*input);
        values_[d.value] = d.expression->EvaluateWith(inputs);
    }
}

int ParameterStore::FindQuantity(const std::string &name) const {
    const auto it = named_.find(name);
    return it == named_.end() ? -1 : static_cast<int>(it->second);
}

// A number out of range, such as the -1 of a failed FindQuantity, reads as 0.
double ParameterStore::ReadQuantity(int number) const {
    return number >= 0 && static_cast<std::size_t>(number) < values_.size() ? values_[static_cast<std::size_t>(number)]
                                                                               : 0.0;
}

} // namespace sim
