/*
 * Turns the rows of a transient into harmonic tables. FourierSink::Begin resolves each .four
 * vector to one or two column indices, Row appends the time and each vector's value, and End
 * passes these parallel series to AnalyseFourier and formats each result as text and as CSV. Begin
 * must come before the first Row, since it fills signals_. Nothing is computed until End, so the
 * whole transient is held in memory.
 */
#include "host/sim/output/fourier.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/output/writers.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A value as ngspice prints it in the table: 6 significant digits, 5 when
// negative.
std::string Shown(double value) {
    char text[32];
    // A negative number gives up a digit for its sign, so both forms fit the table's 11
    // characters: 1.23457e-05 and -1.2346e-05.
    std::snprintf(text, sizeof text, "%.*g", value < 0 ? 5 : 6, value);
    return text;
}

} // namespace

bool AnalyseFourier(const std::vector<double> &t, const std::vector<double> &y, double fundamental,
                    FourierResult *out, std::string *problem) {
    const double period = 1 / fundamental;
    if (t.size() < 2 || t.back() - t.front() < period) {
        *problem = "the transient spans " + ExactText(t.empty() ? 0.0 : t.back() - t.front()) +
                   " s, less than one period of " + ExactText(fundamental) + " Hz (" + ExactText(period) +
                   " s)";
        return false;
    }
    // The last period on the grid, linear between the time points.
    const double start = t.back() - t.front() > period ? t.back() - period : t.front();
    // With 1000 Hz and an end at 5 ms, start is 4 ms and step 5 us, so the last sample lies at
    // 4.995 ms. The end itself is left out: one period after start, it would count that point of
    // the wave twice.
    const double step = (t.back() - start) / kFourierGrid;
    std::vector<double> grid(kFourierGrid);
    // The sample times rise with k, so j only moves forward and one pass over t serves the grid.
    // The bound j + 2 < t.size() keeps j + 1 a valid row.
    std::size_t j = 0;
    for (int k = 0; k < kFourierGrid; ++k) {
        const double at = start + k * step;
        while (j + 2 < t.size() && t[j + 1] < at) ++j;
        // Two rows at the same time would divide by zero; weight 0 takes the earlier one's value.
        const double w = t[j + 1] > t[j] ? (at - t[j]) / (t[j + 1] - t[j]) : 0.0;
        grid[static_cast<std::size_t>(k)] = y[j] + w * (y[j + 1] - y[j]);
    }
    std::vector<double> sines(kFourierHarmonics, 0.0), cosines(kFourierHarmonics, 0.0);
    for (int i = 0; i < kFourierGrid; ++i)
        for (int h = 0; h < kFourierHarmonics; ++h) {
            const double angle = h * 2.0 * kPi * i / static_cast<double>(kFourierGrid);
            sines[static_cast<std::size_t>(h)] += grid[static_cast<std::size_t>(i)] * std::sin(angle);
            cosines[static_cast<std::size_t>(h)] += grid[static_cast<std::size_t>(i)] * std::cos(angle);
        }
    FourierResult &r = *out;
    const std::size_t n = kFourierHarmonics;
    r.frequency.assign(n, 0.0), r.magnitude.assign(n, 0.0), r.phase.assign(n, 0.0);
    r.norm_magnitude.assign(n, 0.0), r.norm_phase.assign(n, 0.0);
    // Harmonic 0 is the plain mean, without the factor 2 of the others, and keeps its sign. Its
    // other entries stay 0.
    r.magnitude[0] = cosines[0] / kFourierGrid;
    double distortion = 0.0;
    for (std::size_t h = 1; h < n; ++h) {
        const double s = sines[h] * 2.0 / kFourierGrid, c = cosines[h] * 2.0 / kFourierGrid;
        r.frequency[h] = static_cast<double>(h) * fundamental;
        r.magnitude[h] = std::hypot(s, c);
        // M sin(wt + p) has s = M cos p and c = M sin p, hence this argument order: a pure sine
        // gives 0 degrees, a pure cosine 90.
        r.phase[h] = std::atan2(c, s) * 180.0 / kPi;
        r.norm_magnitude[h] = r.magnitude[h] / r.magnitude[1];
        r.norm_phase[h] = r.phase[h] - r.phase[1];
        if (h > 1) distortion += r.norm_magnitude[h] * r.norm_magnitude[h];
    }
    // Normalized harmonics of 0.03 and 0.04, the others 0, give 100 * sqrt(0.0025) = 5 percent.
    r.thd = 100 * std::sqrt(distortion);
    return true;
}

