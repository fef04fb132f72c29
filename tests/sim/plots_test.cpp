// The plot's layout and gnuplot script: units on the axes, engineering
// tick and legend texts, the scale each axis gets, 0/1 flags as steps,
// panels that share their margins; and one whole drawing through gnuplot,
// phases unwrapped in the data it reads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/output/plots.h"
#include "scratch_files.h"

namespace {

using sim::AnalysisLine;
using sim::Axis;
using sim::Column;
using sim::ColumnType;
using sim::PlotData;
using sim::PlotLayout;
using sim::PlotRequest;
using sim::PlotRequestSet;

std::vector<std::string> Texts(const Axis &axis) {
    std::vector<std::string> texts;
    for (const sim::AxisTick &t : axis.ticks)
        if (t.level == 0) texts.push_back(t.text);
    return texts;
}

TEST(PlotTextTest, EngineeringNotationWithUnits) {
    const struct {
        double value;
        const char *unit, *text;
    } cases[] = {
        {1e-5, "A", "10 µA"},
        {2.5e-6, "s", "2.5 µs"},
        {400, "V", "400 V"},
        {-400, "V", "\u2212400 V"},
        {0, "V", "0 V"},
        {2200, "", "2.2k"},
        {500, "", "500"},
        {27, "°C", "27 °C"},
        {1500, "°C", "1500 °C"}, // no prefix on °C, ° or dB
        {-90, "°", "\u221290°"},
        {999.9996e-6, "s", "1 ms"}, // rounds up into the next prefix
        {1.234567e-9, "F", "1.23457 nF"},
    };
    for (const auto &c : cases) EXPECT_EQ(sim::EngineeringText(c.value, c.unit), c.text) << c.value;
}

TEST(PlotTextTest, TicksAtRoundValuesLabelledAsAReaderWritesThem) {
    // x: the data's range exactly; ticks inside it.
    Axis time = sim::ScaledAxis("time [s]", "s", 0, 40e-6, false, false, 8);
    EXPECT_EQ(time.low, 0);
    EXPECT_EQ(time.high, 40e-6);
    EXPECT_EQ(Texts(time), (std::vector<std::string>{"0", "5 µs", "10 µs", "15 µs", "20 µs", "25 µs", "30 µs",
                                                     "35 µs", "40 µs"}));
    // Decimals as the step needs them, prefixes per tick, zero bare.
    Axis fine = sim::ScaledAxis("", "s", 0, 1.5e-3, false, false, 5);
    EXPECT_EQ(Texts(fine), (std::vector<std::string>{"0", "500 µs", "1 ms", "1.5 ms"}));
    // y: padded beyond the data; enough ticks inside a symmetric range.
    Axis current = sim::ScaledAxis("", "A", -64, 64, false, true, 5);
    EXPECT_LT(current.low, -64);
    EXPECT_GT(current.high, 64);
    EXPECT_EQ(Texts(current), (std::vector<std::string>{"\u221260 A", "\u221240 A", "\u221220 A", "0", "20 A",
                                                        "40 A", "60 A"}));
    // A flat curve gets a range around its value.
    Axis flat = sim::ScaledAxis("", "V", 400, 400, false, true, 5);
    EXPECT_LT(flat.low, 400);
    EXPECT_GT(flat.high, 400);
    // Phases in multiples of 90°.
    for (const sim::AxisTick &t : sim::ScaledAxis("", "°", -370, -35, false, true, 5).ticks)
        EXPECT_EQ(std::fmod(t.at, 90.0), 0.0) << t.text;
    // Log: whole decades, labelled ones powers of ten, not all of eleven.
    Axis log = sim::ScaledAxis("", "A", 2.3e-11, 0.27, true, true, 5);
    EXPECT_TRUE(log.log);
    EXPECT_DOUBLE_EQ(log.low, 1e-11);
    EXPECT_DOUBLE_EQ(log.high, 1);
    const std::vector<std::string> decades = Texts(log);
    EXPECT_LE(decades.size(), 7u);
    EXPECT_NE(std::find(decades.begin(), decades.end(), "1 µA"), decades.end());
    EXPECT_NE(std::find(decades.begin(), decades.end(), "1 A"), decades.end());
    // Minor ticks between the decades where there are few of them.
    const Axis frequency = sim::ScaledAxis("", "Hz", 1, 1e9, true, false, 8);
    EXPECT_EQ(Texts(frequency).front(), "1 Hz");
    EXPECT_EQ(Texts(frequency).back(), "1 GHz");
    EXPECT_GT(frequency.ticks.size(), 60u);
}

TEST(PlotTextTest, UnitsFromTypesAndNames) {
    const struct {
        Column column;
        const char *unit;
    } cases[] = {
        {{"time", ColumnType::Time}, "s"},
        {{"VCE", ColumnType::Voltage}, "V"},
        {{"TEMP", ColumnType::Temperature}, "°C"},
        {{"RL", ColumnType::Other}, ""},
        // A column typed Other: the name says it, where it can.
        {{"v(X1.b)", ColumnType::Other}, "V"},
        {{"i(V1)", ColumnType::Other}, "A"},
        {{"vp(out)", ColumnType::Other}, "°"},
        {{"N.X1.N1.PEL", ColumnType::Power}, "W"},
        {{"N1.TEMPJNCT", ColumnType::Temperature}, "°C"},
        {{"N1.FAULT_IC", ColumnType::Other}, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(sim::ColumnUnit(c.column), c.unit) << c.column.name;
}

PlotRequest Plot(AnalysisLine::Kind kind, std::vector<std::string> columns,
                 PlotRequest::Scale scale = PlotRequest::AutoScale) {
    PlotRequest p;
    p.kind = kind;
    p.columns = std::move(columns);
    p.scale = scale;
    return p;
}

// A request over the columns, every one with values, and their statistics
// from the values given per column.
struct Results {
    PlotRequestSet request;
    PlotData data;
    Results(AnalysisLine::Kind kind, std::vector<Column> columns, const std::vector<std::vector<double>> &values) {
        request.title = "t";
        request.kind = kind;
        request.columns = std::move(columns);
        request.finite.assign(request.columns.size(), true);
        request.positive.assign(request.columns.size(), true);
        data.columns.resize(request.columns.size());
        for (std::size_t c = 0; c < values.size(); ++c)
            for (double v : values[c]) data.columns[c].Add(v);
    }
};

TEST(PlotLayoutTest, UnitsAxesStepsAndScales) {
    Results r(AnalysisLine::Tran,
              {{"time", ColumnType::Time}, {"v(mid)", ColumnType::Voltage}, {"i(L1)", ColumnType::Current},
               {"N1.IC", ColumnType::Current}, {"N1.FAULT_IC", ColumnType::Other}, {"N1.PEL", ColumnType::Power},
               {"v(out)", ColumnType::Voltage}, {"N1.TEMPJNCT", ColumnType::Temperature}},
              {{0, 1e-3}, {0.01, 400}, {-5, 60}, {0, 64}, {0, 1}, {-10, 2e4}, {1e-4, 5}, {27, 80}});
    r.request.plots = {Plot(AnalysisLine::Tran, {"v(mid)", "i(L1)", "N1.IC"}),
                       Plot(AnalysisLine::Tran, {"N1.FAULT_IC"}), Plot(AnalysisLine::Tran, {"N1.PEL"}),
                       Plot(AnalysisLine::Tran, {"v(out)"}),
                       Plot(AnalysisLine::Tran, {"v(out)"}, PlotRequest::LogScale),
                       Plot(AnalysisLine::Tran, {"v(out)", "N1.PEL", "N1.TEMPJNCT"})};
    const PlotLayout layout = sim::LayoutPlot(r.request, r.data);
    EXPECT_EQ(layout.x.label, "time [s]");
    ASSERT_EQ(layout.panels.size(), 7u);
    // Two units on one line: volts left, amperes right.
    const sim::Panel &mixed = layout.panels[0];
    EXPECT_EQ(mixed.y.label, "v(mid) [V]");
    EXPECT_EQ(mixed.y2.label, "current [A]");
    ASSERT_EQ(mixed.curves.size(), 3u);
    EXPECT_FALSE(mixed.curves[0].right_axis);
    EXPECT_TRUE(mixed.curves[1].right_axis);
    EXPECT_EQ(mixed.curves[1].title, "i(L1) (right axis)");
    // A flag: steps between 0 and 1.
    const sim::Panel &flag = layout.panels[1];
    EXPECT_TRUE(flag.curves[0].steps);
    EXPECT_EQ(flag.y.label, "N1.FAULT_IC");
    EXPECT_EQ(Texts(flag.y), (std::vector<std::string>{"0", "1"}));
    EXPECT_FALSE(mixed.curves[0].steps);
    EXPECT_EQ(layout.panels[2].y.label, "N1.PEL [W]");
    // Four decades of a positive waveform: linear in a transient unless asked.
    EXPECT_FALSE(layout.panels[3].y.log);
    EXPECT_TRUE(layout.panels[4].y.log);
    // A third unit goes to a panel of its own.
    EXPECT_EQ(layout.panels[5].y.label, "v(out) [V]");
    EXPECT_EQ(layout.panels[5].y2.label, "N1.PEL [W]");
    EXPECT_EQ(layout.panels[6].y.label, "N1.TEMPJNCT [°C]");
    EXPECT_FALSE(layout.panels[6].curves[0].right_axis);
}

// Without .plot lines: the columns that ask to be shown first, then node
// voltages; a family of curves keeps only those shown first in every case.
TEST(PlotLayoutTest, DefaultPanelsTakeTheColumnsThatAskFirst) {
    using sim::DefaultCurve;
    Results r(AnalysisLine::Tran,
              {{"time", ColumnType::Time},
               {"v(a)", ColumnType::Voltage},
               {"N1.IC", ColumnType::Current, DefaultCurve::Always},
               {"N1.IB", ColumnType::Current, DefaultCurve::Alone},
               {"N1.PEL", ColumnType::Power},
               {"v(b)", ColumnType::Voltage}},
              {{0, 1}, {0, 5}, {0, 2}, {0, 0.1}, {0, 3}, {1, 4}});
    const auto titles = [](const sim::Panel &p) {
        std::vector<std::string> t;
        for (const sim::Curve &c : p.curves) t.push_back(c.title);
        return t;
    };
    PlotLayout layout = sim::LayoutPlot(r.request, r.data);
    ASSERT_EQ(layout.panels.size(), 2u);
    EXPECT_EQ(titles(layout.panels[0]), (std::vector<std::string>{"N1.IC", "N1.IB"}));
    EXPECT_EQ(titles(layout.panels[1]), (std::vector<std::string>{"v(a)", "v(b)"}));

    r.request.columns.insert(r.request.columns.begin(), {"step", ColumnType::Other});
    r.request.finite.push_back(true), r.request.positive.push_back(true);
    r.data.columns.insert(r.data.columns.begin(), sim::ColumnStats());
    r.data.columns[0].Add(1), r.data.columns[0].Add(2);
    r.request.x_column = 1;
    r.request.family.column = 0;
    r.request.family.values = {1, 2};
    r.request.family.labels = {"one", "two"};
    layout = sim::LayoutPlot(r.request, r.data);
    ASSERT_EQ(layout.panels.size(), 1u);
    ASSERT_EQ(layout.panels[0].curves.size(), 2u);
    for (const sim::Curve &c : layout.panels[0].curves) EXPECT_EQ(c.column, 4) << c.title; // N1.IC, 1-based
}

TEST(PlotLayoutTest, ASweepGoesLogarithmicOverDecadesOfPositiveValuesOnly) {
    const struct {
        double low, high;
        PlotRequest::Scale scale;
        bool log;
    } cases[] = {
        {2.3e-11, 0.27, PlotRequest::AutoScale, true},     // a diode's current
        {-1e-3, 0.27, PlotRequest::AutoScale, false},      // crosses zero
        {0, 0.27, PlotRequest::AutoScale, false},          // reaches it
        {1e-3, 0.27, PlotRequest::AutoScale, false},       // under three decades
        {2.3e-11, 0.27, PlotRequest::LinearScale, false},  // .plot ... lin
        {-1e-3, 0.27, PlotRequest::LogScale, true},        // .plot ... log: the positive values
    };
    for (const auto &c : cases) {
        Results r(AnalysisLine::Dc, {{"V1", ColumnType::Voltage}, {"i(Vm)", ColumnType::Current}},
                  {{0.2, 0.8}, {c.low, c.high}});
        r.request.plots = {Plot(AnalysisLine::Dc, {"i(Vm)"}, c.scale)};
        const PlotLayout layout = sim::LayoutPlot(r.request, r.data);
        ASSERT_EQ(layout.panels.size(), 1u);
        EXPECT_EQ(layout.panels[0].y.log, c.log) << c.low << " to " << c.high << " scale " << c.scale;
        EXPECT_EQ(layout.x.label, "V1 [V]");
        EXPECT_FALSE(layout.x.log);
    }
}

TEST(PlotLayoutTest, FamilyCurvesAreNamedInEngineeringNotation) {
    // A nested .dc: the outer sweep names the curves.
    Results dc(AnalysisLine::Dc,
               {{"VCE", ColumnType::Voltage}, {"IB", ColumnType::Current}, {"N1.IC", ColumnType::Current}},
               {{-0.7, 10}, {1e-5, 2e-5}, {-1e-3, 5e-3}});
    dc.request.plots = {Plot(AnalysisLine::Dc, {"N1.IC"})};
    dc.request.family.column = 1;
    dc.request.family.values = {1e-5, 2e-5};
    dc.request.family.labels = {"IB = 1e-05", "IB = 2e-05"};
    PlotLayout layout = sim::LayoutPlot(dc.request, dc.data);
    ASSERT_EQ(layout.panels.size(), 1u);
    ASSERT_EQ(layout.panels[0].curves.size(), 2u);
    EXPECT_EQ(layout.panels[0].curves[0].title, "IB = 10 µA");
    EXPECT_EQ(layout.panels[0].curves[1].title, "IB = 20 µA");
    EXPECT_EQ(layout.panels[0].curves[1].filter_column, 2);
    EXPECT_EQ(layout.panels[0].curves[1].filter_value, 2e-5);
    EXPECT_EQ(layout.panels[0].y.label, "N1.IC [A]");

    // .step points: numbered in the first column, named by the stepped ones;
    // two columns on a panel keep their names.
    Results steps(AnalysisLine::Tran,
                  {{"step", ColumnType::Other}, {"RL", ColumnType::Other}, {"TEMP", ColumnType::Other},
                   {"time", ColumnType::Other}, {"v(out)", ColumnType::Other}, {"v(in)", ColumnType::Other}},
                  {{1, 2}, {500, 1000}, {27, 27}, {0, 5e-3}, {0, 5}, {0, 5}});
    steps.request.plots = {Plot(AnalysisLine::Tran, {"v(out)", "v(in)"})};
    steps.request.x_column = 3;
    steps.request.family.column = 0;
    steps.request.family.values = {1, 2};
    steps.request.family.labels = {"RL = 500, TEMP = 27", "RL = 1000, TEMP = 27"};
    steps.data.family_leading = {{1, 500, 27}, {2, 1000, 27}};
    layout = sim::LayoutPlot(steps.request, steps.data);
    ASSERT_EQ(layout.panels.size(), 1u);
    ASSERT_EQ(layout.panels[0].curves.size(), 4u);
    EXPECT_EQ(layout.panels[0].curves[1].title, "v(out), RL = 1k, TEMP = 27 °C");
    EXPECT_EQ(layout.panels[0].y.label, "voltage [V]");
    // Where the results do not say (no rows read), the labels given.
    steps.data.family_leading.clear();
    layout = sim::LayoutPlot(steps.request, steps.data);
    EXPECT_EQ(layout.panels[0].curves[1].title, "v(out), RL = 1000, TEMP = 27");
}

// Every value of `command` in the script, in order ("set lmargin at screen 0.1" gives "screen 0.1").
std::vector<std::string> Settings(const std::string &script, const std::string &command) {
    std::vector<std::string> values;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(command + " ", 0) == 0) values.push_back(line.substr(command.size() + 1));
    return values;
}

TEST(GnuplotScriptTest, PanelsShareMarginsWithRoomForTheWidestLabelsAndLegend) {
    Results r(AnalysisLine::Tran,
              {{"time", ColumnType::Time}, {"v(a)", ColumnType::Voltage}, {"N1.E_TOT", ColumnType::Energy},
               {"N1.FAULT_IC", ColumnType::Other}, {"i(V1)", ColumnType::Current}},
              {{0, 1e-3}, {0, 5}, {0, 1.8e-3}, {0, 1}, {-1, 1}});
    r.request.plots = {Plot(AnalysisLine::Tran, {"v(a)"}), Plot(AnalysisLine::Tran, {"N1.E_TOT", "i(V1)"}),
                       Plot(AnalysisLine::Tran, {"N1.FAULT_IC"})};
    PlotLayout layout = sim::LayoutPlot(r.request, r.data);
    layout.panels[0].curves[0].title = "it's quoted";
    const std::string script = sim::GnuplotScript("/d/tran.csv", "/d/tran.svg", layout);
    // The margins are set once, before the first panel, for all of them.
    const std::vector<std::string> left = Settings(script, "set lmargin at");
    const std::vector<std::string> right = Settings(script, "set rmargin at");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_LT(script.find("set rmargin"), script.find("\nplot "));
    EXPECT_EQ(Settings(script, "set tmargin at").size(), 3u);
    // Each legend right of the plots, right of the right axis' ticks too.
    const double plot_right = std::atof(right[0].c_str() + 7);
    for (const std::string &key : Settings(script, "set key at"))
        EXPECT_GT(std::atof(key.c_str() + 7), plot_right + 0.05);
    // A wider tick label on one panel moves the left margin of all.
    PlotLayout wider = layout;
    wider.panels[2].y.ticks.push_back({0.5, "a very wide tick label", 0});
    const std::string wide = sim::GnuplotScript("/d/tran.csv", "/d/tran.svg", wider);
    EXPECT_GT(std::atof(Settings(wide, "set lmargin at")[0].c_str() + 7), std::atof(left[0].c_str() + 7));

    EXPECT_NE(script.find("set encoding utf8\n"), std::string::npos) << "µ and − as UTF-8";
    EXPECT_NE(script.find("'500 µJ' 0.0005"), std::string::npos) << script;
    EXPECT_NE(script.find("using 1:($4) with steps"), std::string::npos) << "the flag";
    EXPECT_NE(script.find("using 1:($5) axes x1y2 with lines"), std::string::npos) << "i(V1) on the right";
    EXPECT_EQ(Settings(script, "set y2tics nomirror").size(), 1u);
    EXPECT_NE(script.find("title 'it''s quoted'"), std::string::npos);
    EXPECT_EQ(Settings(script, "set logscale y").size(), 0u);
}

class DrawResultsTest : public simtest::ScratchFiles {
  protected:
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Two .step points of an AC analysis whose phase passes -180°: gnuplot
// gets the phase unwrapped, afresh for each point; the CSV keeps it as it
// was written. gnuplot draws a whole SVG; a gnuplot that cannot be started
// leaves a warning and no file behind.
TEST_F(DrawResultsTest, AcPhaseUnwrappedPerCurveIntoAWholeSvg) {
    const std::string csv_text = "step,CC,frequency,vm(out),vp(out)\n"
                                 "1,1e-07,1,1,-90\n1,1e-07,10,0.5,-170\n1,1e-07,100,0.1,170\n1,1e-07,1000,0.01,90\n"
                                 "2,1e-06,1,1,10\n2,1e-06,10,0.4,-60\n2,1e-06,100,0.05,-170\n2,1e-06,1000,0.005,170\n";
    const std::string csv = Write("ac.csv", csv_text);
    PlotRequestSet request;
    request.title = "RC ladder's gain";
    request.kind = AnalysisLine::Ac;
    for (const char *name : {"step", "CC", "frequency", "vm(out)", "vp(out)"})
        request.columns.push_back({name, ColumnType::Other});
    request.finite.assign(5, true);
    request.positive.assign(5, true);
    request.x_column = 2;
    request.family.column = 0;
    request.family.values = {1, 2};
    request.family.labels = {"CC = 1e-07", "CC = 1e-06"};
    request.plots = {Plot(AnalysisLine::Ac, {"vdb(out)"}), Plot(AnalysisLine::Ac, {"vp(out)"})};
    std::string warning;
    const std::string svg = sim::DrawResults(request, csv, Path("ac.svg"), Path("ac.plot.csv"), [] {}, &warning);
    ASSERT_EQ(svg, Path("ac.svg")) << warning;
    EXPECT_EQ(Read(csv), csv_text);
    EXPECT_EQ(Read(Path("ac.plot.csv")), "frequency,step,vm(out),vp(out)\n"
                                         "1,1,1,-90\n10,1,0.5,-170\n100,1,0.1,-190\n1000,1,0.01,-270\n"
                                         "1,2,1,10\n10,2,0.4,-60\n100,2,0.05,-170\n1000,2,0.005,-190\n");
    const std::string text = Read(svg);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    EXPECT_NE(text.find("CC = 100n"), std::string::npos) << "the legend";
    EXPECT_NE(text.find("−180°"), std::string::npos) << "the phase axis";
    EXPECT_EQ(Files(), (std::vector<std::string>{"ac.csv", "ac.gp", "ac.plot.csv", "ac.svg"}));

    const char *path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", dir_.c_str(), 1);
    const std::string none = sim::DrawResults(request, csv, Path("b.svg"), Path("b.plot.csv"), [] {}, &warning);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(none, "");
    EXPECT_NE(warning.find("gnuplot could not be started"), std::string::npos) << warning;
    for (const std::string &name : Files())
        EXPECT_TRUE(name.find(".tmp") == std::string::npos && name != "b.svg") << name << " left behind";
}

} // namespace
