#include "host/sim/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "host/host_services.h"
#include "host/sim/analyses/step_control.h"
#include "host/sim/analyses/stop_request.h"
#include "host/sim/elements/devices.h"
#include "host/sim/elements/operating_point_check.h"
#include "host/sim/elements/plugin_device.h"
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

std::vector<double> SweepValues(const AnalysisLine::Sweep &s) {
    std::vector<double> values;
    if (s.step == 0) return {s.start};
    const double span = (s.stop - s.start) / s.step;
    const long count = static_cast<long>(std::floor(span * (1 + 1e-12) + 1e-9)) + 1;
    for (long i = 0; i < count; ++i) values.push_back(s.start + static_cast<double>(i) * s.step);
    return values;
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

std::string Seconds(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g s", t);
    return buf;
}

class Progress {
  public:
    explicit Progress(bool on) : on_(on), last_(std::chrono::steady_clock::now()) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%40s\r", "");
    }
    void Show(double fraction, double t) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rtran %3.0f%%  t = %-14.6g", 100.0 * fraction, t);
        std::fflush(stderr);
    }

  private:
    bool on_, shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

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

// One analysis' result files, written row by row under temporary names in
// OUTDIR. Commit renames them to their names once complete; an analysis
// that stops before (the destructor, on the way out of a failure) keeps
// the whole rows that reached the files under KIND.partial.csv and
// KIND.partial.raw, the raw file's point count set to its rows.
struct Simulator::Sink {
    Sink(Simulator &simulator, const AnalysisLine &a, AnalysisOutput &out) : sim(simulator), analysis(a), out(out) {}
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    ~Sink() {
        if (opened && !committed) Abandon();
    }
    Simulator &sim;
    const AnalysisLine &analysis;
    AnalysisOutput &out;
    CsvWriter csv;
    RawWriter raw;
    std::vector<bool> finite;   // a finite value was seen in the column
    std::vector<bool> positive; // a positive one (for decibels)
    long rows = 0;
    bool opened = false, committed = false;
    std::string csv_temporary, raw_temporary;

