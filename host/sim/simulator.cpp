#include "host/sim/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "host/host_services.h"
#include "host/sim/analyses/stop_request.h"
#include "host/sim/elements/plugin_element.h"
#include "host/sim/elements/registry.h"
#include "host/sim/elements/plugin_device.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/numbers.h"
#include "host/sim/output/save_filter.h"
#include "host/sim/output/writers.h"
#include "host/sim/solve/newton.h"

namespace sim {

namespace {

constexpr double kPi = 3.141592653589793;

// Output quantities by their physical kind, for the raw file's types.
ColumnType OutputType(const std::string &output) {
    if (output == "VBE" || output == "VBC" || output == "VCE") return ColumnType::Voltage;
    if (output == "IC" || output == "IB" || output == "I_C" || output == "I_B") return ColumnType::Current;
    if (output.rfind("TEMP", 0) == 0) return ColumnType::Temperature;
    return ColumnType::Other;
}

// A measure of this analysis' kind.
bool MeasuresAnalysis(const MeasureLine &m, AnalysisLine::Kind kind) {
    return (m.analysis == MeasureLine::Tran && kind == AnalysisLine::Tran) ||
           (m.analysis == MeasureLine::Dc && kind == AnalysisLine::Dc) ||
           (m.analysis == MeasureLine::Ac && kind == AnalysisLine::Ac);
}

bool MakeDirectories(const std::string &path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && partial != "." && partial != "..") {
                struct stat st;
                if (stat(partial.c_str(), &st) != 0) {
                    // Another process may make the same folder between the
                    // two calls: a folder that exists now will do.
                    if (mkdir(partial.c_str(), 0755) != 0 &&
                        !(errno == EEXIST && stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
                        return false;
                } else if (!S_ISDIR(st.st_mode)) {
                    return false;
                }
            }
        }
        if (i < path.size()) partial += path[i];
    }
    return true;
}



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

Simulator::Simulator(Netlist netlist, RunOptions options) : netlist_(std::move(netlist)), options_(std::move(options)) {}

Simulator::~Simulator() = default;

void Simulator::Fail(const AnalysisLine &a, const std::string &message) const {
    throw InputError(netlist_.file, a.line, message);
}

void Simulator::SetTemperature(double celsius) { host::HostServices::Instance().SetQuantity("TEMP", celsius); }

void Simulator::LoadPlugin() {
    if (plugin_) return;
    std::string error;
    plugin_ = host::PluginLibrary::Open(options_.plugin_path, &error);
    if (!plugin_) throw InputError(netlist_.file, 0, "plug-in: " + error);
    host::HostServices &services = host::HostServices::Instance();
    services.record_calls = false;
    services.echo_messages = true;
    InitRecord init{};
    plugin_->udm_init(&host::HostServices::Sink, &host::HostServices::Service, &init);
}

BuiltCircuit Simulator::Build(host::Family family, const std::map<std::string, std::string> &setup_texts,
                              bool hold_initial_conditions) {
    auto circuit = std::make_unique<Circuit>();
    Circuit &c = *circuit;
    for (const auto &p : netlist_.params) c.params[p.first] = p.second;
    c.temperature = netlist_.temperature;
    Builder b;
    for (const Element &e : netlist_.elements)
        for (const std::string &node : e.nodes) b.Node(node);
    // A node that only one element touches is almost always a typing error.
    {
        std::map<int, int> touches;
        for (const Element &e : netlist_.elements)
            for (const std::string &node : e.nodes) {
                const int k = b.Node(node);
                if (k >= 0) ++touches[k];
            }
        if (family != host::Family::Ac)
            for (const auto &[k, count] : touches)
                if (count == 1 && !connectivity_checked_)
                    netlist_.warnings.push_back(netlist_.file + ": warning: node '" +
                                                b.node_names[static_cast<std::size_t>(k)] +
                                                "' has only one connection");
        connectivity_checked_ = true;
    }
    BuildContext ctx{netlist_, c, b, family, [this]() -> const host::PluginLibrary & {
                         LoadPlugin();
                         return *plugin_;
                     },
                     hold_initial_conditions, {}};
    for (const Element &e : netlist_.elements) {
        const ElementKind *kind = FindElementKind(e.type);
        if (!kind) ctx.Fail(e, e.name + ": no element kind '" + std::string(1, e.type) + "'");
        c.Add(kind->make(e, ctx));
    }
    host::HostServices &services = host::HostServices::Instance();
    for (const auto &p : netlist_.params) services.SetQuantity(p.first, p.second);
    for (PluginDevice *d : ctx.instances) {
        auto it = setup_texts.find(Lower(d->name()));
        d->Setup(it == setup_texts.end() ? std::string() : it->second, netlist_.file);
    }
    c.Finish(std::move(b), netlist_.options.gshunt, netlist_.options.gmin);
    int threads = options_.threads;
    if (threads <= 0)
        threads = std::min<int>(RunOptions::kDefaultThreads, std::max(1u, std::thread::hardware_concurrency()));
    c.UseThreads(threads);
    return {std::move(circuit), std::move(ctx.instances)};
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
    for (const auto &d : c.devices()) {
        d->SelectOutputs([&](const std::string &name) { return filter.Wants(name); });
        std::vector<std::string> names;
        d->OutputNames(&names);
        for (const std::string &name : names)
            cols.push_back({name, OutputType(name.substr(name.find('.') + 1))});
    }
    return cols;
}

void Simulator::Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const {
    for (int k : saved_unknowns_) row->push_back(x[static_cast<std::size_t>(k)]);
    for (const auto &d : c.devices()) d->ReadOutputs(row);
}

std::string Simulator::OutputPath(const std::string &kind, const char *extension) {
    return OutputPath(kind, kind_counts_[kind], extension);
}

std::string Simulator::OutputPath(const std::string &kind, int count, const char *extension) const {
    return options_.outdir + "/" + kind + (count > 1 ? "_" + std::to_string(count) : std::string()) + extension;
}

std::vector<std::string> Simulator::ResultFileNames(const std::string &kind, int count) const {
    std::vector<std::string> files;
    for (const char *extension : {".csv", ".raw", ".svg", ".gp", ".plot.csv", ".gnuplot.log", ".partial.csv",
                                  ".partial.raw"})
        files.push_back(OutputPath(kind, count, extension));
    return files;
}

namespace {
const char *KindName(AnalysisLine::Kind kind) {
    switch (kind) {
    case AnalysisLine::Op: return "op";
    case AnalysisLine::Dc: return "dc";
    case AnalysisLine::Tran: return "tran";
    case AnalysisLine::Ac: return "ac";
    }
    return "op";
}
} // namespace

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
            files.push_back(ResultFileNames(KindName(a.kind), ++counts[KindName(a.kind)]));
    }
    // measures.csv is this run's or none.
    const std::string measures_csv = options_.outdir + "/measures.csv";
    std::remove(measures_csv.c_str());
    measure_rows_.clear();
    measure_values_.clear();
    std::size_t started = 0;
    try {
        SetTemperature(netlist_.temperature);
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
                const double tmax = a.tmax > 0 ? a.tmax : (a.tstop - a.tstart) / 50.0;
                CheckTranSteps(a, tmax, 1e-11 * tmax);
            }
        }
        for (std::size_t i = 0; i < netlist_.analyses.size(); ++i) {
            CheckStop(netlist_.analyses[i]);
            for (const std::string &f : files[i]) std::remove(f.c_str());
            started = i + 1;
            RunAnalysis(netlist_.analyses[i]);
        }
        if (!netlist_.measures.empty()) {
            std::vector<std::string> names;
            for (const MeasureLine &m : netlist_.measures) names.push_back(m.name);
            std::string error;
            if (!WriteMeasuresCsv(measures_csv, names, measure_rows_, &error)) throw InputError(netlist_.file, 0, error);
            measures_csv_ = measures_csv;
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

// As SweepValues counts them.
double SweepCount(const AnalysisLine::Sweep &s) {
    if (s.step == 0) return 1.0;
    return std::floor((s.stop - s.start) / s.step * (1 + 1e-12) + 1e-9) + 1;
}
} // namespace

