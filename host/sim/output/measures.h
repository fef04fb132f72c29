// The .meas lines of one analysis, measured on the rows it writes (accepted
// time points only) when it ends, with ngspice's definitions: crossings are
// counted between consecutive rows and placed by linear interpolation; FIND
// interpolates linearly; INTEG and RMS integrate over the window, its ends
// interpolated, by Simpson's 3/8 and 1/3 rules where consecutive steps are
// equal (to 100 units in the last place) and by the trapezoidal rule
// elsewhere; AVG takes the trapezoidal rule; MIN, MAX and PP take the rows in
// the window. Where this differs from ngspice (DERIV, which ngspice lacks;
// a crossing between the first two rows; AVG's and INTEG's window ends;
// empty windows; nested .dc sweeps) README.md says how.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/result_sink.h"

namespace sim {

struct MeasureResult {
    const MeasureLine *measure = nullptr;
    bool ok = false;
    double value = 0.0;
    // As the console shows it, ngspice's way: "tdelay              =  6.93159e-07
    // targ=  1.69816e-06 trig=  1.00500e-06", or "... =   failed (why)".
    std::string text;
};

class MeasureSink : public ResultSink {
  public:
    // Values that PARAM expressions may use beyond this analysis' measures:
    // those of analyses that ran before, then .params, by upper-case name.
    using Lookup = std::function<bool(const std::string &name, double *value)>;
    using Done = std::function<void(std::vector<MeasureResult> results)>;
    // measures: those of the analysis' kind, in netlist order (the netlist
    // outlives the sink). nested: a .dc of two sweeps, whose rows are one
    // inner sweep per value of the outer source (the second column); each
    // is measured as a sweep of its own and the results combined (see
    // README.md). done receives the results at End.
    MeasureSink(const Netlist &netlist, std::vector<const MeasureLine *> measures, bool nested, Lookup others,
                Done done);
    ~MeasureSink() override;

    void Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
               const std::vector<Column> &raw_columns) override;
    void Row(const std::vector<double> &values, const double *raw_imag = nullptr,
             const std::vector<double> *raw_real = nullptr) override;
    void Check() override {}
    void End() override;

  private:
    struct Signal;
    // The signal a measure reads, shared by measures that read the same.
    Signal &Use(const MeasureSignal &signal);
    MeasureResult Measure(const MeasureLine &m) const;
    MeasureResult Param(const MeasureLine &m, const std::vector<MeasureResult> &done) const;

    const Netlist &netlist_;
    std::vector<const MeasureLine *> measures_;
    bool nested_;
    Lookup others_;
    Done done_;
    MeasureLine::Analysis analysis_ = MeasureLine::Tran;
    std::vector<std::unique_ptr<Signal>> signals_;
    std::vector<double> scale_;
    std::vector<std::size_t> sweeps_; // first row of each sweep (one, unless nested)
    double outer_ = 0.0;
};

// The console's heading of an analysis' measures, as ngspice prints it:
// "  Measurements for Transient Analysis".
std::string MeasureHeading(MeasureLine::Analysis analysis);

// OUTDIR/measures.csv: the names as header, then rows of values (NaN: not
// measured, an empty field). Written under a temporary name and renamed once
// complete; false with *error set when it cannot be written.
bool WriteMeasuresCsv(const std::string &path, const std::vector<std::string> &names,
                      const std::vector<std::vector<double>> &rows, std::string *error);

} // namespace sim
