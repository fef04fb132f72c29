// An analysis' rows to its result files and, beside them, to the sinks that
// measure them. The files see each row first, so that a failed write stops
// the analysis before anything else takes the row; the others end only
// after the files are complete.
#pragma once

#include <memory>
#include <vector>

#include "host/sim/output/result_files.h"
#include "host/sim/output/result_sink.h"

namespace sim {

class ResultTee : public ResultSink {
  public:
    explicit ResultTee(std::unique_ptr<ResultFiles> files) : files_(std::move(files)) {}
    void Add(std::unique_ptr<ResultSink> sink) { others_.push_back(std::move(sink)); }
    const ResultFiles &files() const { return *files_; }

    void Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
               const std::vector<Column> &raw_columns) override {
        files_->Begin(plot_name, columns, complex_values, raw_columns);
        for (auto &s : others_) s->Begin(plot_name, columns, complex_values, raw_columns);
    }
    void Row(const std::vector<double> &values, const double *raw_imag = nullptr,
             const std::vector<double> *raw_real = nullptr) override {
        files_->Row(values, raw_imag, raw_real);
        for (auto &s : others_) s->Row(values, raw_imag, raw_real);
    }
    void Check() override {
        files_->Check();
        for (auto &s : others_) s->Check();
    }
    void End() override {
        files_->End();
        for (auto &s : others_) s->End();
    }

  private:
    std::unique_ptr<ResultFiles> files_;
    std::vector<std::unique_ptr<ResultSink>> others_;
};

} // namespace sim