void Simulator::CheckPoints(const AnalysisLine &a, double points, const std::string &what) const {
    if (points <= static_cast<double>(options_.max_points)) return;
    Fail(a, what + ": " + Count(points) + " points, more than the " + std::to_string(options_.max_points) +
                " an analysis may have; --max-points N raises the cap");
}

void Simulator::CheckDcSweeps(const AnalysisLine &a) const {
    double points = 1.0;
    for (const AnalysisLine::Sweep &s : a.sweeps) points *= SweepCount(s);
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
    double points = a.points;
    if (a.spacing != AnalysisLine::Lin)
        points = std::floor(a.points * (std::log(a.fstop) - std::log(a.fstart)) /
                            std::log(a.spacing == AnalysisLine::Dec ? 10.0 : 2.0) * (1 + 1e-12) + 1e-9) + 1;
    CheckPoints(a, points, ".ac");
}

// Before the transient starts: steps that time cannot resolve and point
// totals beyond the cap. tmax (the largest step) and hmin (the smallest the
// step control cuts to) as the step loop has them.
void Simulator::CheckTranSteps(const AnalysisLine &a, double tmax, double hmin) const {
    const double first = std::min(a.tstep, tmax) / 10.0;
    const bool defaulted = !(a.tmax > 0);
    const double asked = defaulted ? (a.tstop - a.tstart) / 50.0 : a.tmax;
    const std::string limit = tmax < asked ? "the sources' largest step " + Seconds(tmax)
                              : defaulted  ? "(tstop - tstart)/50 = " + Seconds(tmax)
                                           : "tmax = " + Seconds(tmax);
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

// .save and .plot names are checked before any analysis runs: every
// analysis has the same nodes, branches and plug-in outputs, so the columns
// each could write are known from the netlist and the plug-in's catalogue.
void Simulator::CheckResultNames() {
    for (MeasureLine &m : netlist_.measures) ResolveMeasureNumbers(m, netlist_);
    if (!netlist_.save_lines && netlist_.plots.empty() && netlist_.measures.empty()) return;
    std::vector<std::string> nodes, branches, outputs;
    {
        std::map<std::string, bool> seen;
        for (const Element &e : netlist_.elements)
            for (const std::string &node : e.nodes) {
                const std::string key = Lower(node);
                if (key != "0" && key != "gnd" && !seen[key]) seen[key] = true, nodes.push_back(node);
            }
    }
    bool instances = false;
    for (const Element &e : netlist_.elements) {
        if (e.type == 'V' || e.type == 'L') branches.push_back(e.name);
        instances |= e.type == 'N';
    }
    if (instances) {
        LoadPlugin();
        const std::vector<host::CatalogueItem> items = plugin_->OfKind(3);
        for (const Element &e : netlist_.elements)
            if (e.type == 'N')
                for (const host::CatalogueItem &item : items) outputs.push_back(e.name + "." + item.name);
    }
    // The columns of an analysis of this kind: leading ones, then results.
    auto columns = [&](const AnalysisLine &a, std::size_t *leading) {
        std::vector<std::string> cols;
        if (a.kind == AnalysisLine::Tran) cols.push_back("time");
        if (a.kind == AnalysisLine::Ac) cols.push_back("frequency");
        if (a.kind == AnalysisLine::Dc)
            for (const AnalysisLine::Sweep &s : a.sweeps) cols.push_back(s.source);
        *leading = cols.size();
        const bool ac = a.kind == AnalysisLine::Ac;
        for (const std::string &n : nodes) {
            if (ac) cols.push_back("vm(" + n + ")"), cols.push_back("vp(" + n + ")");
            else cols.push_back("v(" + n + ")");
        }
        for (const std::string &b : branches) {
            if (ac) cols.push_back("im(" + b + ")"), cols.push_back("ip(" + b + ")");
            else cols.push_back("i(" + b + ")");
        }
        cols.insert(cols.end(), outputs.begin(), outputs.end());
        return cols;
    };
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
            throw InputError(netlist_.file, line, ".save: no result column matches '" + netlist_.saves[k] + "'" +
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
                if (!found) throw InputError(netlist_.file, p.line, ".plot: no result column '" + name + "'");
            }
            break;
        }
    // The columns of a measure among those of its analysis (in AC, v(x) and
    // i(x) are the complex vectors that vm(x) and vp(x), im(x) and ip(x)
    // write); the names of a PARAM among the measures and .params.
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
    } catch (const PluginError &e) {
        Fail(a, e.what() + Where());
    }
}

