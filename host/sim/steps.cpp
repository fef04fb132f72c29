/*
 * Turns the .step lines into a list of points, runs each point in a forked child and then joins
 * what the children left on disk. StepPoints builds the list and NetlistAtStep makes one plain
 * netlist per point. RunSteps starts the children and collects them in whatever order they end.
 * Parent and child share no memory after the fork, so results come back as an exit status and as
 * files in the folder PointDir names. Joining starts once no point has failed, and it walks the
 * points by index, so the output order does not depend on which child ended first.
 */
#include "host/sim/steps.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "host/sim/analyses/progress.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/param_values.h"
#include "host/sim/input/spice_number.h"
#include "host/sim/output/plots.h"
#include "host/sim/output/waveform_page.h"
#include "host/sim/output/writers.h"
#include "host/sim/plugin/model_reference.h"

namespace sim {

namespace {

// Six significant digits, for labels alone: 0.123456789 reads 0.123457. Stepped values written to
// CSV go through ExactText instead, so that rounding here does not reach the data.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// k counts from 0 and the folders from 1: point 0 lives in steps/1. Writing and reading both come
// through here, which keeps the two in agreement.
std::string PointDir(const std::string &outdir, std::size_t k) { return outdir + "/steps/" + std::to_string(k + 1); }

// False means the file could not be opened, and *text then keeps its old content. An empty file
// gives true and an empty text.
bool ReadFile(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// Empty fields are kept, so positions stay in line with the columns: "1,,3" gives "1", "" and "3",
// and an empty line gives one empty field.
std::vector<std::string> SplitCsv(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // i runs one past the last character so that the end of the line closes the last field; the
    // size test comes first and keeps line[i] in range.
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == ',') fields.push_back(line.substr(start, i - start)), start = i + 1;
    return fields;
}

// A column of the points' CSV for the plot of all points: a device output
// ("N1.IC") typed and shown as the points' results show it; any other
// column is named only.
Column MergedColumn(const std::string &name) {
    // The last dot counts, so a name with several dots is typed by what follows the final one.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ColumnType::Other};
    const std::string output = name.substr(dot + 1);
    return {name, OutputColumnType(output), OutputDefaultCurve(output)};
}

// A file written under a temporary name and renamed by Commit; removed
// again when it is not committed.
class OutputFile {
  public:
    explicit OutputFile(std::string path) : path_(std::move(path)), temporary_(TemporaryName(path_)) {
        file_.Open(temporary_);
    }
    // An exception thrown while the results are being joined unwinds through here, so a
    // half-written file goes away and whatever stood under the final name is untouched.
    ~OutputFile() {
        if (!committed_) file_.Close(), std::remove(temporary_.c_str());
    }
    // A copy would have a second destructor close and remove the same temporary file.
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    void Write(const std::string &text) { file_.Put(text); }
    // Closing comes before renaming because text may still sit in the buffer and Close is what
    // reports a failed write. After a failure committed_ stays false and the destructor removes
    // the temporary file.
    bool Commit(std::string *error) {
        if (!file_.Close()) {
            *error = FileError(path_, file_.error());
            return false;
        }
        if (!RenameFile(temporary_, path_, error)) return false;
        committed_ = true;
        return true;
    }

