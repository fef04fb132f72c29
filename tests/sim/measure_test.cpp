// .meas lines: every kind against ngspice's own meas on the very rows hostsim
// wrote (ngspice loads the raw file), the cases where the definitions here
// are exact on hand-made rows, failures, parse errors, a plug-in output,
// measures.csv and the console lines.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/measure_line.h"
#include "host/sim/output/measures.h"
#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Folder(const std::string &path) { return path.substr(0, path.rfind('/')); }

// measures.csv: its names and rows, an empty field read as NaN.
simtest::Table ReadMeasures(const std::string &folder) {
    simtest::Table t;
    std::stringstream lines(ReadText(folder + "/measures.csv"));
    std::string line;
    auto fields = [](const std::string &text) {
        std::vector<std::string> out(1);
        for (char c : text)
            if (c == ',') out.emplace_back();
            else out.back().push_back(c);
        return out;
    };
    if (!std::getline(lines, line)) return t;
    t.names = fields(line);
    while (std::getline(lines, line)) {
        std::vector<double> row;
        for (const std::string &f : fields(line)) row.push_back(f.empty() ? std::nan("") : std::strtod(f.c_str(), nullptr));
        t.rows.push_back(row);
    }
    return t;
}

// ---- against ngspice ----------------------------------------------------------

struct AgreementCase {
    const char *name;
    const char *netlist; // its .meas lines are what ngspice measures too (PARAM and DERIV aside)
    const char *raw;     // the result file ngspice loads
    const char *sweep;   // DC: the swept source, named v-sweep for ngspice's MIN, AVG, INTEG ...
};

const AgreementCase kAgreement[] = {
    {"rc step", R"(RC step
V1 in 0 PULSE(0 1 1u 10n 10n 5u 10u)
R1 in out 1k
C1 out 0 1n
.tran 10n 8u
.meas tran tdelay TRIG v(in) VAL=0.5 RISE=1 TARG v(out) VAL=0.5 RISE=1
.meas tran tat TRIG AT=1u TARG v(out) VAL=0.9 RISE=1
.meas tran t63 WHEN v(out)=0.632
.meas tran tfall WHEN v(out)=0.5 FALL=1
.meas tran tlast WHEN v(out)=0.5 CROSS=LAST
.meas tran ttd WHEN v(out)=0.3 CROSS=1 TD=2u
.meas tran nocross WHEN v(out)=2
.meas tran vat FIND v(out) AT=2u
.meas tran vwhen FIND v(out) WHEN v(in)=0.5 FALL=1
.meas tran vmax MAX v(out)
.meas tran vmin MIN v(out) FROM=2u TO=7u
.meas tran tmax MAX_AT v(out)
.meas tran tmin MIN_AT v(out) FROM=6.5u
.meas tran vpp PP v(out) FROM=1u TO=5u
.meas tran vavg AVG v(out)
.meas tran vrms RMS v(out) FROM=1u TO=6.5u
.meas tran q INTEG i(V1) FROM=1u TO=3u
.meas tran qall INTEG i(V1)
)",
     "tran.raw", nullptr},
    {"sine", R"(Sine through an RC
V1 in 0 SIN(0 1 1meg)
R1 in out 100
C1 out 0 1n
.tran 5n 5u
.meas tran tcross WHEN v(out)=0.1 CROSS=3
.meas tran trise WHEN v(out)=0.2 RISE=2
.meas tran tfall WHEN v(out)=-0.2 FALL=LAST
.meas tran tequal WHEN v(out)=v(in) CROSS=2 TD=0.1u
.meas tran tlag TRIG v(in) VAL=0.1 RISE=2 TARG v(out) VAL=0.1 RISE=2
.meas tran ttd TRIG v(in) VAL=0.5 FALL=1 TD=1.5u TARG v(out) VAL=0.5 FALL=1 TD=1.5u
.meas tran vpk FIND v(out) WHEN v(in)=0 FALL=3
.meas tran vrms RMS v(out) TO=4u
.meas tran vavg AVG v(out)
.meas tran vpp PP v(out) FROM=1u
.meas tran vint INTEG v(in) TO=2.3u
)",
     "tran.raw", nullptr},
    {"dc sweep", R"(Base voltage sweep
VB b 0 DC 0.7
VC c 0 DC 5
N1 b 0 c q
.model q bjtplugin
.dc VB 0.55 0.75 0.005
.meas dc vb1m WHEN i(VC)=-1m
.meas dc ic7 FIND i(VC) AT=0.7
.meas dc ib7 FIND i(VB) WHEN i(VC)=-2m
.meas dc imax MAX i(VC)
.meas dc imin MIN i(VC) FROM=0.6 TO=0.7
.meas dc ipp PP i(VC) FROM=0.7 TO=0.6
.meas dc iavg AVG i(VC)
.meas dc iint INTEG i(VC) FROM=0.6 TO=0.7
.meas dc irms RMS i(VC) FROM=0.6 TO=0.7
)",
     "dc.raw", "VB"},
    {"ac low-pass", R"(AC low-pass
V1 in 0 DC 0 AC 1
R1 in out 1k
C1 out 0 1u
R2 out mid 1k
R3 mid 0 1k
.ac dec 10 10 100k
.meas ac f3db WHEN vdb(out)=-9.54
.meas ac fhalf WHEN vm(out)=0.25 FALL=1
.meas ac fp WHEN vp(out)=-0.785
.meas ac vm159 FIND vm(out) AT=159
.meas ac vp159 FIND vp(out) AT=159
.meas ac vr159 FIND vr(out) AT=159
.meas ac vi159 FIND vi(out) AT=159
.meas ac v159 FIND v(out) AT=159
.meas ac i159 FIND i(V1) AT=159
.meas ac dbmax MAX vdb(out)
.meas ac dbmin MIN vdb(out) FROM=100 TO=900
.meas ac fmin MIN_AT vi(out)
.meas ac vint INTEG vm(out) FROM=100 TO=1k
.meas ac vavg AVG vm(out)
)",
     "ac.raw", nullptr},
};

