// The adapter's exports: the OSDI version, one descriptor named after the
// model type of the netlists, the simulator's log function, and the
// functions behind the descriptor. The descriptor is made when the library
// is loaded, from the plug-in's catalogue and layout: its parameters twice
// (as instance and as model parameters, so that both lines may set them),
// its outputs as operating-point variables, its kept unknowns as nodes.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "osdi/device.h"
#include "osdi/osdi_abi.h"
#include "osdi/plugin_host.h"

namespace osdi {
namespace {

constexpr const char *kModelType = "bjtplugin";
constexpr int kMaxNodes = 32, kMaxPairs = 512, kMaxParams = 64, kMaxOutputs = 64;
constexpr double kKelvinOffset = 273.15;

// Memory the simulator allocates (zero-filled) for a model and for an
// instance; the descriptor names the offsets of its fields.
struct ModelMemory {
    double param[kMaxParams];
    bool given[kMaxParams];
};

struct InstanceMemory {
    Device *device; // made at the first setup; freed when the process ends
    uint32_t node_mapping[kMaxNodes];
    double *resist_ptr[kMaxPairs];
    double *react_ptr[kMaxPairs];
    double resist_residual[kMaxNodes];
    double react_residual[kMaxNodes];
    double limit_rhs[kMaxNodes]; // stays 0: the adapter evaluates where the simulator asks
    double param[kMaxParams];
    bool given[kMaxParams];
    double output[kMaxOutputs];
    bool collapsed[1];
    uint32_t state_index[1];
};

// Names and units of the kept unknowns after the connectors (those of the
// plug-in's layout, which its messages use too).
struct NodeInfo {
    const char *name, *unit, *residual_unit;
};
constexpr NodeInfo kInternalNodes[] = {
    {"U_bi", "V", "A"}, {"U_bx", "V", "A"}, {"U_ci", "V", "A"}, {"I_be", "A", "V"}, {"I_bc", "A", "V"},
    {"I_fd", "A", "V"}, {"U_be", "V", "V"}, {"I_bb", "A", "V"}, {"I_cc", "A", "V"}, {"P_rad", "W", "W"},
    {"dT_j", "K", "W"}, {"dT_i", "K", "W"}, {"dT_c", "K", "W"},
};

// Everything the descriptor points to, alive for the life of the process.
struct Tables {
    const PluginHost *host = nullptr;
    JacobianPattern pattern;
    std::vector<std::string> strings_store;
    std::vector<std::unique_ptr<char[]>> strings;
    std::vector<char *> names;
    std::vector<Node> nodes;
    std::vector<JacobianEntry> entries;
    std::vector<ParamOpvar> params;
    int parameter_count = 0, output_count = 0;

