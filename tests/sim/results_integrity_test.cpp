// Results that say whether they are complete: a run that stops (an error,
// no convergence, a stop request or signal, a failed write) leaves no file
// under a complete result's name, keeps its points under partial names with
// a raw header that matches its rows, and names what went wrong; arguments
// that would never end are refused before the run; .save names that match
// nothing are errors; the operating-point file AC reads is checked.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "host/handle_table.h"
#include "host/plugin_instance.h"
#include "host/sim/analyses/stop_request.h"
#include "host/sim/output/writers.h"
#include "host/sim/plugin/operating_point_file.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> Files(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Listed(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &n : names) text += n + " ";
    return text;
}

// A raw file's header count against its rows: the points in "Values:", each
// a line " k\tvalue" followed by width - 1 lines "\tvalue" and a blank line.
struct RawCount {
    long header = -1, points = 0;
    bool whole = true; // every point complete, numbered 0, 1, ...
};

RawCount CountRaw(const std::string &path) {
    RawCount r;
    const std::string text = ReadFile(path);
    const std::size_t at = text.find("No. Points: ");
    const std::size_t variables = text.find("No. Variables: ");
    const std::size_t values = text.find("Values:\n");
    if (at == std::string::npos || variables == std::string::npos || values == std::string::npos) {
        r.whole = false;
        return r;
    }
    r.header = std::strtol(text.c_str() + at + 12, nullptr, 10);
    const long width = std::strtol(text.c_str() + variables + 15, nullptr, 10);
    std::istringstream in(text.substr(values + 8));
    std::string line;
    long in_point = 0;
    while (std::getline(in, line)) {
        if (in_point == 0) {
            if (line.empty() || line[0] != ' ' || std::strtol(line.c_str(), nullptr, 10) != r.points) r.whole = false;
            ++in_point;
        } else if (in_point < width) {
            if (line.empty() || line[0] != '\t') r.whole = false;
            ++in_point;
        } else {
            if (!line.empty()) r.whole = false;
            in_point = 0;
            ++r.points;
        }
    }
    if (in_point != 0 || (!text.empty() && text.back() != '\n')) r.whole = false;
    return r;
}

// Every line of a CSV whole: the header's number of fields, each a number.
long WholeCsvRows(const std::string &path, bool *whole) {
    const std::string text = ReadFile(path);
    *whole = !text.empty() && text.back() == '\n';
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const long fields = static_cast<long>(std::count(line.begin(), line.end(), ',')) + 1;
    long rows = 0;
    while (std::getline(in, line)) {
        if (static_cast<long>(std::count(line.begin(), line.end(), ',')) + 1 != fields) *whole = false;
        for (std::size_t start = 0; start <= line.size();) {
            const std::size_t comma = std::min(line.find(',', start), line.size());
            const std::string field = line.substr(start, comma - start);
            char *end = nullptr;
            std::strtod(field.c_str(), &end);
            if (field.empty() || *end != '\0') *whole = false;
            start = comma + 1;
        }
        ++rows;
    }
    return rows;
}

