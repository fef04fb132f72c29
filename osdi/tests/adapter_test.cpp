// The adapter as a simulator meets it: opened with dlopen, one model and one
// instance in memory of the descriptor's sizes, nodes numbered from 1, the
// Jacobian gathered into dense matrices through the entry pointers.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "osdi/osdi_abi.h"

namespace {

using osdi::Descriptor;

const Descriptor *Load() {
    static const Descriptor *descriptor = [] {
        void *lib = dlopen(BJT_OSDI_ADAPTER, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return static_cast<const Descriptor *>(nullptr);
        const auto *count = static_cast<const uint32_t *>(dlsym(lib, "OSDI_NUM_DESCRIPTORS"));
        const auto *d = static_cast<const Descriptor *>(dlsym(lib, "OSDI_DESCRIPTORS"));
        return count && *count == 1 ? d : nullptr;
    }();
    return descriptor;
}

struct NgspiceLikeHandle {
    uint32_t kind;
    const char *name;
};

class Circuit {
  public:
    explicit Circuit(const Descriptor &d) : d_(d), n_(d.num_nodes) {
        model_.assign(d.model_size, 0);
        inst_.assign(d.instance_size, 0);
        resist_.assign((n_ + 1) * (n_ + 1), 0.0);
        react_.assign((n_ + 1) * (n_ + 1), 0.0);
        auto *mapping = reinterpret_cast<uint32_t *>(inst_.data() + d.node_mapping_offset);
        for (uint32_t i = 0; i < n_; ++i) mapping[i] = i + 1; // 0 is ground
        auto **resist = reinterpret_cast<double **>(inst_.data() + d.jacobian_ptr_resist_offset);
        for (uint32_t e = 0; e < d.num_jacobian_entries; ++e) {
            const auto &entry = d.jacobian_entries[e];
            resist[e] = &resist_[Cell(entry.nodes.node_1, entry.nodes.node_2)];
            *reinterpret_cast<double **>(inst_.data() + entry.react_ptr_off) =
                &react_[Cell(entry.nodes.node_1, entry.nodes.node_2)];
        }
    }

    void Set(const std::string &name, double value, bool on_instance) {
        const uint32_t p = d_.num_instance_params;
        for (uint32_t id = 0; id < p; ++id)
            if (name == d_.param_opvar[id].name[0]) {
                const uint32_t which = on_instance ? id : id + p;
                void *slot = d_.access(inst_.data(), model_.data(), which,
                                       osdi::kAccessSet | (on_instance ? osdi::kAccessInstance : 0));
                *static_cast<double *>(slot) = value;
                return;
            }
        FAIL() << "no parameter " << name;
    }

    void Setup(double kelvin = 300.15) {
        osdi::InitInfo info{};
        NgspiceLikeHandle handle{2, "n1"};
        d_.setup_model(&handle, model_.data(), nullptr, &info);
        d_.setup_instance(&handle, inst_.data(), model_.data(), kelvin, 3, nullptr, &info);
        ASSERT_EQ(info.flags, 0u);
    }

    // One evaluate at x (node order) and the loads: f, q, and J, Jq dense.
    void Evaluate(const std::vector<double> &x, double time, uint32_t flags) {
        solution_.assign(n_ + 1, 0.0);
        for (uint32_t i = 0; i < n_; ++i) solution_[i + 1] = x[i];
        char gdev[] = "gdev";
        char *names[] = {gdev, nullptr};
        double vals[] = {0.0};
        osdi::SimInfo info{{names, vals, nullptr, nullptr}, time, solution_.data(), nullptr, nullptr, flags};
        ASSERT_EQ(d_.eval(nullptr, inst_.data(), model_.data(), &info), 0u);
        std::fill(resist_.begin(), resist_.end(), 0.0);
        std::fill(react_.begin(), react_.end(), 0.0);
        d_.load_jacobian_resist(inst_.data(), model_.data());
        d_.load_jacobian_react(inst_.data(), model_.data(), 1.0);
        f_.assign(n_ + 1, 0.0);
        q_.assign(n_ + 1, 0.0);
        d_.load_residual_resist(inst_.data(), model_.data(), f_.data());
        d_.load_residual_react(inst_.data(), model_.data(), q_.data());
    }

    double Output(const std::string &name) {
        for (uint32_t id = d_.num_params; id < d_.num_params + d_.num_opvars; ++id)
            if (name == d_.param_opvar[id].name[0])
                return *static_cast<double *>(d_.access(inst_.data(), model_.data(), id, 0));
        ADD_FAILURE() << "no output " << name;
        return NAN;
    }

    double q(uint32_t row) const { return q_[row + 1]; }
    double Jq(uint32_t row, uint32_t col) const { return react_[Cell(row, col)]; }
    uint32_t nodes() const { return n_; }

  private:
    std::size_t Cell(uint32_t row, uint32_t col) const { return (row + 1) * (n_ + 1) + col + 1; }
    const Descriptor &d_;
    uint32_t n_;
    std::vector<unsigned char> model_, inst_;
    std::vector<double> resist_, react_, solution_, f_, q_;
};

constexpr uint32_t kDc = osdi::kCalcResistResidual | osdi::kCalcResistJacobian | osdi::kAnalysisDc;
constexpr uint32_t kTran = kDc | osdi::kCalcReactResidual | osdi::kCalcReactJacobian | osdi::kAnalysisTran;

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        d = Load();
        ASSERT_NE(d, nullptr) << "cannot load " << BJT_OSDI_ADAPTER;
    }
    const Descriptor *d = nullptr;
};

