// The records of the OSDI device interface, version 0.3, as a simulator
// reads them from a device library: the library exports the version, the
// number of descriptors and the descriptors; the simulator allocates the
// model and instance memory whose sizes and offsets a descriptor names.
// Layouts are the interface's, checked for the 64-bit platforms we build on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osdi {

constexpr uint32_t kVersionMajor = 0;
constexpr uint32_t kVersionMinor = 3;
constexpr uint32_t kNone = UINT32_MAX; // an offset or index that is absent

// Parameter and operating-point variable flags.
constexpr uint32_t kTypeReal = 0;
constexpr uint32_t kKindModel = 0u << 30;
constexpr uint32_t kKindInstance = 1u << 30;
constexpr uint32_t kKindOpvar = 2u << 30;

// access() flags.
constexpr uint32_t kAccessSet = 1;
constexpr uint32_t kAccessInstance = 4;

// Jacobian entry flags.
constexpr uint32_t kJacobianResist = 4;
constexpr uint32_t kJacobianReact = 8;

// eval() flags the simulator passes.
constexpr uint32_t kCalcResistResidual = 1;
constexpr uint32_t kCalcReactResidual = 2;
constexpr uint32_t kCalcResistJacobian = 4;
constexpr uint32_t kCalcReactJacobian = 8;
constexpr uint32_t kCalcOp = 32;
constexpr uint32_t kAnalysisDc = 2048;
constexpr uint32_t kAnalysisAc = 4096;
constexpr uint32_t kAnalysisTran = 8192;

// eval() results.
constexpr uint32_t kEvalLimited = 1;
constexpr uint32_t kEvalFatal = 2;

extern "C" {

struct SimParas {
    char **names;
    double *vals;
    char **names_str;
    char **vals_str;
};

struct SimInfo {
    SimParas paras;
    double abstime;
    double *prev_solve;
    double *prev_state;
    double *next_state;
    uint32_t flags;
};

struct InitError {
    uint32_t code;
    uint32_t parameter_id;
};

struct InitInfo {
    uint32_t flags;
    uint32_t num_errors;
    InitError *errors;
};

struct NodePair {
    uint32_t node_1; // the equation (row)
    uint32_t node_2; // the unknown (column)
};

struct JacobianEntry {
    NodePair nodes;
    uint32_t react_ptr_off; // offset in the instance of the pointer to the reactive part
    uint32_t flags;
};

struct Node {
    char *name;
    char *units;
    char *residual_units;
    uint32_t resist_residual_off;
    uint32_t react_residual_off; // kNone: the node has no reactive part
    uint32_t resist_limit_rhs_off;
    uint32_t react_limit_rhs_off;
    bool is_flow;
};

struct ParamOpvar {
    char **name; // the name, then num_alias aliases
    uint32_t num_alias;
    char *description;
    char *units;
    uint32_t flags;
    uint32_t len; // 0 for a scalar
};

struct NoiseSource {
    char *name;
    NodePair nodes;
};

struct Descriptor {
    char *name;
    uint32_t num_nodes;
    uint32_t num_terminals;
    Node *nodes;
    uint32_t num_jacobian_entries;
    JacobianEntry *jacobian_entries;
    uint32_t num_collapsible;
    NodePair *collapsible;
    uint32_t collapsed_offset;
    NoiseSource *noise_sources;
    uint32_t num_noise_src;
    uint32_t num_params;
    uint32_t num_instance_params;
    uint32_t num_opvars;
    ParamOpvar *param_opvar;
    uint32_t node_mapping_offset;
    uint32_t jacobian_ptr_resist_offset;
    uint32_t num_states;
    uint32_t state_idx_off;
    uint32_t bound_step_offset;
    uint32_t instance_size;
    uint32_t model_size;

    void *(*access)(void *inst, void *model, uint32_t id, uint32_t flags);
    void (*setup_model)(void *handle, void *model, SimParas *sim_params, InitInfo *res);
    void (*setup_instance)(void *handle, void *inst, void *model, double temperature, uint32_t num_terminals,
                           SimParas *sim_params, InitInfo *res);
    uint32_t (*eval)(void *handle, void *inst, const void *model, const SimInfo *info);
    void (*load_noise)(void *inst, void *model, double freq, double *noise_dens, double *ln_noise_dens);
    void (*load_residual_resist)(void *inst, void *model, double *dst);
    void (*load_residual_react)(void *inst, void *model, double *dst);
    void (*load_limit_rhs_resist)(void *inst, void *model, double *dst);
    void (*load_limit_rhs_react)(void *inst, void *model, double *dst);
    void (*load_spice_rhs_dc)(void *inst, void *model, double *dst, double *prev_solve);
    void (*load_spice_rhs_tran)(void *inst, void *model, double *dst, double *prev_solve, double alpha);
    void (*load_jacobian_resist)(void *inst, void *model);
    void (*load_jacobian_react)(void *inst, void *model, double alpha);
    void (*load_jacobian_tran)(void *inst, void *model, double alpha);
};

// The log function a simulator may place in the library's osdi_log.
typedef void (*LogFunction)(void *handle, char *message, uint32_t level);

} // extern "C"

static_assert(sizeof(void *) == 8, "the layouts below are those of 64-bit platforms");
static_assert(sizeof(SimInfo) == 72 && offsetof(SimInfo, abstime) == 32 && offsetof(SimInfo, flags) == 64,
              "SimInfo layout");
static_assert(sizeof(InitError) == 8 && sizeof(InitInfo) == 16, "InitInfo layout");
static_assert(sizeof(JacobianEntry) == 16, "JacobianEntry layout");
static_assert(sizeof(Node) == 48 && offsetof(Node, is_flow) == 40, "Node layout");
static_assert(sizeof(ParamOpvar) == 40 && offsetof(ParamOpvar, flags) == 32, "ParamOpvar layout");
static_assert(offsetof(Descriptor, num_params) == 76 && offsetof(Descriptor, param_opvar) == 88,
              "Descriptor layout");
static_assert(offsetof(Descriptor, model_size) == 120 && offsetof(Descriptor, access) == 128, "Descriptor layout");
static_assert(sizeof(Descriptor) == 240, "Descriptor layout");

} // namespace osdi
