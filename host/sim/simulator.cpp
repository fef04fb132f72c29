#include "host/sim/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/host_services.h"
#include "host/sim/analyses/stop_request.h"
#include "host/sim/elements/registry.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/measure_line.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/param_values.h"
#include "host/sim/input/sweep_points.h"
#include "host/sim/output/fourier.h"
#include "host/sim/output/control_outputs.h"
#include "host/sim/output/plots.h"
#include "host/sim/output/save_filter.h"
#include "host/sim/output/waveform_page.h"
#include "host/sim/output/writers.h"
#include "host/sim/plugin/parameter_texts.h"
#include "host/sim/solve/newton.h"

namespace sim {

namespace {

constexpr double kPi = 3.141592653589793;

// A measure of this analysis' kind.
bool MeasuresAnalysis(const MeasureLine &m, AnalysisLine::Kind kind) {
    return (m.analysis == MeasureLine::Tran && kind == AnalysisLine::Tran) ||
           (m.analysis == MeasureLine::Dc && kind == AnalysisLine::Dc) ||
           (m.analysis == MeasureLine::Ac && kind == AnalysisLine::Ac);
}

} // namespace

Simulator::Simulator(Netlist netlist, RunOptions options)
    : netlist_(std::move(netlist)), options_(std::move(options)), plugin_(options_.plugin_path, netlist_.file) {}

Simulator::~Simulator() = default;

// The plug-in's range warnings stand where the first circuit's build
// began, after the netlist's own and before the elements'.
std::vector<std::string> Simulator::warnings() const {
    std::vector<std::string> all = netlist_.warnings;
    const std::size_t at = std::min(range_warnings_at_, all.size());
    const std::vector<std::string> ranges = plugin_.range_warnings().Warnings();
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), ranges.begin(), ranges.end());
    return all;
}

void Simulator::Fail(const AnalysisLine &a, const std::string &message) const {
    throw InputError(a.file.empty() ? netlist_.file : a.file, a.line, message);
}

std::unique_ptr<Circuit> Simulator::Build(host::Family family, const std::map<std::string, std::string> &handed_over,
                                          bool hold_initial_conditions) {
    auto circuit = std::make_unique<Circuit>();
    Circuit &c = *circuit;
    c.store().Load(netlist_);
    Builder b;
    for (const Element &e : netlist_.elements)
        for (const std::string &node : e.nodes) b.Node(node);
    // A node that only one element touches is almost always a typing error.
    {
        std::map<int, int> touches;
        for (const Element &e : netlist_.elements) {
            for (const std::string &node : e.nodes) {
                const int k = b.Node(node);
                if (k >= 0) ++touches[k];
            }
            for (const std::string &node : e.sensed_nodes) {
                const auto it = b.node_index.find(node);
                if (it != b.node_index.end()) ++touches[it->second];
            }
        }
        if (family != host::Family::Ac)
            for (const auto &[k, count] : touches)
                if (count == 1 && !connectivity_checked_)
                    netlist_.warnings.push_back(netlist_.file + ": warning: node '" +
                                                b.node_names[static_cast<std::size_t>(k)] +
                                                "' has only one connection");
        if (!connectivity_checked_) range_warnings_at_ = netlist_.warnings.size();
        connectivity_checked_ = true;
    }
    BuildContext ctx{netlist_, c, b, family, &plugin_, hold_initial_conditions, &netlist_.warnings};
    for (const Element &e : netlist_.elements) {
        const ElementKind *kind = FindElementKind(e.type);
        if (!kind) ctx.Fail(e, e.name + ": no element kind '" + std::string(1, e.type) + "'");
        c.Add(kind->make(e, ctx));
    }
    // The devices' set-up binds what they read of the host to this circuit's store.
    c.store().Serve();
    for (const auto &d : c.devices()) {
        auto it = handed_over.find(Lower(d->name()));
        d->Setup(it == handed_over.end() ? std::string() : it->second);
    }
    c.Finish(std::move(b), netlist_.options.gshunt, netlist_.options.gmin, options_.eliminate);
    int threads = options_.threads;
    if (threads <= 0)
        threads = std::min<int>(RunOptions::kDefaultThreads, std::max(1u, std::thread::hardware_concurrency()));
    c.UseThreads(threads);
    return circuit;
}