// The instances of a circuit whose analysis is done: a failed release stops
// the run like any other failed request.
void Simulator::Release(BuiltCircuit &c) {
    at_name_.clear();
    for (PluginDevice *instance : c.instances) instance->Release();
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

const host::PluginLibrary &Simulator::plugin() {
    LoadPlugin();
    return *plugin_;
}

// ---- operating point --------------------------------------------------------

// The .nodeset lines as unknowns of this circuit; a node it does not have is
// an error at its line.
std::vector<Newton::Nodeset> Simulator::Nodesets(const Circuit &c) const {
    std::vector<Newton::Nodeset> held;
    for (const Netlist::Nodeset &n : netlist_.nodesets) {
        const std::string key = Lower(n.node);
        int unknown = -1;
        for (int i = 0; i < c.size() && unknown < 0; ++i) {
            const UnknownInfo &u = c.unknowns()[static_cast<std::size_t>(i)];
            if (u.node && u.instance.empty() && Lower(u.name) == "v(" + key + ")") unknown = i;
        }
        if (unknown < 0) {
            if (key == "0" || key == "gnd") throw InputError(netlist_.file, n.line, ".nodeset: ground cannot be set");
            throw InputError(netlist_.file, n.line, ".nodeset: the circuit has no node '" + n.node + "'");
        }
        held.push_back({unknown, n.value});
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
    const std::vector<bool> &finite = files.finite(), &positive = files.positive();
    if (!options_.plots) return;
    PlotLayout plot_layout;
    plot_layout.title = netlist_.title;
    plot_layout.x_label = out.columns[0].name;
    if (a.kind == AnalysisLine::Tran) plot_layout.x_label = "time [s]";
    if (a.kind == AnalysisLine::Ac) plot_layout.x_label = "frequency [Hz]", plot_layout.log_x = true;
    const bool nested = !outer_values.empty();
    const int first_result = nested ? 2 : 1;
    auto find = [&](const std::string &name, bool *decibel) {
        std::string key = Lower(name);
        *decibel = false;
        if (a.kind == AnalysisLine::Ac && key.rfind("vdb(", 0) == 0) key = "vm(" + key.substr(4), *decibel = true;
        if (a.kind == AnalysisLine::Ac && key.rfind("v(", 0) == 0) key = "vm(" + key.substr(2);
        for (std::size_t i = static_cast<std::size_t>(first_result); i < out.columns.size(); ++i)
            if (Lower(out.columns[i].name) == key) return static_cast<int>(i);
        return -1;
    };
    auto add_curves = [&](Panel &panel, int column, const std::string &title, bool decibel) {
        if (!finite[static_cast<std::size_t>(column)]) return;
        if (decibel && !positive[static_cast<std::size_t>(column)]) return;
        if (!nested) {
            panel.curves.push_back({column + 1, title, 0, 0.0, decibel});
            return;
        }
        for (double v : outer_values[0]) {
            char label[96];
            std::snprintf(label, sizeof label, "%s = %g", out.columns[1].name.c_str(), v);
            panel.curves.push_back({column + 1, title + ", " + label, 2, v, decibel});
        }
    };
    for (const PlotRequest &p : netlist_.plots) {
        if (p.kind != a.kind) continue;
        Panel panel;
        for (const std::string &name : p.columns) {
            bool decibel = false;
            const int column = find(name, &decibel);
            if (column < 0) throw InputError(netlist_.file, p.line, ".plot: no result column '" + name + "'");
            add_curves(panel, column, decibel ? "vdb" + name.substr(name.find('(')) : out.columns[static_cast<std::size_t>(column)].name, decibel);
        }
        panel.y_label = panel.curves.empty() ? "" : p.columns.size() == 1 ? p.columns[0] : "";
        if (!panel.curves.empty()) plot_layout.panels.push_back(panel);
    }
    if (plot_layout.panels.empty()) {
        // Defaults: the plug-in's collector currents, then node voltages (in
        // decibels and degrees for AC).
        Panel currents, voltages, phases;
        currents.y_label = "current [A]";
        voltages.y_label = a.kind == AnalysisLine::Ac ? "magnitude [dB]" : "voltage [V]";
        phases.y_label = "phase [deg]";
        for (std::size_t i = static_cast<std::size_t>(first_result); i < out.columns.size(); ++i) {
            const std::string &name = out.columns[i].name;
            const int column = static_cast<int>(i);
            const std::size_t dot = name.find('.');
            if (dot != std::string::npos && (name.substr(dot + 1) == "IC" || (!nested && name.substr(dot + 1) == "IB"))) {
                if (currents.curves.size() < 8) add_curves(currents, column, name, false);
            }
            else if (a.kind == AnalysisLine::Ac && name.rfind("vm(", 0) == 0 && voltages.curves.size() < 8)
                add_curves(voltages, column, "vdb(" + name.substr(3), true);
            else if (a.kind == AnalysisLine::Ac && name.rfind("vp(", 0) == 0 && phases.curves.size() < 8)
                add_curves(phases, column, name, false);
            else if (name.rfind("v(", 0) == 0 && voltages.curves.size() < 8 && (!nested || voltages.curves.empty()))
                add_curves(voltages, column, name, false);
        }
        if (a.kind == AnalysisLine::Ac) {
            if (!voltages.curves.empty()) plot_layout.panels.push_back(voltages);
            if (!phases.curves.empty()) plot_layout.panels.push_back(phases);
        } else {
            if (!currents.curves.empty()) plot_layout.panels.push_back(currents);
            if (!voltages.curves.empty() && !(nested && !currents.curves.empty())) plot_layout.panels.push_back(voltages);
        }
    }
    if (plot_layout.panels.empty()) return;
    CheckStop(a); // the data files are complete; the plot is not begun
    out.svg = OutputPath(out.kind, ".svg");
    std::string error;
    std::string data = out.csv;
    if (out.columns.size() > 8) {
        // gnuplot parses every field of every line for every curve: give it
        // only the columns it draws.
        data = OutputPath(out.kind, ".plot.csv");
        if (!NarrowCsv(out.csv, data, &plot_layout)) data = out.csv;
    }
    if (!DrawSvg(data, out.svg, plot_layout, &error)) {
        out.svg.clear();
        CheckStop(a); // gnuplot got the terminal's signal too
        netlist_.warnings.push_back(netlist_.file + ": warning: no plot: " + error);
    }
}

} // namespace sim