// "name   =  value ..." lines of ngspice's meas; the value and half a unit
// in its last printed digit.
bool NgspiceValue(const std::string &output, const std::string &name, double *value, double *tolerance) {
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name, 0) != 0 || line.size() <= name.size() || line[name.size()] != ' ') continue;
        std::size_t at = line.find('=');
        if (at == std::string::npos || line.find_first_not_of(' ', name.size()) != at) continue;
        at = line.find_first_not_of(' ', at + 1);
        const char *text = line.c_str() + at;
        char *end = nullptr;
        *value = std::strtod(text, &end);
        if (end == text) return false;
        const std::string number(text, static_cast<std::size_t>(end - text));
        const std::size_t dot = number.find('.'), e = number.find_first_of("eE");
        const int digits = dot == std::string::npos ? 0 : static_cast<int>((e == std::string::npos ? number.size() : e) - dot - 1);
        const int exponent = e == std::string::npos ? 0 : std::atoi(number.c_str() + e + 1);
        *tolerance = 0.5 * std::pow(10.0, exponent - digits);
        return true;
    }
    return false;
}

// An ASCII raw file as hostsim writes it: variable names, and per point the
// real and imaginary parts.
struct Raw {
    std::vector<std::string> names;
    std::vector<std::vector<double>> real, imag;
};

Raw ReadRaw(const std::string &text) {
    Raw raw;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line) && line != "Variables:") {
    }
    while (std::getline(in, line) && line != "Values:") {
        std::stringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        raw.names.push_back(name);
    }
    for (std::string index; in >> index;) {
        std::vector<double> re, im;
        for (std::size_t k = 0; k < raw.names.size(); ++k) {
            std::string value;
            in >> value;
            char *end = nullptr;
            re.push_back(std::strtod(value.c_str(), &end));
            im.push_back(*end == ',' ? std::strtod(end + 1, nullptr) : 0.0);
        }
        raw.real.push_back(re);
        raw.imag.push_back(im);
    }
    return raw;
}

// The measures of a netlist's .meas lines (PARAMs aside) on a raw file's rows.
std::vector<std::pair<std::string, double>> MeasureRaw(const std::string &netlist_text, const Raw &raw) {
    sim::Netlist netlist = sim::ParseNetlist(netlist_text, "case.cir");
    std::vector<const sim::MeasureLine *> measures;
    for (sim::MeasureLine &m : netlist.measures) {
        sim::ResolveMeasureNumbers(m, netlist);
        if (m.kind != sim::MeasureLine::Param) measures.push_back(&m);
    }
    std::vector<std::pair<std::string, double>> out;
    sim::MeasureSink sink(netlist, measures, false, nullptr, [&](std::vector<sim::MeasureResult> results) {
        for (const sim::MeasureResult &r : results) out.emplace_back(r.measure->name, r.ok ? r.value : std::nan(""));
    });
    std::vector<sim::Column> columns;
    for (const std::string &name : raw.names) columns.push_back({name, sim::ColumnType::Other});
    sink.Begin("raw", columns, true, columns);
    for (std::size_t i = 0; i < raw.real.size(); ++i) sink.Row(raw.real[i], raw.imag[i].data(), &raw.real[i]);
    sink.End();
    return out;
}