    // out.csv and out.raw name the files; raw_columns empty: out.columns.
    void Open(const char *plot_name, bool complex_values, const std::vector<Column> &raw_columns = {}) {
        finite.assign(out.columns.size(), false);
        positive.assign(out.columns.size(), false);
        csv_temporary = TemporaryName(out.csv);
        raw_temporary = TemporaryName(out.raw);
        opened = true;
        if (!csv.Open(csv_temporary, out.columns))
            sim.Fail(analysis, "cannot write the results: " + FileError(out.csv, csv.error()));
        if (!raw.Open(raw_temporary, sim.netlist_.title, plot_name, raw_columns.empty() ? out.columns : raw_columns,
                      complex_values))
            sim.Fail(analysis, "cannot write the results: " + FileError(out.raw, raw.error()));
    }
    void Seen(const std::vector<double> &values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (std::isfinite(values[i])) finite[i] = true;
            if (values[i] > 0 && std::isfinite(values[i])) positive[i] = true;
        }
        ++rows;
    }
    void Row(const std::vector<double> &values, const double *imag = nullptr, const std::vector<double> *raw_real = nullptr) {
        csv.Row(values.data());
        raw.Row(raw_real ? raw_real->data() : values.data(), imag);
        Seen(values);
        Check();
    }
    // A safe point: a failed write or a stop request ends the analysis here.
    void Check() {
        if (csv.error() != 0) sim.Fail(analysis, "writing the results failed: " + FileError(out.csv, csv.error()));
        if (raw.error() != 0) sim.Fail(analysis, "writing the results failed: " + FileError(out.raw, raw.error()));
        sim.CheckStop(analysis);
    }
    // The files complete under their names; partial files of an earlier run
    // under this analysis' names go.
    void Commit() {
        Check();
        if (!csv.Flush()) sim.Fail(analysis, "writing the results failed: " + FileError(out.csv, csv.error()));
        if (!raw.Flush()) sim.Fail(analysis, "writing the results failed: " + FileError(out.raw, raw.error()));
        committed = true; // from here on nothing is kept as partial
        const bool csv_closed = csv.Close(), raw_closed = raw.Close();
        std::string error;
        if (!csv_closed || !raw_closed) {
            std::remove(csv_temporary.c_str());
            std::remove(raw_temporary.c_str());
            sim.Fail(analysis, "writing the results failed: " + (csv_closed ? FileError(out.raw, raw.error())
                                                                             : FileError(out.csv, csv.error())));
        }
        if (!RenameFile(csv_temporary, out.csv, &error) || !RenameFile(raw_temporary, out.raw, &error)) {
            std::remove(csv_temporary.c_str());
            std::remove(raw_temporary.c_str());
            sim.Fail(analysis, error);
        }
        out.rows = rows;
        std::remove(PartialName(out.csv).c_str());
        std::remove(PartialName(out.raw).c_str());
    }
    // "dir/tran_2.csv" -> "dir/tran_2.partial.csv".
    static std::string PartialName(const std::string &path) {
        const std::size_t dot = path.rfind('.');
        return path.substr(0, dot) + ".partial" + path.substr(dot);
    }
    // Never throws: it runs while a failure unwinds.
    void Abandon() {
        AnalysisOutput kept;
        kept.kind = out.kind;
        kept.columns = out.columns;
        kept.complete = false;
        try {
            kept.rows = csv.Abandon();
            kept.raw_rows = raw.Abandon();
            const std::string csv_partial = PartialName(out.csv), raw_partial = PartialName(out.raw);
            std::string error;
            if (kept.rows > 0 && RenameFile(csv_temporary, csv_partial, &error)) kept.csv = csv_partial;
            else std::remove(csv_temporary.c_str()), std::remove(csv_partial.c_str());
            if (kept.raw_rows > 0 && RenameFile(raw_temporary, raw_partial, &error)) kept.raw = raw_partial;
            else std::remove(raw_temporary.c_str()), std::remove(raw_partial.c_str());
            if (kept.raw.empty()) kept.raw_rows = 0;
            if (kept.csv.empty()) kept.rows = 0;
            sim.partial_.push_back(kept);
        } catch (...) {
        }
    }
};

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

// The instance's parameters in catalogue order: its own value, else the
// model's, else the catalogue's default text. A number the plug-in reads the
// same way is passed as written; any other number (SPICE "meg", units) as its
// exact value; a name must be TEMP or a .param and is passed in capitals.
std::string Simulator::ParameterList(const Element &e) const {
    std::string list;
    for (const auto &p : ParameterTexts(e)) list += (list.empty() ? "" : ",") + p.second;
    return list;
}

std::vector<std::pair<std::string, std::string>> Simulator::ParameterTexts(const Element &e) const {
    const Model *model = nullptr;
    for (const Model &m : netlist_.models)
        if (Lower(m.name) == Lower(e.model)) model = &m;
    if (!model) throw InputError(netlist_.file, e.line, e.name + ": unknown model '" + e.model + "'");
    const std::vector<host::CatalogueItem> params = plugin_->OfKind(2);
    auto check = [&](const std::vector<std::pair<std::string, std::string>> &given, int line) {
        for (const auto &p : given) {
            bool known = false;
            for (const auto &item : params) known |= item.name == p.first;
            if (known) continue;
            std::string names;
            for (const auto &item : params) names += (names.empty() ? "" : " ") + item.name;
            throw InputError(netlist_.file, line,
                             (line == e.line ? e.name : ".model " + model->name) + ": unknown parameter '" +
                                 p.first + "'; the parameters are: " + names);
        }
    };
    check(model->params, model->line);
    check(e.params, e.line);
    std::vector<std::pair<std::string, std::string>> texts;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string &name = params[i].name;
        std::string text = params[i].default_text;
        int line = 0;
        for (const auto &p : model->params)
            if (p.first == name) text = p.second, line = model->line;
        for (const auto &p : e.params)
            if (p.first == name) text = p.second, line = e.line;
        if (line != 0) {
            double v = 0;
            if (ParseSpiceNumber(text, &v)) {
                if (!PluginReadsAsNumber(text)) text = ExactText(v);
            } else {
                std::string quantity = text;
                if (quantity.size() > 2 && quantity.front() == '{' && quantity.back() == '}')
                    quantity = quantity.substr(1, quantity.size() - 2);
                quantity = Upper(quantity);
                bool known = quantity == "TEMP";
                for (const auto &p : netlist_.params) known |= p.first == quantity;
                if (!known)
                    throw InputError(netlist_.file, line,
                                     e.name + ": " + name + "=" + text + " is neither a number nor TEMP or a .param");
                text = quantity;
            }
        }
        texts.emplace_back(name, text);
    }
    return texts;
}

