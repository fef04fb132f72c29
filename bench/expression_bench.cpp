// Cost of an expression value: parsing once, evaluating per point by
// position or through a lookup, and parsing again at every point.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "host/sim/input/expression.h"

namespace {

// A resistor with temperature coefficients, as a netlist writes it.
const char *const kText = "Rnom*(1 + tc1*(temp-27) + tc2*(temp-27)^2) * (temp > 150 ? 2 : 1)";

const std::map<std::string, double> kParameters = {
    {"RNOM", 1e3}, {"TC1", 3.9e-3}, {"TC2", 1e-6}, {"TEMP", 85.0}};

bool Lookup(const std::string &name, double *value) {
    const auto it = kParameters.find(name);
    if (it == kParameters.end()) return false;
    *value = it->second;
    return true;
}

void BM_ExpressionParse(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(sim::Expression(kText));
}
BENCHMARK(BM_ExpressionParse);

void BM_ExpressionEvaluateWith(benchmark::State &state) {
    const sim::Expression expression(kText);
    std::vector<double> values;
    for (const std::string &name : expression.Names()) values.push_back(kParameters.at(name));
    for (auto _ : state) benchmark::DoNotOptimize(expression.EvaluateWith(values));
}
BENCHMARK(BM_ExpressionEvaluateWith);

void BM_ExpressionEvaluateByLookup(benchmark::State &state) {
    const sim::Expression expression(kText);
    for (auto _ : state) benchmark::DoNotOptimize(expression.Evaluate(Lookup));
}
BENCHMARK(BM_ExpressionEvaluateByLookup);

void BM_ExpressionParseAndEvaluate(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(sim::Evaluate(kText, Lookup));
}
BENCHMARK(BM_ExpressionParseAndEvaluate);

} // namespace
