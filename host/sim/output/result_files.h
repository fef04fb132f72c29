// One analysis' result files, written row by row under temporary names.
// End renames them to their names once complete; an analysis that stops
// before (the destructor, on the way out of a failure) keeps the whole rows
// that reached the files under KIND.partial.csv and KIND.partial.raw, the
// raw file's point count set to its rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/output/analysis_output.h"
#include "host/sim/output/result_sink.h"
#include "host/sim/output/writers.h"

namespace sim {

class ResultFiles : public ResultSink {
  public:
    // out.csv and out.raw name the files; fail throws, check_stop throws on
    // a stop request; partial collects what an abandoned analysis kept.
    ResultFiles(std::string title, AnalysisOutput &out, std::function<void(const std::string &)> fail,
                std::function<void()> check_stop, std::vector<AnalysisOutput> *partial)
        : title_(std::move(title)), out_(out), fail_(std::move(fail)), check_stop_(std::move(check_stop)),
          partial_(partial) {}
    ResultFiles(const ResultFiles &) = delete;
    ResultFiles &operator=(const ResultFiles &) = delete;
    ~ResultFiles() override {
        if (opened_ && !committed_) Abandon();
    }

    void Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
               const std::vector<Column> &raw_columns) override;
    void Row(const std::vector<double> &values, const double *raw_imag = nullptr,
             const std::vector<double> *raw_real = nullptr) override;
    void Check() override;
    // The files complete under their names; partial files of an earlier run
    // under this analysis' names go.
    void End() override;

    // Per column: a finite value was seen, a positive one (for decibels).
    const std::vector<bool> &finite() const { return finite_; }
    const std::vector<bool> &positive() const { return positive_; }

    // "dir/tran_2.csv" -> "dir/tran_2.partial.csv".
    static std::string PartialName(const std::string &path);

  private:
    [[noreturn]] void Fail(const std::string &message) const;
    // Never throws: it runs while a failure unwinds.
    void Abandon();

    std::string title_;
    AnalysisOutput &out_;
    std::function<void(const std::string &)> fail_;
    std::function<void()> check_stop_;
    std::vector<AnalysisOutput> *partial_;
    CsvWriter csv_;
    RawWriter raw_;
    std::vector<bool> finite_, positive_;
    long rows_ = 0;
    bool opened_ = false, committed_ = false;
    std::string csv_temporary_, raw_temporary_;
};

} // namespace sim