TEST_F(AdapterTest, DescribesTheModelTypeWithItsNodesParametersAndOutputs) {
    EXPECT_STREQ(d->name, "bjtplugin");
    EXPECT_EQ(d->num_terminals, 3u);
    EXPECT_STREQ(d->nodes[0].name, "BASE");
    EXPECT_EQ(d->num_nodes, 16u);
    EXPECT_EQ(d->num_instance_params, 47u);
    EXPECT_EQ(d->num_params, 94u); // each parameter on the instance and on the model line
    EXPECT_EQ(d->num_opvars, 33u);
    EXPECT_STREQ(d->param_opvar[d->num_params + 3].name[0], "IC");
    EXPECT_TRUE(d->nodes[6].is_flow); // I_be
    EXPECT_FALSE(d->nodes[3].is_flow);
}

// The reactive Jacobian against central differences of q, at a
// forward-active point with charges, transit times and the dynamic thermal
// network on: the storage unknowns solved inside the instance must leave q
// and its Jacobian those of the stored charges and heats as functions of
// the nodes. (The resistive part is the plug-in's own entries, passed on.)
TEST_F(AdapterTest, TheReactiveJacobianIsTheDerivativeOfTheStoredCharges) {
    Circuit c(*d);
    c.Set("TYPE_THERM", 2, false);
    c.Set("TAU_BE", 5e-9, false);
    c.Set("TAU_BC", 20e-9, true);
    c.Set("RBASE", 10, false);
    c.Setup();
    // U_b U_e U_c U_bi U_bx U_ci I_be I_bc I_fd U_be I_bb I_cc P_rad dT_j dT_i dT_c
    const std::vector<double> x = {0.8, 0.05,   5.0,  0.79,    0.799, 4.99, 1e-3, -1e-6,
                                   0.0, 0.74,   1e-3, 0.25, 1e-6, 3.0,  2.0,   1.0};
    const std::vector<double> scale = {1, 1, 1, 1, 1, 1, 1e-3, 1e-3, 1e-3, 1, 1e-3, 1e-1, 1e-3, 1, 1, 1};
    c.Evaluate(x, 0.0, kTran);
    const uint32_t n = c.nodes();
    std::vector<double> q0(n), jq(n * n);
    for (uint32_t i = 0; i < n; ++i) {
        q0[i] = c.q(i);
        for (uint32_t j = 0; j < n; ++j) jq[i * n + j] = c.Jq(i, j);
    }
    bool any_charge = false;
    for (uint32_t j = 0; j < n; ++j) {
        const double h = 1e-6 * scale[j];
        std::vector<double> up = x, down = x;
        up[j] += h, down[j] -= h;
        std::vector<double> qu(n), qd(n);
        c.Evaluate(up, 0.0, kTran);
        for (uint32_t i = 0; i < n; ++i) qu[i] = c.q(i);
        c.Evaluate(down, 0.0, kTran);
        for (uint32_t i = 0; i < n; ++i) qd[i] = c.q(i);
        for (uint32_t i = 0; i < n; ++i) {
            const double dq = (qu[i] - qd[i]) / (2 * h);
            any_charge |= dq != 0;
            EXPECT_NEAR(jq[i * n + j], dq, 1e-5 * std::fabs(dq) + 1e-18) << "d q" << i << " / d x" << j;
        }
    }
    EXPECT_TRUE(any_charge);
    EXPECT_NE(q0[3], 0.0); // the internal base holds the junction charges
}

// Parameters come from the instance line before the model line; TEMPAMB,
// left at its default, is the simulator's temperature.
TEST_F(AdapterTest, InstanceParametersOverrideModelOnesAndTheAmbientFollowsTheTemperature) {
    Circuit c(*d);
    c.Set("BN0", 100, false);
    c.Set("BN0", 50, true);
    c.Set("VEARLY", 1e9, false);
    c.Setup(350.0);
    const std::vector<double> x = {0.8, 0, 5, 0.8, 0.8, 5, 1e-4, -1e-9, 0, 0.8, 1e-4, 5e-3, 0, 0, 0, 0};
    c.Evaluate(x, 0.0, kDc);
    EXPECT_NEAR(c.Output("B_N"), 50.0, 1e-6);
    EXPECT_NEAR(c.Output("TEMPJNCT"), 350.0 - 273.15, 1e-9);
}

// A retry at an earlier time (a rejected step) books its time point anew
// from the last accepted one: the energy of the rejected attempt is gone.
TEST_F(AdapterTest, ARetryAtAnEarlierTimeForgetsTheRejectedAttempt) {
    Circuit c(*d);
    c.Setup();
    const std::vector<double> x = {0.8, 0, 5, 0.8, 0.8, 5, 1e-3, -1e-9, 0, 0.8, 1e-3, 0.25, 0, 0, 0, 0};
    const double step = 1e-6;
    for (int k = 0; k <= 8; ++k) c.Evaluate(x, k * step, kTran);
    const double before = c.Output("E_TOT"), power = c.Output("PEL");
    ASSERT_GT(power, 0.0);
    c.Evaluate(x, 9 * step, kTran);   // rejected
    c.Evaluate(x, 8.5 * step, kTran); // the retry
    EXPECT_NEAR(c.Output("E_TOT"), before + power * 0.5 * step, 1e-9 * before);
    EXPECT_NEAR(c.Output("DELTA_T"), 0.5 * step, 1e-18);
}

} // namespace
