// Convergence over a grid of conditions: npn and pnp, diode on and off, the
// three thermal modes, collector supply from -1 kV to 1 kV, base drive from
// 1 nA to 10 A, TEMP from -50 to 200 degrees and parameter sets at the edges
// of their ranges. Each case is a DC operating point and a switching
// transient of the same circuit: a base current source through a resistor
// into the base, the collector through a load resistor to the supply. Prints
// the fractions converged and every failing case with hostsim's message;
// exits 1 when a case fails outside the known failures listed below. A
// latched fault is a legitimate outcome.
//   convergence_sweep [--subset] [--jobs N] [--case INDEX] [--no-limiting] [--plugin PATH]
// --subset runs every 7th case; --case prints one case's netlists and what
// hostsim says of them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/netlist.h"
#include "host/sim/simulator.h"

namespace {

struct ParameterSet {
    const char *name;
    const char *params;
};

// Parameter sets at the edges of the accepted ranges; TYPE_BJT, TYPE_FWD and
// TYPE_THERM come from the grid.
const ParameterSet kSets[] = {
    {"nominal", "BN0=250 BI0=2 VEARLY=100 RBASE=1"},
    {"zero-resistances", "BN0=250 BI0=2 VEARLY=100 RBASE=0 RB_FWD=0"},
    {"low-edges", "BN0=1 BI0=0 M_BJT=0.1 ISAT0_BJT=1e-18 M_FWD=0.1 ISAT0_FWD=1e-18 "
                  "VGAP=0.1 TYPE_DYN=1 C0_BE=0 C0_BC=0 C0_CE=0 TAU_BE=0 TAU_BC=0"},
    {"high-edges", "BN0=1e5 BI0=100 M_BJT=10 ISAT0_BJT=1e-6 RBASE=100 M_FWD=10 ISAT0_FWD=1e-6 RB_FWD=100 "
                   "VGAP=10 TEMP0=448.15 VEARLY=1 TYPE_DYN=1 C0_BE=1u C0_BC=1u C0_CE=1u VDIFF_BE=10 "
                   "ALPHA_BE=2 DELTA_BE=1 VDIFF_BC=0.1 ALPHA_BC=0 DELTA_BC=0 TAU_BE=1 TAU_BC=1"},
    {"dynamics", "BN0=100 BI0=2 VEARLY=1e3 RBASE=1 TYPE_DYN=1 C0_BE=1n C0_BC=100p C0_CE=100p VDIFF_BE=0.1 "
                 "ALPHA_BE=1 VDIFF_BC=0.1 ALPHA_BC=1 VDIFF_CE=0.1 ALPHA_CE=1 TAU_BE=50n TAU_BC=200n"},
    {"faults", "BN0=250 BI0=2 VEARLY=100 RBASE=1 VBREAK_CE=1m VBREAK_BE=1m IBREAK_C=1u IBREAK_B=1u "
               "TEMPBREAK=0 RFAULT_CE=1m RFAULT_BE=1m"},
    {"thermal-weak", "BN0=250 BI0=2 VEARLY=100 RBASE=1 C_THERM_J=0 R_THERM_I=1e3 C_THERM_I=0 R_THERM_C=1e3 "
                     "C_THERM_AMB=0 ALPHA_CONV=1e-3 A_CONV=1e-3 A_RAD=0 G_COND_AMB=0 TEMPBREAK=1000"},
    {"thermal-coupled", "BN0=250 BI0=2 VEARLY=100 RBASE=1 C_THERM_J=1 R_THERM_I=1u C_THERM_I=1 R_THERM_C=1u "
                        "C_THERM_AMB=1 ALPHA_CONV=1e3 A_CONV=1e12 SIGMA_RAD=1u A_RAD=1e12 G_COND_AMB=1e9"},
};

// Failures the host's Newton does not overcome, two of them traced to the
// plug-in's equations; listed apart, they do not fail the run. Each line
// says how many of its cases converge, so that a fix is noticed.
struct KnownLimit {
    const char *set;
    int thermal; // -1: every thermal mode
    const char *reason;
};
const KnownLimit kKnownLimits[] = {
    {"zero-resistances", -1,
     "RBASE=0 becomes a 1e9 S conductance; with the base undriven (the pulse at 0) the off junctions' 1e-9 S "
     "beside it vanish in rounding and the matrix is singular"},
    {"thermal-coupled", 0,
     "with the thermal network off the radiation slope entry is still written although PRAD is 0: the "
     "Jacobian disagrees with the residual, Newton gains a factor 1e-5 per iteration"},
    {"high-edges", -1,
     "cause open: Newton cycles between junction regimes (VEARLY=1, M_BJT=10, C0 and TAU at their maxima)"},
    {"low-edges", -1,
     "cause open: the base-collector current creeps by a constant step per iteration (BI0=0, M_BJT=0.1)"},
};

const int kPolarities[] = {1, -1};
const int kDiodes[] = {0, 1};
const int kThermalModes[] = {0, 1, 2};
const double kSupplies[] = {-1000, -100, -10, -1, 0, 1, 10, 100, 1000};
const double kDrives[] = {1e-9, 1e-6, 1e-3, 0.1, 10};
const double kTemperatures[] = {-50, 27, 200};

template <typename T, std::size_t N>
constexpr int Count(const T (&)[N]) {
    return static_cast<int>(N);
}

struct Case {
    int polarity, diode, thermal;
    double supply, drive, temperature;
    int set;
};

// Case index -> conditions, the supply varying fastest.
Case CaseAt(int index) {
    Case c{};
    c.supply = kSupplies[index % Count(kSupplies)], index /= Count(kSupplies);
    c.drive = kDrives[index % Count(kDrives)], index /= Count(kDrives);
    c.temperature = kTemperatures[index % Count(kTemperatures)], index /= Count(kTemperatures);
    c.thermal = kThermalModes[index % Count(kThermalModes)], index /= Count(kThermalModes);
    c.diode = kDiodes[index % Count(kDiodes)], index /= Count(kDiodes);
    c.polarity = kPolarities[index % Count(kPolarities)], index /= Count(kPolarities);
    c.set = index;
    return c;
}

int CaseCount() {
    return Count(kSupplies) * Count(kDrives) * Count(kTemperatures) * Count(kThermalModes) * Count(kDiodes) *
           Count(kPolarities) * Count(kSets);
}

std::string Label(const Case &c) {
    char text[200];
    std::snprintf(text, sizeof text, "%s fwd=%d therm=%d VCC=%g IB=%g TEMP=%g %s", c.polarity > 0 ? "npn" : "pnp",
                  c.diode, c.thermal, c.supply, c.drive, c.temperature, kSets[c.set].name);
    return text;
}

// The base current flows into the base of an npn and out of a pnp's.
std::string Netlist(const Case &c, bool transient) {
    const double drive = c.polarity * c.drive;
    std::ostringstream n;
    n.precision(17);
    n << "convergence case " << Label(c) << "\n";
    n << "VCC vcc 0 DC " << c.supply << "\n";
    n << "RC vcc c 100\n";
    if (transient)
        n << "IB 0 bx PULSE(0 " << drive << " 1u 100n 100n 4u 20u)\n";
    else
        n << "IB 0 bx DC " << drive << "\n";
    n << "RB bx b 100\n";
    n << "N1 b 0 c m\n";
    n << ".model m bjtplugin TYPE_BJT=" << c.polarity << " TYPE_FWD=" << c.diode << " TYPE_THERM=" << c.thermal
      << " " << kSets[c.set].params << "\n";
    n << ".temp " << c.temperature << "\n";
    n << (transient ? ".tran 0.1u 10u\n" : ".op\n");
    return n.str();
}

struct Outcome {
    bool ok = false;
    bool fault = false; // a fault latched (transient)
    std::string message;
};

bool AnyFaultLatched(const std::string &csv) {
    std::ifstream in(csv);
    std::string header, line, last;
    if (!std::getline(in, header)) return false;
    while (std::getline(in, line)) last = line;
    std::vector<std::string> names, values;
    for (std::stringstream s(header); std::getline(s, line, ',');) names.push_back(line);
    for (std::stringstream s(last); std::getline(s, line, ',');) values.push_back(line);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i].find(".FAULT_") != std::string::npos && std::atof(values[i].c_str()) != 0.0) return true;
    return false;
}

