// What an analysis leaves behind: its result files, columns, counts and, of
// a transient, its step statistics and the devices' events.
#pragma once

#include <string>
#include <vector>

#include "host/sim/output/writers.h"
#include "host/sim/solve/device_event.h"

namespace sim {

struct TransientStats {
    long accepted = 0, rejected_lte = 0, rejected_newton = 0, newton_iterations = 0;
    long damped = 0; // accepted steps of the damped trapezoidal rule taken with the backward formula
};

struct AnalysisOutput {
    std::string kind; // "op", "dc", "tran", "ac"
    // The result files. Of a partial analysis (complete false): the files
    // that keep its points, named KIND.partial.csv and KIND.partial.raw,
    // empty when none was kept.
    std::string csv, raw, svg, html; // html: the waveform page
    std::vector<Column> columns;
    long rows = 0;
    long newton_iterations = 0; // all iterations of the analysis
    TransientStats tran;
    bool complete = true;
    long raw_rows = 0; // of a partial analysis: the points its raw file keeps
    // Of a transient: what the devices reported (faults that latched,
    // thresholds crossed), in the order they were seen (not watched under
    // --quiet).
    std::vector<DeviceEvent> events;
};

} // namespace sim
