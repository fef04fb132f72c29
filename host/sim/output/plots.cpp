/*
 * Draws the results of one analysis, read from its CSV, as an SVG made by gnuplot. DrawResults
 * picks panels and curves from the request, reads the CSV for column statistics and the leading
 * values of each family member, builds axes and curve titles from those, and hands the layout to
 * DrawSvg. A wide CSV, or one whose phases are drawn, is copied to a narrower file during the same
 * read. Choices and statistics use 0-based columns; the layout uses 1-based ones, which are
 * renumbered when gnuplot reads the copy. LayoutPlot gives the layout alone, from statistics the
 * caller already has.
 */
#include "host/sim/output/plots.h"

#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

// Stands for a field that is absent or does not parse; ColumnStats::Add skips it, so gaps do not
// disturb an axis.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Limits the default panels only; curves named on a .plot line are not counted against it.
constexpr std::size_t kMostDefaultCurves = 8;
constexpr std::size_t kWideCsv = 8;  // from this many columns on, gnuplot reads a narrow copy
constexpr double kLogSpan = 1e3;     // more than three decades: a logarithmic axis
// Targets, not limits: ScaledAxis rounds the step and may refine it, so the number of ticks drawn
// can differ.
constexpr int kXTicks = 8, kYTicks = 5; // about as many labelled ticks

// A curve as chosen, before its axis and scale: its column (0-based) and
// the name it is shown by ("vdb(out)" for the decibels of vm(out)).
struct CurveChoice {
    // Index into PlotRequestSet::columns; it becomes 1-based only when LayoutFrom builds the
    // Curve.
    int column = 0;
    bool decibel = false;
    std::string name;
};

struct PanelChoice {
    // May mix units; LayoutFrom then splits them over two axes or over further panels.
    std::vector<CurveChoice> curves;
    PlotRequest::Scale scale = PlotRequest::AutoScale;
};

// An explicit first_result wins when it is not negative. Otherwise results start after the later
// of the x and family columns: x in 0 and no family (-1) gives 1, a family in column 1 gives 2.
int FirstResult(const PlotRequestSet &request) {
    return request.first_result >= 0 ? request.first_result : std::max(request.x_column, request.family.column) + 1;
}

// Both parts are needed: a family column without values is drawn as if there were no family.
bool HasFamily(const PlotRequestSet &request) { return request.family.column >= 0 && !request.family.values.empty(); }

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// True for AC phase columns, whatever the case of their name. DrawResults unwraps these and sends
// gnuplot a copy of the CSV because of them.
bool IsPhase(const PlotRequestSet &request, int column) {
    const std::string name = Lower(request.columns[static_cast<std::size_t>(column)].name);
    return request.kind == AnalysisLine::Ac && (StartsWith(name, "vp(") || StartsWith(name, "ip("));
}