std::vector<Column> Simulator::ResultColumns(Circuit &c, const std::vector<Column> &leading, AnalysisLine::Kind kind) {
    SaveFilter filter;
    if (netlist_.save_lines) {
        std::vector<std::string> names = netlist_.saves;
        for (const PlotRequest &p : netlist_.plots)
            if (p.kind == kind) names.insert(names.end(), p.columns.begin(), p.columns.end());
        // The columns the analysis' measures read are written too.
        for (const MeasureLine &m : netlist_.measures)
            if (MeasuresAnalysis(m, kind))
                for (const std::string &column : MeasureColumns(m, netlist_)) names.push_back(column);
        // And those of the .four lines in a transient.
        if (kind == AnalysisLine::Tran)
            for (const FourierLine &f : netlist_.fourier)
                for (const std::string &vector : f.vectors)
                    for (const std::string &column : FourierColumns(vector)) names.push_back(column);
        filter = SaveFilter(names);
    }
    const bool ac = kind == AnalysisLine::Ac;
    std::vector<Column> cols = leading;
    saved_unknowns_.clear();
    // An AC vector is written whole, magnitude and phase, when either is wanted.
    auto add = [&](int unknown, const std::string &prefix, const std::string &name, ColumnType type) {
        const std::string magnitude = prefix + "m(" + name + ")", phase = prefix + "p(" + name + ")";
        if (ac ? !filter.Wants(magnitude) && !filter.Wants(phase) : !filter.Wants(prefix + "(" + name + ")")) return;
        saved_unknowns_.push_back(unknown);
        if (ac) {
            cols.push_back({magnitude, type});
            cols.push_back({phase, ColumnType::Other});
        } else {
            cols.push_back({prefix + "(" + name + ")", type});
        }
    };
    for (int k = 0; k < c.node_count(); ++k) add(k, "v", c.node_names()[static_cast<std::size_t>(k)], ColumnType::Voltage);
    for (const auto &d : c.devices())
        if (d->BranchUnknown() >= 0) add(d->BranchUnknown(), "i", d->name(), ColumnType::Current);
    output_devices_.clear();
    for (const auto &d : c.devices()) {
        DeviceOutputs *outputs = dynamic_cast<DeviceOutputs *>(d.get());
        if (!outputs) continue;
        output_devices_.push_back(outputs);
        outputs->SelectOutputs([&](const std::string &name) { return filter.Wants(name); });
        outputs->OutputColumns(&cols);
    }
    return cols;
}

void Simulator::Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const {
    for (int k : saved_unknowns_) row->push_back(x[static_cast<std::size_t>(k)]);
    ReadOutputs(c, row);
}

void Simulator::ReadOutputs(Circuit &, std::vector<double> *values) const {
    for (DeviceOutputs *outputs : output_devices_) outputs->ReadOutputs(values);
}

std::string Simulator::OutputPath(const std::string &kind, const char *extension) {
    return OutputPath(kind, kind_counts_[kind], extension);
}

std::string Simulator::OutputPath(const std::string &kind, int count, const char *extension) const {
    return options_.outdir + "/" + kind + (count > 1 ? "_" + std::to_string(count) : std::string()) + extension;
}

std::vector<std::string> Simulator::ResultFileNames(const std::string &kind, int count) const {
    std::vector<std::string> files;
    for (const char *extension : {".csv", ".raw", ".svg", ".gp", ".plot.csv", ".gnuplot.log", ".html",
                                  ".partial.csv", ".partial.raw", ".four.txt", ".four.csv"})
        files.push_back(OutputPath(kind, count, extension));
    return files;
}