Outcome Simulate(const std::string &text, const sim::RunOptions &options, bool transient) {
    Outcome o;
    try {
        sim::Simulator s(sim::ParseNetlist(text, "case.cir"), options);
        s.Run();
        o.ok = true;
        if (transient && !s.outputs().empty()) o.fault = AnyFaultLatched(s.outputs()[0].csv);
    } catch (const std::exception &e) {
        o.message = e.what();
        for (char &ch : o.message)
            if (ch == '\t' || ch == '\n') ch = ' ';
    }
    return o;
}

struct Result {
    int index = 0;
    Outcome dc, tran;
    double seconds = 0; // wall time of both analyses
};

const KnownLimit *LimitOf(int index) {
    const Case c = CaseAt(index);
    for (const KnownLimit &l : kKnownLimits)
        if (std::strcmp(l.set, kSets[c.set].name) == 0 && (l.thermal < 0 || l.thermal == c.thermal)) return &l;
    return nullptr;
}

struct Settings {
    bool subset = false;
    int jobs = 1;
    int only = -1;
    sim::RunOptions options;
};

// The cases of the run: all, or every 7th (7 divides no dimension, so
// every value of each dimension is met).
std::vector<int> Chosen(const Settings &s) {
    std::vector<int> cases;
    if (s.only >= 0) return {s.only};
    for (int i = 0; i < CaseCount(); i += s.subset ? 7 : 1) cases.push_back(i);
    return cases;
}

