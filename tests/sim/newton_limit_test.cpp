// Newton's limiting of the junction currents: a solve that stops after k
// iterations returns the limited iterate, the one its iteration k + 1
// would have loaded, however many iterations it was given.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "circuit_harness.h"
#include "host/sim/solve/newton.h"

namespace {

// Remembers the unknowns of every load.
class LoadRecorder : public sim::Device {
  public:
    LoadRecorder() : Device("recorder", 0) {}
    void Record(int unknowns) { unknowns_ = unknowns; }
    void Declare(sim::Pattern & /*p*/) const override {}
    void Bind(const sim::Pattern & /*p*/) override {}
    bool Load(sim::LoadContext &ctx) override {
        loads.emplace_back(ctx.x, ctx.x + unknowns_);
        return true;
    }
    bool LoadAc(sim::AcContext & /*ctx*/) override { return true; }
    std::vector<std::vector<double>> loads;

  private:
    int unknowns_ = 0;
};

// A transistor driven hard, then with its base drive cut to a hundredth:
// the junction currents head below zero and are limited.
struct Driven {
    std::unique_ptr<simtest::BuiltCircuit> b;
    LoadRecorder *recorder = nullptr;
    sim::Options options;
    std::unique_ptr<sim::Newton> newton;

    explicit Driven(bool limiting) {
        b = simtest::BuildCircuit("limits\nVCC vcc 0 20\nVB vb 0 5\nRB vb b 1k\nRC vcc c 100\nN1 b 0 c m\n"
                                  ".model m bjtplugin\n.op\n.end\n",
                                  host::Family::Dc, true, [this](sim::Circuit &c) {
                                      auto r = std::make_unique<LoadRecorder>();
                                      recorder = r.get();
                                      c.Add(std::move(r));
                                  });
        recorder->Record(b->circuit.size());
        newton = std::make_unique<sim::Newton>(b->circuit, options);
        newton->limiting = limiting;
        b->ctx.state = b->state.data();
        b->ctx.state_hat = b->hat.data();
        EXPECT_TRUE(newton->Solve(b->x, b->ctx, 100).converged);
        b->ctx.source_scale = 0.01;
        recorder->loads.clear();
    }
};

TEST(NewtonLimitTest, ASolveThatStopsReturnsTheIterateItsNextIterationLoads) {
    Driven long_run(true);
    const sim::NewtonResult full = long_run.newton->Solve(long_run.b->x, long_run.b->ctx, 30);
    ASSERT_TRUE(full.converged);
    const std::vector<std::vector<double>> &loads = long_run.recorder->loads;
    ASSERT_GE(loads.size(), 4u);
    bool limited_somewhere = false;
    for (std::size_t k = 1; k + 1 < loads.size(); ++k) {
        Driven stopped(true), unlimited(false);
        EXPECT_FALSE(stopped.newton->Solve(stopped.b->x, stopped.b->ctx, static_cast<int>(k)).converged) << k;
        unlimited.newton->Solve(unlimited.b->x, unlimited.b->ctx, static_cast<int>(k));
        const std::size_t n = loads[k].size();
        EXPECT_EQ(std::memcmp(stopped.b->x.data(), loads[k].data(), n * sizeof(double)), 0) << "after " << k;
        if (std::memcmp(unlimited.b->x.data(), stopped.b->x.data(), n * sizeof(double)) != 0) limited_somewhere = true;
    }
    EXPECT_TRUE(limited_somewhere) << "no step was limited: the case shows nothing";
}

} // namespace