// A run that stops leaves no file of an earlier run under the names of an
// analysis that did not complete: each analysis removes those as it starts,
// and a failure removes those of the analyses it did not reach (the netlist
// refused before any ran included), so that what OUTDIR holds under result
// names is this run's.
void Simulator::Run() {
    if (!MakeDirectories(options_.outdir))
        throw InputError(netlist_.file, 0, "cannot create the output folder " + options_.outdir);
    std::vector<std::vector<std::string>> files;
    {
        std::map<std::string, int> counts;
        for (const AnalysisLine &a : netlist_.analyses)
            files.push_back(ResultFileNames(AnalysisKindName(a.kind), ++counts[AnalysisKindName(a.kind)]));
    }
    // measures.csv is this run's or none.
    const std::string measures_csv = options_.outdir + "/measures.csv";
    std::remove(measures_csv.c_str());
    measure_rows_.clear();
    measure_values_.clear();
    std::size_t started = 0;
    try {
        for (const PlotRequest &p : netlist_.plots) {
            bool present = false;
            for (const AnalysisLine &a : netlist_.analyses) present |= a.kind == p.kind;
            if (!present) netlist_.warnings.push_back(netlist_.file + ":" + std::to_string(p.line) +
                                                      ": warning: .plot for an analysis the netlist does not run");
        }
        CheckResultNames();
        // Point totals and steps of every analysis, before the first runs
        // (a transient once more when its sources' steps are known).
        for (const AnalysisLine &a : netlist_.analyses) {
            if (a.kind == AnalysisLine::Dc) CheckDcSweeps(a);
            if (a.kind == AnalysisLine::Ac) CheckAcSweep(a);
            if (a.kind == AnalysisLine::Tran) {
                const double tmax = TransientMaxStep(a);
                CheckTranSteps(a, tmax, 1e-11 * tmax);
            }
        }
        if (!options_.quiet)
            for (const AnalysisLine &a : netlist_.analyses) NoteLargeResults(a);
        for (std::size_t i = 0; i < netlist_.analyses.size(); ++i) {
            CheckStop(netlist_.analyses[i]);
            for (const std::string &f : files[i]) std::remove(f.c_str());
            started = i + 1;
            RunAnalysis(netlist_.analyses[i]);
        }
        if (!netlist_.measures.empty()) {
            // A name measured more than once is the last of its measures.
            std::vector<std::size_t> kept;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < netlist_.measures.size(); ++i) {
                bool later = false;
                for (std::size_t j = i + 1; j < netlist_.measures.size(); ++j)
                    later |= Lower(netlist_.measures[j].name) == Lower(netlist_.measures[i].name);
                if (!later) kept.push_back(i), names.push_back(netlist_.measures[i].name);
            }
            std::vector<std::vector<double>> rows;
            for (const std::vector<double> &row : measure_rows_) {
                rows.emplace_back();
                for (std::size_t i : kept) rows.back().push_back(row[i]);
            }
            std::string error;
            if (!WriteMeasuresCsv(measures_csv, names, rows, &error)) throw InputError(netlist_.file, 0, error);
            measures_csv_ = measures_csv;
        }
        if (!netlist_.control_outputs.empty()) {
            std::vector<std::string> csv, raw;
            for (const std::vector<std::string> &f : files) csv.push_back(f[0]), raw.push_back(f[1]);
            RunControlOutputs(netlist_, csv, raw, options_.outdir, options_.quiet);
        }
    } catch (...) {
        for (std::size_t i = started; i < files.size(); ++i)
            for (const std::string &f : files[i]) std::remove(f.c_str());
        throw;
    }
}

std::string Simulator::Where() const {
    if (at_name_.empty()) return "";
    char where[160];
    std::snprintf(where, sizeof where, " at %.64s = %g%s", at_name_.c_str(), at_value_, at_unit_.c_str());
    return where;
}

void Simulator::CheckStop(const AnalysisLine &a) const {
    if (const int signal = StopSignal()) Fail(a, "stopped by " + SignalName(signal) + Where());
}

// ---- arguments that would not end -------------------------------------------

namespace {
// A count for messages: "12345678", or "1.2e+20" beyond what a long holds.
std::string Count(double points) {
    if (points < 1e15) return std::to_string(static_cast<long long>(std::ceil(points)));
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", points);
    return text;
}

} // namespace

void Simulator::CheckPoints(const AnalysisLine &a, double points, const std::string &what) const {
    if (points <= static_cast<double>(options_.max_points)) return;
    Fail(a, what + ": " + Count(points) + " points, more than the " + std::to_string(options_.max_points) +
                " an analysis may have; --max-points N raises the cap");
}

namespace {
// The frequencies of an .ac line, as the analysis makes them.
double AcPointCount(const AnalysisLine &a) {
    double points = a.points;
    if (a.spacing != AnalysisLine::Lin)
        points = std::floor(a.points * (std::log(a.fstop) - std::log(a.fstart)) /
                            std::log(a.spacing == AnalysisLine::Dec ? 10.0 : 2.0) * (1 + 1e-12) + 1e-9) + 1;
    return points;
}
} // namespace