// The panels and their curves: the .plot lines of this analysis, else the
// defaults.
std::vector<PanelChoice> ChoosePanels(const PlotRequestSet &request) {
    // Column names are resolved here and unusable columns dropped, so later steps can index
    // request.columns without checking. An unknown name on a .plot line throws InputError.
    const bool nested = HasFamily(request);
    const std::size_t per_column = nested ? request.family.values.size() : 1; // curves drawn per column
    const std::size_t first_result = static_cast<std::size_t>(FirstResult(request));
    // Looks a name up regardless of case, among the result columns only, so the x and family
    // columns cannot be drawn as curves. In an AC analysis "vdb(out)" finds vm(out) and sets
    // *decibel, and "v(out)" finds vm(out) too. Returns -1 when nothing matches.
    auto find = [&](const std::string &name, bool *decibel) {
        std::string key = Lower(name);
        *decibel = false;
        if (request.kind == AnalysisLine::Ac && StartsWith(key, "vdb(")) key = "vm(" + key.substr(4), *decibel = true;
        if (request.kind == AnalysisLine::Ac && StartsWith(key, "v(")) key = "vm(" + key.substr(2);
        for (std::size_t i = first_result; i < request.columns.size(); ++i)
            if (Lower(request.columns[i].name) == key) return static_cast<int>(i);
        return -1;
    };
    // Drops a column without its finite flag, and a decibel curve without its positive flag, since
    // the logarithm needs a magnitude above zero. Neither is an error; the curve is just left out.
    auto add = [&](PanelChoice &panel, int column, const std::string &name, bool decibel) {
        if (!request.finite[static_cast<std::size_t>(column)]) return;
        if (decibel && !request.positive[static_cast<std::size_t>(column)]) return;
        panel.curves.push_back({column, decibel, name});
    };
    std::vector<PanelChoice> panels;
    for (const PlotRequest &p : request.plots) {
        if (p.kind != request.kind) continue;
        PanelChoice panel;
        panel.scale = p.scale;
        for (const std::string &name : p.columns) {
            bool decibel = false;
            const int column = find(name, &decibel);
            if (column < 0) throw InputError(request.file, p.line, ".plot: no result column '" + name + "'");
            const std::string &written = request.columns[static_cast<std::size_t>(column)].name;
            // A decibel curve keeps the spelling of the .plot line after "vdb", so "VDB(Out)" is
            // shown as "vdb(Out)". Others take the column's own name, so "v(out)" of an AC
            // analysis is shown as its vm column.
            add(panel, column, decibel ? "vdb" + name.substr(name.find('(')) : written, decibel);
        }
        // A line whose curves were all dropped leaves no empty panel; if that happens to each
        // line, the defaults below apply.
        if (!panel.curves.empty()) panels.push_back(panel);
    }
    if (!panels.empty()) return panels;
    // Defaults: the columns that ask to be shown first (the plug-in's
    // collector currents), then node voltages (in decibels and degrees for
    // AC).
    PanelChoice currents, voltages, phases;
    // Asked before a column is added, and each column brings one curve per family value, so the
    // last one may pass the limit: with 3 values, columns are added at 0, 3 and 6 curves, which
    // makes 9.
    auto room = [&](const PanelChoice &p) { return p.curves.size() * per_column < kMostDefaultCurves; };
    for (std::size_t i = first_result; i < request.columns.size(); ++i) {
        const std::string &name = request.columns[i].name;
        const int column = static_cast<int>(i);
        const DefaultCurve curve = request.columns[i].default_curve;
        // Alone columns are shown only without a family. The room check sits inside the branch, so
        // a current that finds no room is skipped and not tried as a voltage.
        if (curve == DefaultCurve::Always || (!nested && curve == DefaultCurve::Alone)) {
            if (room(currents)) add(currents, column, name, false);
        } else if (request.kind == AnalysisLine::Ac && StartsWith(name, "vm(")) {
            // The name changes with the scale: "vm(out)" loses its first three characters and
            // becomes "vdb(out)".
            if (room(voltages)) add(voltages, column, "vdb(" + name.substr(3), true);
        } else if (request.kind == AnalysisLine::Ac && StartsWith(name, "vp(")) {
            // With a family a single node voltage is drawn, the first that add accepts, because
            // each column already yields a curve per value.
            if (room(phases)) add(phases, column, name, false);
        } else if (StartsWith(name, "v(") && room(voltages) && (!nested || voltages.curves.empty())) {
            add(voltages, column, name, false);
        }
    }
    // AC shows magnitudes above phases and no currents. A family with currents shows these alone;
    // otherwise currents come above voltages. Empty panels are left out, so the result may be
    // empty, which DrawResults takes as nothing to draw.
    for (PanelChoice *p : request.kind == AnalysisLine::Ac ? std::vector<PanelChoice *>{&voltages, &phases}
                          : nested && !currents.curves.empty() ? std::vector<PanelChoice *>{&currents}
                                                              : std::vector<PanelChoice *>{&currents, &voltages})
        if (!p->curves.empty()) panels.push_back(*p);
    return panels;
}

std::string Labelled(const std::string &name, const std::string &unit) {
    return unit.empty() ? name : name + " [" + unit + "]";
}

// The word for what curves of one unit show, for an axis with several.
std::string Quantity(const std::string &unit) {
    // The units are matched as exact strings, so they must be spelled as ColumnUnit and LayoutFrom
    // spell them; a unit missing here reads "value".
    static const struct {
        const char *unit, *word;
    } kWords[] = {
        {"V", "voltage"},     {"A", "current"},     {"W", "power"},         {"J", "energy"},
        {"°C", "temperature"}, {"s", "time"},        {"F", "capacitance"},   {"S", "conductance"},
        {"Hz", "frequency"},  {"dB", "magnitude"},  {"°", "phase"},
    };
    for (const auto &w : kWords)
        if (unit == w.unit) return w.word;
    return "value";
}

// An empty unit takes prefixes as well, so a bare 1000 reads "1k". GroupAxis also uses this to
// keep degrees, temperatures and decibels off logarithmic axes.
bool TakesPrefix(const std::string &unit) { return unit != "°C" && unit != "°" && unit != "dB"; }

// A number's text with its prefix and unit: a true minus sign, "°" right
// after the number, other units after a space.
std::string WithUnit(std::string number, const char *prefix, const std::string &unit) {
    // For display only: strtod does not read this minus sign, so a text must be parsed before it
    // comes here, as EngineeringText does.
    if (!number.empty() && number[0] == '-') number = "\u2212" + number.substr(1);
    if (unit.empty()) return number + prefix;
    if (unit == "°") return number + unit;
    return number + " " + prefix + unit;
}

// The power of a thousand of |v|'s prefix, from femto to tera.
int PrefixPower(double v, const std::string &unit) {
    // Zero has no logarithm; it is shown without a prefix.
    if (!TakesPrefix(unit) || v == 0) return 0;
    // For 0.00047 the logarithm is about -3.33, a third of it -1.11, rounded down -2, so the power
    // is -6 and the number reads 470 µ. The factor 1 + 1e-9 lets a value that rounding left just
    // below a thousand take the next prefix.
    const int power = static_cast<int>(std::floor(std::log10(std::fabs(v) * (1 + 1e-9)) / 3)) * 3;
    // Keeps the power within the table of Prefix; values beyond it show more or fewer digits
    // instead.
    return std::clamp(power, -15, 12);
}