  private:
    // The order matters: members are initialised as declared, and temporary_ is built from path_,
    // the constructor's argument having been moved from by then.
    std::string path_, temporary_;
    BufferedFile file_;
    bool committed_ = false;
};

// Runs one point in a child process, its console into console.txt.
pid_t StartPoint(const Netlist &netlist, const RunOptions &options, const std::string &dir,
                 const std::function<int(const Netlist &, const RunOptions &)> &run_one) {
    // The child inherits a copy of the stdio buffers. Text still pending here would be written a
    // second time, into console.txt, when the child flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed, which the caller checks. The child
    // must not return from this function, or it would go on with the parent's scheduling loop.
    if (pid != 0) return pid;
    // If the file cannot be opened, the point still runs and prints to the parent's console.
    const int console = open((dir + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (console >= 0) {
        // Both descriptors come from one open and share its file offset, so output and errors
        // follow each other instead of overwriting.
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
        close(console);
    }
    // Stands when run_one throws, so that an exception counts as a failed point.
    int status = 1;
    try {
        status = run_one(netlist, options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "hostsim: %s\n", e.what());
    } catch (...) {
    }
    // _exit does not flush stdio, hence the flushes by hand; it also skips the exit handlers and
    // static destructors inherited from the parent. The parent sees the low eight bits of status,
    // so 256 would read as 0.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

} // namespace

std::vector<StepPoint> StepPoints(const Netlist &netlist) {
    // One empty point is the seed that the first line multiplies. RL = 10, 20 and then TEMP = 25,
    // 85 give (10, 25), (10, 85), (20, 25), (20, 85). Without .step lines the seed itself is the
    // result; a line without values leaves no points.
    std::vector<StepPoint> points(1);
    for (const StepLine &line : netlist.step_lines) {
        std::vector<StepPoint> next;
        for (const StepPoint &p : points)
            for (double v : line.values) {
                StepPoint q = p;
                q.values.push_back(v);
                q.label += (q.label.empty() ? "" : ", ") + line.name + " = " + Number(v);
                next.push_back(std::move(q));
            }
        points.swap(next);
    }
    return points;
}

// Works on a copy and leaves the given netlist alone. point.values must run parallel to
// netlist.step_lines, as StepPoints builds it.
Netlist NetlistAtStep(const Netlist &netlist, const StepPoint &point) {
    Netlist n = netlist;
    n.step_lines.clear();
    std::map<std::string, double> stepped;
    // Reads the lines from the original, since the copy's were just cleared. When two lines step
    // the same target, the later one wins.
    for (std::size_t i = 0; i < netlist.step_lines.size(); ++i) {
        const StepLine &line = netlist.step_lines[i];
        const double v = point.values[i];
        switch (line.target) {
        case StepLine::Temperature: n.temperature = v; break;
        case StepLine::Param: {
            bool found = false;
            for (const Param &p : n.params) found |= p.first == line.name;
            if (!found) throw InputError(line.file, line.line, ".step: no .param " + line.name + " to step");
            // Only noted here: the .params are evaluated once after the loop, when every stepped
            // value is known, so that one depending on two stepped ones sees both.
            stepped[line.name] = v;
            break;
        }
        case StepLine::Source: {
            Element *source = nullptr;
            for (Element &e : n.elements)
                if ((e.type == 'V' || e.type == 'I') && Lower(e.name) == Lower(line.name)) source = &e;
            if (!source)
                throw InputError(line.file, line.line,
                                 ".step: '" + line.name + "' is no independent source, 'param NAME' or 'temp'");
            source->value = Value{v, "", ""};
            source->has_value = true;
            break;
        }
        }
    }
    // The .params defined from a stepped one follow it, and the stepped one
    // is written as its value, so that whatever evaluates the .params again
    // (a .dc sweep of another one, its restore) keeps the point's value.
    if (!stepped.empty()) {
        // With R stepped to 20 and R2 defined as 2*R, R2 gets the value 40 and keeps its
        // expression, while R's expression becomes the text of 20. The result must hold every
        // .param, because at() throws on a missing name.
        const std::map<std::string, double> values = ParamValues(n, stepped);
        for (Param &p : n.params) {
            p.second = values.at(p.first);
            if (stepped.count(p.first)) p.expression = ExactText(p.second);
        }
    }
    return n;
}

void RunSteps(const Netlist &netlist, const RunOptions &options, int jobs,
              const std::function<int(const Netlist &, const RunOptions &)> &run_one) {
    const std::vector<StepPoint> points = StepPoints(netlist);
    std::vector<Netlist> netlists;
    // All netlists are built before the first child starts, so a .step line that names nothing
    // throws before any folder is made or point run.
    for (const StepPoint &p : points) netlists.push_back(NetlistAtStep(netlist, p));
    if (!MakeDirectories(options.outdir + "/steps"))
        throw InputError(netlist.file, 0, "cannot create the output folder " + options.outdir + "/steps");

    // Up to `jobs` points at a time; each on one thread of its own when
    // several run, so that they do not compete for the cores.
    std::vector<int> status(points.size(), -1);
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0, finished = 0;
    Progress progress(options.progress, "step", "done");
    while (next < points.size() || !running.empty()) {
        // At least one point is started even for jobs of 0 or less; otherwise the wait below would
        // find no child and end the loop with nothing run.
        while (next < points.size() && static_cast<int>(running.size()) < std::max(1, jobs)) {
            const std::string dir = PointDir(options.outdir, next);
            if (!MakeDirectories(dir)) throw InputError(netlist.file, 0, "cannot create the output folder " + dir);
            RunOptions point = options;
            point.outdir = dir;
            point.progress = false;
            point.plots = false; // the plot of all points is drawn here
            if (jobs > 1) point.threads = 1;
            const pid_t pid = StartPoint(netlists[next], point, dir, run_one);
            if (pid < 0) throw InputError(netlist.file, 0, "cannot start a process for step " + std::to_string(next + 1));
            // Maps the process to its point's index, since waitpid tells only which process ended.
            running[pid] = next++;
        }
        int wstatus = 0;
        const pid_t done = waitpid(-1, &wstatus, 0);
        if (done < 0) break;
        auto it = running.find(done);
        // A child that was not started by this loop is passed over.
        if (it == running.end()) continue;
        // A child killed by a signal gets 128 plus its number, as shells report it: signal 11
        // gives 139, which cannot be mistaken for success.
        status[it->second] = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        running.erase(it);
        ++finished;
        progress.Show(static_cast<double>(finished) / static_cast<double>(points.size()), static_cast<double>(finished));
    }

    // The points' consoles in point order, then the first failure.
    int failed = -1;
    for (std::size_t k = 0; k < points.size(); ++k) {
        // With quiet set, the heading still appears for a failed point, so that its console text
        // can be placed.
        if (!options.quiet || status[k] != 0) std::printf("step %zu/%zu: %s\n", k + 1, points.size(), points[k].label.c_str());
        std::string console;
        if (ReadFile(PointDir(options.outdir, k) + "/console.txt", &console)) std::fputs(console.c_str(), stdout);
        // The lowest-numbered failure, which need not be the first in time.
        if (status[k] != 0 && failed < 0) failed = static_cast<int>(k);
    }
    std::fflush(stdout);
    // Thrown before any joined file is opened, so a failed run leaves just the points' own folders
    // from this call. front() needs at least one .step line.
    if (failed >= 0)
        throw InputError(netlist.file, netlist.step_lines.front().line,
                         "step " + std::to_string(failed + 1) + " (" + points[static_cast<std::size_t>(failed)].label +
                             ") failed; the results of every point are in " + options.outdir + "/steps/");

    // Every analysis' points together.
    std::string leading = "step";
    for (const StepLine &line : netlist.step_lines) leading += "," + line.name;
    std::map<std::string, int> counts;
    std::string error;
    for (const AnalysisLine &a : netlist.analyses) {
        const std::string kind = AnalysisKindName(a.kind);
        // The second analysis of a kind gets the suffix _2, the first none. The name must match
        // the one the point's own run used, as it also finds that run's files.
        const int count = ++counts[kind];
        const std::string base = kind + (count > 1 ? "_" + std::to_string(count) : std::string());
        // Streamed point by point, line by line: a stepped run may hold more
        // than memory does.
        const std::string csv_path = options.outdir + "/" + base + ".csv", raw_path = options.outdir + "/" + base + ".raw";
        OutputFile csv(csv_path), raw(raw_path);
        std::string header;
        std::vector<Column> columns;
        // Per column over all points: whether a finite value, and whether a positive one, has been
        // seen. A positive column is thus also finite.
        std::vector<bool> finite, positive;
        long rows = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::string dir = PointDir(options.outdir, k);
            std::ifstream in(dir + "/" + base + ".csv");
            if (!in)
                throw InputError(netlist.file, a.line, "step " + std::to_string(k + 1) + " wrote no " + base + ".csv");
            std::string prefix = std::to_string(k + 1);
            for (double v : points[k].values) prefix += "," + ExactText(v);
            std::string line;
            bool first = true;
            while (std::getline(in, line)) {
                if (first) {
                    first = false;
                    // The first header line met serves for the joined file. Later ones are dropped
                    // without comparison, which relies on all points having the same columns.
                    if (header.empty()) {
                        header = leading + "," + line;
                        csv.Write(header + "\n");
                        for (const std::string &name : SplitCsv(header)) columns.push_back(MergedColumn(name));
                        finite.assign(columns.size(), false);
                        positive.assign(columns.size(), false);
                    }
                    continue;
                }
                const std::string row = prefix + "," + line;
                csv.Write(row + "\n");
                ++rows;
                if (!options.plots) continue; // what is seen of each column only chooses the plot's curves
                const std::vector<std::string> fields = SplitCsv(row);
                // Bounded by both sizes, because a row may hold more or fewer fields than the
                // header.
                for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
                    double v = 0;
                    if (!ParseSpiceNumber(fields[i], &v) || !std::isfinite(v)) continue;
                    finite[i] = true;
                    if (v > 0) positive[i] = true;
                }
            }
            std::ifstream raw_in(dir + "/" + base + ".raw");
            // One plot per point, named after it.
            while (std::getline(raw_in, line)) {
                // rfind with position 0 tests the start of the line alone. The second point's
                // title ends in, say, "(step 2: RL = 10, TEMP = 85)".
                if (line.rfind("Plotname: ", 0) == 0) line += " (step " + std::to_string(k + 1) + ": " + points[k].label + ")";
                raw.Write(line + "\n");
            }
        }
        // The drawing below reads the CSV by its final name, so this must come first. If the CSV
        // fails, the raw file is not renamed either.
        if (!csv.Commit(&error) || !raw.Commit(&error))
            throw InputError(netlist.file, a.line, "writing the results failed: " + error);
        if (!options.quiet)
            std::printf("%s: %ld points of %zu steps\n  wrote %s/%s.csv\n  wrote %s/%s.raw\n", base.c_str(), rows,
                        points.size(), options.outdir.c_str(), base.c_str(), options.outdir.c_str(), base.c_str());
        if (options.plots && a.kind != AnalysisLine::Op && a.kind != AnalysisLine::Tf) {
            PlotRequestSet request;
            request.title = netlist.title;
            request.kind = a.kind;
            request.columns = columns;
            // Column 0 is "step", so .step line s sits in column s + 1. The change is made in
            // request.columns, which the waveform page takes over as well.
            for (std::size_t s = 0; s < netlist.step_lines.size(); ++s)
                request.columns[s + 1].type = SteppedColumnType(netlist.step_lines[s]);
            request.finite = finite;
            request.positive = positive;
            request.plots = netlist.plots;
            request.file = netlist.file;
            // Counted from 0: with two .step lines, "step" and the two values fill columns 0 to 2,
            // and column 3 is the first of the point's own CSV.
            request.x_column = static_cast<int>(netlist.step_lines.size()) + 1;
            request.family.column = 0;
            for (std::size_t k = 0; k < points.size(); ++k) {
                // Has to equal the number written in the "step" column, as the rows of one curve
                // are told apart by it.
                request.family.values.push_back(static_cast<double>(k + 1));
                request.family.labels.push_back(points[k].label);
            }
            std::string warning;
            const std::string svg =
                DrawResults(request, options.outdir + "/" + base + ".csv", options.outdir + "/" + base + ".svg",
                            options.outdir + "/" + base + ".plot.csv", [] {}, &warning);
            // A plot that fails is a warning and not an error, since the results are already in
            // place.
            if (!warning.empty()) std::fprintf(stderr, "%s: warning: no plot: %s\n", netlist.file.c_str(), warning.c_str());
            else if (!svg.empty() && !options.quiet) std::printf("  wrote %s\n", svg.c_str());
            // The waveform page: one curve per point, each point's measures.
            WaveformPageRequest page;
            page.title = netlist.title, page.kind = a.kind, page.columns = request.columns, page.rows = rows;
            page.x_column = request.x_column, page.family_column = 0, page.family_labels = request.family.labels;
            page.plots = netlist.plots;
            std::vector<std::string> measure_csvs;
            for (std::size_t k = 0; k < points.size(); ++k)
                measure_csvs.push_back(PointDir(options.outdir, k) + "/measures.csv");
            // count - 1 is the index from 0 among analyses of this kind: 1 for the one with suffix
            // _2.
            page.measures = SteppedMeasures(netlist, a.kind, static_cast<std::size_t>(count - 1), measure_csvs,
                                            request.family.labels);
            const std::string html = options.outdir + "/" + base + ".html";
            if (!WriteWaveformPage(page, options.outdir + "/" + base + ".csv", html, [] {}, &warning))
                std::fprintf(stderr, "%s: warning: no waveform page: %s\n", netlist.file.c_str(), warning.c_str());
            else if (!options.quiet) std::printf("  wrote %s\n", html.c_str());
        }
    }

    // Measures: one row per point.
    std::string measures, text;
    for (std::size_t k = 0; k < points.size(); ++k) {
        // A point without a measures file adds no rows. The header comes from the first point that
        // has one, and if none has, no joined file is written.
        if (!ReadFile(PointDir(options.outdir, k) + "/measures.csv", &text)) continue;
        std::istringstream lines(text);
        std::string header, row;
        std::getline(lines, header);
        if (measures.empty()) measures = leading + "," + header + "\n";
        std::string prefix = std::to_string(k + 1);
        for (double v : points[k].values) prefix += "," + ExactText(v);
        while (std::getline(lines, row)) measures += prefix + "," + row + "\n";
    }
    if (!measures.empty()) {
        OutputFile file(options.outdir + "/measures.csv");
        file.Write(measures);
        if (!file.Commit(&error)) throw InputError(netlist.file, 0, "writing the measures failed: " + error);
    }
}

} // namespace sim