    char *Keep(const std::string &text) {
        strings.emplace_back(new char[text.size() + 1]);
        std::memcpy(strings.back().get(), text.c_str(), text.size() + 1);
        return strings.back().get();
    }
};
Tables *tables = nullptr;

InstanceMemory *Inst(void *inst) { return static_cast<InstanceMemory *>(inst); }
ModelMemory *Model(void *model) { return static_cast<ModelMemory *>(model); }

// ngspice passes {kind, name} as the handle of its calls; 2 is an instance.
const char *InstanceName(void *handle) {
    struct NgspiceHandle {
        uint32_t kind;
        const char *name;
    };
    const auto *h = static_cast<const NgspiceHandle *>(handle);
    return h && h->kind == 2 && h->name ? h->name : "instance";
}

void Fail(InitInfo *res, const std::string &message) {
    std::fprintf(stderr, "bjtmodel.osdi: %s\n", message.c_str());
    res->flags = kEvalFatal;
}

std::string NumberText(double value) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

// The plug-in's parameter list: what the instance line gives, else what the
// model line gives, else the catalogue's default text; the default TEMP
// (the ambient temperature follows the host's) is the simulator's
// temperature of the instance, to a nanokelvin.
std::string ParameterList(const InstanceMemory &inst, const ModelMemory &model, double kelvin) {
    std::string list;
    const auto &parameters = tables->host->parameters();
    for (int i = 0; i < tables->parameter_count; ++i) {
        if (i) list += ',';
        if (inst.given[i])
            list += NumberText(inst.param[i]);
        else if (model.given[i])
            list += NumberText(model.param[i]);
        else if (parameters[static_cast<std::size_t>(i)].default_text == "TEMP")
            list += NumberText(std::round((kelvin - kKelvinOffset) * 1e9) / 1e9);
        else
            list += parameters[static_cast<std::size_t>(i)].default_text;
    }
    return list;
}

void *Access(void *inst, void *model, uint32_t id, uint32_t flags) {
    const uint32_t p = static_cast<uint32_t>(tables->parameter_count);
    const bool set = flags & kAccessSet;
    if (id < p && inst) {
        InstanceMemory *m = Inst(inst);
        if (set) m->given[id] = true;
        return &m->param[id];
    }
    if (id >= p && id < 2 * p && model) {
        ModelMemory *m = Model(model);
        if (set) m->given[id - p] = true;
        return &m->param[id - p];
    }
    const uint32_t output = id - 2 * p;
    if (id >= 2 * p && output < static_cast<uint32_t>(tables->output_count) && inst) {
        InstanceMemory *m = Inst(inst);
        double &value = m->output[output];
        value = 0.0;
        if (m->device && !m->device->ReadOutput(static_cast<int>(output) + 1, &value)) value = std::nan("");
        return &value;
    }
    return nullptr;
}

void SetupModel(void *, void *, SimParas *, InitInfo *res) { *res = InitInfo{0, 0, nullptr}; }

// The interface has no hook that frees an instance: the devices live until
// the process ends, where they release their plug-in instances.
Device *NewDevice(const char *name) {
    static std::vector<std::unique_ptr<Device>> devices;
    devices.push_back(std::make_unique<Device>(*tables->host, tables->pattern, name));
    return devices.back().get();
}

void SetupInstance(void *handle, void *inst, void *model, double temperature, uint32_t, SimParas *,
                   InitInfo *res) {
    *res = InitInfo{0, 0, nullptr};
    InstanceMemory *m = Inst(inst);
    if (!m->device) m->device = NewDevice(InstanceName(handle));
    std::string error;
    if (!m->device->Start(ParameterList(*m, *Model(model), temperature), &error)) Fail(res, error);
}

double SimParameter(const SimInfo *info, const char *name) {
    for (char **n = info->paras.names; n && *n; ++n)
        if (std::strcmp(*n, name) == 0) return info->paras.vals[n - info->paras.names];
    return 0.0;
}

uint32_t Eval(void *, void *inst, const void *, const SimInfo *info) {
    InstanceMemory *m = Inst(inst);
    const int kept = tables->pattern.kept;
    double x[kMaxNodes];
    for (int j = 0; j < kept; ++j) x[j] = info->prev_solve[m->node_mapping[j]];
    const bool small_signal = (info->flags & kAnalysisAc) && !(info->flags & kCalcResistResidual);
    // gdev is the simulator's gmin, what its own devices put across junctions.
    std::string error;
    if (!m->device || !m->device->Evaluate(x, info->abstime, info->flags & kAnalysisTran, small_signal,
                                           SimParameter(info, "gdev"), &error)) {
        std::fprintf(stderr, "bjtmodel.osdi: %s\n", error.c_str());
        return kEvalFatal;
    }
    std::memcpy(m->resist_residual, m->device->resist_residual(), sizeof(double) * static_cast<std::size_t>(kept));
    std::memcpy(m->react_residual, m->device->react_residual(), sizeof(double) * static_cast<std::size_t>(kept));
    return 0;
}

void LoadNoise(void *, void *, double, double *, double *) {}

template <class Value> void ForEachPair(Value value) {
    const auto &pairs = tables->pattern.pairs;
    for (std::size_t p = 0; p < pairs.size(); ++p) value(p, pairs[p].first, pairs[p].second);
}

void LoadResidual(const InstanceMemory *m, const double *residual, double *dst) {
    for (int i = 0; i < tables->pattern.kept; ++i) dst[m->node_mapping[i]] += residual[i];
}
void LoadResidualResist(void *inst, void *, double *dst) { LoadResidual(Inst(inst), Inst(inst)->resist_residual, dst); }
void LoadResidualReact(void *inst, void *, double *dst) { LoadResidual(Inst(inst), Inst(inst)->react_residual, dst); }
void LoadLimitRhs(void *, void *, double *) {}

// The right-hand side of a Newton step in SPICE's form: J x - f, with J the
// matrix the step solves (resistive, or resistive + alpha * reactive).
void LoadSpiceRhs(const InstanceMemory *m, double *dst, const double *prev_solve, double alpha) {
    const double *jr = m->device->resist_jacobian(), *jq = m->device->react_jacobian();
    const uint32_t *node = m->node_mapping;
    ForEachPair([&](std::size_t p, int row, int col) {
        dst[node[row]] += (jr[p] + alpha * jq[p]) * prev_solve[node[col]];
    });
    for (int i = 0; i < tables->pattern.kept; ++i) dst[node[i]] -= m->resist_residual[i];
}
void LoadSpiceRhsDc(void *inst, void *, double *dst, double *prev_solve) {
    LoadSpiceRhs(Inst(inst), dst, prev_solve, 0.0);
}
void LoadSpiceRhsTran(void *inst, void *, double *dst, double *prev_solve, double alpha) {
    LoadSpiceRhs(Inst(inst), dst, prev_solve, alpha);
}

void LoadJacobianResist(void *inst, void *) {
    InstanceMemory *m = Inst(inst);
    const double *jr = m->device->resist_jacobian();
    ForEachPair([&](std::size_t p, int, int) { *m->resist_ptr[p] += jr[p]; });
}
void LoadJacobianReact(void *inst, void *, double alpha) {
    InstanceMemory *m = Inst(inst);
    const double *jq = m->device->react_jacobian();
    ForEachPair([&](std::size_t p, int, int) { *m->react_ptr[p] += alpha * jq[p]; });
}
void LoadJacobianTran(void *inst, void *, double alpha) {
    InstanceMemory *m = Inst(inst);
    const double *jr = m->device->resist_jacobian(), *jq = m->device->react_jacobian();
    ForEachPair([&](std::size_t p, int, int) { *m->resist_ptr[p] += jr[p] + alpha * jq[p]; });
}

uint32_t Offset(std::size_t base, std::size_t index, std::size_t size) {
    return static_cast<uint32_t>(base + index * size);
}

bool Describe(Descriptor *d, std::string *error) {
    const PluginHost *host = PluginHost::Get(error);
    if (!host) return false;
    const PluginLayout &layout = host->layout();
    auto t = std::make_unique<Tables>();
    t->host = host;
    t->pattern = MakeJacobianPattern(layout);
    t->parameter_count = static_cast<int>(host->parameters().size());
    t->output_count = static_cast<int>(host->outputs().size());
    if (layout.kept > kMaxNodes || t->pattern.pairs.size() > static_cast<std::size_t>(kMaxPairs) ||
        t->parameter_count > kMaxParams || t->output_count > kMaxOutputs) {
        *error = "the plug-in has more unknowns, entries, parameters or outputs than the adapter holds";
        return false;
    }
    for (int k = 0; k < layout.kept; ++k) {
        Node n{};
        const int internal = k - layout.connectors;
        const bool known = internal >= 0 && internal < static_cast<int>(std::size(kInternalNodes));
        if (k < layout.connectors) {
            n.name = t->Keep(host->connectors()[static_cast<std::size_t>(k)].name);
            n.units = t->Keep("V");
            n.residual_units = t->Keep("A");
        } else {
            n.name = t->Keep(known ? kInternalNodes[internal].name : "x" + std::to_string(k));
            n.units = t->Keep(known ? kInternalNodes[internal].unit : "");
            n.residual_units = t->Keep(known ? kInternalNodes[internal].residual_unit : "");
        }
        n.is_flow = std::strcmp(n.units, "A") == 0;
        n.resist_residual_off = Offset(offsetof(InstanceMemory, resist_residual), static_cast<std::size_t>(k), 8);
        n.react_residual_off = t->pattern.reactive_row[static_cast<std::size_t>(k)]
                                   ? Offset(offsetof(InstanceMemory, react_residual), static_cast<std::size_t>(k), 8)
                                   : kNone;
        n.resist_limit_rhs_off = Offset(offsetof(InstanceMemory, limit_rhs), static_cast<std::size_t>(k), 8);
        n.react_limit_rhs_off = n.resist_limit_rhs_off;
        t->nodes.push_back(n);
    }
    for (std::size_t p = 0; p < t->pattern.pairs.size(); ++p) {
        const auto &pair = t->pattern.pairs[p];
        t->entries.push_back(JacobianEntry{{static_cast<uint32_t>(pair.first), static_cast<uint32_t>(pair.second)},
                                           Offset(offsetof(InstanceMemory, react_ptr), p, sizeof(double *)),
                                           kJacobianResist | kJacobianReact});
    }
    // Parameters as instance parameters, again as model parameters, then
    // the outputs; every name array holds one name.
    const auto add = [&](const host::CatalogueItem &item, uint32_t kind) {
        t->names.push_back(t->Keep(item.name));
        t->params.push_back(ParamOpvar{nullptr, 0, t->Keep(item.description), t->Keep(""), kTypeReal | kind, 0});
    };
    for (const auto &item : host->parameters()) add(item, kKindInstance);
    for (const auto &item : host->parameters()) add(item, kKindModel);
    for (const auto &item : host->outputs()) add(item, kKindOpvar);
    for (std::size_t i = 0; i < t->params.size(); ++i) t->params[i].name = &t->names[i];

    *d = Descriptor{};
    d->name = t->Keep(kModelType);
    d->num_nodes = static_cast<uint32_t>(layout.kept);
    d->num_terminals = static_cast<uint32_t>(layout.connectors);
    d->nodes = t->nodes.data();
    d->num_jacobian_entries = static_cast<uint32_t>(t->entries.size());
    d->jacobian_entries = t->entries.data();
    d->collapsed_offset = offsetof(InstanceMemory, collapsed);
    d->num_params = static_cast<uint32_t>(2 * t->parameter_count);
    d->num_instance_params = static_cast<uint32_t>(t->parameter_count);
    d->num_opvars = static_cast<uint32_t>(t->output_count);
    d->param_opvar = t->params.data();
    d->node_mapping_offset = offsetof(InstanceMemory, node_mapping);
    d->jacobian_ptr_resist_offset = offsetof(InstanceMemory, resist_ptr);
    d->state_idx_off = offsetof(InstanceMemory, state_index);
    d->bound_step_offset = kNone;
    d->instance_size = sizeof(InstanceMemory);
    d->model_size = sizeof(ModelMemory);
    d->access = Access;
    d->setup_model = SetupModel;
    d->setup_instance = SetupInstance;
    d->eval = Eval;
    d->load_noise = LoadNoise;
    d->load_residual_resist = LoadResidualResist;
    d->load_residual_react = LoadResidualReact;
    d->load_limit_rhs_resist = LoadLimitRhs;
    d->load_limit_rhs_react = LoadLimitRhs;
    d->load_spice_rhs_dc = LoadSpiceRhsDc;
    d->load_spice_rhs_tran = LoadSpiceRhsTran;
    d->load_jacobian_resist = LoadJacobianResist;
    d->load_jacobian_react = LoadJacobianReact;
    d->load_jacobian_tran = LoadJacobianTran;
    tables = t.release();
    return true;
}

} // namespace
} // namespace osdi

