// hostsim: runs every analysis of a SPICE-style netlist with the device-model
// plug-in and writes CSV, raw and SVG results.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "host/plugin_library.h"
#include "host/sim/analyses/stop_request.h"
#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "host/sim/plugin/reference_listing.h"
#include "host/sim/simulator.h"
#include "host/sim/solve/sparse.h"
#include "host/sim/steps.h"

namespace {

const char kUsage[] = "usage: hostsim NETLIST [-o OUTDIR] [--plugin PATH] [--quiet] [--stats] [--no-plot] [--no-limiting]\n"
                      "               [--no-elimination] (plug-in instances' internal unknowns stay in the\n"
                      "                                circuit's matrix instead of being eliminated inside them)\n"
                      "               [--threads N]   (threads evaluating plug-in instances; default: one per\n"
                      "                                processor, at most 12, for circuits of 16 instances or more)\n"
                      "               [--jobs N]      (.step points run at a time; default: one per processor)\n"
                      "               [--max-points N] (points an analysis may have, default 10000000; an analysis\n"
                      "                                estimated larger is refused before it runs)\n"
                      "       hostsim [--list-params] [--list-outputs] [--markdown] [--plugin PATH]\n"
                      "               (the plug-in's parameters with default, range and unit; its outputs with\n"
                      "                unit and meaning; --markdown: as Markdown tables)\n"
                      "A run that stops (an error, no convergence, SIGINT or SIGTERM, a failed write) keeps the\n"
                      "points it has in OUTDIR/KIND.partial.csv and KIND.partial.raw and exits non-zero.\n";

// The first SIGINT or SIGTERM asks the run to stop at its next safe point;
// the handler then falls back to the default, so that a second one ends
// the process at once. Only an atomic store and write(2): async-signal-safe.
extern "C" void OnStopSignal(int signal) {
    sim::RequestStop(signal);
    static const char kNote[] = "\nhostsim: stopping at the next point (a second signal ends at once)\n";
    const ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)ignored;
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a write or wait under way goes on rather than failing
    // with EINTR; SA_RESETHAND: the second signal takes the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file size limit (ulimit -f) makes a write fail with EFBIG, named in
    // the message, rather than killing the process.
    signal(SIGXFSZ, SIG_IGN);
    // A reader of the console that goes away (hostsim ... | head) must not
    // kill the run halfway through its result files: console writes then
    // fail quietly and the results are completed.
    signal(SIGPIPE, SIG_IGN);
}

// What a stopped analysis kept, on stderr.
void ReportPartial(const sim::Simulator &simulator) {
    for (const sim::AnalysisOutput &p : simulator.partial()) {
        if (p.csv.empty() && p.raw.empty()) {
            std::fprintf(stderr, "hostsim: %s stopped before its first point; no result file was kept\n", p.kind.c_str());
            continue;
        }
        std::string kept;
        if (!p.csv.empty()) kept += p.csv + " (" + std::to_string(p.rows) + (p.rows == 1 ? " row)" : " rows)");
        if (!p.raw.empty())
            kept += (kept.empty() ? "" : " and ") + p.raw + " (" + std::to_string(p.raw_rows) +
                    (p.raw_rows == 1 ? " point)" : " points)");
        std::fprintf(stderr, "hostsim: %s stopped; the points it had are kept in %s\n", p.kind.c_str(), kept.c_str());
    }
}

// The plug-in built beside this executable, else the configured default.
std::string PluginBesideExecutable() {
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
        self[len] = '\0';
        std::string dir(self);
        dir.erase(dir.rfind('/') + 1);
        const std::string candidate = dir + "libbjtmodel.so";
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return host::DefaultPluginPath();
}

// OUTDIR default: a folder named after the netlist's stem, beside it.
std::string DefaultOutdir(const std::string &netlist) {
    const std::size_t slash = netlist.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : netlist.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? netlist : netlist.substr(slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    else stem += ".out";
    return dir + stem;
}

// --list-params and --list-outputs: the catalogue of the library, read as a
// host reads it, with the reference table beside it.
int ListReference(const std::string &plugin_path, bool params, bool outputs, bool markdown) {
    std::string error;
    const std::unique_ptr<host::PluginLibrary> library = host::PluginLibrary::Open(plugin_path, &error);
    if (!library) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    const sim::ListingFormat format = markdown ? sim::ListingFormat::Markdown : sim::ListingFormat::Text;
    std::string text;
    if (params) text += sim::ParameterListing(*library, format);
    if (outputs) text += (text.empty() ? "" : "\n") + sim::OutputListing(*library, format);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// One run of the netlist's analyses with its console output; the exit status.
int RunOnce(const sim::Netlist &netlist, const sim::RunOptions &options, bool stats) {
    const bool quiet = options.quiet;
    int status = 0;
    std::unique_ptr<sim::Simulator> simulator;
    try {
        simulator = std::make_unique<sim::Simulator>(netlist, options);
        // --quiet leaves errors alone on the console (and what --stats asks
        // for): no netlist warnings, no summary of the files written.
        const auto warn = [&] {
            if (!quiet)
                for (const std::string &w : simulator->warnings()) std::fprintf(stderr, "%s\n", w.c_str());
        };
        try {
            simulator->Run();
        } catch (...) {
            warn();
            throw;
        }
        warn();
        for (const sim::AnalysisOutput &out : simulator->outputs()) {
            if (!quiet) std::printf("%s: %ld points\n", out.kind.c_str(), out.rows);
            if (stats) {
                if (quiet) std::printf("%s:\n", out.kind.c_str());
                std::printf("  Newton iterations: %ld\n", out.newton_iterations);
                if (out.kind == "tran")
                    std::printf("  steps: %ld accepted, %ld rejected by truncation error, %ld by Newton; %ld damped\n",
                                out.tran.accepted, out.tran.rejected_lte, out.tran.rejected_newton, out.tran.damped);
            }
            if (!quiet)
                for (const std::string *path : {&out.csv, &out.raw, &out.svg, &out.html})
                    if (!path->empty()) std::printf("  wrote %s\n", path->c_str());
        }
        if (!quiet && !simulator->measures_csv().empty())
            std::printf("measures:\n  wrote %s\n", simulator->measures_csv().c_str());
        // One matrix per circuit built, in the order the analyses ran (AC
        // builds two: its operating point's and its own).
        if (stats)
            for (const sim::LuStatistics &m : sim::LuLog::Take())
                std::printf("matrix (%s): %d unknowns (%d more eliminated inside devices), nnz(A) %d, nnz(L+U) %ld, "
                            "%d blocks (largest %d), %d off-diagonal pivots; %ld full factorisations, "
                            "%ld refactorisations, %ld refactorisations refused\n",
                            m.complex_values ? "complex" : "real", m.unknowns, m.eliminated, m.nonzeros, m.factor_nonzeros,
                            m.blocks, m.largest_block, m.off_diagonal_pivots, m.full_factorisations,
                            m.refactorisations, m.refused_refactorisations);
    } catch (const sim::InputError &e) {
        std::fprintf(stderr, "hostsim: %s\n", e.what());
        status = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "hostsim: %s: %s\n", netlist.file.c_str(), e.what());
        status = 1;
    }
    if (status != 0 && simulator) ReportPartial(*simulator);
    // Stopped by a signal: the shell's convention, 128 + its number.
    if (status != 0 && sim::StopSignal() != 0) status = 128 + sim::StopSignal();
    return status;
}

} // namespace