// The power must be a multiple of three from -15 to 12, as PrefixPower gives it: -6 is index 3,
// the micro sign.
const char *Prefix(int power) {
    static const char *const kPrefixes[] = {"f", "p", "n", "\u00b5", "m", "", "k", "M", "G", "T"};
    return kPrefixes[(power + 15) / 3];
}

// A tick's text: as many decimals as the step between ticks needs.
std::string TickText(double v, double step, const std::string &unit) {
    // A tick computed as a multiple of the step can miss zero by rounding; without this it would
    // read as a tiny number with a prefix. Zero is shown without its unit.
    if (std::fabs(v) < step * 1e-6) return "0";
    const int power = PrefixPower(v, unit);
    const double scale = std::pow(10.0, power);
    // Decimals follow the step in the tick's own prefix: 0.002 V with a step of 0.0005 V is 2 m
    // with a step of 0.5, hence one decimal, "2.0", cut to "2 mV" below.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step / scale) + 1e-9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 15), v / scale);
    std::string number = text;
    // Zeros are cut only behind a decimal point; without this test "100" would become "1".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return WithUnit(number, Prefix(power), unit);
}

// A round step of about `raw`: 1, 2 or 5 times a power of ten; for
// degrees beyond ten, 15, 30, 45, 90, 180 or 360.
double NiceStep(double raw, const std::string &unit) {
    // The first listed step not below raw is taken, so 50 degrees gives 90. Beyond 360 the decimal
    // steps below apply.
    if (unit == "°" && raw > 10)
        for (double step : {15.0, 30.0, 45.0, 90.0, 180.0, 360.0})
            if (step >= raw) return step;
    // raw must be above zero. For 0.24 the magnitude is 0.1; 0.1 and 0.2 are too small, so the
    // step is 0.5. The tolerance keeps a raw step that is round but for rounding error from moving
    // up to the next one.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
    // Reached when raw is over five magnitudes: 7 gives 10.
    return 10 * magnitude;
}

// The next round step below step.
double FinerStep(double step, const std::string &unit) {
    // Walks the degree steps downwards, 90 to 45 for example. From 15 on the decimal rule below
    // takes over: 15 is 1.5 times 10 and gives 5.
    if (unit == "°" && step > 15)
        for (double s : {360.0, 180.0, 90.0, 45.0, 30.0, 15.0})
            if (s < step * (1 - 1e-9)) return s;
    // The tolerance keeps a step such as 0.001 in its own decade when its logarithm comes out
    // slightly low.
    const double magnitude = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / magnitude;
    // Goes from 5 to 2, from 2 to 1 and from 1 to 0.5; the thresholds sit just under 5 and 2 to
    // allow for rounding.
    return (m > 4.999 ? 2 : m > 1.999 ? 1 : 0.5) * magnitude;
}

// Compares to one part in 1e9, since a value read back from the CSV may differ in its last digits.
// The first match wins among duplicates; NaN matches nothing and gives -1.
int FindFamily(const std::vector<double> &values, double v) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (std::fabs(v - values[k]) <= 1e-9 * std::max(1e-30, std::fabs(values[k]))) return static_cast<int>(k);
    return -1;
}

// The name of each family value's curves: "IB = 10 µA", "RL = 1k, TEMP = 27 °C".
std::vector<std::string> FamilyNames(const PlotRequestSet &request, const PlotData &data) {
    const PlotFamily &family = request.family;
    // The columns ahead of the results, apart from x, tell the family members apart.
    std::vector<int> naming;
    for (int c = 0; c < FirstResult(request) && c < static_cast<int>(request.columns.size()); ++c)
        if (c != request.x_column) naming.push_back(c);
    // Where other leading columns exist they name the curves, and the family's own column would
    // add nothing but the value used to filter rows.
    if (naming.size() > 1) naming.erase(std::remove(naming.begin(), naming.end(), family.column), naming.end());
    std::vector<std::string> names;
    for (std::size_t k = 0; k < family.values.size(); ++k) {
        const std::string given = k < family.labels.size() ? family.labels[k] : std::string();
        std::string name;
        for (int c : naming) {
            // The first row that ScanResults kept for this family value; it may be empty if the
            // CSV has no such row.
            const std::vector<double> *row = k < data.family_leading.size() ? &data.family_leading[k] : nullptr;
            const double v = c == family.column ? family.values[k]
                             : row && static_cast<std::size_t>(c) < row->size() ? (*row)[static_cast<std::size_t>(c)]
                                                                                : kNaN;
            // One missing value discards the whole name, so that no half description is shown; the
            // request's own label, possibly empty, takes its place.
            if (!std::isfinite(v)) {
                name.clear();
                break;
            }
            const Column &column = request.columns[static_cast<std::size_t>(c)];
            name += (name.empty() ? "" : ", ") + column.name + " = " + EngineeringText(v, ColumnUnit(column));
        }
        names.push_back(name.empty() ? given : name);
    }
    return names;
}