// ngspice measures the raw file hostsim wrote, and so do the measures here:
// the same numbers (the raw file's 16 digits) to ngspice's printed digits.
// (The run's own measures, of the unrounded rows, differ: INTEG and RMS
// take Simpson's rules where steps are equal to 100 units in the last
// place, which the raw file's rounding decides anew.) No window here
// begins between two rows: ngspice then leaves out the first row inside
// (MeasureRowsTest.WindowsAndIntegrals has the case).
TEST_F(SimTest, MeasuresAgreeWithNgspiceOnTheSameRows) {
    SKIP_WITHOUT_NGSPICE();
    // INTEG and RMS print to this many digits (the others as %e).
    setenv("NGSPICE_MEAS_PRECISION", "12", 1);
    for (const AgreementCase &c : kAgreement) {
        SCOPED_TRACE(c.name);
        const auto outputs = Run(c.netlist);
        ASSERT_FALSE(outputs.empty());
        const std::string folder = Folder(outputs[0].csv);
        const simtest::Table run = ReadMeasures(folder);
        ASSERT_EQ(run.rows.size(), 1u);
        std::string text = ReadText(folder + "/" + c.raw);
        const std::vector<std::pair<std::string, double>> ours = MeasureRaw(c.netlist, ReadRaw(text));
        // The raw file as ngspice's DC measures want it: the scale named v-sweep.
        if (c.sweep) {
            const std::string from = std::string("\t0\t") + c.sweep + "\t";
            ASSERT_NE(text.find(from), std::string::npos);
            text.replace(text.find(from), from.size(), "\t0\tv-sweep\t");
        }
        const std::string loaded = dir_ + "/loaded.raw";
        std::ofstream(loaded) << text;
        std::string control = "measures\n.control\nload " + loaded + "\n";
        std::stringstream lines(c.netlist);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(".meas ", 0) == 0) control += line.substr(1) + "\n";
        control += "quit\n.endc\n.end\n";
        const simtest::NgspiceRun theirs = simtest::RunNgspice(control);
        double worst = 0, worst_run = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const std::string &name = ours[i].first;
            const double mine = ours[i].second;
            double value = 0, tolerance = 0;
            const bool measured = NgspiceValue(theirs.output, name, &value, &tolerance);
            ASSERT_EQ(run.names.at(i), name);
            // Failed here (an empty field): failed there too.
            if (std::isnan(mine)) {
                EXPECT_FALSE(measured) << name << " = " << value << " in ngspice";
                EXPECT_TRUE(std::isnan(run.rows[0][i])) << name;
                continue;
            }
            ASSERT_TRUE(measured) << name << " not measured by ngspice:\n" << theirs.output;
            EXPECT_NEAR(mine, value, tolerance * 1.0001) << name;
            worst = std::max(worst, std::fabs(mine - value) / std::fabs(value));
            worst_run = std::max(worst_run, std::fabs(run.rows[0][i] - mine) / std::fabs(mine));
        }
        std::printf("[ measured ] %s: %zu measures; largest relative difference to ngspice %.2g, "
                    "of the run's own measures %.2g\n",
                    c.name, ours.size(), worst, worst_run);
    }
}

// ---- on hand-made rows ------------------------------------------------------------

struct Measured {
    bool ok = false;
    double value = 0;
    std::string text;
};

// The measures of a netlist's .meas lines on rows given here: columns named
// as an analysis writes them (the first the swept one), the rows in order.
std::vector<Measured> MeasureRows(const std::string &meas, const std::vector<std::string> &columns,
                                  const std::vector<std::vector<double>> &rows, bool nested = false) {
    sim::Netlist netlist = sim::ParseNetlist("rows\n.param k=2\n.tran 1 1\n" + meas, "rows.cir");
    std::vector<const sim::MeasureLine *> measures;
    for (sim::MeasureLine &m : netlist.measures) {
        sim::ResolveMeasureNumbers(m, netlist);
        measures.push_back(&m);
    }
    std::vector<Measured> out;
    sim::MeasureSink sink(netlist, measures, nested, nullptr, [&](std::vector<sim::MeasureResult> results) {
        for (const sim::MeasureResult &r : results) out.push_back({r.ok, r.value, r.text});
    });
    std::vector<sim::Column> named;
    for (const std::string &c : columns) named.push_back({c, sim::ColumnType::Other});
    sink.Begin("rows", named, false, {});
    for (const std::vector<double> &row : rows) sink.Row(row);
    sink.End();
    return out;
}

struct RowCase {
    const char *meas; // one .meas line
    double value;     // expected, or
    const char *failure; // a piece of the failure's reason
};

void ExpectCases(const std::vector<RowCase> &cases, const std::vector<std::string> &columns,
                 const std::vector<std::vector<double>> &rows, bool nested = false) {
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.meas);
        const std::vector<Measured> m = MeasureRows(std::string(c.meas) + "\n", columns, rows, nested);
        ASSERT_EQ(m.size(), 1u);
        if (c.failure) {
            EXPECT_FALSE(m[0].ok) << m[0].text;
            EXPECT_NE(m[0].text.find(std::string("=   failed (") + c.failure), std::string::npos) << m[0].text;
        } else {
            EXPECT_TRUE(m[0].ok) << m[0].text;
            EXPECT_NEAR(m[0].value, c.value, 1e-12 * std::max(1.0, std::fabs(c.value))) << m[0].text;
        }
    }
}

