#include "host/sim/output/plots.h"

#include <algorithm>
#include <cstdio>

#include "host/sim/input/numbers.h"

namespace sim {

namespace {

// Copies the x column, the filter column and every plotted column of a CSV
// into a narrow one and renumbers the plot's columns to match.
bool NarrowCsv(const std::string &from, const std::string &to, PlotLayout *plot_layout) {
    std::vector<int> keep = {plot_layout->x_column};
    auto index_of = [&](int column) {
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (keep[i] == column) return static_cast<int>(i) + 1;
        keep.push_back(column);
        return static_cast<int>(keep.size());
    };
    for (Panel &p : plot_layout->panels)
        for (Curve &c : p.curves) {
            c.column = index_of(c.column);
            if (c.filter_column > 0) c.filter_column = index_of(c.filter_column);
        }
    plot_layout->x_column = 1;
    std::FILE *in = std::fopen(from.c_str(), "r");
    if (!in) return false;
    // Under a temporary name until whole.
    const std::string temporary = TemporaryName(to);
    std::FILE *out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<std::string> fields;
    std::string line;
    int ch;
    bool ok = true;
    for (;;) {
        line.clear();
        while ((ch = std::fgetc(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
        if (line.empty() && ch == EOF) break;
        fields.clear();
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i)
            if (i == line.size() || line[i] == ',') fields.push_back(line.substr(start, i - start)), start = i + 1;
        for (std::size_t k = 0; k < keep.size(); ++k) {
            const std::size_t column = static_cast<std::size_t>(keep[k] - 1);
            std::fprintf(out, "%s%s", k ? "," : "", column < fields.size() ? fields[column].c_str() : "");
        }
        std::fputc('\n', out);
        if (ch == EOF) break;
    }
    if (std::ferror(in) || std::ferror(out)) ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    std::string error;
    if (ok && !RenameFile(temporary, to, &error)) ok = false;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

} // namespace

std::string DrawResults(const PlotRequestSet &request, const std::string &csv, const std::string &svg,
                        const std::string &narrow_csv, const std::function<void()> &check_stop, std::string *warning) {
    PlotLayout plot_layout;
    plot_layout.title = request.title;
    plot_layout.x_label = request.columns[static_cast<std::size_t>(request.x_column)].name;
    plot_layout.x_column = request.x_column + 1;
    if (request.kind == AnalysisLine::Tran) plot_layout.x_label = "time [s]";
    if (request.kind == AnalysisLine::Ac) plot_layout.x_label = "frequency [Hz]", plot_layout.log_x = true;
    const bool nested = !request.family.values.empty();
    const int first_result = request.first_result >= 0 ? request.first_result
                                                       : std::max(request.x_column, request.family.column) + 1;
    auto find = [&](const std::string &name, bool *decibel) {
        std::string key = Lower(name);
        *decibel = false;
        if (request.kind == AnalysisLine::Ac && key.rfind("vdb(", 0) == 0) key = "vm(" + key.substr(4), *decibel = true;
        if (request.kind == AnalysisLine::Ac && key.rfind("v(", 0) == 0) key = "vm(" + key.substr(2);
        for (std::size_t i = static_cast<std::size_t>(first_result); i < request.columns.size(); ++i)
            if (Lower(request.columns[i].name) == key) return static_cast<int>(i);
        return -1;
    };
    auto add_curves = [&](Panel &panel, int column, const std::string &title, bool decibel) {
        if (!request.finite[static_cast<std::size_t>(column)]) return;
        if (decibel && !request.positive[static_cast<std::size_t>(column)]) return;
        if (!nested) {
            panel.curves.push_back({column + 1, title, 0, 0.0, decibel});
            return;
        }
        for (std::size_t k = 0; k < request.family.values.size(); ++k)
            panel.curves.push_back({column + 1, title + ", " + request.family.labels[k], request.family.column + 1,
                                    request.family.values[k], decibel});
    };
    for (const PlotRequest &p : request.plots) {
        if (p.kind != request.kind) continue;
        Panel panel;
        for (const std::string &name : p.columns) {
            bool decibel = false;
            const int column = find(name, &decibel);
            if (column < 0) throw InputError(request.file, p.line, ".plot: no result column '" + name + "'");
            add_curves(panel, column, decibel ? "vdb" + name.substr(name.find('(')) : request.columns[static_cast<std::size_t>(column)].name, decibel);
        }
        panel.y_label = panel.curves.empty() ? "" : p.columns.size() == 1 ? p.columns[0] : "";
        if (!panel.curves.empty()) plot_layout.panels.push_back(panel);
    }
    if (plot_layout.panels.empty()) {
        // Defaults: the plug-in's collector currents, then node voltages (in
        // decibels and degrees for AC).
        Panel currents, voltages, phases;
        currents.y_label = "current [A]";
        voltages.y_label = request.kind == AnalysisLine::Ac ? "magnitude [dB]" : "voltage [V]";
        phases.y_label = "phase [deg]";
        for (std::size_t i = static_cast<std::size_t>(first_result); i < request.columns.size(); ++i) {
            const std::string &name = request.columns[i].name;
            const int column = static_cast<int>(i);
            const std::size_t dot = name.find('.');
            if (dot != std::string::npos && (name.substr(dot + 1) == "IC" || (!nested && name.substr(dot + 1) == "IB"))) {
                if (currents.curves.size() < 8) add_curves(currents, column, name, false);
            }
            else if (request.kind == AnalysisLine::Ac && name.rfind("vm(", 0) == 0 && voltages.curves.size() < 8)
                add_curves(voltages, column, "vdb(" + name.substr(3), true);
            else if (request.kind == AnalysisLine::Ac && name.rfind("vp(", 0) == 0 && phases.curves.size() < 8)
                add_curves(phases, column, name, false);
            else if (name.rfind("v(", 0) == 0 && voltages.curves.size() < 8 && (!nested || voltages.curves.empty()))
                add_curves(voltages, column, name, false);
        }
        if (request.kind == AnalysisLine::Ac) {
            if (!voltages.curves.empty()) plot_layout.panels.push_back(voltages);
            if (!phases.curves.empty()) plot_layout.panels.push_back(phases);
        } else {
            if (!currents.curves.empty()) plot_layout.panels.push_back(currents);
            if (!voltages.curves.empty() && !(nested && !currents.curves.empty())) plot_layout.panels.push_back(voltages);
        }
    }
    if (plot_layout.panels.empty()) return "";
    check_stop(); // the data files are complete; the plot is not begun
    std::string error;
    std::string data = csv;
    if (request.columns.size() > 8) {
        // gnuplot parses every field of every line for every curve: give it
        // only the columns it draws.
        data = narrow_csv;
        if (!NarrowCsv(csv, data, &plot_layout)) data = csv;
    }
    if (!DrawSvg(data, svg, plot_layout, &error)) {
        check_stop(); // gnuplot got the terminal's signal too
        *warning = error;
        return "";
    }
    return svg;
}

} // namespace sim