extern "C" {
__attribute__((visibility("default"))) uint32_t OSDI_VERSION_MAJOR = osdi::kVersionMajor;
__attribute__((visibility("default"))) uint32_t OSDI_VERSION_MINOR = osdi::kVersionMinor;
__attribute__((visibility("default"))) uint32_t OSDI_NUM_DESCRIPTORS = 0;
__attribute__((visibility("default"))) osdi::Descriptor OSDI_DESCRIPTORS[1] = {};
__attribute__((visibility("default"))) osdi::LogFunction osdi_log = nullptr;
}

namespace {
// The simulator reads the descriptor as soon as it has opened the library:
// it is made while the library loads. A plug-in that cannot be loaded leaves
// no descriptor, and the simulator then knows no model type of that name.
struct DescribeAtLoad {
    DescribeAtLoad() {
        std::string error;
        if (const char *retry = std::getenv("BJT_OSDI_RETRY"); retry && std::strcmp(retry, "keep") == 0)
            osdi::Device::SetRetryPolicy(osdi::RetryPolicy::Keep);
        if (osdi::Describe(&OSDI_DESCRIPTORS[0], &error))
            OSDI_NUM_DESCRIPTORS = 1;
        else
            std::fprintf(stderr, "bjtmodel.osdi: no model type %s: %s\n", osdi::kModelType, error.c_str());
    }
} describe_at_load;
} // namespace