// A triangle between 0 and 2 over uneven steps: its crossings of 1 lie
// half-way along each edge.
TEST(MeasureRowsTest, CrossingsCountedAsNgspiceCountsThem) {
    const std::vector<std::vector<double>> rows = {{0, 0}, {1, 2}, {3, 0}, {4, 2}, {7, 0}, {9, 2}};
    ExpectCases(
        {
            // The first crossing lies between the first two rows: counted
            // there (ngspice's default and LAST miss it).
            {".meas tran a WHEN v(y)=1", 0.5, nullptr},
            {".meas tran a WHEN v(y)=1 RISE=1", 0.5, nullptr},
            {".meas tran a WHEN v(y)=1 RISE=2", 3.5, nullptr},
            {".meas tran a WHEN v(y)=1 FALL=1", 2, nullptr},
            {".meas tran a WHEN v(y)=1 CROSS=4", 5.5, nullptr},
            {".meas tran a WHEN v(y)=1 LAST", 8, nullptr},
            {".meas tran a WHEN v(y)=1 FALL=LAST", 5.5, nullptr},
            {".meas tran a WHEN v(y)=1 RISE=LAST", 8, nullptr},
            {".meas tran a WHEN v(y)='k/4'", 0.25, nullptr},
            // The window's rows alone: TD and FROM from below, TO from
            // above; a crossing between a row outside and one inside is
            // not seen (the fall at 2, the fall at 5.5).
            {".meas tran a WHEN v(y)=1 RISE=1 TD=1.5", 3.5, nullptr},
            {".meas tran a WHEN v(y)=1 CROSS=1 FROM=2 TD=1", 3.5, nullptr},
            {".meas tran a WHEN v(y)=1 CROSS=LAST TO=6", 3.5, nullptr},
            // Against v(z) = t/2: on it at t = 0, which counts as above.
            {".meas tran a WHEN v(y)=v(z) FALL=1", 2, nullptr},
            {".meas tran a WHEN v(y)=v(z) RISE=1", 4, nullptr},
            {".meas tran d TRIG v(y) VAL=1 RISE=1 TARG v(y) VAL=1 RISE=2", 3, nullptr},
            {".meas tran d TRIG AT=1 TARG v(y) VAL=1 FALL=2", 4.5, nullptr},
            {".meas tran d TRIG v(y) VAL=1 FALL=1 TARG AT=9", 7, nullptr},
            // FROM of one of TRIG and TARG applies to both.
            {".meas tran d TRIG v(y) VAL=1 RISE=1 FROM=2 TARG v(y) VAL=1 FALL=1", 2, nullptr},
            {".meas tran a WHEN v(y)=3", 0, "v(y) does not cross 3)"},
            {".meas tran a WHEN v(y)=1 RISE=4", 0, "RISE=4: v(y) rises through 1 3 times)"},
            {".meas tran a WHEN v(y)=1 FALL=1 TO=2", 0, "FALL=1: v(y) falls through 1 nowhere in the window)"},
            {".meas tran d TRIG v(y) VAL=1 RISE=1 TARG v(y) VAL=5 RISE=1", 0, "TARG: RISE=1: v(y) rises through 5"},
        },
        {"time", "v(y)", "v(z)"}, [&] {
            auto r = rows;
            for (auto &row : r) row.push_back(0.5 * row[0]); // v(z) = t/2
            return r;
        }());
}

// A row on the level counts as above it: a signal that stays on the level,
// or touches it from above, does not cross it (ngspice counts a fall and a
// rise at each such row).
TEST(MeasureRowsTest, SignalOnTheLevel) {
    const std::vector<std::vector<double>> rows = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 0}};
    ExpectCases(
        {
            {".meas tran a WHEN v(y)=1", 5.5, nullptr},
            {".meas tran a WHEN v(y)=1 CROSS=LAST", 5.5, nullptr},
            {".meas tran a WHEN v(y)=1.5 CROSS=3", 4.5, nullptr},
            {".meas tran a WHEN v(y)=1 RISE=1", 0, "RISE=1: v(y) rises through 1 nowhere"},
        },
        {"time", "v(y)"}, rows);
}

