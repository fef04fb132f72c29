// .four: the Fourier analysis of transient result columns, as ngspice makes
// it. The last period of the fundamental (tstop - 1/f to tstop) is sampled
// on a grid of 200 points by linear interpolation between the time points,
// and its first 10 harmonics (0, the mean, to 9) are taken by a discrete
// Fourier sum over the grid: each harmonic's magnitude and phase (degrees,
// 0 for a sine), both normalized to the fundamental's, and the total
// harmonic distortion 100 sqrt(sum of the normalized magnitudes of
// harmonics 2 to 9, squared) in percent.
//
// A transient's analysis prints it as ngspice prints it (the table of each
// vector) and writes it beside its results: KIND.four.txt holds what is
// printed, KIND.four.csv a row per vector and harmonic.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/result_sink.h"

namespace sim {

struct FourierResult {
    std::string vector; // as the .four line names it
    double thd = 0.0;   // percent
    // By harmonic, 0 to harmonics - 1.
    std::vector<double> frequency, magnitude, phase, norm_magnitude, norm_phase;
};

constexpr int kFourierHarmonics = 10;
constexpr int kFourierGrid = 200;

// The analysis of y(t) (t ascending, at least two points); false, with the
// reason in *problem, when t spans less than one period.
bool AnalyseFourier(const std::vector<double> &t, const std::vector<double> &y, double fundamental,
                    FourierResult *out, std::string *problem);

// The result as ngspice prints it: "Fourier analysis for v(out):", the
// harmonics, THD and grid, and the table.
std::string FourierText(const FourierResult &r);

// Takes the rows of a transient, keeps the time and the columns its .four
// lines name, and at End prints (unless quiet) and writes their analyses:
// path_stem + ".four.txt" and ".four.csv". fail stops the run with a
// message at a .four line (file, line, message).
class FourierSink : public ResultSink {
  public:
    using Fail = std::function<void(const std::string &file, int line, const std::string &message)>;
    FourierSink(const std::vector<FourierLine> &lines, std::string path_stem, bool quiet, Fail fail);

    void Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
               const std::vector<Column> &raw_columns) override;
    void Row(const std::vector<double> &values, const double *raw_imag = nullptr,
             const std::vector<double> *raw_real = nullptr) override;
    void Check() override {}
    void End() override;

  private:
    // One vector of a line: the column it reads, less a second one for
    // v(a,b) (npos: none), and its values.
    struct Signal {
        const FourierLine *line;
        std::string name;
        std::size_t column = 0, minus = std::string::npos;
        std::vector<double> values;
    };
    const std::vector<FourierLine> &lines_;
    std::string stem_;
    bool quiet_;
    Fail fail_;
    std::vector<double> time_;
    std::vector<Signal> signals_;
};

// The column names a .four vector reads: "v(a,b)" reads v(a) and v(b).
std::vector<std::string> FourierColumns(const std::string &vector);

} // namespace sim