std::unique_ptr<Circuit> Simulator::Build(host::Family family, const std::map<std::string, std::string> &setup_texts) {
    auto circuit = std::make_unique<Circuit>();
    Circuit &c = *circuit;
    for (const auto &p : netlist_.params) c.params[p.first] = p.second;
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
    auto value = [&](const Element &e) {
        ValueRef v;
        v.number = e.value.number;
        if (!e.value.param.empty()) {
            auto it = c.params.find(e.value.param);
            if (it == c.params.end())
                throw InputError(netlist_.file, e.line, e.name + ": unknown parameter '" + e.value.param + "'");
            v.param = &it->second;
        }
        return v;
    };
    std::vector<PluginDevice *> instances;
    for (const Element &e : netlist_.elements) {
        std::vector<int> nodes;
        for (const std::string &node : e.nodes) nodes.push_back(b.Node(node));
        switch (e.type) {
        case 'R': c.Add(std::make_unique<Resistor>(e.name, e.line, nodes[0], nodes[1], value(e))); break;
        case 'C': {
            const int state = b.NewState(Quantity::Charge, "charge of " + e.name);
            c.Add(std::make_unique<Capacitor>(e.name, e.line, nodes[0], nodes[1], value(e), state, e.has_initial,
                                              e.initial));
            break;
        }
        case 'L': {
            UnknownInfo info{"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""};
            const int branch = b.NewUnknown(info);
            const int state = b.NewState(Quantity::Voltage, "flux of " + e.name);
            c.Add(std::make_unique<Inductor>(e.name, e.line, nodes[0], nodes[1], branch, value(e), state,
                                             e.has_initial, e.initial));
            break;
        }
        case 'V':
        case 'I': {
            int branch = -1;
            if (e.type == 'V') {
                UnknownInfo info{"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""};
                branch = b.NewUnknown(info);
            }
            c.Add(std::make_unique<Source>(e.name, e.line, e.type == 'V', nodes[0], nodes[1], branch, value(e),
                                           e.has_value, e.waveform, e.ac_magnitude, e.ac_phase_deg));
            break;
        }
        case 'N': {
            LoadPlugin();
            const std::vector<host::CatalogueItem> connectors = plugin_->OfKind(1);
            if (connectors.empty())
                throw InputError(netlist_.file, e.line, e.name + ": the plug-in " + plugin_->Path() +
                                                            " lists no connectors");
            if (connectors.size() != nodes.size()) {
                std::string names;
                for (const auto &k : connectors) names += " " + k.name;
                throw InputError(netlist_.file, e.line,
                                 e.name + " names " + std::to_string(nodes.size()) + " nodes; the model has " +
                                     std::to_string(connectors.size()) + " connectors:" + names);
            }
            auto device = std::make_unique<PluginDevice>(*plugin_, family, e.name, e.line, nodes, ParameterList(e),
                                                         b, netlist_.file);
            instances.push_back(device.get());
            c.Add(std::move(device));
            break;
        }
        default: break;
        }
    }
    host::HostServices &services = host::HostServices::Instance();
    for (const auto &p : netlist_.params) services.SetQuantity(p.first, p.second);
    for (PluginDevice *d : instances) {
        auto it = setup_texts.find(Lower(d->name()));
        d->Setup(it == setup_texts.end() ? std::string() : it->second, netlist_.file);
    }
    c.Finish(std::move(b), netlist_.options.gshunt, netlist_.options.gmin);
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

std::vector<std::string> Simulator::ResultFiles(const std::string &kind, int count) const {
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
            files.push_back(ResultFiles(KindName(a.kind), ++counts[KindName(a.kind)]));
    }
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
    if (!netlist_.save_lines && netlist_.plots.empty()) return;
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
    auto examples = [&]() {
        std::string text;
        if (netlist_.analyses.empty()) return text;
        std::size_t leading = 0;
        const std::vector<std::string> cols = columns(netlist_.analyses.front(), &leading);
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
}

// A failed plug-in request ends the run with the analysis' line and where
// in it the request came; the circuit's instances are released on the way.
void Simulator::RunAnalysis(const AnalysisLine &a) {
    at_name_.clear();
    try {
        switch (a.kind) {
        case AnalysisLine::Op: RunOp(a); break;
        case AnalysisLine::Dc: RunDc(a); break;
        case AnalysisLine::Tran: RunTran(a); break;
        case AnalysisLine::Ac: RunAc(a); break;
        }
    } catch (const PluginError &e) {
        Fail(a, e.what() + Where());
    }
}

// The instances of a circuit whose analysis is done: a failed release stops
// the run like any other failed request.
void Simulator::ReleaseInstances(Circuit &c) {
    at_name_.clear();
    for (auto &d : c.devices())
        if (auto *instance = dynamic_cast<PluginDevice *>(d.get())) instance->Release();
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

void Simulator::RunOp(const AnalysisLine &a) {
    ++kind_counts_["op"];
    auto c = Build(host::Family::Dc, {});
    AnalysisOutput out;
    const std::vector<double> x = SolveOperatingPoint(*c, a, "operating point", &out.newton_iterations);
    CheckStop(a);
    out.kind = "op";
    out.columns = ResultColumns(*c, {}, AnalysisLine::Op);
    out.csv = OutputPath("op", ".csv");
    out.raw = OutputPath("op", ".raw");
    Sink sink(*this, a, out);
    sink.Open("Operating Point", false);
    std::vector<double> row;
    Row(*c, x, &row);
    sink.Row(row);
    sink.Commit();
    ReleaseInstances(*c);
    // The operating point on the terminal, as SPICE prints it.
    if (!options_.quiet) {
        std::printf("operating point (%s):\n", netlist_.title.c_str());
        for (std::size_t i = 0; i < out.columns.size(); ++i)
            std::printf("  %-22s %14.6g\n", out.columns[i].name.c_str(), row[i]);
    }
    outputs_.push_back(out);
}

// ---- DC sweep ---------------------------------------------------------------

void Simulator::RunDc(const AnalysisLine &a) {
    ++kind_counts_["dc"];
    auto c = Build(host::Family::Dc, {});
    Newton newton(*c, netlist_.options);
    newton.limiting = options_.limiting;
    // What each sweep drives: a source, the temperature or a .param.
    struct Driver {
        Source *source = nullptr;
        bool temperature = false;
        std::string param;
        std::vector<double> values;
        std::string name;
    };
    std::vector<Driver> drivers;
    for (const AnalysisLine::Sweep &s : a.sweeps) {
        Driver d;
        d.values = SweepValues(s);
        d.name = s.source;
        const std::string key = Upper(s.source);
        if (key == "TEMP") d.temperature = true;
        else if (c->params.count(key)) d.param = key;
        else {
            d.source = dynamic_cast<Source *>(c->FindDevice(s.source));
            if (!d.source) Fail(a, ".dc: '" + s.source + "' is no source, TEMP or .param");
        }
        drivers.push_back(d);
    }
    auto drive = [&](Driver &d, double v) {
        if (d.source) d.source->Sweep(v);
        else if (d.temperature) SetTemperature(v);
        else {
            c->params[d.param] = v;
            host::HostServices::Instance().SetQuantity(d.param, v);
        }
    };
    auto restore = [&](Driver &d) {
        if (d.source) d.source->Release();
        else if (d.temperature) SetTemperature(netlist_.temperature);
        else {
            for (const auto &p : netlist_.params)
                if (p.first == d.param) {
                    c->params[d.param] = p.second;
                    host::HostServices::Instance().SetQuantity(d.param, p.second);
                }
        }
    };

    AnalysisOutput out;
    out.kind = "dc";
    std::vector<Column> leading;
    for (const Driver &d : drivers)
        leading.push_back({d.name, d.temperature ? ColumnType::Temperature
                                   : d.source && d.source->voltage() ? ColumnType::Voltage
                                   : d.source ? ColumnType::Current : ColumnType::Other});
    out.columns = ResultColumns(*c, leading, AnalysisLine::Dc);
    out.csv = OutputPath("dc", ".csv");
    out.raw = OutputPath("dc", ".raw");
    Sink sink(*this, a, out);
    sink.Open("DC transfer characteristic", false);

    const std::size_t n1 = static_cast<std::size_t>(c->size()) + 1;
    std::vector<double> x(n1, 0.0), state(static_cast<std::size_t>(c->state_count())), hat(state);
    LoadContext ctx;
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    Driver *outer = drivers.size() > 1 ? &drivers[1] : nullptr;
    const std::vector<double> outer_values = outer ? outer->values : std::vector<double>{0.0};
    std::vector<double> row, first_of_previous;
    bool have_first = false;
    at_name_ = drivers[0].name, at_unit_.clear();
    for (double ov : outer_values) {
        if (outer) drive(*outer, ov);
        if (have_first) x = first_of_previous;
        bool first = true;
        for (double iv : drivers[0].values) {
            drive(drivers[0], iv);
            at_value_ = iv;
            // Continuation from the previous point; the full operating-point
            // strategy when that does not converge.
            std::vector<double> guess = x;
            const NewtonResult r = newton.Solve(x, ctx, netlist_.options.itl2);
            if (!r.converged) {
                x = guess;
                try {
                    newton.OperatingPoint(x, ctx, "operating point");
                } catch (const std::runtime_error &e) {
                    char at[96];
                    std::snprintf(at, sizeof at, " at %s = %g", drivers[0].name.c_str(), iv);
                    Fail(a, std::string(e.what()) + at +
                                (outer ? ", " + outer->name + " = " + std::to_string(ov) : std::string()));
                }
            }
            if (first) first_of_previous = x, have_first = true, first = false;
            row.clear();
            row.push_back(iv);
            if (outer) row.push_back(ov);
            Row(*c, x, &row);
            sink.Row(row);
        }
    }
    for (Driver &d : drivers) restore(d);
    sink.Commit();
    std::vector<std::vector<double>> outers;
    if (outer) outers.push_back(outer->values);
    Plot(a, out, sink.finite, sink.positive, outers);
    out.newton_iterations = newton.total_iterations;
    ReleaseInstances(*c);
    outputs_.push_back(out);
}

// ---- transient --------------------------------------------------------------

void Simulator::RunTran(const AnalysisLine &a) {
    ++kind_counts_["tran"];
    auto c = Build(host::Family::Transient, {});
    const Options &o = netlist_.options;
    Newton newton(*c, o);
    newton.limiting = options_.limiting;
    const std::size_t n1 = static_cast<std::size_t>(c->size()) + 1;
    const std::size_t ns = static_cast<std::size_t>(c->state_count());
    std::vector<double> x(n1, 0.0), state(ns, 0.0), hat(ns, 0.0);

    std::vector<double> breakpoints;
    double source_step = 0.0;
    for (auto &d : c->devices()) d->PrepareTransient(a.tstop, &breakpoints, &source_step);
    double tmax = a.tmax > 0 ? a.tmax : (a.tstop - a.tstart) / 50.0;
    if (source_step > 0) tmax = std::min(tmax, source_step);
    const double hmin = 1e-11 * tmax;
    CheckTranSteps(a, tmax, hmin);
    breakpoints.push_back(a.tstop);
    std::sort(breakpoints.begin(), breakpoints.end());
    {
        std::vector<double> merged;
        for (double t : breakpoints)
            if (merged.empty() || t - merged.back() > 10 * hmin) merged.push_back(t);
            else merged.back() = std::max(merged.back(), t);
        merged.back() = a.tstop;
        breakpoints.swap(merged);
    }

    LoadContext ctx;
    ctx.transient = true;
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    if (!a.uic) {
        newton.nodesets = Nodesets(*c);
        try {
            newton.OperatingPoint(x, ctx, "initial point of the transient");
        } catch (const std::runtime_error &e) {
            Fail(a, e.what());
        }
    } else {
        ctx.x = x.data();
        if (!c->Load(ctx, 0.0)) Fail(a, ctx.problem);
        for (auto &d : c->devices()) d->InitialState(x.data(), state.data());
    }

    CheckStop(a);

    AnalysisOutput out;
    out.kind = "tran";
    out.columns = ResultColumns(*c, {{"time", ColumnType::Time}}, AnalysisLine::Tran);
    out.csv = OutputPath("tran", ".csv");
    out.raw = OutputPath("tran", ".raw");
    Sink sink(*this, a, out);
    sink.Open("Transient Analysis", false);
    std::vector<double> row, pending_row;
    bool pending = false;
    at_name_ = "t", at_unit_ = " s";
    // Every accepted time point passes here: the guard against time that
    // does not advance (a step that rounds to nothing at this t), the cap on
    // the points computed, and a safe point for a stop request. A point
    // held and then taken back by the step control may be followed by an
    // earlier one, never by the same.
    long points_computed = 0;
    double last_time = 0.0;
    // Faults are watched at every recorded point, with the instances
    // evaluated there, unless the console is to stay quiet.
    FaultWatch faults;
    const bool watch_faults = !options_.quiet;
    if (watch_faults)
        for (auto &d : c->devices())
            if (auto *device = dynamic_cast<PluginDevice *>(d.get()))
                for (const Element &e : netlist_.elements)
                    if (e.name == device->name()) faults.Watch(device, ParameterTexts(e));
    auto record = [&](double t, bool hold) {
        if (points_computed > 0 && !(t > last_time || t < last_time))
            Fail(a, "time does not advance at t = " + ExactText(t) + " s: a step below " +
                        Seconds(0.5 * (std::nextafter(t, std::numeric_limits<double>::infinity()) - t)) +
                        ", half the spacing of doubles there, rounds to nothing");
        last_time = t;
        if (++points_computed > options_.max_points)
            Fail(a, "more than " + std::to_string(options_.max_points) + " time points by t = " + Seconds(t) +
                        " (tstop " + Seconds(a.tstop) + "); --max-points N raises the cap");
        CheckStop(a);
        if (pending) sink.Row(pending_row), pending = false;
        if (t < a.tstart) return;
        at_value_ = t;
        row.clear();
        row.push_back(t);
        Row(*c, x, &row);
        if (watch_faults) faults.At(t, stdout);
        if (hold) pending_row.swap(row), pending = true;
        else sink.Row(row);
    };
    record(0.0, false);

    StepControl steps(o, c->state_info(), breakpoints, tmax, hmin, a.tstep);
    steps.Start(state);
    Progress progress(options_.progress);
    std::vector<double> x_try(n1), x_corner = x;
    while (!steps.Done()) {
        const StepControl::Step step = steps.Propose(&hat);
        ctx.time = step.time;
        ctx.alpha = step.alpha;
        at_value_ = ctx.time;
        // Newton starts from the last accepted point, not from a prediction:
        // the plug-in books a time point's energy at the first evaluate of
        // a new time, with the power of what that evaluate is given, which
        // must be the accepted state (a predicted one gave the switching
        // example's diode 2.3 times its energy).
        x_try = x;
        NewtonResult r = newton.Solve(x_try, ctx, o.itl4);
        out.tran.newton_iterations += r.iterations;
        // Iterations that merely ran out go on once more at the same time
        // before the step is cut: the plug-in books no energy for them, while
        // a shorter step leaves the energy of the failed one booked.
        if (!r.converged && r.problem.empty()) {
            const int first = r.iterations;
            r = newton.Solve(x_try, ctx, o.itl4);
            out.tran.newton_iterations += r.iterations;
            r.iterations += first;
        }
        if (!r.converged) {
            ++out.tran.rejected_newton;
            if (!steps.NewtonFailed())
                Fail(a, "time step too small at t = " + Seconds(steps.time()) + ": " + newton.Failure(r));
            continue;
        }
        switch (steps.Judge(state, hat)) {
        case StepControl::Verdict::RedoCorner:
            ++out.tran.rejected_lte;
            --out.tran.accepted;
            x = x_corner;
            pending = false;
            continue;
        case StepControl::Verdict::Reject:
            ++out.tran.rejected_lte;
            if (steps.TooSmall())
                Fail(a, "time step too small at t = " + Seconds(steps.time()) + ": the truncation error of " +
                            c->state_info()[static_cast<std::size_t>(steps.limiting_state())].name +
                            " stays too large");
            continue;
        case StepControl::Verdict::Accept: break;
        }
        ++out.tran.accepted;
        x.swap(x_try);
        if (steps.AtCorner()) x_corner = x;
        // A point that the corner's judgement may still take back is held.
        record(steps.time(), steps.OnProbation());
        progress.Show(steps.time() / a.tstop, steps.time());
    }
    out.tran.damped = steps.damped_steps();
    if (pending) sink.Row(pending_row);
    out.newton_iterations = newton.total_iterations;
    out.faults = faults.events();
    const std::string latched = FaultSummary(out.faults);
    if (watch_faults && !latched.empty()) std::printf("faults latched: %s\n", latched.c_str());
    sink.Commit();
    Plot(a, out, sink.finite, sink.positive, {});
    ReleaseInstances(*c);
    outputs_.push_back(out);
}

// ---- AC ---------------------------------------------------------------------

void Simulator::RunAc(const AnalysisLine &a) {
    ++kind_counts_["ac"];
    // Operating point with DC instances; each instance saves it for its AC
    // twin, under a temporary name until the host has read it whole.
    std::map<std::string, std::string> op_files;
    {
        auto dc = Build(host::Family::Dc, {});
        SolveOperatingPoint(*dc, a, "operating point of the AC analysis", nullptr);
        CheckStop(a);
        for (auto &d : dc->devices()) {
            auto *instance = dynamic_cast<PluginDevice *>(d.get());
            if (!instance) continue;
            const std::string path = OutputPath("ac", "") + "_" + instance->name() + ".op";
            const std::string temporary = TemporaryName(path);
            std::string problem;
            bool written = false;
            try {
                written = instance->WriteOperatingPoint(temporary);
            } catch (...) {
                std::remove(temporary.c_str());
                throw;
            }
            if (!written) {
                std::remove(temporary.c_str());
                Fail(a, instance->name() + ": the plug-in did not write its operating-point file " + path);
            }
            if (!CheckOperatingPointFile(temporary, &problem)) {
                std::remove(temporary.c_str());
                Fail(a, instance->name() + ": the operating-point file the plug-in wrote for " + path +
                            " is not whole: " + problem);
            }
            if (!RenameFile(temporary, path, &problem)) {
                std::remove(temporary.c_str());
                Fail(a, instance->name() + ": " + problem);
            }
            // What the AC instance reads is what was checked.
            if (!CheckOperatingPointFile(path, &problem))
                Fail(a, instance->name() + ": the operating-point file " + path + " cannot be read back: " + problem);
            op_files[Lower(instance->name())] = path;
        }
        ReleaseInstances(*dc);
    }
    auto c = Build(host::Family::Ac, op_files);
    const std::size_t n = static_cast<std::size_t>(c->size());

    // The frequencies, one at a time: f(i), false after the last.
    const double base = a.spacing == AnalysisLine::Dec ? 10.0 : 2.0;
    const double ratio = std::pow(base, 1.0 / a.points);
    auto frequency = [&](long i, double *f) {
        if (a.spacing == AnalysisLine::Lin) {
            if (i >= a.points) return false;
            *f = a.points == 1 ? a.fstart : a.fstart + (a.fstop - a.fstart) * static_cast<int>(i) / (a.points - 1);
            return true;
        }
        *f = a.fstart * std::pow(ratio, static_cast<double>(i));
        return !(*f > a.fstop * (1 + 1e-9));
    };

    AnalysisOutput out;
    out.kind = "ac";
    out.columns = ResultColumns(*c, {{"frequency", ColumnType::Frequency}}, AnalysisLine::Ac);
    // The raw file keeps complex node voltages and currents.
    std::vector<Column> raw_columns = {{"frequency", ColumnType::Frequency}};
    for (std::size_t u = 0; u < saved_unknowns_.size(); ++u) {
        const Column &magnitude = out.columns[1 + 2 * u]; // vm(x) or im(x)
        raw_columns.push_back({magnitude.name.substr(0, 1) + magnitude.name.substr(2), magnitude.type});
    }
    const std::size_t complex_count = saved_unknowns_.size();
    for (std::size_t i = 1 + 2 * complex_count; i < out.columns.size(); ++i) raw_columns.push_back(out.columns[i]);
    out.csv = OutputPath("ac", ".csv");
    out.raw = OutputPath("ac", ".raw");
    Sink sink(*this, a, out);
    sink.Open("AC Analysis", true, raw_columns);

    std::vector<double> rhs(2 * (n + 1)), row, raw_re, raw_im, outputs;
    const std::vector<int> unknowns = saved_unknowns_;
    at_name_ = "f", at_unit_ = " Hz";
    double f = 0.0;
    for (long i = 0; frequency(i, &f); ++i) {
        if (i >= options_.max_points)
            Fail(a, "more than " + std::to_string(options_.max_points) + " frequencies; --max-points N raises the cap");
        at_value_ = f;
        AcContext ctx;
        std::fill(rhs.begin(), rhs.end(), 0.0);
        ctx.rhs = rhs.data();
        ctx.frequency = f;
        ctx.omega = 2 * kPi * f;
        if (!c->LoadAc(ctx)) {
            char at[48];
            std::snprintf(at, sizeof at, " at f = %g Hz", f);
            Fail(a, ctx.problem + at);
        }
        if (n > 0) {
            if (!c->lu().FactorComplex(c->a_complex().data()))
                Fail(a, "singular matrix at f = " + std::to_string(f) + " Hz");
            c->lu().SolveComplex(rhs.data());
        }
        row.assign(1, f);
        raw_re.assign(1, f);
        raw_im.assign(1, 0.0);
        for (int k : unknowns) {
            const std::complex<double> v(rhs[2 * static_cast<std::size_t>(k)], rhs[2 * static_cast<std::size_t>(k) + 1]);
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
                Fail(a, "the solution at f = " + std::to_string(f) + " Hz is not finite");
            row.push_back(std::abs(v));
            row.push_back(std::arg(v) * 180.0 / kPi);
            raw_re.push_back(v.real());
            raw_im.push_back(v.imag());
        }
        outputs.clear();
        for (const auto &d : c->devices()) d->ReadOutputs(&outputs);
        for (double v : outputs) row.push_back(v), raw_re.push_back(v), raw_im.push_back(0.0);
        sink.Row(row, raw_im.data(), &raw_re);
    }
    sink.Commit();
    Plot(a, out, sink.finite, sink.positive, {});
    ReleaseInstances(*c);
    outputs_.push_back(out);
}

// ---- plots ------------------------------------------------------------------

void Simulator::Plot(const AnalysisLine &a, AnalysisOutput &out, const std::vector<bool> &finite,
                     const std::vector<bool> &positive, const std::vector<std::vector<double>> &outer_values) {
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