// Piecewise-linear rows over uneven steps, kinks on rows: the trapezoidal
// rule is exact, and so are the interpolated window ends. Over equal steps
// Simpson's rules are exact for cubics.
TEST(MeasureRowsTest, WindowsAndIntegrals) {
    const std::vector<std::vector<double>> uneven = {{0, 0}, {1, 2}, {3, 0}, {4, 2}, {7, 0}, {9, 2}};
    ExpectCases(
        {
            {".meas tran a INTEG v(y)", 9, nullptr},
            // 0.5 .. 1: 1.5 * 0.5; 1 .. 3: 2; 3 .. 3.5: 0.5 * 0.5. ngspice
            // drops the row at 1, the first inside, when it interpolates 0.5.
            {".meas tran a INTEG v(y) FROM=0.5 TO=3.5", 3, nullptr},
            // AVG interpolates its ends too (ngspice averages the rows inside).
            {".meas tran a AVG v(y) FROM=0.5 TO=3.5", 1, nullptr},
            {".meas tran a AVG v(y)", 1, nullptr},
            {".meas tran a MAX v(y)", 2, nullptr},
            {".meas tran a MAX_AT v(y)", 9, nullptr}, // the last of equal maxima, as ngspice
            {".meas tran a MIN_AT v(y) FROM=0.5", 7, nullptr},
            {".meas tran a MIN v(y) FROM=0.5 TO=6", 0, nullptr},
            {".meas tran a PP v(y) FROM=2 TO=5", 2, nullptr},
            {".meas tran a FIND v(y) AT=5.5", 1, nullptr},
            {".meas tran a FIND v(y) AT=9", 2, nullptr},
            {".meas tran a FIND v(y) WHEN v(y)=1 FALL=2", 1, nullptr},
            // Empty windows fail (ngspice gives 0).
            {".meas tran a MAX v(y) FROM=9.5", 0, "no row in the window (FROM=9.5)"},
            {".meas tran a INTEG v(y) FROM=10 TO=12", 0, "no row in the window (FROM=10 TO=12)"},
            {".meas tran a RMS v(y) FROM=4 TO=4", 0, "the window spans no interval"},
            {".meas tran a FIND v(y) AT=10", 0, "AT=10 lies outside the rows (0 to 9)"},
        },
        {"time", "v(y)"}, uneven);
    std::vector<std::vector<double>> cubic;
    for (int x = 0; x <= 6; ++x) cubic.push_back({double(x), double(x * x * x), double(x)});
    ExpectCases(
        {
            {".meas tran a INTEG v(y) TO=3", 81.0 / 4, nullptr},  // 3/8 rule
            {".meas tran a INTEG v(y) TO=2", 4, nullptr},         // 1/3 rule
            {".meas tran a INTEG v(y) TO=5", 625.0 / 4, nullptr}, // 3/8, then 1/3
            {".meas tran a RMS v(x) TO=3", std::sqrt(3.0), nullptr}, // the squares of the rows integrated
        },
        {"time", "v(y)", "v(x)"}, cubic);
}

// The parabola through the two rows around the point and the next row on
// its nearer side: exact for y = x^2 on uneven rows.
TEST(MeasureRowsTest, DerivativeOfTheRows) {
    const std::vector<std::vector<double>> square = {{0, 0}, {1, 1}, {3, 9}, {4, 16}, {7, 49}};
    ExpectCases(
        {
            {".meas tran d DERIV v(y) AT=2", 4, nullptr},
            {".meas tran d DERIV v(y) AT=3.5", 7, nullptr},
            {".meas tran d DERIV v(y) AT=0", 0, nullptr},
            {".meas tran d DERIV v(y) AT=7", 14, nullptr},
            // At the crossing found by linear interpolation, 1.75.
            {".meas tran d DERIV v(y) WHEN v(y)=4", 3.5, nullptr},
            {".meas tran d DERIV v(y) AT=8", 0, "AT=8 lies outside the rows"},
        },
        {"time", "v(y)"}, square);
    ExpectCases({{".meas tran d DERIV v(y) AT=0.5", 2, nullptr}}, {"time", "v(y)"}, {{0, 1}, {1, 3}});
}

// A nested .dc: every value of the outer source a sweep of its own; a
// sweep that falls: windows and integrals along rising x.
TEST(MeasureRowsTest, NestedAndFallingDcSweeps) {
    std::vector<std::vector<double>> nested; // y = x * outer
    for (double outer : {1.0, 2.0})
        for (double x : {0.0, 1.0, 2.0}) nested.push_back({x, outer, x * outer});
    ExpectCases(
        {
            {".meas dc a INTEG v(y)", 2 + 4, nullptr},
            {".meas dc a AVG v(y)", 6.0 / 4, nullptr},
            {".meas dc a MAX v(y)", 4, nullptr},
            {".meas dc a FIND v(y) AT=1.5", 1.5, nullptr},
            {".meas dc a WHEN v(y)=3", 1.5, nullptr},
            {".meas dc a WHEN v(y)=1 CROSS=2", 0.5, nullptr},
            // The jump back to the second sweep's start is no fall.
            {".meas dc a WHEN v(y)=1 FALL=1", 0, "FALL=1: v(y) falls through 1 nowhere"},
        },
        {"VB", "VA", "v(y)"}, nested, true);
    const std::vector<std::vector<double>> falling = {{3, 9}, {2, 4}, {1, 1}, {0, 0}};
    ExpectCases(
        {
            // 2.5 .. 0.5, either way round: (6.5+4)/4 + (4+1)/2 + (1+0.5)/4.
            {".meas dc a INTEG v(y) FROM=2.5 TO=0.5", 2.625 + 2.5 + 0.375, nullptr},
            {".meas dc a INTEG v(y) FROM=0.5 TO=2.5", 5.5, nullptr},
            {".meas dc a AVG v(y) FROM=0.5 TO=2.5", 5.5 / 2, nullptr},
            {".meas dc a WHEN v(y)=2 FALL=1", 4.0 / 3, nullptr},
            {".meas dc a FIND v(y) AT=2.5", 6.5, nullptr},
            {".meas dc a MIN_AT v(y) TO=2", 0, nullptr},
        },
        {"VB", "v(y)"}, falling);
}