const ColumnStats &StatsOf(const PlotData &data, int column) {
    static const ColumnStats kNone;
    return static_cast<std::size_t>(column) < data.columns.size() ? data.columns[static_cast<std::size_t>(column)]
                                                                   : kNone;
}

// The curves of one unit on a panel, for one of its axes.
struct AxisGroup {
    // Columns without a unit form a group of their own, under the empty string.
    std::string unit;
    std::vector<CurveChoice> curves;
};

// A curve's statistics as drawn: of its decibels when it is drawn in dB.
ColumnStats DrawnStats(const PlotData &data, const CurveChoice &curve) {
    // The logarithm is monotonic, so converting the ends of the range is enough: magnitudes from
    // 0.001 to 10 give -60 to 20 dB. Zeros have no decibel value and are left out by
    // least_magnitude; a column of nothing else gives empty statistics.
    const ColumnStats &s = StatsOf(data, curve.column);
    if (!curve.decibel) return s;
    ColumnStats db;
    if (std::isfinite(s.least_magnitude)) {
        db.Add(20 * std::log10(s.least_magnitude));
        db.Add(20 * std::log10(std::max(std::fabs(s.low), std::fabs(s.high))));
    }
    return db;
}

// A 0/1 column without a unit: a flag, drawn as steps.
bool IsFlag(const PlotData &data, const CurveChoice &curve, const std::string &unit) {
    // A column with no finite value is not a flag, so it does not get the fixed 0/1 axis on that
    // ground.
    const ColumnStats &s = StatsOf(data, curve.column);
    return !curve.decibel && unit.empty() && !s.empty() && s.binary;
}

// scale_by_span: a sweep, where a positive quantity over decades is a
// characteristic (a diode's current); a transient's is a waveform that
// switches between levels, read on a linear axis unless asked otherwise.
Axis GroupAxis(const AxisGroup &group, PlotRequest::Scale scale, bool scale_by_span, const PlotData &data) {
    std::vector<std::string> names;
    ColumnStats all;
    bool flags = true;
    for (const CurveChoice &c : group.curves) {
        // The same column may be asked for twice; a repeated name must not turn the label from the
        // curve's name into the general word.
        if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
        const ColumnStats s = DrawnStats(data, c);
        if (!s.empty()) all.Add(s.low), all.Add(s.high);
        // low and high do not carry the smallest positive value when low is zero or negative: for
        // values -1, 0.01 and 5 it is 0.01, where a logarithmic axis would start.
        all.least_positive = std::min(all.least_positive, s.least_positive);
        // A single curve that is not a flag gives the whole group an ordinary axis.
        flags = flags && IsFlag(data, c, group.unit);
    }
    std::string label;
    if (names.size() == 1) {
        label = Labelled(names[0], group.unit);
    } else if (!group.unit.empty()) {
        label = Labelled(Quantity(group.unit), group.unit);
    } else {
        for (const std::string &n : names) label += (label.empty() ? "" : ", ") + n;
        if (label.size() > 32) label.clear(); // the legend names them
    }
    // Flags keep this axis even when the .plot line asks for a logarithmic one; the margin keeps
    // both levels off the frame.
    if (flags) {
        Axis axis;
        axis.label = label;
        axis.low = -0.15, axis.high = 1.15;
        axis.ticks = {{0.0, "0", 0}, {1.0, "1", 0}};
        return axis;
    }
    // On request, a logarithmic axis needs just one positive value and starts at the smallest of
    // them. Chosen automatically, it needs a sweep, all values positive and a ratio above 1000:
    // 1e-12 to 1e-3 qualifies, 1 to 1000 does not.
    const bool can_log = TakesPrefix(group.unit) && std::isfinite(all.least_positive);
    const bool spans_decades = all.low > 0 && all.high > kLogSpan * all.low;
    const bool log = can_log && (scale == PlotRequest::LogScale ||
                                 (scale == PlotRequest::AutoScale && scale_by_span && spans_decades));
    return ScaledAxis(label, group.unit, log ? all.least_positive : all.low, all.high, log, true, kYTicks);
}