int main(int argc, char **argv) {
    std::string netlist_path, outdir, plugin;
    bool quiet = false, stats = false, limiting = true, plots = true, eliminate = true;
    bool list_params = false, list_outputs = false, markdown = false;
    int threads = 0, jobs_given = 0;
    long max_points = sim::RunOptions::kDefaultMaxPoints;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--plugin") && i + 1 < argc) {
            (arg == "-o" ? outdir : plugin) = argv[++i];
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--stats") {
            stats = true;
        } else if (arg == "--no-plot") {
            plots = false;
        } else if (arg == "--no-limiting") {
            limiting = false;
        } else if (arg == "--no-elimination") {
            eliminate = false;
        } else if (arg == "--list-params") {
            list_params = true;
        } else if (arg == "--list-outputs") {
            list_outputs = true;
        } else if (arg == "--markdown") {
            markdown = true;
        } else if (arg == "--threads" && i + 1 < argc) {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 1024) {
                std::fprintf(stderr, "hostsim: --threads needs a count from 1 to 1024, not '%s'\n", argv[i]);
                return 2;
            }
            threads = static_cast<int>(n);
        } else if (arg == "--jobs" && i + 1 < argc) {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 1024) {
                std::fprintf(stderr, "hostsim: --jobs needs a count from 1 to 1024, not '%s'\n", argv[i]);
                return 2;
            }
            jobs_given = static_cast<int>(n);
        } else if (arg == "--max-points" && i + 1 < argc) {
            // A whole number, also written as 2e7.
            char *end = nullptr;
            const double n = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(n >= 1) || n != std::floor(n) ||
                n > static_cast<double>(sim::RunOptions::kLargestMaxPoints)) {
                std::fprintf(stderr, "hostsim: --max-points needs a whole number from 1 to 1e15, not '%s'\n", argv[i]);
                return 2;
            }
            max_points = static_cast<long>(n);
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "hostsim: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (netlist_path.empty()) {
            netlist_path = arg;
        } else {
            std::fprintf(stderr, "hostsim: more than one netlist given\n%s", kUsage);
            return 2;
        }
    }
    if (list_params || list_outputs) {
        if (!netlist_path.empty()) {
            std::fprintf(stderr, "hostsim: --list-params and --list-outputs take no netlist\n%s", kUsage);
            return 2;
        }
        return ListReference(plugin.empty() ? PluginBesideExecutable() : plugin, list_params, list_outputs, markdown);
    }
    if (markdown) {
        std::fprintf(stderr, "hostsim: --markdown goes with --list-params or --list-outputs\n%s", kUsage);
        return 2;
    }
    if (netlist_path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sim::RunOptions options;
    options.outdir = outdir.empty() ? DefaultOutdir(netlist_path) : outdir;
    options.plugin_path = plugin.empty() ? PluginBesideExecutable() : plugin;
    options.progress = !quiet && isatty(STDERR_FILENO);
    options.quiet = quiet;
    options.limiting = limiting;
    options.eliminate = eliminate;
    options.plots = plots;
    options.threads = threads;
    options.max_points = max_points;
    if (stats) sim::LuLog::Enable();
    InstallSignalHandlers();
    try {
        const sim::Netlist netlist = sim::ParseNetlistFile(netlist_path);
        if (netlist.step_lines.empty()) return RunOnce(netlist, options, stats);
        const int jobs = jobs_given > 0 ? jobs_given : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        sim::RunSteps(netlist, options, jobs,
                      [stats](const sim::Netlist &n, const sim::RunOptions &o) { return RunOnce(n, o, stats); });
        return 0;
    } catch (const sim::InputError &e) {
        std::fprintf(stderr, "hostsim: %s\n", e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "hostsim: %s: %s\n", netlist_path.c_str(), e.what());
    }
    return sim::StopSignal() != 0 ? 128 + sim::StopSignal() : 1;
}