// A note before an analysis whose result files will be large: the rows
// (of a transient: at least tstop/tmax), the columns .save leaves and
// about how many bytes the CSV and raw files take.
void Simulator::NoteLargeResults(const AnalysisLine &a) {
    double rows = 1;
    switch (a.kind) {
    case AnalysisLine::Op:
    case AnalysisLine::Tf: return;
    case AnalysisLine::Dc:
        for (const AnalysisLine::Sweep &s : a.sweeps) rows *= SweepPointCount(s, netlist_.options.reltol);
        break;
    case AnalysisLine::Ac: rows = AcPointCount(a); break;
    case AnalysisLine::Tran: rows = (a.tstop - a.tstart) / TransientMaxStep(a); break;
    }
    std::size_t leading = 0;
    const std::vector<std::string> all = CandidateColumns(a, &leading);
    double columns = static_cast<double>(leading);
    const SaveFilter filter = netlist_.save_lines ? SaveFilter(netlist_.saves) : SaveFilter();
    for (std::size_t i = leading; i < all.size(); ++i) columns += filter.Wants(all[i]) ? 1 : 0;
    // About 14 characters a value in the CSV and 20 in the raw file.
    const double bytes = rows * columns * 34;
    if (bytes < 1e8) return;
    char note[256];
    std::snprintf(note, sizeof note, "%s: %s writes %s%.3g rows of %.0f columns, about %.2g GB of CSV and raw files",
                  (a.file.empty() ? netlist_.file : a.file).c_str(), AnalysisKindName(a.kind),
                  a.kind == AnalysisLine::Tran ? "at least " : "", rows, columns, bytes / 1e9);
    std::printf("note: %s\n", note);
}

void Simulator::CheckDcSweeps(const AnalysisLine &a) const {
    double points = 1.0;
    for (const AnalysisLine::Sweep &s : a.sweeps) points *= SweepPointCount(s, netlist_.options.reltol);
    CheckPoints(a, points, a.sweeps.size() > 1 ? ".dc (both sweeps together)" : ".dc");
}

void Simulator::CheckAcSweep(const AnalysisLine &a) const {
    // The largest frequency: 2*pi*f, and the end test's f * (1 + 1e-9),
    // must be finite numbers.
    const double largest = std::numeric_limits<double>::max() / (2 * kPi) / (1 + 1e-8);
    if (!(a.fstop <= largest)) {
        char text[160];
        std::snprintf(text, sizeof text, ".ac: fstop = %g Hz is beyond the largest frequency, %.3g Hz, whose "
                      "angular frequency 2*pi*f is a finite number", a.fstop, largest);
        Fail(a, text);
    }
    CheckPoints(a, AcPointCount(a), ".ac");
}

// Before the transient starts: steps that time cannot resolve and point
// totals beyond the cap. tmax (the largest step) and hmin (the smallest the
// step control cuts to) as the step loop has them.
void Simulator::CheckTranSteps(const AnalysisLine &a, double tmax, double hmin) const {
    const double first = std::min(a.tstep, tmax) / 10.0;
    const bool defaulted = !(a.tmax > 0);
    const double asked = TransientMaxStep(a);
    const std::string limit = tmax < asked                     ? "the sources' largest step " + Seconds(tmax)
                              : !defaulted                     ? "tmax = " + Seconds(tmax)
                              : asked < (a.tstop - a.tstart) / 50 ? "tstep = " + Seconds(tmax)
                                                               : "(tstop - tstart)/50 = " + Seconds(tmax);
    const double smallest = std::numeric_limits<double>::min();
    if (!(tmax >= smallest) || !(first >= smallest) || !(hmin >= smallest)) {
        Fail(a, ".tran: the time step rounds to 0: the largest step is " + limit + ", the first " +
                    Seconds(first) + "; steps down to 1e-11 of the largest must stay above " + Seconds(smallest));
    }
    // Near tstop the spacing of doubles is coarsest: a step there must be
    // many times that spacing, or t + h rounds to t (or to a coarse grid).
    const double spacing = std::nextafter(a.tstop, std::numeric_limits<double>::infinity()) - a.tstop;
    if (!(tmax >= 1024 * spacing)) {
        Fail(a, ".tran: time cannot advance by the largest step " + limit + " near tstop = " + ExactText(a.tstop) +
                    " s, where doubles lie " + Seconds(spacing) + " apart" +
                    (defaulted && a.tstart > 0 && !(tmax < asked) ? ": tstart lies too close below tstop" : ""));
    }
    // Every step is at most tmax, from t = 0 on: tstop / tmax points at
    // least, (tstop - tstart) / tmax of them written.
    const double computed = a.tstop / tmax, written = (a.tstop - a.tstart) / tmax;
    if (a.tstart > 0 && computed > static_cast<double>(options_.max_points))
        CheckPoints(a, computed, ".tran: at least tstop/(" + limit + ") time points, " + Count(written) +
                                     " of them after tstart");
    CheckPoints(a, computed, ".tran: at least tstop/(" + limit + ") time points");
}