// Relies on choices whose columns are valid. Statistics may be missing: axes then come out without
// ticks, but the curves are still laid out.
PlotLayout LayoutFrom(const PlotRequestSet &request, const std::vector<PanelChoice> &choices, const PlotData &data) {
    PlotLayout layout;
    layout.title = request.title;
    const Column &x = request.columns[static_cast<std::size_t>(request.x_column)];
    const std::string x_unit = ColumnUnit(x);
    const ColumnStats &xs = StatsOf(data, request.x_column);
    const std::string x_name = request.kind == AnalysisLine::Tran ? "time"
                               : request.kind == AnalysisLine::Ac ? "frequency"
                                                                  : x.name;
    // Frequency always on decades; a DC sweep where it spans them.
    const bool x_log = request.kind == AnalysisLine::Ac ||
                       (request.kind == AnalysisLine::Dc && xs.low > 0 && xs.high > kLogSpan * xs.low);
    // The x axis is not padded, so the curves fill its width. On a logarithmic one the smallest
    // positive value is the lower end, since a row at zero has no place there.
    layout.x = ScaledAxis(Labelled(x_name, x_unit), x_unit, x_log ? xs.least_positive : xs.low, xs.high, x_log,
                          false, kXTicks);
    // gnuplot counts columns from 1, the request from 0.
    layout.x_column = request.x_column + 1;
    const bool nested = HasFamily(request);
    const std::vector<std::string> family_names = nested ? FamilyNames(request, data) : std::vector<std::string>();
    for (const PanelChoice &choice : choices) {
        // One axis per unit, in the order the units first appear; a second
        // unit on the right axis of the same panel, further ones in panels
        // of their own below.
        std::vector<AxisGroup> groups;
        for (const CurveChoice &c : choice.curves) {
            const std::string unit = c.decibel ? "dB" : ColumnUnit(request.columns[static_cast<std::size_t>(c.column)]);
            auto g = std::find_if(groups.begin(), groups.end(), [&](const AxisGroup &a) { return a.unit == unit; });
            // push_back may move the elements and invalidate g, so it is set again before use.
            if (g == groups.end()) groups.push_back({unit, {}}), g = groups.end() - 1;
            g->curves.push_back(c);
        }
        // Takes the units two at a time: V, A and W give one panel with V left and A right, then a
        // second one with W alone.
        for (std::size_t first = 0; first < groups.size(); first += 2) {
            Panel panel;
            const std::size_t count = std::min<std::size_t>(2, groups.size() - first);
            // Distinct names over both axes; a single one lets the family alone title the curves
            // below.
            std::vector<std::string> names;
            for (std::size_t g = first; g < first + count; ++g)
                for (const CurveChoice &c : groups[g].curves)
                    if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
            for (std::size_t g = first; g < first + count; ++g) {
                const bool right = g > first;
                // Any analysis but a transient counts as a sweep, where GroupAxis may choose a
                // logarithmic axis by itself.
                const bool sweep = request.kind != AnalysisLine::Tran;
                (right ? panel.y2 : panel.y) = GroupAxis(groups[g], choice.scale, sweep, data);
                for (const CurveChoice &c : groups[g].curves) {
                    Curve curve;
                    curve.column = c.column + 1;
                    curve.decibel = c.decibel;
                    curve.steps = IsFlag(data, c, groups[g].unit);
                    curve.right_axis = right;
                    const std::string side = right ? " (right axis)" : "";
                    if (!nested) {
                        curve.title = c.name + side;
                        panel.curves.push_back(curve);
                        continue;
                    }
                    // A panel of one column names its curves by the family alone.
                    curve.filter_column = request.family.column + 1;
                    for (std::size_t k = 0; k < request.family.values.size(); ++k) {
                        curve.filter_value = request.family.values[k];
                        // With several names the title reads like "v(out), IB = 10 µA", with the
                        // axis note last.
                        curve.title = (names.size() == 1 ? family_names[k] : c.name + ", " + family_names[k]) + side;
                        panel.curves.push_back(curve);
                    }
                }
            }
            layout.panels.push_back(panel);
        }
    }
    return layout;
}

// The field must parse to its very end, so "1.5x" is NaN, as is an empty field. A number out of
// range leaves v untouched, so it is NaN too. from_chars does not depend on the locale.
double ParseField(const char *begin, const char *end) {
    double v = kNaN;
    if (std::from_chars(begin, end, v).ptr != end) return kNaN;
    return v;
}