// ---- through the simulator ----------------------------------------------------

// The trapezoidal rule over the rows from the row at `from` to `to`, y
// interpolated there.
double Trapezoids(const std::vector<double> &t, const std::vector<double> &y, double from, double to) {
    double sum = 0;
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k - 1] < from * (1 - 1e-12) || t[k - 1] >= to) continue;
        const double end = std::min(t[k], to), y_end = y[k - 1] + (y[k] - y[k - 1]) * (end - t[k - 1]) / (t[k] - t[k - 1]);
        sum += 0.5 * (end - t[k - 1]) * (y[k - 1] + y_end);
    }
    return sum;
}

const char kRcStep[] = R"(RC step
V1 in 0 PULSE(0 1 1u 10n 10n 5u 10u) AC 1
R1 in out 1k
C1 out 0 1n
.param k=3
.tran 10n 8u
)";

TEST_F(SimTest, ParamsOverMeasuresAndParameters) {
    const auto out = Run(std::string(kRcStep) + R"(.ac dec 5 1k 1meg
.meas tran vmax MAX v(out)
.meas tran vmin MIN v(out) FROM=2u TO=7u
.meas tran p1 PARAM='vmax - vmin'
.meas tran p2 PARAM='later*k'
.meas tran p3 PARAM={p1*2}
.meas tran p4 PARAM='max(vmax, -vmin)'
.meas tran later MAX v(in)
.meas tran nocross WHEN v(out)=2
.meas tran p5 PARAM='nocross+1'
.meas tran p6 PARAM='gain*2'
.meas ac gain FIND vm(out) AT=10k
)");
    ASSERT_EQ(out.size(), 2u);
    const simtest::Table m = ReadMeasures(Folder(out[0].csv));
    ASSERT_EQ(m.rows.size(), 1u);
    auto value = [&](const char *name) { return m.Column(name).at(0); };
    EXPECT_NEAR(value("p1"), value("vmax") - value("vmin"), 1e-13);
    EXPECT_DOUBLE_EQ(value("p2"), 3 * value("later"));
    EXPECT_NEAR(value("p3"), 2 * value("p1"), 1e-13); // measures.csv's 15 digits
    EXPECT_DOUBLE_EQ(value("p4"), value("vmax"));
    EXPECT_TRUE(std::isnan(value("nocross")));
    EXPECT_TRUE(std::isnan(value("p5")));
    // The tran ran before the ac: gain had no value yet.
    EXPECT_TRUE(std::isnan(value("p6")));
    EXPECT_NEAR(value("gain"), 1 / std::hypot(1.0, 2 * M_PI * 10e3 * 1e-6), 1e-6);
}

// A name measured twice is measured twice, as ngspice does: both lines
// print, and the name's value (in PARAM and measures.csv) is the last one's.
TEST_F(SimTest, RepeatedMeasureNamesTakeTheLastValue) {
    const auto out = Run(std::string(kRcStep) + R"(.meas tran v MAX v(out)
.meas tran V MIN v(out) FROM=2u TO=7u
.meas tran twice PARAM='v*2'
.meas tran vmin MIN v(out) FROM=2u TO=7u
)");
    const simtest::Table m = ReadMeasures(Folder(out[0].csv));
    ASSERT_EQ(m.names, (std::vector<std::string>{"V", "twice", "vmin"}));
    EXPECT_EQ(m.Column("V").at(0), m.Column("vmin").at(0));
    EXPECT_EQ(m.Column("twice").at(0), 2 * m.Column("vmin").at(0));
}

// par() of columns: the product of the CSV's rows, integrated; a column
// that .save leaves out is written when a measure reads it.
TEST_F(SimTest, ParOfColumnsAndSavedColumns) {
    const auto out = Run(std::string(kRcStep) + R"(.save v(in)
.meas tran p INTEG par('v(out)*i(V1)*k') FROM=1u TO=3u
.meas tran pmin MIN par('v(out)*i(V1)*k')
.meas tran pd MAX par('v(in,out)')
.meas tran q INTEG i(V1) FROM=1u TO=3u
)");
    const simtest::Table rows = ReadCsv(out[0].csv);
    EXPECT_EQ(rows.names, (std::vector<std::string>{"time", "v(in)", "v(out)", "i(V1)"}));
    const simtest::Table m = ReadMeasures(Folder(out[0].csv));
    const std::vector<double> t = rows.Column("time"), vin = rows.Column("v(in)"), vout = rows.Column("v(out)"),
                              i = rows.Column("i(V1)");
    // The product row by row, integrated from the row at 1 us (a corner of
    // the pulse) to 3 us.
    std::vector<double> product;
    double largest = -1e9;
    for (std::size_t k = 0; k < t.size(); ++k) {
        product.push_back(3 * vout[k] * i[k]);
        largest = std::max(largest, vin[k] - vout[k]);
    }
    const double trapezoid = Trapezoids(t, product, 1e-6, 3e-6);
    const double smallest = *std::min_element(product.begin(), product.end());
    // Simpson's rules where the steps are equal: near the trapezoids.
    EXPECT_NEAR(m.Column("p").at(0), trapezoid, 2e-3 * std::fabs(trapezoid));
    EXPECT_NEAR(m.Column("pmin").at(0), smallest, 1e-11 * std::fabs(smallest)); // the CSV's 12 digits
    EXPECT_NEAR(m.Column("pd").at(0), largest, 1e-11);
}