std::string Fields(int index, const Outcome &dc, const Outcome &tran) {
    return std::to_string(index) + "\t" + (dc.ok ? "1" : "0") + "\t" + (tran.ok ? "1" : "0") + "\t" +
           (tran.fault ? "1" : "0") + "\t" + dc.message + "\t" + tran.message;
}

// One analysis in a process of its own, so that a run which hangs or
// crashes costs only itself: it is stopped after kAnalysisSeconds and
// reported. An analysis takes 10 to 100 ms; one that takes seconds is a
// transient whose step has collapsed (a million points and more), which no
// user would wait for.
constexpr unsigned kAnalysisSeconds = 10;
const std::string kStopped = "still running after " + std::to_string(kAnalysisSeconds) + " s";

Outcome SimulateIsolated(const Settings &s, const Case &c, bool transient, const std::string &outdir) {
    int fds[2];
    if (pipe(fds) != 0) return {false, false, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(kAnalysisSeconds);
        sim::RunOptions options = s.options;
        options.outdir = outdir;
        const Outcome o = Simulate(Netlist(c, transient), options, transient);
        const std::string line = std::string(o.ok ? "1" : "0") + (o.fault ? "1" : "0") + o.message;
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.size() >= 2)
        return {line[0] == '1', line[1] == '1', line.substr(2)};
    const std::string why = pid < 0                                                 ? "fork failed"
                            : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? kStopped
                            : WIFSIGNALED(status) ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                                  : "ended without a result";
    return {false, false, why};
}

// The case's fields and its wall time.
std::string RunCase(const Settings &s, int index, const std::string &outdir) {
    const auto start = std::chrono::steady_clock::now();
    const Case c = CaseAt(index);
    const Outcome dc = SimulateIsolated(s, c, false, outdir);
    const Outcome tran = SimulateIsolated(s, c, true, outdir);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return Fields(index, dc, tran) + "\t" + std::to_string(seconds.count()) + "\n";
}

// The workers' shared position in the list of cases: each takes the next
// case when it is free, so that a few slow cases do not hold up one worker.
using CaseCounter = std::atomic<std::size_t>;
static_assert(CaseCounter::is_always_lock_free, "shared between processes");

// One worker: cases until none is left, results as tab-separated lines.
void Work(const Settings &s, const std::vector<int> &cases, CaseCounter &next, int worker, const std::string &dir,
          FILE *out) {
    const std::string outdir = dir + "/w" + std::to_string(worker);
    for (std::size_t k; (k = next.fetch_add(1)) < cases.size();) {
        std::fputs(RunCase(s, cases[k], outdir).c_str(), out);
        std::fflush(out);
    }
}

std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == '\t') fields.push_back(line.substr(start, i - start)), start = i + 1;
    return fields;
}