// Reads the CSV at path once: the statistics of the columns in keep
// (0-based), AC phases unwrapped where unwrap says (afresh with every
// family value), and each family value's leading columns from its first
// row. With narrow, writes the columns in keep, in that order, there
// (under a temporary name until whole); true when it did.
bool ScanResults(const PlotRequestSet &request, const std::string &path, const std::vector<int> &keep,
                 const std::vector<bool> &unwrap, const std::string *narrow, PlotData *data) {
    const std::size_t width = request.columns.size();
    // Results are reset first, so a second call on the same data, as DrawResults makes when the
    // copy fails, does not add to the first.
    data->columns.assign(width, ColumnStats());
    const bool nested = HasFamily(request);
    const std::size_t leading = std::min(width, static_cast<std::size_t>(FirstResult(request)));
    data->family_leading.assign(nested ? request.family.values.size() : 0, {});
    // Only columns that are used get parsed. For a family this includes all leading columns,
    // because FamilyNames needs them even when they are not drawn.
    std::vector<bool> wanted(width, false);
    for (int c : keep) wanted[static_cast<std::size_t>(c)] = true;
    if (nested) std::fill(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(leading), true);

    std::FILE *in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    const std::string temporary = narrow ? TemporaryName(*narrow) : std::string();
    // If the copy cannot be opened, the scan still gathers the statistics and returns false at the
    // end.
    std::FILE *out = narrow ? std::fopen(temporary.c_str(), "w") : nullptr;
    // These point into line and hold until the next getline, which may overwrite or move the
    // buffer.
    std::vector<const char *> begin(width), end(width);
    std::vector<double> value(width);
    struct Unwrapping {
        // offset is the sum of whole turns added to the phases as read; previous is the last
        // unwrapped value, NaN at the start of a curve.
        double offset = 0, previous = kNaN;
    };
    std::vector<Unwrapping> phase(width);
    // NaN equals nothing, so the first data row counts as a new family value.
    double family_value = kNaN;
    // getline allocates and enlarges this buffer as needed; it is freed once after the loop.
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    bool header = true;
    char number[64];
    while ((length = ::getline(&line, &capacity, in)) > 0) {
        const char *stop = line + length;
        // The last line may end without a newline, so it is cut only where present.
        if (stop[-1] == '\n') --stop;
        if (header) {
            // Not read by gnuplot (it skips the first line); for a reader of the copy.
            header = false;
            for (std::size_t k = 0; out && k < keep.size(); ++k)
                std::fprintf(out, "%s%s", k ? "," : "",
                             CsvField(request.columns[static_cast<std::size_t>(keep[k])].name).c_str());
            if (out) std::fputc('\n', out);
            continue;
        }
        std::size_t fields = 0;
        // Splits in place, taking the end of the line as one more separator, so the last field and
        // empty fields are kept. Quotes have no meaning here; data rows are plain numbers.
        for (const char *start = line, *p = line;; ++p) {
            if (p != stop && *p != ',') continue;
            if (fields < width) begin[fields] = start, end[fields] = p;
            ++fields;
            start = p + 1;
            if (p == stop) break;
        }
        // Surplus fields are ignored; columns that a short row lacks become NaN below.
        fields = std::min(fields, width);
        for (std::size_t c = 0; c < width; ++c)
            value[c] = wanted[c] && c < fields ? ParseField(begin[c], end[c]) : kNaN;
        if (nested) {
            const double f = value[static_cast<std::size_t>(request.family.column)];
            // Written as a negated equality so that NaN counts as a change: a row with an
            // unreadable family value restarts the unwrapping.
            if (!(f == family_value)) {
                family_value = f;
                std::fill(phase.begin(), phase.end(), Unwrapping());
                const int k = FindFamily(request.family.values, f);
                std::vector<double> *first_row =
                    k >= 0 ? &data->family_leading[static_cast<std::size_t>(k)] : nullptr;
                // Only the first row of a value is kept, even if the value comes up again later in
                // the file.
                if (first_row && first_row->empty())
                    first_row->assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(leading));
            }
        }
        // The copy's columns follow the order of keep, which the renumbering in DrawResults
        // depends on.
        for (std::size_t k = 0; k < keep.size(); ++k) {
            const std::size_t c = static_cast<std::size_t>(keep[k]);
            double &v = value[c];
            // A phase that is not finite passes unchanged and leaves previous alone, so the next
            // good point still joins the curve.
            const bool unwrapped = unwrap[c] && std::isfinite(v);
            if (unwrapped) {
                // No step of more than half a turn between neighbouring points.
                Unwrapping &u = phase[c];
                v += u.offset;
                if (std::isfinite(u.previous)) {
                    // After -170, a phase of 175 is 345 away, which rounds to one turn: v becomes
                    // -185 and offset -360. A following 170 then starts as -190 and needs no
                    // further turn.
                    const double turns = std::round((v - u.previous) / 360);
                    v -= 360 * turns;
                    u.offset -= 360 * turns;
                }
                u.previous = v;
            }
            // Added after unwrapping, so the axis covers the phases as they are drawn.
            data->columns[c].Add(v);
            if (!out) continue;
            if (k) std::fputc(',', out);
            // Only changed values are formatted anew; the others are copied as text and keep the
            // digits of the CSV.
            if (unwrapped) {
                const char *number_end = FormatNumber(number, v, std::chars_format::general, 12);
                std::fwrite(number, 1, static_cast<std::size_t>(number_end - number), out);
            }
            else if (c < fields) std::fwrite(begin[c], 1, static_cast<std::size_t>(end[c] - begin[c]), out);
        }
        if (out) std::fputc('\n', out);
    }
    std::free(line);
    std::fclose(in);
    // False means no copy was written; the statistics are filled in all the same.
    if (!out) return false;
    bool ok = !std::ferror(out);
    // Closing writes out what is still buffered and may fail, for instance on a full disk, so the
    // rename has to wait for it.
    if (std::fclose(out) != 0) ok = false;
    std::string error;
    if (ok && !RenameFile(temporary, *narrow, &error)) ok = false;
    // After a failure the temporary file is removed, and the final name does not receive a partial
    // copy.
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

} // namespace

// Takes one value into the statistics; NaN and infinities are skipped. least_positive is where a
// logarithmic axis can start, least_magnitude is the lower end for decibels and counts negative
// values too, and binary is lost at the first value other than 0 or 1.
void ColumnStats::Add(double v) {
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
    if (v > 0) least_positive = std::min(least_positive, v);
    if (v != 0) least_magnitude = std::min(least_magnitude, std::fabs(v));
    if (v != 0 && v != 1) binary = false;
}