// The columns an analysis of this kind could write, before .save chooses:
// leading ones (*leading of them), then results. Every analysis has the
// same nodes, branches and plug-in outputs, so they are known from the
// netlist and the plug-in's catalogue.
std::vector<std::string> Simulator::CandidateColumns(const AnalysisLine &a, std::size_t *leading) {
    if (!candidates_ready_) {
        candidates_ready_ = true;
        std::map<std::string, bool> seen;
        for (const Element &e : netlist_.elements)
            for (const std::string &node : e.nodes) {
                const std::string key = Lower(node);
                if (key != "0" && key != "gnd" && !seen[key]) seen[key] = true, candidate_nodes_.push_back(node);
            }
        for (const Element &e : netlist_.elements) {
            const ElementKind *kind = FindElementKind(e.type);
            if (kind && (kind->branch_column || (kind->branch_column_of && kind->branch_column_of(e))))
                candidate_branches_.push_back(e.name);
        }
        for (const Element &e : netlist_.elements) {
            const ElementKind *kind = FindElementKind(e.type);
            if (!kind || !kind->output_columns) continue;
            for (const std::string &column : kind->output_columns(e, plugin_)) candidate_outputs_.push_back(column);
        }
    }
    std::vector<std::string> cols;
    if (a.kind == AnalysisLine::Tran) cols.push_back("time");
    if (a.kind == AnalysisLine::Ac) cols.push_back("frequency");
    if (a.kind == AnalysisLine::Dc)
        for (const AnalysisLine::Sweep &s : a.sweeps) cols.push_back(s.source);
    *leading = cols.size();
    const bool ac = a.kind == AnalysisLine::Ac;
    for (const std::string &n : candidate_nodes_) {
        if (ac) cols.push_back("vm(" + n + ")"), cols.push_back("vp(" + n + ")");
        else cols.push_back("v(" + n + ")");
    }
    for (const std::string &b : candidate_branches_) {
        if (ac) cols.push_back("im(" + b + ")"), cols.push_back("ip(" + b + ")");
        else cols.push_back("i(" + b + ")");
    }
    cols.insert(cols.end(), candidate_outputs_.begin(), candidate_outputs_.end());
    return cols;
}