TEST(MeasureParseTest, ErrorsNameFileLineAndCause) {
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {".meas op x MAX v(a)", ".meas: unknown analysis 'op' (measures are for tran, dc and ac)"},
        {".meas tran 1x MAX v(a)", "'1x' is not a measure name"},
        {".meas tran x", "expected '.meas tran|dc|ac NAME MEASURE ...'"},
        {".meas tran x FOO v(a)", ".meas x: unknown measure 'FOO'"},
        {".meas tran x TRIG v(a) RISE=1 TARG v(b) VAL=1 RISE=1", "TRIG v(a): VAL= is missing"},
        {".meas tran x TRIG v(a) VAL=1 RISE=1 TARG v(b) VAL=1", "TARG v(b): RISE=, FALL=, CROSS= or LAST is missing"},
        {".meas tran x TRIG v(a) VAL=1 RISE=1", "TARG ... is missing"},
        {".meas tran x WHEN v(a)=1 SLOPE=2", "unknown keyword 'SLOPE' (WHEN takes RISE=, FALL=, CROSS=, LAST, TD=, FROM= and TO=)"},
        {".meas tran x MAX v(a) RISE=1", "MAX takes FROM=, TO= and TD=, not RISE="},
        {".meas tran x WHEN v(a)=1 RISE=0", "RISE= must be a whole number from 1 on, or LAST, not '0'"},
        {".meas tran x WHEN v(a)=1 RISE=1 FALL=2", "give one of RISE=, FALL=, CROSS= and LAST"},
        {".meas tran x WHEN v(a)=1 FROM=1 FROM=2", "FROM= is given twice"},
        {".meas tran x WHEN v(a)", "WHEN: expected v(a)=value"},
        {".meas tran x FIND v(a)", "FIND v(a) needs AT=x or WHEN ..."},
        {".meas tran x FIND v(a) AT=abc", "AT: 'abc' is not a number (a .param is written 'abc' or {abc})"},
        {".meas dc x WHEN v(a)=1 TD=1", "TD= applies to tran measures"},
        {".meas tran x MAX vdb(a)", "vdb(a) is for AC measures; tran results are real: v(a)"},
        {".meas tran x MAX q(a)", "unknown column 'q(a)'"},
        {".meas tran x MAX v(a,b)", "v(a,b): a difference of nodes is measured as par('v(a)-v(b)')"},
        {".meas tran x MAX VAL", "expected a result column, found 'VAL'"},
        {".meas ac x MAX par('v(a)')", "par() is for tran and dc measures"},
        {".meas tran x MAX par('v(a)*')", "par('v(a)*'): 'v(a)*' ends where a value is expected"},
        {".meas tran x MAX par('v(a)", "at column 22 is not closed by"},
        {".meas tran x PARAM='a+'", "PARAM: 'a+' ends where a value is expected"},
    };
    for (const auto &c : cases) {
        const std::string text = std::string("errors\n.tran 1 1\n") + c.line + "\n";
        try {
            sim::ParseNetlist(text, "test.cir");
            ADD_FAILURE() << c.line << ": no error";
        } catch (const sim::InputError &e) {
            const int line = std::string(c.line).find('\n') == std::string::npos ? 3 : 4;
            EXPECT_EQ(e.line, line) << c.line;
            EXPECT_NE(std::string(e.what()).find(std::string("test.cir:") + std::to_string(line) + ": "), std::string::npos);
            EXPECT_NE(e.message.find(c.message), std::string::npos) << c.line << "\n  " << e.message;
        }
    }
}