// The unit for labels and for grouping curves on axes. A declared type decides; only columns of
// type Other are judged by their name, regardless of case. An empty string means no unit is known.
std::string ColumnUnit(const Column &column) {
    switch (column.type) {
    case ColumnType::Time: return "s";
    case ColumnType::Frequency: return "Hz";
    case ColumnType::Voltage: return "V";
    case ColumnType::Current: return "A";
    case ColumnType::Temperature: return "°C";
    case ColumnType::Power: return "W";
    case ColumnType::Energy: return "J";
    case ColumnType::Capacitance: return "F";
    case ColumnType::Conductance: return "S";
    case ColumnType::Other: break;
    }
    const std::string name = Lower(column.name);
    if (name == "time") return "s";
    if (name == "frequency") return "Hz";
    if (name == "temp") return "°C";
    if (StartsWith(name, "vp(") || StartsWith(name, "ip(")) return "°";
    if (StartsWith(name, "vdb(")) return "dB";
    if (StartsWith(name, "v(") || StartsWith(name, "vm(")) return "V";
    if (StartsWith(name, "i(") || StartsWith(name, "im(")) return "A";
    return "";
}

ColumnType SteppedColumnType(const StepLine &line) {
    switch (line.target) {
    case StepLine::Temperature: return ColumnType::Temperature;
    case StepLine::Source:
        return !line.name.empty() && (line.name[0] == 'I' || line.name[0] == 'i') ? ColumnType::Current
                                                                                 : ColumnType::Voltage;
    case StepLine::Param: break;
    }
    return ColumnType::Other;
}

std::string EngineeringText(double v, const std::string &unit, int significant) {
    // With fewer than three digits %g would write 100 as "1e+02".
    significant = std::clamp(significant, 3, 15);
    char text[64];
    // NaN and infinity have no usable power of ten, so they are printed without a prefix and
    // before PrefixPower is called.
    if (!std::isfinite(v)) {
        std::snprintf(text, sizeof text, "%g", v);
        return WithUnit(text, "", unit);
    }
    int power = PrefixPower(v, unit);
    // The check below reads this text back and not v, because only rounding to the asked digits
    // reveals the step to 1000. At 12 there is no larger prefix to move to.
    std::snprintf(text, sizeof text, "%.*g", significant, v / std::pow(10.0, power));
    // 999.9996 µ rounds to 1000 µ: that is 1 m.
    if (power < 12 && TakesPrefix(unit) && std::fabs(std::strtod(text, nullptr)) >= 1000) {
        power += 3;
        std::snprintf(text, sizeof text, "%.*g", significant, v / std::pow(10.0, power));
    }
    return WithUnit(text, Prefix(power), unit);
}

// Builds an axis from a data range: limits, then ticks with their labels. With pad the limits are
// widened, to whole decades or by a margin; without it they are those of the data unless the range
// is a single value. ticks is the number of labelled ticks aimed at.
Axis ScaledAxis(const std::string &label, const std::string &unit, double low, double high, bool log, bool pad,
                int ticks) {
    Axis axis;
    axis.label = label;
    axis.log = log;
    // Without a usable range the axis carries only its label and log setting. The test on low > 0
    // protects the logarithms below, and the one on ticks the divisions.
    if (!std::isfinite(low) || !std::isfinite(high) || !(low <= high) || (log && !(low > 0)) || ticks < 1) return axis;
    if (log) {
        // The tolerances keep an end that lies on a power of ten from gaining a decade through
        // rounding. At least one decade is spanned, so the limits differ.
        const int first = static_cast<int>(std::floor(std::log10(low) + 1e-9));
        const int last = std::max(first + 1, static_cast<int>(std::ceil(std::log10(high) - 1e-9)));
        // From 20 to 30000, first is 1 and last 5: padded, the axis runs from 10 to 100000;
        // otherwise it keeps 20 and 30000.
        axis.low = pad || !(low < high) ? std::pow(10.0, first) : low;
        axis.high = pad || !(low < high) ? std::pow(10.0, last) : high;
        // At most ticks + 2 decades labelled, and minor ticks where they are that few.
        const int decades = last - first, most = ticks + 2;
        // Division rounded up: 23 decades with 8 ticks allow 10 labels, so every third decade is
        // labelled.
        const int stride = (decades + most - 1) / most;
        for (int e = first; e <= last; ++e) {
            const double at = std::pow(10.0, e);
            // Labels fall on exponents divisible by the stride, so they do not shift with the
            // start of the range. The decades between get an unlabelled minor tick.
            if (e % stride == 0) axis.ticks.push_back({at, EngineeringText(at, unit, 3), 0});
            else axis.ticks.push_back({at, "", 1});
            if (decades <= most && e < last)
                for (int m = 2; m <= 9; ++m) axis.ticks.push_back({m * at, "", 1});
        }
        // Ticks were made for whole decades, so an unpadded axis has some outside its limits. The
        // tolerance spares those right on a limit.
        const double lo = axis.low * (1 - 1e-9), hi = axis.high * (1 + 1e-9);
        axis.ticks.erase(std::remove_if(axis.ticks.begin(), axis.ticks.end(),
                                        [&](const AxisTick &t) { return t.at < lo || t.at > hi; }),
                         axis.ticks.end());
        return axis;
    }
    // A curve flat to within rounding gets a range around its value.
    if (high - low <= 1e-6 * std::max(std::fabs(low), std::fabs(high))) {
        // Without a range the step would be zero or tiny. A curve flat at 5 gets 4.5 to 5.5, one
        // flat at zero gets -1 to 1.
        const double middle = (low + high) / 2, half = middle != 0 ? 0.1 * std::fabs(middle) : 1.0;
        low = middle - half, high = middle + half;
    }
    // Steps a little finer where few ticks would fall inside the range.
    if (pad) {
        // Four percent on each side keeps peaks off the frame.
        const double margin = 0.04 * (high - low);
        axis.low = low - margin, axis.high = high + margin;
    } else {
        axis.low = low, axis.high = high;
    }
    double step = NiceStep((high - low) / ticks, unit), first = 0, last = 0;
    for (int finer = 0;; ++finer) {
        // Indices of the first and last multiple of step within the limits; the tolerance keeps a
        // tick that lies right on a limit.
        first = std::ceil(axis.low / step - 1e-9), last = std::floor(axis.high / step + 1e-9);
        // For 0 to 11 with 5 ticks the step is first 5, which gives only 0, 5 and 10. Four are
        // wanted, so the step becomes 2 and gives six. After three refinements the result is taken
        // as it is.
        if (last - first + 1 >= (ticks + 1) / 2 + 1 || finer == 3) break;
        step = FinerStep(step, unit);
    }
    // Each position is a multiple of the step and not a running sum, so rounding errors do not add
    // up.
    for (double i = first; i <= last; ++i) axis.ticks.push_back({i * step, TickText(i * step, step, unit), 0});
    return axis;
}