std::string FourierText(const FourierResult &r) {
    std::string text = "Fourier analysis for " + r.vector + ":\n";
    char line[256];
    std::snprintf(line, sizeof line,
                  "  No. Harmonics: %d, THD: %g %%, Gridsize: %d, Interpolation Degree: 1\n\n",
                  kFourierHarmonics, r.thd, kFourierGrid);
    text += line;
    const int w = 11;
    std::snprintf(line, sizeof line, "Harmonic %-*s %-*s %-*s %-*s %-*s\n", w, "Frequency", w, "Magnitude", w,
                  "Phase", w, "Norm. Mag", w, "Norm. Phase");
    text += line;
    std::snprintf(line, sizeof line, "-------- %-*s %-*s %-*s %-*s %-*s\n", w, "---------", w, "---------", w,
                  "-----", w, "---------", w, "-----------");
    text += line;
    for (std::size_t h = 0; h < r.frequency.size(); ++h) {
        std::snprintf(line, sizeof line, " %-4d    %-*s %-*s %-*s %-*s %-*s\n", static_cast<int>(h), w,
                      Shown(r.frequency[h]).c_str(), w, Shown(r.magnitude[h]).c_str(), w,
                      Shown(r.phase[h]).c_str(), w, Shown(r.norm_magnitude[h]).c_str(), w,
                      Shown(r.norm_phase[h]).c_str());
        text += line;
    }
    return text + "\n";
}

// "V(A,B)" becomes "v(a,b)" with the comma at 3, which gives "v(a)" and "v(b)"; a name without a
// comma comes back whole. The result is in lower case because Begin compares it with lowered
// column names.
std::vector<std::string> FourierColumns(const std::string &vector) {
    const std::string key = Lower(vector);
    const std::size_t comma = key.find(',');
    if (key.rfind("v(", 0) != 0 || comma == std::string::npos || key.back() != ')') return {key};
    return {key.substr(0, comma) + ")", "v(" + key.substr(comma + 1)};
}

// lines is kept by reference and each Signal points into it, so the caller's vector must outlive
// the sink unchanged.
FourierSink::FourierSink(const std::vector<FourierLine> &lines, std::string path_stem, bool quiet, Fail fail)
    : lines_(lines), stem_(std::move(path_stem)), quiet_(quiet), fail_(std::move(fail)) {}

void FourierSink::Begin(const char *, const std::vector<Column> &columns, bool, const std::vector<Column> &) {
    const auto find = [&](const std::string &name) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (Lower(columns[i].name) == name) return i;
        return std::string::npos;
    };
    for (const FourierLine &line : lines_)
        for (const std::string &vector : line.vectors) {
            Signal s;
            s.line = &line;
            s.name = vector;
            const std::vector<std::string> names = FourierColumns(vector);
            s.column = find(names[0]);
            if (names.size() > 1) s.minus = find(names[1]);
            // fail_ must not return: a signal kept with column npos would make Row index out of
            // range. The size test is needed because minus is also npos for a single column.
            if (s.column == std::string::npos || (names.size() > 1 && s.minus == std::string::npos))
                fail_(line.file, line.line, ".four: the transient has no result column " + vector);
            signals_.push_back(std::move(s));
        }
}

void FourierSink::Row(const std::vector<double> &values, const double *, const std::vector<double> *) {
    // Begin's indices are applied directly to values, so a row must follow the order of Begin's
    // columns, time first.
    time_.push_back(values[0]);
    for (Signal &s : signals_)
        s.values.push_back(values[s.column] - (s.minus == std::string::npos ? 0.0 : values[s.minus]));
}

void FourierSink::End() {
    std::string text, csv = "vector,harmonic,frequency,magnitude,phase,norm_magnitude,norm_phase,thd\n";
    for (const Signal &s : signals_) {
        FourierResult r;
        r.vector = s.name;
        std::string problem;
        if (!AnalyseFourier(time_, s.values, s.line->frequency, &r, &problem))
            fail_(s.line->file, s.line->line, ".four " + s.name + ": " + problem);
        text += FourierText(r);
        for (std::size_t h = 0; h < r.frequency.size(); ++h) {
            // v(a,b) quoted, as CSV quotes a field that holds a comma
            csv += (s.name.find(',') == std::string::npos ? s.name : "\"" + s.name + "\"") + "," +
                   std::to_string(h);
            for (double v :
                 {r.frequency[h], r.magnitude[h], r.phase[h], r.norm_magnitude[h], r.norm_phase[h], r.thd})
                csv += "," + ExactText(v);
            csv += "\n";
        }
    }
    if (!quiet_) std::printf("%s\n", text.c_str());
    std::string error;
    // Both files cover all the lines, so an error is reported at the first, which must exist. If
    // the text file fails, the CSV is not attempted.
    if (!WriteWholeFile(stem_ + ".four.txt", text, &error) || !WriteWholeFile(stem_ + ".four.csv", csv, &error))
        fail_(lines_.front().file, lines_.front().line, ".four: " + error);
}

} // namespace sim
