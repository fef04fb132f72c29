// The interactive waveform page of an analysis: one self-contained HTML
// file beside its SVG that opens from the file system with no network. It
// holds every value of the analysis' CSV as the CSV has it (Float64,
// base64), the chart library and the page's own script, so that zoom, pan
// and cursors read the exact samples; only what is drawn is reduced, to
// the least and greatest value per pixel at the present zoom.
//
// Curves are drawn once per run of equal values of a family column: the
// points of a .step run, the outer source of a nested .dc. The page starts
// with the columns of the netlist's .plot lines for the analysis, else a
// few defaults, and lists every column to choose from; the measures of the
// analysis stand below the curves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/column_type.h"

namespace sim {

// Measures as a table: one value per name and row (NaN: not measured), a
// row per .step point (labelled) or a single row.
struct MeasureTable {
    std::vector<std::string> names;
    std::vector<std::string> row_labels; // empty for a single, unlabelled row
    std::vector<std::vector<double>> rows;
};

struct WaveformPageRequest {
    std::string title;
    AnalysisLine::Kind kind = AnalysisLine::Tran;
    std::vector<Column> columns; // of the CSV; a column of type Other takes its unit from its name
    long rows = 0;               // of the CSV, for how much of it is read at a time
    int x_column = 0;            // 0-based
    int family_column = -1;      // -1: one curve per column
    std::vector<std::string> family_labels; // per run of the family column, in order
    std::vector<PlotRequest> plots;         // the netlist's .plot lines (of every kind)
    MeasureTable measures;
    // How much of the CSV is held at once: the columns are read in as many
    // passes as it takes to keep their values within this.
    std::size_t memory_budget = std::size_t(256) << 20;
};

// Writes the page of the CSV at csv into html (under a temporary name until
// whole). False with *error set when the CSV cannot be read or the page
// not written. check_stop runs between the parts of the work.
bool WriteWaveformPage(const WaveformPageRequest &request, const std::string &csv, const std::string &html,
                       const std::function<void()> &check_stop, std::string *error);

// The panels the page opens with, as columns (0-based) of the request: the
// columns of each .plot line of the analysis' kind, those of one unit
// together; else the plug-in's collector currents in one panel and up to
// three node voltages (AC: their magnitudes) each in a panel of its own,
// those marked constant passed over; else the first result column.
std::vector<std::vector<int>> DefaultPanels(const WaveformPageRequest &request,
                                            const std::vector<bool> &constant = {});

// The measures of an analysis of this kind, with their values from a row
// of measures.csv's values (all measures of the netlist in order; a short
// row leaves the rest unmeasured).
MeasureTable AnalysisMeasures(const Netlist &netlist, AnalysisLine::Kind kind, const std::vector<double> &values);

// The same from the measures.csv of each .step point, its row `row`
// (0-based: the n-th analysis of a kind fills row n - 1), labelled by the
// points' labels. A point without the file or the row is unmeasured.
MeasureTable SteppedMeasures(const Netlist &netlist, AnalysisLine::Kind kind, std::size_t row,
                             const std::vector<std::string> &measure_csvs, const std::vector<std::string> &labels);

// Text as a JSON string that may stand inside an HTML <script> element:
// quotes, backslashes and control characters escaped, and <, > and & as
// \u escapes so that no text can close the element.
std::string JsonString(const std::string &text);

// RFC 4648 base64 of the bytes.
std::string Base64(const unsigned char *bytes, std::size_t size);

} // namespace sim