// .save and .plot names are checked before any analysis runs.
void Simulator::CheckResultNames() {
    for (MeasureLine &m : netlist_.measures) ResolveMeasureNumbers(m, netlist_);
    if (!netlist_.save_lines && netlist_.plots.empty() && netlist_.measures.empty() && netlist_.fourier.empty())
        return;
    auto columns = [&](const AnalysisLine &a, std::size_t *leading) { return CandidateColumns(a, leading); };
    auto examples = [&](const AnalysisLine *a = nullptr) {
        std::string text;
        if (netlist_.analyses.empty()) return text;
        std::size_t leading = 0;
        const std::vector<std::string> cols = columns(a ? *a : netlist_.analyses.front(), &leading);
        for (std::size_t i = leading, shown = 0; i < cols.size() && shown < 8; ++i, ++shown)
            text += (shown ? ", " : "") + cols[i];
        return text.empty() ? std::string() : " (the columns are " + text + (cols.size() - leading > 8 ? ", ..." : "") + ")";
    };
    for (std::size_t k = 0; k < netlist_.saves.size(); ++k) {
        const SaveFilter filter({netlist_.saves[k]});
        bool matched = false;
        for (const AnalysisLine &a : netlist_.analyses) {
            std::size_t leading = 0;
            matched = matched || filter.WantsAny(columns(a, &leading));
        }
        if (!matched) {
            const int line = k < netlist_.save_name_lines.size() ? netlist_.save_name_lines[k] : 0;
            const std::string &file = k < netlist_.save_name_files.size() ? netlist_.save_name_files[k] : netlist_.file;
            throw InputError(file, line, ".save: no result column matches '" + netlist_.saves[k] + "'" +
                                                      examples());
        }
    }
    // As Plot finds them (vdb(x) and v(x) are vm(x) in AC), among the
    // result columns of the analyses of its kind.
    for (const PlotRequest &p : netlist_.plots)
        for (const AnalysisLine &a : netlist_.analyses) {
            if (a.kind != p.kind) continue;
            std::size_t leading = 0;
            const std::vector<std::string> cols = columns(a, &leading);
            for (const std::string &name : p.columns) {
                std::string key = Lower(name);
                if (a.kind == AnalysisLine::Ac && key.rfind("vdb(", 0) == 0) key = "vm(" + key.substr(4);
                if (a.kind == AnalysisLine::Ac && key.rfind("v(", 0) == 0) key = "vm(" + key.substr(2);
                bool found = false;
                for (std::size_t i = leading; i < cols.size() && !found; ++i) found = Lower(cols[i]) == key;
                if (!found) throw InputError(p.file.empty() ? netlist_.file : p.file, p.line,
                                             ".plot: no result column '" + name + "'");
            }
            break;
        }
    // The columns of a measure among those of its analysis (in AC, v(x) and
    // i(x) are the complex vectors that vm(x) and vp(x), im(x) and ip(x)
    // write); the names of a PARAM among the measures and .params.
    // A .four line's columns among a transient's.
    for (const FourierLine &f : netlist_.fourier) {
        const AnalysisLine *tran = nullptr;
        for (const AnalysisLine &a : netlist_.analyses)
            if (!tran && a.kind == AnalysisLine::Tran) tran = &a;
        if (!tran) {
            netlist_.warnings.push_back(f.file + ":" + std::to_string(f.line) +
                                        ": warning: .four: the netlist runs no .tran analysis");
            continue;
        }
        std::size_t leading = 0;
        const std::vector<std::string> cols = columns(*tran, &leading);
        for (const std::string &vector : f.vectors)
            for (const std::string &column : FourierColumns(vector)) {
                bool found = false;
                for (std::size_t i = leading; i < cols.size() && !found; ++i) found = Lower(cols[i]) == column;
                if (!found)
                    throw InputError(f.file, f.line, ".four: no result column '" + column + "' in the tran results" +
                                                         examples(tran));
            }
    }
    for (const MeasureLine &m : netlist_.measures) {
        const AnalysisLine *analysis = nullptr;
        for (const AnalysisLine &a : netlist_.analyses)
            if (!analysis && MeasuresAnalysis(m, a.kind)) analysis = &a;
        const std::string where = ".meas " + m.name + ": ";
        if (m.kind == MeasureLine::Param) {
            const Expression expression(m.expression);
            for (const std::string &name : expression.Names()) {
                bool known = name == "PI";
                for (const MeasureLine &other : netlist_.measures) known = known || Upper(other.name) == name;
                for (const auto &p : netlist_.params) known = known || p.first == name;
                if (!known)
                    throw InputError(m.file, m.line, where + "PARAM: '" + Lower(name) + "' is neither a measure nor a .param");
            }
        }
        if (!analysis) {
            netlist_.warnings.push_back(m.file + ":" + std::to_string(m.line) + ": warning: " + where + "the netlist runs no ." +
                                        MeasureAnalysisName(m.analysis) + " analysis");
            continue;
        }
        std::size_t leading = 0;
        const std::vector<std::string> cols = columns(*analysis, &leading);
        for (const std::string &column : MeasureColumns(m, netlist_)) {
            std::string key = column;
            if (m.analysis == MeasureLine::Ac && (key.rfind("v(", 0) == 0 || key.rfind("i(", 0) == 0))
                key = key.substr(0, 1) + "m" + key.substr(1);
            bool found = false;
            for (std::size_t i = 0; i < cols.size() && !found; ++i) found = Lower(cols[i]) == key;
            if (!found)
                throw InputError(m.file, m.line, where + "no result column '" + column + "' in the " +
                                                     MeasureAnalysisName(m.analysis) + " results" + examples(analysis));
        }
    }
}