int Usage() {
    std::fprintf(stderr, "usage: convergence_sweep [--subset] [--jobs N] [--case INDEX] [--no-limiting] [--plugin PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    s.options.plots = false;
    s.options.plugin_path = host::DefaultPluginPath();
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    s.jobs = cores > 0 ? static_cast<int>(cores) : 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--subset") s.subset = true;
        else if (arg == "--no-limiting") s.options.limiting = false;
        else if (arg == "--jobs" && i + 1 < argc) s.jobs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--case" && i + 1 < argc) s.only = std::atoi(argv[++i]);
        else if (arg == "--plugin" && i + 1 < argc) s.options.plugin_path = argv[++i];
        else return Usage();
    }
    if (s.only >= CaseCount()) return Usage();

    char dir_template[] = "/tmp/convergence_sweep.XXXXXX";
    if (!mkdtemp(dir_template)) return std::perror("mkdtemp"), 1;
    const std::string dir = dir_template;
    const std::vector<int> cases = Chosen(s);

    if (s.only >= 0) {
        // One case in the open: both netlists and what hostsim says.
        const Case c = CaseAt(s.only);
        for (bool transient : {false, true}) {
            const std::string text = Netlist(c, transient);
            std::printf("---- case %d, %s\n%s", s.only, transient ? "transient" : "operating point", text.c_str());
            s.options.outdir = dir + "/case";
            const Outcome o = Simulate(text, s.options, transient);
            std::printf("=> %s%s\n", o.ok ? "converged" : o.message.c_str(), o.fault ? " (a fault latched)" : "");
        }
        std::system(("rm -rf '" + dir + "'").c_str());
        return 0;
    }

    // Workers in processes of their own: the host layer is one per process,
    // and hostsim's terminal output goes nowhere.
    s.jobs = std::min<int>(s.jobs, static_cast<int>(cases.size()));
    void *shared = mmap(nullptr, sizeof(CaseCounter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return std::perror("mmap"), 1;
    CaseCounter *next = new (shared) CaseCounter(0);
    std::vector<pid_t> workers;
    for (int w = 0; w < s.jobs; ++w) {
        const pid_t pid = fork();
        if (pid < 0) return std::perror("fork"), 1;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            FILE *out = std::fopen((dir + "/results" + std::to_string(w)).c_str(), "w");
            if (!out) _exit(1);
            Work(s, cases, *next, w, dir, out);
            std::fclose(out);
            _exit(0);
        }
        workers.push_back(pid);
    }
    bool workers_ok = true;
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) workers_ok = false;
    }
    munmap(shared, sizeof(CaseCounter));

    std::vector<Result> results;
    for (int w = 0; w < s.jobs; ++w) {
        std::ifstream in(dir + "/results" + std::to_string(w));
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = Split(line);
            if (f.size() != 7) continue;
            Result r;
            r.index = std::atoi(f[0].c_str());
            r.dc.ok = f[1] == "1";
            r.tran.ok = f[2] == "1";
            r.tran.fault = f[3] == "1";
            r.dc.message = f[4];
            r.tran.message = f[5];
            r.seconds = std::atof(f[6].c_str());
            results.push_back(r);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    std::sort(results.begin(), results.end(), [](const Result &a, const Result &b) { return a.index < b.index; });

    long dc_ok = 0, tran_ok = 0, both_ok = 0, faults = 0, unexpected = 0;
    std::vector<long> limited(std::size(kKnownLimits), 0), limited_ok(std::size(kKnownLimits), 0);
    double case_seconds = 0;
    const Result *slowest = nullptr; // of the cases that ended by themselves
    long stopped = 0; // analyses
    for (const Result &r : results) {
        const bool timed_out = r.dc.message == kStopped || r.tran.message == kStopped;
        stopped += (r.dc.message == kStopped) + (r.tran.message == kStopped);
        case_seconds += r.seconds;
        if (!timed_out && (!slowest || r.seconds > slowest->seconds)) slowest = &r;
        dc_ok += r.dc.ok;
        tran_ok += r.tran.ok;
        both_ok += r.dc.ok && r.tran.ok;
        faults += r.tran.fault;
        if (const KnownLimit *l = LimitOf(r.index)) {
            const std::size_t k = static_cast<std::size_t>(l - kKnownLimits);
            ++limited[k];
            limited_ok[k] += r.dc.ok && r.tran.ok;
        } else {
            unexpected += !(r.dc.ok && r.tran.ok);
        }
    }
    const double total = static_cast<double>(results.size());
    std::printf("convergence sweep: %zu of %d cases (%s), %d workers\n", results.size(), CaseCount(),
                s.subset ? "every 7th" : "full grid", s.jobs);
    std::printf("  DC operating point converged: %ld (%.2f %%)\n", dc_ok, 100.0 * dc_ok / total);
    std::printf("  switching transient completed: %ld (%.2f %%), %ld of them with a latched fault\n", tran_ok,
                100.0 * tran_ok / total, faults);
    std::printf("  both: %ld (%.2f %%)\n", both_ok, 100.0 * both_ok / total);
    std::printf("  %.0f s in the cases, %ld analyses stopped after %u s", case_seconds, stopped, kAnalysisSeconds);
    if (slowest) std::printf("; slowest of the others: case %d, %.2f s", slowest->index, slowest->seconds);
    std::printf("\n");
    for (std::size_t k = 0; k < std::size(kKnownLimits); ++k) {
        const KnownLimit &l = kKnownLimits[k];
        if (limited[k] == 0) continue;
        std::printf("  known failures, set %s%s: %ld of %ld cases converge; %s\n", l.set,
                    l.thermal < 0 ? "" : (", therm=" + std::to_string(l.thermal)).c_str(), limited_ok[k], limited[k],
                    l.reason);
    }
    std::printf("  outside the known failures: %ld cases fail\n", unexpected);
    for (const Result &r : results) {
        const char *tag = LimitOf(r.index) ? "known" : "FAILED";
        const std::string label = Label(CaseAt(r.index));
        if (!r.dc.ok) std::printf("  %s: case %d, DC: %s: %s\n", tag, r.index, label.c_str(), r.dc.message.c_str());
        if (!r.tran.ok)
            std::printf("  %s: case %d, transient: %s: %s\n", tag, r.index, label.c_str(), r.tran.message.c_str());
    }
    if (!workers_ok || results.size() != cases.size()) {
        std::printf("  a worker did not finish: %zu of %zu results\n", results.size(), cases.size());
        return 1;
    }
    return unexpected == 0 ? 0 : 1;
}
