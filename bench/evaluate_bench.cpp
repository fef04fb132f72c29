// Time per evaluate request through the exported entry point, for the
// transient and the DC family, beside the three junction solves alone, so
// the share of the junction law can be read from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host_services.h"
#include "host/plugin_instance.h"
#include "host/plugin_library.h"
#include "model/junction.h"
#include "model/layout.h"
#include "params/instance.h"
#include "plugin/handlers.h"

namespace {

host::PluginLibrary &Library() {
    static std::unique_ptr<host::PluginLibrary> lib = [] {
        std::string error;
        auto opened = host::PluginLibrary::Open(host::DefaultPluginPath(), &error);
        if (!opened) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        unsigned char init_record[8] = {};
        host::HostServices::Instance().record_calls = false;
        opened->udm_init(&host::HostServices::Sink, &host::HostServices::Service, init_record);
        return opened;
    }();
    return *lib;
}

// An instance with every part of the model switched on, at a forward-active
// point with all three junctions conducting (regime 2).
std::unique_ptr<host::PluginInstance> ActiveInstance(host::Family family) {
    auto inst = std::make_unique<host::PluginInstance>(Library(), family, "Q1");
    inst->InitialiseWithoutList();
    auto &b = *reinterpret_cast<bjt::InstanceBlock *>(inst->InstanceBytes());
    b.param[bjt::slot::TYPE_FWD].value = 1;
    b.param[bjt::slot::TYPE_THERM].value = 2;
    b.param[bjt::slot::TYPE_DYN].value = 1;
    inst->Setup();
    double *x = inst->Unknowns();
    const double node[6] = {0.8, 0.0, 5.0, 0.7, 0.75, 5.0};
    for (int k = 0; k < 6; ++k) x[k] = node[k];
    x[bjt::unk::I_be] = 1e-5;
    x[bjt::unk::I_bc] = 1e-9;
    x[bjt::unk::I_fd] = 1e-6;
    x[bjt::unk::I_bb] = 1e-5;
    x[bjt::unk::I_cc] = 2.5e-3;
    return inst;
}

void Evaluate(benchmark::State &state, host::Family family) {
    auto inst = ActiveInstance(family);
    // Same time at every call: Newton iterations of one time point.
    double ctx[4] = {0.0, 1e-6, 0.0, 1e6};
    for (auto _ : state) {
        benchmark::DoNotOptimize(inst->Request(bjt::kEvaluate, nullptr, ctx, nullptr));
        benchmark::ClobberMemory();
    }
    inst->Release();
}

void BM_EvaluateTransient(benchmark::State &state) { Evaluate(state, host::Family::Transient); }
void BM_EvaluateDc(benchmark::State &state) { Evaluate(state, host::Family::Dc); }

// The junction law of one evaluate: crossover and voltage for both
// transistor junctions and the diode, at the same currents as above.
void BM_ThreeJunctionSolves(benchmark::State &state) {
    bjt::InstanceBlock b{};
    bjt::ResetInstance(b);
    const bjt::TemperatureScale ts = bjt::ScaleTemperature(b);
    const double nVt = 1.35 * ts.Vt;
    const bjt::JunctionLaw laws[3] = {{ts.Is_bc, nVt, 1e-4}, {ts.Is_be, nVt, 1e-4},
                                      {ts.Is_fd, nVt, 1e-3}};
    double currents[3] = {1e-9, 1e-5, 1e-6};
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            benchmark::DoNotOptimize(currents[k]);
            const double I_x = bjt::SolveCrossover(laws[k]).current;
            benchmark::DoNotOptimize(bjt::JunctionVoltage(currents[k], laws[k], I_x));
        }
    }
}

} // namespace

BENCHMARK(BM_EvaluateTransient);
BENCHMARK(BM_EvaluateDc);
BENCHMARK(BM_ThreeJunctionSolves);