// Errors before the run: columns no analysis of the measure's kind writes,
// names a PARAM cannot know, expressions over unknown .params.
TEST_F(SimTest, MeasureColumnsCheckedBeforeTheRun) {
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {".meas tran x MAX v(nothere)", "test.cir:8: .meas x: no result column 'v(nothere)' in the tran results (the columns are v(in), v(out), i(V1))"},
        {".meas tran x MAX par('v(out)*N9.IC')", ".meas x: no result column 'n9.ic' in the tran results"},
        {".meas tran x PARAM='zz+1'", ".meas x: PARAM: 'zz' is neither a measure nor a .param"},
        {".meas tran x WHEN v(out)='vdd/2'", ".meas x: 'vdd/2': unknown parameter 'vdd'"},
        {".meas ac x MAX vdb(nothere)", ".meas x: no result column 'v(nothere)' in the ac results"},
    };
    for (const auto &c : cases) {
        const std::string text = std::string(kRcStep) + ".ac dec 1 1 10\n" + c.line + "\n";
        try {
            Run(text);
            ADD_FAILURE() << c.line << ": no error";
        } catch (const sim::InputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// N1.PEL (VCE*IC, from the plug-in) integrated over the first turn-off of
// the double-pulse example, against the integral of the product of its VCE
// and IC columns and the trapezoids over the CSV's rows.
TEST_F(SimTest, PluginOutputIntegrated) {
    std::string text = ReadText(std::string(SIM_SOURCE_DIR) + "/examples/double_pulse.cir");
    text = text.substr(0, text.find(".plot")) + R"(.save v(mid)
.meas tran epel INTEG N1.PEL FROM=10u TO=10.2u
.meas tran evi INTEG par('N1.VCE*N1.IC') FROM=10u TO=10.2u
.end
)";
    const auto out = Run(text);
    const simtest::Table rows = ReadCsv(out[0].csv);
    const simtest::Table m = ReadMeasures(Folder(out[0].csv));
    // Columns that only the measures read are written.
    EXPECT_EQ(rows.names, (std::vector<std::string>{"time", "v(mid)", "N1.VCE", "N1.IC", "N1.PEL"}));
    const double epel = m.Column("epel").at(0), evi = m.Column("evi").at(0);
    const double trapezoid = Trapezoids(rows.Column("time"), rows.Column("N1.PEL"), 10e-6, 10.2e-6);
    EXPECT_GT(epel, 5e-5);
    EXPECT_LT(epel, 1e-4);
    EXPECT_NEAR(evi, epel, 1e-9 * epel);
    EXPECT_NEAR(trapezoid, epel, 2e-3 * epel) << trapezoid;
}

// measures.csv: a row per analysis of a kind, an empty field where nothing
// was measured; rewritten by every run, gone after one that stops.
TEST_F(SimTest, MeasuresCsvRowsPerAnalysis) {
    const auto out = Run(std::string(kRcStep) + R"(.tran 10n 4u
.meas tran t63 WHEN v(out)=0.632
.meas tran tfall WHEN v(out)=0.5 FALL=1
.meas dc vdc FIND v(out) AT=0
)");
    ASSERT_EQ(out.size(), 2u);
    const std::string csv = Folder(out[0].csv) + "/measures.csv";
    EXPECT_EQ(ReadText(csv).substr(0, ReadText(csv).find('\n')), "t63,tfall,vdc");
    const simtest::Table m = ReadMeasures(Folder(csv));
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_NEAR(m.rows[0][0], 1e-6 + 1e-6, 0.02e-6);
    EXPECT_NEAR(m.rows[1][0], m.rows[0][0], 0.02e-6);
    EXPECT_NEAR(m.rows[0][1], 6.7e-6, 0.05e-6);
    EXPECT_TRUE(std::isnan(m.rows[1][1])); // the 4 us run has no fall
    EXPECT_TRUE(std::isnan(m.rows[0][2]) && std::isnan(m.rows[1][2]));
}

TEST(MeasureConsoleTest, LinesAsNgspicePrintsThem) {
    char dir[] = "/tmp/measure_console.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir, netlist = folder + "/rc.cir";
    std::ofstream(netlist) << kRcStep << R"(.meas tran tdelay TRIG v(in) VAL=0.5 RISE=1 TARG v(out) VAL=0.5 RISE=1
.meas tran vmax MAX v(out)
.meas tran nocross WHEN v(out)=2
.end
)";
    auto run = [&](const char *flags) {
        std::string text;
        const std::string command = std::string(SIM_HOSTSIM) + " " + netlist + " -o " + folder + "/out --no-plot " + flags;
        if (std::FILE *p = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
            pclose(p);
        }
        return text;
    };
    const std::string shown = run("");
    EXPECT_NE(shown.find("\n  Measurements for Transient Analysis\n\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\ntdelay              =  6.9"), std::string::npos) << shown;
    // RC = 1 us after the input's 10 ns ramp: 1 us + 5 ns + ln 2 us = 1.69815 us.
    EXPECT_NE(shown.find(" targ=  1.698"), std::string::npos) << shown;
    EXPECT_NE(shown.find("e-06 trig=  1.00500e-06\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nvmax                =  9.9"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nnocross             =   failed (v(out) does not cross 2)\n"), std::string::npos) << shown;
    EXPECT_EQ(run("--quiet"), "");
    struct stat st;
    EXPECT_EQ(stat((folder + "/out/measures.csv").c_str(), &st), 0);
    // A run that stops leaves no measures.csv of an earlier one.
    std::ofstream(netlist) << kRcStep << ".tran 1e-323 1e-322\n.meas tran vmax MAX v(out)\n.end\n";
    run("--quiet 2>/dev/null");
    EXPECT_NE(stat((folder + "/out/measures.csv").c_str(), &st), 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
