// Where an analysis sends its rows: result files, and later measurements.
// Rows arrive as the CSV columns have them (AC: magnitude and phase) and,
// for the raw file, as real and imaginary parts of its own columns.
#pragma once

#include <vector>

#include "host/sim/output/writers.h"

namespace sim {

class ResultSink {
  public:
    virtual ~ResultSink() = default;
    // columns: of the rows; raw_columns: of the raw parts (empty: the same).
    virtual void Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
                       const std::vector<Column> &raw_columns) = 0;
    virtual void Row(const std::vector<double> &values, const double *raw_imag = nullptr,
                     const std::vector<double> *raw_real = nullptr) = 0;
    // A safe point between rows: a sink that cannot go on stops the
    // analysis here.
    virtual void Check() = 0;
    // The analysis is complete; a sink not ended keeps what it has as
    // partial.
    virtual void End() = 0;
};

} // namespace sim
