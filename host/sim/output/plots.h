// The SVG plot of an analysis: the panels its .plot lines ask for, else
// defaults (the plug-in's collector currents, then node voltages; decibels
// and degrees in AC), one curve per value of a family column when the
// results hold several curves (a nested .dc, .step points).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/writers.h"

namespace sim {

// Curves drawn once per value of a column (0-based), each with its label.
struct PlotFamily {
    int column = -1;
    std::vector<double> values;
    std::vector<std::string> labels;
};

struct PlotRequestSet {
    std::string title;
    AnalysisLine::Kind kind = AnalysisLine::Op;
    std::vector<Column> columns;
    std::vector<bool> finite, positive; // per column: a finite / positive value was seen
    std::vector<PlotRequest> plots;     // the netlist's .plot lines (of every kind)
    PlotFamily family;
    std::string file;       // the netlist, for the error of a .plot name no column answers
    int x_column = 0;       // 0-based; the results from the column after the last leading one
    int first_result = -1;  // -1: after the x column and the family column
};

// Draws the plot of the CSV at csv into svg (narrowed into narrow_csv when
// the CSV is wide); returns the SVG's path, or "" when there is nothing to
// draw or gnuplot failed (then *warning says why). check_stop runs before
// and after gnuplot.
std::string DrawResults(const PlotRequestSet &request, const std::string &csv, const std::string &svg,
                        const std::string &narrow_csv, const std::function<void()> &check_stop, std::string *warning);

} // namespace sim
