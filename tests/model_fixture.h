// Instances of the transient and DC families driven through the boundary,
// with their parameters set directly in the instance record (independent of
// the parameter-list parser).
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "params/instance.h"
#include "tests/boundary_fixture.h"

struct ParamSetting {
    int slot;
    double value;
};

class ModelTest : public BoundaryTest {
  protected:
    void TearDown() override {
        for (auto &inst : instances_) inst->Release();
        instances_.clear();
        BoundaryTest::TearDown();
    }

    // Initialised, parameters set, pattern declared.
    host::PluginInstance &Start(host::Family family, std::initializer_list<ParamSetting> params = {}) {
        return Start(family, std::vector<ParamSetting>(params));
    }
    host::PluginInstance &Start(host::Family family, const std::vector<ParamSetting> &params) {
        instances_.push_back(MakeInstance(family));
        host::PluginInstance &inst = *instances_.back();
        EXPECT_EQ(0, inst.InitialiseWithoutList());
        for (const ParamSetting &p : params) Block(inst).param[p.slot].value = p.value;
        EXPECT_EQ(0, inst.Setup());
        return inst;
    }

    static bjt::InstanceBlock &Block(host::PluginInstance &inst) {
        return *reinterpret_cast<bjt::InstanceBlock *>(inst.InstanceBytes());
    }
    static void SetUnknowns(host::PluginInstance &inst, const std::vector<double> &x) {
        for (int k = 0; k < inst.UnknownCount(); ++k) inst.Unknowns()[k] = x[static_cast<std::size_t>(k)];
    }

    // Unknowns as given, then one evaluate at the time and coefficient.
    static void EvaluateAt(host::PluginInstance &inst, const std::vector<double> &x,
                           double time = 0.0, double coefficient = 0.0) {
        SetUnknowns(inst, x);
        EXPECT_EQ(0, inst.Evaluate(time, coefficient));
    }
    static std::vector<double> Zeros(host::PluginInstance &inst) {
        return std::vector<double>(static_cast<std::size_t>(inst.UnknownCount()), 0.0);
    }

  private:
    std::vector<std::unique_ptr<host::PluginInstance>> instances_;
};