// A failed plug-in request ends the run with the analysis' line and where
// in it the request came; the circuit's instances are released on the way.
void Simulator::RunAnalysis(const AnalysisLine &a) {
    at_name_.clear();
    try {
        MakeAnalysis(a)->Run(*this);
    } catch (const DeviceError &e) {
        Fail(a, e.what() + Where());
    }
}

// The devices of a circuit whose analysis is done: a failed release stops
// the run like any other failed request.
void Simulator::Release(Circuit &c) {
    at_name_.clear();
    c.Release();
}

std::unique_ptr<ResultTee> Simulator::OpenResults(const AnalysisLine &a, AnalysisOutput &out) {
    auto tee = std::make_unique<ResultTee>(std::make_unique<ResultFiles>(
        netlist_.title, out, [this, &a](const std::string &message) { Fail(a, message); },
        [this, &a]() { CheckStop(a); }, &partial_));
    std::vector<const MeasureLine *> measures;
    for (const MeasureLine &m : netlist_.measures)
        if (MeasuresAnalysis(m, a.kind)) measures.push_back(&m);
    if (!measures.empty()) {
        // The n-th analysis of a kind fills row n of measures.csv.
        const std::size_t row = static_cast<std::size_t>(std::max(1, kind_counts_[out.kind])) - 1;
        const MeasureLine::Analysis analysis = measures.front()->analysis;
        tee->Add(std::make_unique<MeasureSink>(
            netlist_, measures, a.kind == AnalysisLine::Dc && a.sweeps.size() > 1,
            [this](const std::string &name, double *value) { return MeasureValue(name, value); },
            [this, row, analysis](std::vector<MeasureResult> results) { TakeMeasures(row, analysis, std::move(results)); }));
    }
    if (a.kind == AnalysisLine::Tran && !netlist_.fourier.empty())
        tee->Add(std::make_unique<FourierSink>(netlist_.fourier, OutputPath(out.kind, ""), options_.quiet,
                                               [](const std::string &file, int line, const std::string &message) {
                                                   throw InputError(file, line, message);
                                               }));
    return tee;
}

void Simulator::TakeMeasures(std::size_t row, MeasureLine::Analysis analysis, std::vector<MeasureResult> results) {
    if (!options_.quiet) {
        std::printf("\n%s\n\n", MeasureHeading(analysis).c_str());
        for (const MeasureResult &r : results) std::printf("%s\n", r.text.c_str());
        std::printf("\n");
    }
    const std::size_t count = netlist_.measures.size();
    while (measure_rows_.size() <= row) measure_rows_.emplace_back(count, std::nan(""));
    for (const MeasureResult &r : results) {
        const std::size_t index = static_cast<std::size_t>(r.measure - netlist_.measures.data());
        measure_rows_[row][index] = r.ok ? r.value : std::nan("");
        // A measure that failed has no value, not that of an earlier analysis.
        if (r.ok) measure_values_[Upper(r.measure->name)] = r.value;
        else measure_values_.erase(Upper(r.measure->name));
    }
}

bool Simulator::MeasureValue(const std::string &name, double *value) const {
    const auto it = measure_values_.find(name);
    if (it != measure_values_.end()) return *value = it->second, true;
    for (const auto &p : netlist_.params)
        if (p.first == name) return *value = p.second, true;
    return false;
}

// ---- operating point --------------------------------------------------------

// The .nodeset lines as unknowns of this circuit; a node it does not have is
// an error at its line.
std::vector<Newton::Nodeset> Simulator::Nodesets(const Circuit &c) const {
    return NodeValues(c, netlist_.nodesets, ".nodeset");
}

std::vector<Newton::Nodeset> Simulator::InitialConditions(const Circuit &c) const {
    return NodeValues(c, netlist_.initial_conditions, ".ic");
}