// The partial files of a stopped analysis are whole, with the raw header
// matching its rows; no complete-looking file and no temporary is left.
void ExpectPartial(const std::string &dir, const std::string &stem, long at_least) {
    const std::set<std::string> names = Files(dir);
    EXPECT_EQ(names.count(stem + ".csv"), 0u) << Listed(names);
    EXPECT_EQ(names.count(stem + ".raw"), 0u) << Listed(names);
    EXPECT_EQ(names.count(stem + ".svg"), 0u) << Listed(names);
    for (const std::string &n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << "left behind: " << n;
    ASSERT_EQ(names.count(stem + ".partial.csv"), 1u) << Listed(names);
    ASSERT_EQ(names.count(stem + ".partial.raw"), 1u) << Listed(names);
    bool whole = false;
    const long rows = WholeCsvRows(dir + "/" + stem + ".partial.csv", &whole);
    EXPECT_TRUE(whole) << "a CSV row cut short";
    EXPECT_GE(rows, at_least);
    const RawCount raw = CountRaw(dir + "/" + stem + ".partial.raw");
    EXPECT_TRUE(raw.whole) << "a raw point cut short";
    EXPECT_EQ(raw.header, raw.points) << "the raw header's point count does not match its rows";
    EXPECT_GE(raw.points, at_least);
}

class ResultsTest : public SimTest {
  protected:
    void TearDown() override {
        host::PluginInstance::Observe(nullptr);
        sim::ClearStop();
        SimTest::TearDown();
    }
    // Runs the netlist into `outdir` (under the scratch folder); the
    // message of the InputError it stops with, or "" when it completes.
    std::string RunInto(const std::string &outdir, const std::string &text, long max_points = 0,
                        std::vector<sim::AnalysisOutput> *partial = nullptr) {
        sim::RunOptions options;
        options.outdir = dir_ + "/" + outdir;
        options.plugin_path = SIM_PLUGIN;
        options.plots = false;
        options.threads = 1;
        if (max_points > 0) options.max_points = max_points;
        sim::Simulator s(sim::ParseNetlist(text, "test.cir"), options);
        try {
            s.Run();
        } catch (const sim::InputError &e) {
            if (partial) *partial = s.partial();
            return e.message.empty() ? "(empty message)" : e.message;
        }
        if (partial) *partial = s.partial();
        return "";
    }
};

// ---- the writers -----------------------------------------------------------

TEST(ResultWritersTest, AFullDeviceNamesTheSystemError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::vector<sim::Column> columns = {{"time", sim::ColumnType::Time}, {"v(a)", sim::ColumnType::Voltage}};
    sim::CsvWriter csv;
    EXPECT_FALSE(csv.Open("/dev/full", columns)) << "the header did not reach the device, and Open said nothing";
    EXPECT_EQ(csv.error(), ENOSPC);
    EXPECT_EQ(sim::FileError("out/tran.csv", csv.error()), "out/tran.csv: " + std::string(std::strerror(ENOSPC)));
    sim::RawWriter raw;
    EXPECT_FALSE(raw.Open("/dev/full", "t", "Transient Analysis", columns, false));
    EXPECT_EQ(raw.error(), ENOSPC);
    EXPECT_FALSE(csv.Close());
    EXPECT_FALSE(raw.Close());
}

// A file size limit makes the writes fail part way, as a full disk does:
// Abandon keeps the whole rows that reached the file, and the raw header
// says how many. In a child process, whose limit it is.
TEST(ResultWritersTest, AFileCutShortKeepsWholeRowsAndAMatchingRawHeader) {
    char dir[] = "/tmp/results_writers.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string csv_path = std::string(dir) + "/t.csv", raw_path = std::string(dir) + "/t.raw";
    for (const long limit : {4096L, 65536L + 1234, 300001L}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
            std::vector<sim::Column> columns;
            for (int i = 0; i < 7; ++i) columns.push_back({"c" + std::to_string(i), sim::ColumnType::Voltage});
            sim::CsvWriter csv;
            sim::RawWriter raw;
            if (!csv.Open(csv_path, columns) || !raw.Open(raw_path, "t", "p", columns, false)) _exit(3);
            std::vector<double> row(7);
            long k = 0;
            for (; k < 100000 && csv.error() == 0 && raw.error() == 0; ++k) {
                for (int i = 0; i < 7; ++i) row[static_cast<std::size_t>(i)] = 1.0 / (k + i + 1);
                csv.Row(row.data());
                raw.Row(row.data());
            }
            const bool failed = csv.error() == EFBIG || raw.error() == EFBIG;
            const long csv_rows = csv.Abandon(), raw_points = raw.Abandon();
            if (!failed) _exit(4);
            if (csv_rows < 0 || raw_points < 0) _exit(5);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        bool whole = false;
        const long rows = WholeCsvRows(csv_path, &whole);
        EXPECT_TRUE(whole);
        EXPECT_LE(static_cast<long>(ReadFile(csv_path).size()), limit);
        const RawCount raw = CountRaw(raw_path);
        EXPECT_TRUE(raw.whole);
        EXPECT_EQ(raw.header, raw.points);
        EXPECT_GT(raw.points + rows, 0);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// ---- partial results of an analysis that stops ----------------------------

const char *kBias = "bias\nVCC vcc 0 5\nRC vcc c 1k\nIB 0 b 10u\nCB b 0 1n\nN1 b 0 c m\n.model m bjtplugin\n";

// The DC sweep reaches 0 K at its second point, where the model has no
// finite values: the first point is kept, partial; an earlier run's
// complete files under the same names are gone; a later good run removes
// the partial files again.
TEST_F(ResultsTest, AnAnalysisThatFailsKeepsItsPointsUnderPartialNames) {
    const std::string good = std::string(kBias) + ".dc TEMP 27 -100 -127\n";
    const std::string bad = std::string(kBias) + ".dc TEMP 27 -273.15 -300.15\n";
    ASSERT_EQ(RunInto("out", good), "");
    const std::string out = dir_ + "/out";
    EXPECT_TRUE(Exists(out + "/dc.csv"));
    EXPECT_TRUE(Exists(out + "/dc.raw"));
    std::vector<sim::AnalysisOutput> partial;
    const std::string message = RunInto("out", bad, 0, &partial);
    EXPECT_NE(message.find("at TEMP = -273.15"), std::string::npos) << message;
    ExpectPartial(out, "dc", 1);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_FALSE(partial[0].complete);
    EXPECT_EQ(partial[0].csv, out + "/dc.partial.csv");
    EXPECT_EQ(partial[0].rows, 1);
    EXPECT_EQ(partial[0].raw_rows, 1);
    EXPECT_EQ(ReadCsv(out + "/dc.partial.csv").Column("TEMP"), std::vector<double>{27.0});
    ASSERT_EQ(RunInto("out", good), "");
    EXPECT_TRUE(Exists(out + "/dc.csv"));
    EXPECT_FALSE(Exists(out + "/dc.partial.csv"));
    EXPECT_FALSE(Exists(out + "/dc.partial.raw"));
}

// The files of the analyses after the one that stopped, left by an earlier
// run, go too: OUTDIR holds this run's results only.
TEST_F(ResultsTest, AnalysesNotReachedLeaveNoFileOfAnEarlierRun) {
    const std::string out = dir_ + "/out";
    ASSERT_EQ(RunInto("out", std::string(kBias) + ".op\n.dc TEMP 27 0 -27\n.tran 1u 5u\n.op\n"), "");
    for (const char *f : {"op.csv", "op.raw", "dc.csv", "dc.raw", "tran.csv", "tran.raw", "op_2.csv", "op_2.raw"})
        EXPECT_TRUE(Exists(out + "/" + f)) << f;
    WriteFile(out + "/tran.partial.csv", "time\n0\n"); // of a run before that
    EXPECT_NE(RunInto("out", std::string(kBias) + ".op\n.dc TEMP 27 -273.15 -300.15\n.tran 1u 5u\n.op\n"), "");
    const std::set<std::string> names = Files(out);
    EXPECT_EQ(names, (std::set<std::string>{"op.csv", "op.raw", "dc.partial.csv", "dc.partial.raw"}))
        << Listed(names);
    // Refused before the first analysis: nothing of before is left.
    ASSERT_EQ(RunInto("out2", std::string(kBias) + ".op\n.tran 1u 5u\n"), "");
    EXPECT_NE(RunInto("out2", std::string(kBias) + ".save v(nowhere)\n.op\n.tran 1u 5u\n"), "");
    EXPECT_TRUE(Files(dir_ + "/out2").empty()) << Listed(Files(dir_ + "/out2"));
}

// Observes the plug-in's requests; at request `at` asks the run to stop
// (as the signal handler does) or makes the next lock of the instance
// block fail (an error in the middle of a transient). Keeps the instances
// initialised and not released.
class Interrupter : public host::RequestObserver {
  public:
    long at = -1;
    bool fail_lock = false;
    long requests = 0;
    std::set<void *> unreleased;
    void Before(host::PluginInstance &inst, int32_t) override {
        if (requests++ != at) return;
        if (fail_lock) host::HandleTable::Instance().FailNextLock(inst.instance_handle());
        else sim::RequestStop(SIGINT);
    }
    void After(host::PluginInstance &inst, int32_t code, int result) override {
        const int operation = code >= 1 && code <= 27 ? (code - 1) % 9 + 1 : 0;
        if (operation == 1 && result == 0) unreleased.insert(inst.instance_handle());
        if (operation == 7 && result == 0) unreleased.erase(inst.instance_handle());
    }
};

// A stop request in the middle of a transient (what SIGINT and SIGTERM
// make): the analysis stops at the next accepted point, names the signal
// and the time, keeps its points and releases every instance.
TEST_F(ResultsTest, AStopRequestEndsTheTransientAtTheNextPoint) {
    const std::string netlist = ReadFile(std::string(SIM_SOURCE_DIR) + "/examples/overcurrent_fault.cir");
    Interrupter count;
    host::PluginInstance::Observe(&count);
    ASSERT_EQ(RunInto("whole", netlist), "");
    const long all = count.requests;
    ASSERT_GT(all, 1000);
    for (const bool fail_lock : {false, true}) {
        SCOPED_TRACE(fail_lock ? "failed lock" : "stop request");
        Interrupter interrupter;
        interrupter.at = all / 2;
        interrupter.fail_lock = fail_lock;
        host::PluginInstance::Observe(&interrupter);
        const std::size_t live_before = host::HandleTable::Instance().LiveBlocks();
        const std::string outdir = fail_lock ? "failed" : "stopped";
        const std::string message = RunInto(outdir, netlist);
        host::PluginInstance::Observe(nullptr);
        if (fail_lock) EXPECT_NE(message.find("failed with result 28003"), std::string::npos) << message;
        else EXPECT_EQ(message.rfind("stopped by SIGINT at t = ", 0), 0u) << message;
        EXPECT_LT(interrupter.requests, all) << "the run went on";
        EXPECT_TRUE(interrupter.unreleased.empty()) << "an instance was not released";
        EXPECT_EQ(host::HandleTable::Instance().LiveBlocks(), live_before);
        ExpectPartial(dir_ + "/" + outdir, "tran", 10);
        sim::ClearStop();
    }
}

// The cap holds during the transient as well (the estimate before it is
// a lower bound): the analysis stops there and keeps what it has.
TEST_F(ResultsTest, ATransientThatOutgrowsTheCapStops) {
    const std::string netlist = "pulse\nV1 a 0 PULSE(0 1 10u 1u 1u 5u 20u)\nR1 a b 1k\nC1 b 0 1n\n.tran 1u 50u\n";
    ASSERT_EQ(RunInto("whole", netlist), "");
    const std::string message = RunInto("capped", netlist, 60);
    EXPECT_NE(message.find("more than 60 time points by t = "), std::string::npos) << message;
    EXPECT_NE(message.find("--max-points"), std::string::npos) << message;
    ExpectPartial(dir_ + "/capped", "tran", 10);
}

// A step too small for the time it is added to: near t = 9e5 s doubles lie
// 1.2e-10 s apart, and the edge of 1 ns asks for steps below that. The run
// must end, with a message, rather than take points at the same time.
TEST_F(ResultsTest, TimeThatDoesNotAdvanceEndsTheTransient) {
    const std::string message =
        RunInto("out", "edge late\nV1 a 0 PULSE(0 1 9e5 1e-9 1e-9 10 1e9)\nR1 a b 1k\nC1 b 0 1n\n.tran 1 1e6 0 5\n");
    // The guard, unless the step control stops first.
    EXPECT_TRUE(message.find("time does not advance at t = 900000") != std::string::npos ||
                message.find("time step too small") != std::string::npos)
        << message;
    ExpectPartial(dir_ + "/out", "tran", 1);
}

// ---- degenerate arguments -------------------------------------------------

TEST_F(ResultsTest, ArgumentsThatWouldNeverEndAreRefusedBeforeTheRun) {
    struct Case {
        const char *analysis, *message;
        long max_points;
    } cases[] = {
        {".tran 1e-323 1e-322", ".tran: the time step rounds to 0", 0},
        {".tran 1e-310 1e-300", ".tran: the time step rounds to 0", 0},
        {".tran 1n 1 0.9999999999999999", "tstart lies too close below tstop", 0},
        {".tran 1n 1 0.999999999999", "time cannot advance by the largest step", 0},
        {".tran 1n 1 0 1n", ".tran: at least tstop/(tmax = 1e-09 s) time points: 100000000", 0},
        {".tran 1n 1 0 1n", " points, more than the 10000000 an analysis may have; --max-points N raises the cap", 0},
        {".tran 1n 1 0.999 1p", ".tran: at least tstop/(tmax = 1e-12 s) time points, 100000000", 1000000000},
        {".tran 1n 1 0.999 1p", " of them after tstart: 100000000", 1000000000},
        {".tran 1u 100u", ".tran: at least tstop/(tstep = 1e-06 s) time points: 100 points, more than the 99", 99},
        {".tran 10u 100u", ".tran: at least tstop/((tstop - tstart)/50 = 2e-06 s) time points: 50 points, more than the 49",
         49},
        {".ac dec 10 1 1.7e308", ".ac: fstop = 1.7e+308 Hz is beyond the largest frequency", 0},
        {".ac lin 10 1 1.79e308", ".ac: fstop = 1.79e+308 Hz is beyond the largest frequency", 0},
        {".ac dec 1000000 1e-300 1e300", ".ac: 600000001 points, more than the 10000000", 0},
        {".ac dec 10 1 1k", ".ac: 31 points, more than the 30", 30},
        {".ac lin 31 1 1k", ".ac: 31 points, more than the 30", 30},
        {".dc V1 0 1 1e-4 V1 0 1 1e-3", ".dc (both sweeps together): 10011001 points", 0},
        {".dc V1 0 1 0.1", ".dc: 11 points, more than the 10", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.analysis);
        const std::string message =
            RunInto("out", std::string("args\nV1 a 0 DC 1 AC 1\nR1 a b 1k\nC1 b 0 1n\n.op\n") + c.analysis + "\n",
                    c.max_points);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Refused before the first analysis, the .op included.
        EXPECT_TRUE(Files(dir_ + "/out").empty()) << Listed(Files(dir_ + "/out"));
    }
    // At the cap, not beyond it, the analyses run.
    EXPECT_EQ(RunInto("out", "args\nV1 a 0 DC 1 AC 1\nR1 a b 1k\nC1 b 0 1n\n.dc V1 0 1 0.1\n.ac dec 10 1 1k\n"
                             ".ac lin 31 1 1k\n",
                      31),
              "");
    // .tran 1u 100u takes more points than its estimate of 50: within 1e7.
    EXPECT_EQ(RunInto("out", "args\nV1 a 0 DC 1\nR1 a b 1k\nC1 b 0 1n\n.tran 1u 100u\n.tran 1n 100m 99.9m 1u\n"), "");
}

// The AC frequencies come one at a time: the memory of a sweep does not
// grow with its points. Also a signal stops an AC sweep.
TEST(ResultsChildTest, ALongAcSweepNeedsNoMemoryForItsFrequencies) {
    char dir[] = "/tmp/results_child.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/ac.cir", out = std::string(dir) + "/out";
    WriteFile(netlist, "lowpass\nV1 in 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n.ac dec 1000000 1e-300 1e300\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = open((std::string(dir) + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(SIM_HOSTSIM, "hostsim", netlist.c_str(), "-o", out.c_str(), "--no-plot", "--max-points", "1e9",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until rows reach the file.
    const std::string temporary = out + "/ac.csv." + std::to_string(pid) + ".tmp";
    for (int i = 0; i < 200; ++i) {
        struct stat st;
        if (stat(temporary.c_str(), &st) == 0 && st.st_size > 200000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const std::string err = ReadFile(std::string(dir) + "/stderr");
    EXPECT_NE(err.find("stopped by SIGTERM at f = "), std::string::npos) << err;
    // 6e8 frequencies held whole were 4.8 GB.
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "kB";
    ExpectPartial(out, "ac", 100);
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// --quiet leaves only errors on the console: nothing for a run that goes
// well (not the operating point, not the files written, not a netlist
// warning), the message for one that does not; --stats still prints.
TEST(ResultsChildTest, QuietLeavesOnlyErrors) {
    char dir[] = "/tmp/results_child.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const auto console = [&](const std::string &netlist, const char *options) {
        const std::string path = std::string(dir) + "/run.cir";
        WriteFile(path, netlist);
        const std::string command = std::string(SIM_HOSTSIM) + " " + path + " -o " + dir + "/out --no-plot " +
                                    options + " 2>&1";
        std::string text;
        if (FILE *p = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
            pclose(p);
        }
        return text;
    };
    // R2 touches node x alone: a netlist warning.
    const std::string good = "divider\nV1 a 0 1\nR1 a b 1k\nR2 b 0 1k\nR3 b x 1k\n.op\n.dc V1 0 1 0.5\n";
    EXPECT_NE(console(good, ""), "");
    EXPECT_EQ(console(good, "--quiet"), "");
    const std::string stats = console(good, "--quiet --stats");
    EXPECT_NE(stats.find("Newton iterations: "), std::string::npos) << stats;
    EXPECT_EQ(stats.find("wrote "), std::string::npos) << stats;
    const std::string bad = console("divider\nV1 a 0 1\nR1 a b 1k\nR2 b 0 1k\n.op\n.tran 1e-323 1e-322\n", "--quiet");
    EXPECT_NE(bad.find("hostsim: "), std::string::npos) << bad;
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// A console reader that has gone away (hostsim ... | head) does not end
// the run: the result files are completed and no temporary is left.
TEST(ResultsChildTest, AClosedConsoleDoesNotCutTheResults) {
    char dir[] = "/tmp/results_child.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/rc.cir", out = std::string(dir) + "/out";
    WriteFile(netlist, "rc\nV1 in 0 PULSE(0 1 1u 1u 1u 5u 20u)\nR1 in out 1k\nC1 out 0 1n\n.op\n.tran 0.1u 40u\n");
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    close(console[0]); // nobody reads: every console write raises SIGPIPE
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(console[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(SIM_HOSTSIM, "hostsim", netlist.c_str(), "-o", out.c_str(), "--no-plot", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(console[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string csv = ReadFile(out + "/tran.csv");
    EXPECT_NE(csv.find("\n4e-05,"), std::string::npos) << "the last point is missing";
    for (const std::string &name : Files(out)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// SIGINT and SIGTERM to a hostsim process in the middle of a transient:
// it stops at the next point, exits with 128 + the signal's number, says
// why and where the points went, and keeps them under partial names.
TEST(ResultsChildTest, ASignalStopsHostsimCleanly) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sim::SignalName(sig));
        char dir[] = "/tmp/results_child.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string netlist = std::string(dir) + "/long.cir", out = std::string(dir) + "/out";
        WriteFile(netlist, std::string(kBias) + ".tran 1u 100 0 1u\n");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int err = open((std::string(dir) + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(SIM_HOSTSIM, "hostsim", netlist.c_str(), "-o", out.c_str(), "--no-plot", "--max-points", "1e9",
                  "--plugin", SIM_PLUGIN, static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string temporary = out + "/tran.csv." + std::to_string(pid) + ".tmp";
        bool rows = false;
        for (int i = 0; i < 400 && !rows; ++i) {
            struct stat st;
            rows = stat(temporary.c_str(), &st) == 0 && st.st_size > 100000;
            if (!rows) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(rows) << "no rows reached " << temporary;
        // Nothing under a complete result's name while it runs.
        EXPECT_FALSE(Exists(out + "/tran.csv"));
        kill(pid, sig);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "hostsim went on after the signal";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        const std::string err = ReadFile(std::string(dir) + "/stderr");
        EXPECT_NE(err.find("long.cir:8: stopped by " + sim::SignalName(sig) + " at t = "), std::string::npos) << err;
        EXPECT_NE(err.find("hostsim: tran stopped; the points it had are kept in " + out + "/tran.partial.csv ("),
                  std::string::npos)
            << err;
        ExpectPartial(out, "tran", 1000);
        if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

// Runs hostsim in a child with a file size limit: writes beyond it fail
// with EFBIG as on a full disk (SIGXFSZ ignored). `ready` runs in the
// parent once the child's pid is known and before it starts.
int RunLimited(const std::string &dir, const std::vector<std::string> &args, long limit,
               const std::function<void(pid_t)> &ready = {}) {
    int go[2];
    if (pipe(go) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(126);
        const int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char *> argv;
        std::vector<std::string> all = {"hostsim"};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(SIM_HOSTSIM, argv.data());
        _exit(127);
    }
    close(go[0]);
    if (ready) ready(pid);
    const char byte = 1;
    if (write(go[1], &byte, 1) != 1) return -1;
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A disk that fills in the middle of a transient: the message names the
// file and the system's error, and the points that reached the disk are
// kept whole, the raw header matching them.
TEST(ResultsChildTest, AFullDiskNamesTheFileAndKeepsWholeRows) {
    char dir[] = "/tmp/results_child.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/rc.cir", out = std::string(dir) + "/out";
    WriteFile(netlist, "rc\nV1 a 0 PULSE(0 1 1u 1n 1n 1u 2u)\nR1 a b 1k\nC1 b 0 1n\n.tran 1n 200u 0 10n\n");
    EXPECT_EQ(RunLimited(dir, {netlist, "-o", out, "--no-plot"}, 500000), 1);
    const std::string err = ReadFile(std::string(dir) + "/stderr");
    EXPECT_TRUE(err.find("rc.cir:5: writing the results failed: " + out + "/tran.raw: " + std::strerror(EFBIG)) !=
                    std::string::npos ||
                err.find("rc.cir:5: writing the results failed: " + out + "/tran.csv: " + std::strerror(EFBIG)) !=
                    std::string::npos)
        << err;
    ExpectPartial(out, "tran", 1000);
    EXPECT_LE(ReadFile(out + "/tran.partial.raw").size(), 500000u);
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// A device that takes nothing (/dev/full: ENOSPC) where the operating
// point's CSV goes: the header fails at once, and the message says so.
TEST(ResultsChildTest, ANoSpaceErrorIsNamedWithTheFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    char dir[] = "/tmp/results_child.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/op.cir", out = std::string(dir) + "/out";
    WriteFile(netlist, "divider\nV1 a 0 1\nR1 a b 1k\nR2 b 0 1k\n.op\n");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    WriteFile(out + "/op.csv", "v(a),v(b)\n1,0.5\n"); // of an earlier run
    const int status = RunLimited(dir, {netlist, "-o", out, "--no-plot"}, 0, [&](pid_t pid) {
        // The child writes op.csv under this name first.
        EXPECT_EQ(symlink("/dev/full", (out + "/op.csv." + std::to_string(pid) + ".tmp").c_str()), 0);
    });
    EXPECT_EQ(status, 1);
    const std::string err = ReadFile(std::string(dir) + "/stderr");
    EXPECT_NE(err.find("op.cir:5: cannot write the results: " + out + "/op.csv: " + std::strerror(ENOSPC)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("hostsim: op stopped before its first point; no result file was kept"), std::string::npos)
        << err;
    EXPECT_TRUE(Files(out).empty()) << Listed(Files(out));
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// ---- .save names ------------------------------------------------------------

TEST_F(ResultsTest, ASaveNameThatMatchesNoColumnIsAnErrorBeforeTheRun) {
    const std::string circuit = "save\nV1 in 0 DC 1 AC 1\nR1 in out 1k\nC1 out 0 1u\nN1 out 0 in m\n.model m bjtplugin\n";
    struct Case {
        const char *lines, *message; // message empty: the run completes
        int line;
    } cases[] = {
        {".save v(ouy)\n.op\n", ".save: no result column matches 'v(ouy)' (the columns are v(in), v(out), i(V1), "
                                "N1.",
         7},
        {".save v(out)\n.save N2.*\n.tran 1u 2u\n", ".save: no result column matches 'N2.*'", 8},
        {".save v(out) i(R1)\n.op\n", ".save: no result column matches 'i(R1)'", 7},
        {".save vm(out)\n.op\n", ".save: no result column matches 'vm(out)'", 7},
        {".save v(0)\n.op\n", ".save: no result column matches 'v(0)'", 7},
        {".plot tran v(nope)\n.tran 1u 2u\n", ".plot: no result column 'v(nope)'", 7},
        {".save v(out)\n.plot tran v(in)\n.tran 1u 2u\n", "", 0},
        {".save vm(out) vdb(in) ip(V1)\n.ac dec 1 1 10\n", "", 0},
        {".save time frequency\n.op\n.tran 1u 2u\n.ac dec 1 1 10\n", "", 0},
        {".save n1.* V(OUT) all\n.op\n", "", 0},
        {".save V1\n.dc V1 0 1 1\n", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        sim::RunOptions options;
        options.outdir = dir_ + "/save";
        options.plugin_path = SIM_PLUGIN;
        options.plots = false;
        options.threads = 1;
        sim::Simulator s(sim::ParseNetlist(circuit + c.lines, "test.cir"), options);
        try {
            s.Run();
            EXPECT_STREQ(c.message, "") << "the run completed";
        } catch (const sim::InputError &e) {
            EXPECT_NE(*c.message, '\0') << e.what();
            EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
            EXPECT_EQ(e.line, c.line);
            EXPECT_TRUE(s.outputs().empty()) << "an analysis ran before the error";
            EXPECT_TRUE(Files(options.outdir).empty()) << Listed(Files(options.outdir));
        }
    }
}

// ---- the operating-point file of an AC analysis -----------------------------

const char *kOperatingPoint = "QP of BJT-Model by Prof. Velmarund:\nUbe, Ubc, Uce [V]:\n0.65\n-4.1\n4.75\n"
                              "I_cc[A], I_bb[A] :\n0.00125\n5e-06\nBn, Bi, S_bjt[S] :\n250\n2\n1e-09\n"
                              "g_be, g_bc, g_ce, g_fwd [S]:\n0.0002\n1e-12\n1e-05\n0.0483\n"
                              "C_be, C_bc, C_ce[F]:\n2.5e-11\n5e-12\n0\n";

TEST(OperatingPointCheckTest, EveryLinePresentAndReadable) {
    char dir[] = "/tmp/op_check.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/ac_N1.op";
    const std::string whole = kOperatingPoint;
    auto replace_line = [&](int number, const std::string &text) {
        std::string out;
        std::istringstream in(whole);
        std::string line;
        for (int k = 1; std::getline(in, line); ++k) out += (k == number ? text : line) + "\n";
        return out;
    };
    struct Case {
        std::string text, problem; // problem empty: whole
    } cases[] = {
        {whole, ""},
        {replace_line(3, "-inf"), ""}, // a number the plug-in reads back; the AC load names it
        {replace_line(7, "  -1.5e-3 "), ""},
        {"", "it ends after 0 of its 21 lines: line 1 (title) is missing"},
        {whole.substr(0, whole.rfind("5e-12\n") + 6), "it ends after 20 of its 21 lines: line 21 (C_ce) is missing"},
        {whole.substr(0, whole.size() - 1), "line 21 (C_ce) has no line end: the file was cut short"},
        {replace_line(7, "1.25m"), "line 7 (IC) is '1.25m', not a number"},
        {replace_line(8, ""), "line 8 (IB) is '', not a number"},
        {replace_line(10, "250 250"), "line 10 (B_N) is '250 250', not a number"},
        {replace_line(10, "0,25"), "line 10 (B_N) is '0,25', not a number"},
        {replace_line(6, "I_cc[A], I_bb[A]:"), "line 6 (title) is 'I_cc[A], I_bb[A]:', not 'I_cc[A], I_bb[A] :'"},
        {whole + "1\n", "it has more than its 21 lines"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.problem);
        WriteFile(path, c.text);
        std::string problem;
        EXPECT_EQ(sim::CheckOperatingPointFile(path, &problem), c.problem.empty()) << problem;
        EXPECT_EQ(problem, c.problem);
    }
    std::remove(path.c_str());
    std::string problem;
    EXPECT_FALSE(sim::CheckOperatingPointFile(path, &problem));
    EXPECT_EQ(problem, "cannot read it: " + std::string(std::strerror(ENOENT)));
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(sim::CheckOperatingPointFile(path, &problem));
    EXPECT_EQ(problem, "it is a folder, not a file");
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// A folder of the operating-point file's name in OUTDIR: AC ran on an
// operating point of zeros and gave 2.9e-21 for 67.6. Now it stops, naming
// the file; and the file the plug-in writes passes the host's check.
TEST_F(ResultsTest, AFolderWhereTheOperatingPointFileGoesStopsTheAcAnalysis) {
    const std::string netlist = ReadFile(std::string(SIM_SOURCE_DIR) + "/examples/ce_amplifier.cir");
    ASSERT_EQ(RunInto("good", netlist), "");
    std::string problem;
    EXPECT_TRUE(sim::CheckOperatingPointFile(dir_ + "/good/ac_N1.op", &problem)) << problem;
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
        const std::string out = dir_ + (empty ? "/empty" : "/full");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/ac_N1.op").c_str(), 0755), 0);
        if (!empty) WriteFile(out + "/ac_N1.op/x", "x");
        const std::string message = RunInto(empty ? "empty" : "full", netlist);
        EXPECT_NE(message.find("N1: cannot rename " + out + "/ac_N1.op."), std::string::npos) << message;
        EXPECT_NE(message.find(" to " + out + "/ac_N1.op: " + std::strerror(EISDIR)), std::string::npos) << message;
        const std::set<std::string> names = Files(out);
        EXPECT_EQ(names, (std::set<std::string>{"ac_N1.op", "op.csv", "op.raw"})) << Listed(names);
    }
}

} // namespace