// Chooses and lays out without touching a file, with columns numbered as in the full CSV. Throws
// InputError, as ChoosePanels does, for a .plot name that has no column.
PlotLayout LayoutPlot(const PlotRequestSet &request, const PlotData &data) {
    return LayoutFrom(request, ChoosePanels(request), data);
}

// Returns svg once it is drawn, or an empty string. *warning is set only when drawing failed, not
// when there was nothing to draw. narrow_csv is written only if a copy is needed, and is left in
// place for the caller.
std::string DrawResults(const PlotRequestSet &request, const std::string &csv, const std::string &svg,
                        const std::string &narrow_csv, const std::function<void()> &check_stop, std::string *warning) {
    const std::vector<PanelChoice> choices = ChoosePanels(request);
    if (choices.empty()) return "";
    check_stop(); // the data files are complete; the plot is not begun
    // The columns gnuplot reads: x, the family's, and those drawn.
    std::vector<int> keep = {request.x_column};
    // Keeps each column once, in order of first use, so a column has a single place in the copy.
    auto read = [&](int column) {
        if (std::find(keep.begin(), keep.end(), column) == keep.end()) keep.push_back(column);
    };
    if (HasFamily(request)) read(request.family.column);
    std::vector<bool> unwrap(request.columns.size(), false);
    bool phases = false;
    for (const PanelChoice &p : choices)
        for (const CurveChoice &c : p.curves) {
            read(c.column);
            // Marks the column for unwrapping and notes in the same step that a copy is needed.
            if (IsPhase(request, c.column)) unwrap[static_cast<std::size_t>(c.column)] = phases = true;
        }
    // gnuplot parses every field of every line for every curve: a wide CSV
    // reaches it narrowed to the columns it draws. Unwrapped phases reach
    // it in such a copy too, the CSV keeping them from -180 to 180.
    const bool narrow = request.columns.size() > kWideCsv || phases;
    PlotData data;
    // Also false when no copy was asked for; gnuplot then reads the CSV itself, with its columns
    // numbered as they are.
    const bool narrowed = ScanResults(request, csv, keep, unwrap, narrow ? &narrow_csv : nullptr, &data);
    if (narrow && !narrowed) // the CSV as it is, phases and all
        ScanResults(request, csv, keep, std::vector<bool>(unwrap.size(), false), nullptr, &data);
    PlotLayout plot_layout = LayoutFrom(request, choices, data);
    if (narrowed) {
        // Turns a 1-based column of the CSV into its 1-based place in the copy: with keep {0, 5,
        // 3}, column 6 becomes 2. The column must be in keep, which holds for x, the family's and
        // the drawn ones.
        auto renumber = [&](int column) {
            return static_cast<int>(std::find(keep.begin(), keep.end(), column - 1) - keep.begin()) + 1;
        };
        plot_layout.x_column = 1;
        for (Panel &p : plot_layout.panels)
            for (Curve &c : p.curves) {
                c.column = renumber(c.column);
                // Curves without a family have no filter column, and there is nothing to renumber.
                if (c.filter_column > 0) c.filter_column = renumber(c.filter_column);
            }
    }
    std::string error;
    if (!DrawSvg(narrowed ? narrow_csv : csv, svg, plot_layout, &error)) {
        // Called before the failure is reported, so a stop requested meanwhile is not first put
        // down as a drawing error.
        check_stop(); // gnuplot got the terminal's signal too
        *warning = error;
        return "";
    }
    return svg;
}

} // namespace sim
