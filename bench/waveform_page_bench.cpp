// Cost of the waveform page beside an analysis' CSV of a million rows and
// ten columns (time, a PWM source, eight smooth node voltages): reading the
// CSV back and writing the page, against writing the CSV itself.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/sim/output/waveform_page.h"
#include "host/sim/output/writers.h"

namespace {

constexpr long kRows = 1000000;
constexpr int kColumns = 10;

std::string Scratch(const char *name) { return "/tmp/waveform_page_bench." + std::to_string(getpid()) + name; }

std::vector<sim::Column> Columns() {
    std::vector<sim::Column> columns = {{"time", sim::ColumnType::Time}};
    for (int k = 0; k + 1 < kColumns; ++k) columns.push_back({"v(n" + std::to_string(k) + ")", sim::ColumnType::Voltage});
    return columns;
}

void WriteCsv(const std::string &path) {
    sim::CsvWriter csv;
    csv.Open(path, Columns());
    std::vector<double> row(kColumns);
    for (long r = 0; r < kRows; ++r) {
        const double t = 1e-9 * static_cast<double>(r);
        row[0] = t;
        row[1] = std::fmod(t, 10e-6) < 5e-6 ? 5.0 : 0.0;
        for (int k = 2; k < kColumns; ++k) row[k] = 2.5 + 2.5 * std::sin(2e5 * t / k + k);
        csv.Row(row.data());
    }
    csv.Close();
}

void BM_WriteCsv(benchmark::State &state) {
    const std::string csv = Scratch(".csv");
    for (auto _ : state) WriteCsv(csv);
    std::remove(csv.c_str());
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WaveformPage(benchmark::State &state) {
    const std::string csv = Scratch(".csv"), html = Scratch(".html");
    WriteCsv(csv);
    sim::WaveformPageRequest request;
    request.title = "bench";
    request.columns = Columns();
    request.rows = kRows;
    std::string error;
    for (auto _ : state)
        if (!sim::WriteWaveformPage(request, csv, html, [] {}, &error)) state.SkipWithError(error.c_str());
    std::remove(csv.c_str());
    std::remove(html.c_str());
}
BENCHMARK(BM_WaveformPage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
