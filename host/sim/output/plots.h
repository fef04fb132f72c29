// The SVG plot of an analysis: the panels its .plot lines ask for, else
// defaults (the columns that ask to be shown first, such as the plug-in's
// collector currents, then node voltages; decibels and degrees in AC), one curve per value of a family column when the
// results hold several curves (a nested .dc, .step points). Axes carry
// their units and ticks in engineering notation; a y axis is logarithmic
// where its curves are positive and span more than three decades; 0/1
// flags are drawn as steps; AC phases are unwrapped for the plot.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/writers.h"

namespace sim {

// Curves drawn once per value of a column (0-based). Each curve is named
// by the leading columns (those before the results) other than the x
// column, and other than the family column when that is a mere point
// number beside them: their values on the curve's rows, in engineering
// notation ("IB = 10 µA"). labels name the curves where the results do not.
struct PlotFamily {
    int column = -1;
    std::vector<double> values;
    std::vector<std::string> labels;
};

struct PlotRequestSet {
    std::string title;
    AnalysisLine::Kind kind = AnalysisLine::Op;
    std::vector<Column> columns; // a column of type Other takes its unit from its name
    std::vector<bool> finite, positive; // per column: a finite / positive value was seen
    std::vector<PlotRequest> plots;     // the netlist's .plot lines (of every kind)
    PlotFamily family;
    std::string file;       // the netlist, for the error of a .plot name no column answers
    int x_column = 0;       // 0-based; the results from the column after the last leading one
    int first_result = -1;  // -1: after the x column and the family column
};

// Draws the plot of the CSV at csv into svg (the columns plotted copied
// into narrow_csv when the CSV is wide or a phase is unwrapped); returns
// the SVG's path, or "" when there is nothing to draw or gnuplot failed
// (then *warning says why). check_stop runs before and after gnuplot.
std::string DrawResults(const PlotRequestSet &request, const std::string &csv, const std::string &svg,
                        const std::string &narrow_csv, const std::function<void()> &check_stop, std::string *warning);

// The type of a .step line's column, for PlotRequestSet::columns: a
// source's voltage or current, the temperature, or a .param's (Other).
ColumnType SteppedColumnType(const StepLine &line);

// ---- the parts of DrawResults -----------------------------------------------

// What one pass over a column's values found (AC phases unwrapped).
struct ColumnStats {
    double low = std::numeric_limits<double>::infinity(); // of the finite values
    double high = -std::numeric_limits<double>::infinity();
    double least_positive = std::numeric_limits<double>::infinity();
    double least_magnitude = std::numeric_limits<double>::infinity(); // of the nonzero values
    bool binary = true; // every finite value is 0 or 1
    void Add(double v);
    bool empty() const { return !(low <= high); }
};

struct PlotData {
    std::vector<ColumnStats> columns; // as PlotRequestSet::columns; empty for those not read
    // Per family value: the leading columns' values in its first row (empty
    // when not read).
    std::vector<std::vector<double>> family_leading;
};

// The layout DrawResults hands to DrawSvg (columns numbered as in the CSV).
PlotLayout LayoutPlot(const PlotRequestSet &request, const PlotData &data);

// The unit of a result column: from its type, else from its name ("time",
// "v(x)", "vp(x)": "°"); "" for none.
std::string ColumnUnit(const Column &column);

// v in engineering notation with up to `significant` digits (at least 3):
// "10 µA", "2.2k" (no unit), "−400 V", "27 °C" (no prefix for °C, ° and dB).
std::string EngineeringText(double v, const std::string &unit, int significant = 6);

// An axis over the data's range [low, high] in unit: ticks at round values
// (decades when log) labelled in engineering notation. A y axis (pad)
// reaches a little beyond the data, so that no curve runs along its
// border (a log one to whole decades); an x axis spans the data exactly.
Axis ScaledAxis(const std::string &label, const std::string &unit, double low, double high, bool log, bool pad,
                int ticks);

} // namespace sim