std::vector<Newton::Nodeset> Simulator::NodeValues(const Circuit &c, const std::vector<Netlist::Nodeset> &lines,
                                                   const char *what) const {
    std::vector<Newton::Nodeset> held;
    for (const Netlist::Nodeset &n : lines) {
        const std::string key = Lower(n.node);
        int unknown = -1;
        for (int i = 0; i < c.size() && unknown < 0; ++i) {
            const UnknownInfo &u = c.unknowns()[static_cast<std::size_t>(i)];
            if (u.node && u.owner.empty() && Lower(u.name) == "v(" + key + ")") unknown = i;
        }
        if (unknown < 0) {
            const std::string &file = n.file.empty() ? netlist_.file : n.file;
            if (key == "0" || key == "gnd") throw InputError(file, n.line, std::string(what) + ": ground cannot be set");
            throw InputError(file, n.line, std::string(what) + ": the circuit has no node '" + n.node + "'");
        }
        try {
            held.push_back({unknown, EvaluateValue(n.value, c.store().ParamLookup())});
        } catch (const ExpressionError &e) {
            throw InputError(n.file.empty() ? netlist_.file : n.file, n.line, std::string(what) + ": " + e.what());
        }
    }
    return held;
}

// The DC operating point from all-zero unknowns, with gmin and source stepping
// when plain Newton fails; a failure stops the analysis.
std::vector<double> Simulator::SolveOperatingPoint(Circuit &c, const AnalysisLine &a, const std::string &what,
                                                   long *iterations) {
    Newton newton(c, netlist_.options);
    newton.limiting = options_.limiting;
    newton.nodesets = Nodesets(c);
    std::vector<double> x(static_cast<std::size_t>(c.size()) + 1, 0.0), state(static_cast<std::size_t>(c.state_count())), hat(state);
    LoadContext ctx;
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    try {
        newton.OperatingPoint(x, ctx, what);
    } catch (const std::runtime_error &e) {
        Fail(a, e.what());
    }
    if (iterations) *iterations += newton.total_iterations;
    return x;
}


// ---- DC sweep ---------------------------------------------------------------


// ---- transient --------------------------------------------------------------


// ---- AC ---------------------------------------------------------------------


// ---- plots ------------------------------------------------------------------

void Simulator::Plot(const AnalysisLine &a, AnalysisOutput &out, const ResultTee &results,
                     const std::vector<std::vector<double>> &outer_values) {
    const ResultFiles &files = results.files();
    if (!options_.plots) return;
    PlotRequestSet request;
    request.title = netlist_.title;
    request.kind = a.kind;
    request.columns = out.columns;
    request.finite = files.finite();
    request.positive = files.positive();
    request.plots = netlist_.plots;
    request.file = netlist_.file;
    if (!outer_values.empty()) {
        // A nested .dc: one curve per value of the outer sweep, its column second.
        request.family.column = 1;
        for (double v : outer_values[0]) {
            char label[96];
            std::snprintf(label, sizeof label, "%s = %g", out.columns[1].name.c_str(), v);
            request.family.values.push_back(v);
            request.family.labels.push_back(label);
        }
    }
    std::string warning;
    out.svg = DrawResults(request, out.csv, OutputPath(out.kind, ".svg"), OutputPath(out.kind, ".plot.csv"),
                          [&]() { CheckStop(a); }, &warning);
    if (!warning.empty()) netlist_.warnings.push_back(netlist_.file + ": warning: no plot: " + warning);
    // The page beside it; the n-th analysis of a kind measured into row n - 1.
    WaveformPageRequest page;
    page.title = netlist_.title, page.kind = a.kind, page.columns = out.columns, page.rows = out.rows;
    page.family_column = request.family.column, page.family_labels = request.family.labels;
    page.plots = netlist_.plots;
    const std::size_t row = static_cast<std::size_t>(std::max(1, kind_counts_[out.kind])) - 1;
    page.measures = AnalysisMeasures(netlist_, a.kind, row < measure_rows_.size() ? measure_rows_[row] : std::vector<double>());
    const std::string html = OutputPath(out.kind, ".html");
    warning.clear();
    if (WriteWaveformPage(page, out.csv, html, [&]() { CheckStop(a); }, &warning)) out.html = html;
    else netlist_.warnings.push_back(netlist_.file + ": warning: no waveform page: " + warning);
}

} // namespace sim
