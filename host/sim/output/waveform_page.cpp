/*
 * Turns a finished results CSV into one HTML page: WriteWaveformPage streams the columns as base64
 * elements, then a JSON description of them, then the scripts that draw them. The columns are read
 * in groups that fit the memory budget, and Encode picks a full, run-length or constant form for
 * each; the form is kept until the JSON is written, because it says how to decode the element. The
 * opening panels are chosen last, since the default choice passes over constant columns.
 * AnalysisMeasures and SteppedMeasures build the table of measures a request can carry. Output
 * goes to a temporary name and is renamed at the end, so a failed run leaves an earlier page as it
 * was.
 */
#include "host/sim/output/waveform_page.h"

#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/measure_line.h"
#include "host/sim/output/plots.h"
#include "host/sim/output/waveform_assets.h"
#include "host/sim/output/writers.h"

namespace sim {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The currents share one panel and each voltage has its own, so the defaults open at most four
// panels.
constexpr std::size_t kMostDefaultCurrents = 4, kMostDefaultVoltages = 3;

// A search that may start only at index 0 compares the prefix once and does not scan the rest of
// the text.
bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Emits the base64 of bytes through put(char).
template <typename Put> void EmitBase64(const unsigned char *bytes, std::size_t size, Put put) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit digits: bytes 1, 2, 3 give 0x010203,
        // digits 0, 16, 8, 3, so "AQID".
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        put(kDigits[v >> 18]), put(kDigits[(v >> 12) & 63]), put(kDigits[(v >> 6) & 63]), put(kDigits[v & 63]);
    }
    if (i == size) return;
    // One or two bytes are left: absent bits count as zero and '=' fills the group to four
    // characters. A single 0xff gives digits 63 and 48, so "/w==".
    const unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < size ? unsigned(bytes[i + 1]) << 8 : 0u);
    put(kDigits[v >> 18]), put(kDigits[(v >> 12) & 63]);
    put(i + 1 < size ? kDigits[(v >> 6) & 63] : '='), put('=');
}

// The page reads the values as little-endian Float64.
void EmitValues(BufferedFile &out, const std::vector<double> &values) {
    // The characters go straight to the file, so the base64 text of a large column is not also
    // held as a string.
    const auto put = [&out](char c) { out.Put(c); };
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::vector<unsigned char> bytes(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        // Shifting takes the lowest byte first whatever order the machine stores them in.
        for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    EmitBase64(bytes.data(), bytes.size(), put);
#else
    // The doubles already lie in memory in the page's order, so they are encoded in place without
    // a copy.
    EmitBase64(reinterpret_cast<const unsigned char *>(values.data()), values.size() * sizeof(double), put);
#endif
}

std::string JsonNumber(double v) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(v)) return "null";
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so the buffer cannot run out.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string JsonStrings(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + JsonString(texts[i]);
    return out + "]";
}

// The panels {3, 4} and {7} become [[3,4],[7]]; no panels give [].
std::string JsonPanels(const std::vector<std::vector<int>> &panels) {
    std::string out = "[";
    for (std::size_t p = 0; p < panels.size(); ++p) {
        out += p ? ",[" : "[";
        for (std::size_t i = 0; i < panels[p].size(); ++i) out += (i ? "," : "") + std::to_string(panels[p][i]);
        out += "]";
    }
    return out + "]";
}

// Works on the input character by character, so the '&' of an entity just written is not escaped
// again.
std::string HtmlText(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

double ParseField(const char *begin, const char *end) {
    // from_chars leaves v as it is when the number is out of range, and this NaN is then what the
    // caller gets.
    double v = kNaN;
    // The number must fill the whole field: "1.5" is read, while an empty field, "1.5V" and " 1.5"
    // are NaN.
    if (begin == end || std::from_chars(begin, end, v).ptr != end) return kNaN;
    return v;
}

// Reads the columns in wanted (ascending, 0-based) of the CSV at path, its
// header skipped; a field missing or not a number reads as NaN.
bool ReadColumns(const std::string &path, const std::vector<int> &wanted, long rows_hint,
                 std::vector<std::vector<double>> *values, std::string *error) {
    values->assign(wanted.size(), {});
    // The hint only saves regrowth; a wrong one changes no result, and a negative one counts as 0.
    for (auto &v : *values) v.reserve(static_cast<std::size_t>(std::max(0L, rows_hint)));
    std::FILE *in = std::fopen(path.c_str(), "r");
    if (!in) {
        *error = "cannot read " + FileError(path, errno);
        return false;
    }
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    bool header = true;
    // Fields after the highest wanted one are not looked at.
    const int last = wanted.empty() ? -1 : wanted.back();
    while ((length = ::getline(&line, &capacity, in)) > 0) {
        if (header) {
            header = false;
            continue;
        }
        const char *stop = line + length;
        // The last line of a file may lack its newline. The length is above 0 here, so stop[-1]
        // lies within the line.
        if (stop[-1] == '\n') --stop;
        std::size_t next = 0; // index into wanted
        int field = 0;
        // A field ends at a comma or at the line's end. With wanted {1, 3}, the line "5,6,7,8,9"
        // has 6 and 8 parsed, 5 and 7 passed over, and the scan leaves before 9. One comparison
        // per field is enough because wanted is ascending.
        for (const char *start = line, *p = line; next < wanted.size(); ++p) {
            if (p != stop && *p != ',') continue;
            if (field == wanted[next]) (*values)[next++].push_back(ParseField(start, p));
            if (p == stop || field == last) break;
            ++field;
            start = p + 1;
        }
        // A short line still gives one value to each wanted column, so row r means the same line
        // in all of them.
        for (; next < wanted.size(); ++next) (*values)[next].push_back(kNaN);
    }
    // getline returns -1 both at the end and on an error; ferror tells them apart and has to be
    // asked before fclose.
    const bool failed = std::ferror(in) != 0;
    std::free(line);
    std::fclose(in);
    if (failed) *error = "cannot read " + FileError(path, EIO);
    return !failed;
}

// Values are compared by their bits: a NaN then equals the same NaN, and 0.0 differs from -0.0, so
// a run gives back exactly what was read.
std::uint64_t Bits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A column as the page holds it: every value, one value throughout, or
// runs of equal values (value, count pairs) where they take much less room
// (flags, stepped values, a step's number).
struct ColumnData {
    // Says which other member counts: constant for Constant, runs for Runs. For Full neither does,
    // and the values stay with the caller.
    enum Kind { Full, Constant, Runs } kind = Full;
    double constant = 0.0;
    std::vector<double> runs;
};

ColumnData Encode(const std::vector<double> &values) {
    ColumnData data;
    std::size_t changes = 0;
    // The number of runs is one more than the changes counted here.
    for (std::size_t i = 1; i < values.size(); ++i) changes += Bits(values[i]) != Bits(values[i - 1]);
    // An empty column has no value to name as its constant; it fails the test for runs as well (4
    // > 0) and stays Full.
    if (!values.empty() && changes == 0) {
        data.kind = ColumnData::Constant;
        data.constant = values[0];
    } else if (4 * (changes + 1) <= values.size()) {
        // A run takes two doubles, so this form needs at most half the room. Of 100 values, 25
        // runs take 50 doubles; with 26 runs the column stays Full.
        data.kind = ColumnData::Runs;
        for (std::size_t i = 0; i < values.size();) {
            std::size_t j = i + 1;
            while (j < values.size() && Bits(values[j]) == Bits(values[i])) ++j;
            data.runs.push_back(values[i]);
            // The count is stored as a double because runs are written by EmitValues like any
            // column. Seven zeros and a 5 become 0, 7, 5, 1.
            data.runs.push_back(static_cast<double>(j - i));
            i = j;
        }
    }
    return data;
}

// The column a .plot name stands for (AC: v(x) and vdb(x) are vm(x)), -1
// for none.
int FindColumn(const WaveformPageRequest &request, const std::string &name) {
    std::string key = Lower(name);
    // The numbers 4 and 2 are the lengths of the prefixes cut off: "VDB(out)" and "V(out)" both
    // become "vm(out)". They lead to one column, which DefaultPanels then lists once per group.
    if (request.kind == AnalysisLine::Ac && StartsWith(key, "vdb(")) key = "vm(" + key.substr(4);
    if (request.kind == AnalysisLine::Ac && StartsWith(key, "v(")) key = "vm(" + key.substr(2);
    // Names are compared without regard to case, and the first match wins.
    for (std::size_t i = 0; i < request.columns.size(); ++i)
        if (Lower(request.columns[i].name) == key) return static_cast<int>(i);
    return -1;
}

// Measures are matched to the analysis by the text of its kind and keep the netlist's order.
// AnalysisMeasures filters its values by the same test, which is what keeps names and values in
// step.
std::vector<std::string> MeasureNames(const Netlist &netlist, AnalysisLine::Kind kind) {
    std::vector<std::string> names;
    for (const MeasureLine &m : netlist.measures)
        if (std::strcmp(MeasureAnalysisName(m.analysis), AnalysisKindName(kind)) == 0) names.push_back(m.name);
    return names;
}

// Undoes CsvField: the line "a,b",c has the two fields a,b and c. An empty line gives one empty
// field, and carriage returns are dropped.
std::vector<std::string> SplitCsvLine(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside quotes stands for one quote. This must be tested first, or the
        // pair would close and reopen the field and vanish.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += c, ++i;
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else if (c != '\r') fields.back() += c;
    }
    return fields;
}

std::string MeasuresJson(const MeasureTable &table) {
    // A table without names or rows is written as null instead of an empty object.
    if (table.names.empty() || table.rows.empty()) return "null";
    // One unlabelled row gives {"names":["tr"],"labels":[],"rows":[[1.5]]}; a measure without a
    // value is null in its row.
    std::string out = "{\"names\":" + JsonStrings(table.names) + ",\"labels\":" + JsonStrings(table.row_labels) +
                      ",\"rows\":[";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        out += r ? ",[" : "[";
        for (std::size_t i = 0; i < table.rows[r].size(); ++i) out += (i ? "," : "") + JsonNumber(table.rows[r][i]);
        out += "]";
    }
    return out + "]}";
}

} // namespace

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Read as unsigned, since bytes of UTF-8 text would be negative in a signed char and pass for
    // control characters. They go out unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
            // Six characters and the closing zero fit.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Base64(const unsigned char *bytes, std::size_t size) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    EmitBase64(bytes, size, [&out](char c) { out += c; });
    return out;
}

std::vector<std::vector<int>> DefaultPanels(const WaveformPageRequest &request, const std::vector<bool> &constant) {
    std::vector<std::vector<int>> panels;
    for (const PlotRequest &p : request.plots) {
        if (p.kind != request.kind) continue;
        // One panel per unit of the line, in the order the units appear.
        std::vector<std::string> units;
        std::vector<std::vector<int>> groups;
        for (const std::string &name : p.columns) {
            const int column = FindColumn(request, name);
            // Names without a column are skipped. If no .plot line yields a column, the defaults
            // below apply.
            if (column < 0) continue;
            const std::string unit = ColumnUnit(request.columns[static_cast<std::size_t>(column)]);
            // units and groups grow together, so g is an index into both. Columns in V, A and V
            // make two groups, the first and third column in one and the second in the other.
            std::size_t g = static_cast<std::size_t>(std::find(units.begin(), units.end(), unit) - units.begin());
            if (g == units.size()) units.push_back(unit), groups.emplace_back();
            std::vector<int> &group = groups[g];
            if (std::find(group.begin(), group.end(), column) == group.end()) group.push_back(column);
        }
        panels.insert(panels.end(), groups.begin(), groups.end());
    }
    if (!panels.empty()) return panels;
    // Result columns are taken to follow both the x and the family column: x 0 and family 1 start
    // at 2, x 0 without a family at 1.
    const int first_result = std::max(request.x_column, request.family_column) + 1;
    // A list shorter than the columns, such as the empty default, marks the rest as varying.
    const auto varies = [&](int i) { return static_cast<std::size_t>(i) >= constant.size() || !constant[static_cast<std::size_t>(i)]; };
    std::vector<int> currents;
    const char *voltage = request.kind == AnalysisLine::Ac ? "vm(" : "v(";
    for (int i = first_result; i < static_cast<int>(request.columns.size()); ++i) {
        const std::string &name = request.columns[static_cast<std::size_t>(i)].name;
        const std::size_t dot = name.rfind('.');
        // What follows the last dot must be IC in capitals, as in "x1.q2.IC"; voltage names are
        // matched in either case.
        if (dot != std::string::npos && name.substr(dot + 1) == "IC" && varies(i) && currents.size() < kMostDefaultCurrents)
            currents.push_back(i);
    }
    if (!currents.empty()) panels.push_back(currents);
    std::size_t voltages = 0;
    for (int i = first_result; i < static_cast<int>(request.columns.size()) && voltages < kMostDefaultVoltages; ++i)
        if (StartsWith(Lower(request.columns[static_cast<std::size_t>(i)].name), voltage) && varies(i)) {
            panels.push_back({i});
            ++voltages;
        }
    // Taken even when it is constant, so that the page does not open empty. Without a result
    // column the list stays empty.
    if (panels.empty() && first_result < static_cast<int>(request.columns.size())) panels.push_back({first_result});
    return panels;
}

MeasureTable AnalysisMeasures(const Netlist &netlist, AnalysisLine::Kind kind, const std::vector<double> &values) {
    MeasureTable table;
    table.names = MeasureNames(netlist, kind);
    if (table.names.empty()) return table;
    table.rows.emplace_back();
    // The index runs over all measures, since values has a place for each. With measures of kinds
    // tran, ac, tran and values 1, 2, 3, the tran row is 1, 3.
    for (std::size_t i = 0; i < netlist.measures.size(); ++i)
        if (std::strcmp(MeasureAnalysisName(netlist.measures[i].analysis), AnalysisKindName(kind)) == 0)
            table.rows.back().push_back(i < values.size() ? values[i] : kNaN);
    return table;
}

MeasureTable SteppedMeasures(const Netlist &netlist, AnalysisLine::Kind kind, std::size_t row,
                             const std::vector<std::string> &measure_csvs, const std::vector<std::string> &labels) {
    MeasureTable table;
    table.names = MeasureNames(netlist, kind);
    if (table.names.empty()) return table;
    table.row_labels = labels;
    for (const std::string &path : measure_csvs) {
        std::vector<double> values(table.names.size(), kNaN);
        std::ifstream in(path);
        std::string header, line;
        // A file that could not be opened fails here too, and its row stays NaN.
        bool found = static_cast<bool>(std::getline(in, header));
        // Reads row + 1 lines after the header, which leaves the wanted one in line.
        for (std::size_t r = 0; found && r <= row; ++r) found = static_cast<bool>(std::getline(in, line));
        if (found) {
            const std::vector<std::string> names = SplitCsvLine(header), fields = SplitCsvLine(line);
            // Values are placed by the names in the header, not by position; names of other
            // analyses are passed over.
            for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
                const auto at = std::find(table.names.begin(), table.names.end(), names[i]);
                if (at != table.names.end())
                    values[static_cast<std::size_t>(at - table.names.begin())] =
                        ParseField(fields[i].data(), fields[i].data() + fields[i].size());
            }
        }
        table.rows.push_back(std::move(values));
    }
    // Exactly one label per row, cut or filled with empty ones.
    table.row_labels.resize(table.rows.size());
    return table;
}

bool WriteWaveformPage(const WaveformPageRequest &request, const std::string &csv, const std::string &html,
                       const std::function<void()> &check_stop, std::string *error) {
    const std::size_t width = request.columns.size();
    if (width == 0 || request.x_column < 0 || static_cast<std::size_t>(request.x_column) >= width) {
        *error = "no x column for the waveform page";
        return false;
    }
    const std::string temporary = TemporaryName(html);
    BufferedFile out;
    // The temporary goes unless renamed, check_stop's exception included.
    struct Remove {
        // Refers to the string temporary, which is declared earlier and so outlives this object.
        const std::string &path;
        bool keep = false;
        ~Remove() {
            if (!keep) std::remove(path.c_str());
        }
    } remove_temporary{temporary};
    // Callers build the message first, so what Close does to the error code cannot change it. The
    // message may be *error itself, and assigning a string to itself changes nothing.
    const auto fail = [&](const std::string &message) {
        out.Close();
        *error = message;
        return false;
    };
    if (!out.Open(temporary)) return fail("cannot write " + FileError(html, out.error()));
    out.Put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    out.Put(HtmlText(request.title.empty() ? std::string("hostsim") : request.title));
    out.Put(" \u2014 ");
    out.Put(AnalysisKindName(request.kind));
    out.Put("</title>\n<style>\n");
    out.Put(waveform_assets::Text(waveform_assets::kChartStyle));
    out.Put("</style>\n<style>\n");
    out.Put(waveform_assets::Text(waveform_assets::kPageStyle));
    out.Put("</style>\n</head>\n<body>\n<noscript>This page draws its waveforms with JavaScript.</noscript>\n");

    // The values, a pass over the CSV per group of columns that fits the
    // budget; each column in an element of its own, decoded when shown.
    const std::size_t per_pass = std::max<std::size_t>(
        1, request.memory_budget / (sizeof(double) * static_cast<std::size_t>(std::max(1L, request.rows))));
    std::vector<ColumnData> encoded(width);
    long rows = -1;
    for (std::size_t first = 0; first < width; first += per_pass) {
        check_stop();
        std::vector<int> wanted;
        for (std::size_t c = first; c < std::min(width, first + per_pass); ++c) wanted.push_back(static_cast<int>(c));
        std::vector<std::vector<double>> values;
        if (!ReadColumns(csv, wanted, request.rows, &values, error)) return fail(*error);
        // The first pass settles the row count for the whole page. values[0] exists because width
        // is above 0.
        if (rows < 0) rows = static_cast<long>(values[0].size());
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            const std::size_t c = static_cast<std::size_t>(wanted[k]);
            values[k].resize(static_cast<std::size_t>(rows), kNaN); // the CSV changed between passes: keep the first's rows
            encoded[c] = Encode(values[k]);
            // A constant column gets no element; its value goes into the description.
            if (encoded[c].kind == ColumnData::Constant) continue;
            // A browser does not run a script element of this type, and base64 text has no '<'
            // that could close it.
            out.Put("<script type=\"application/octet-stream\" id=\"column-" + std::to_string(c) + "\">");
            EmitValues(out, encoded[c].kind == ColumnData::Runs ? encoded[c].runs : values[k]);
            out.Put("</script>\n");
            // Only the kind and the constant are needed from here on, so memory stays within one
            // pass.
            encoded[c].runs.clear();
            // Asked after each column written, so that a full disk ends the work before the rest
            // of the CSV is read.
            if (out.error() != 0) return fail("writing the waveform page failed: " + FileError(html, out.error()));
        }
    }
    check_stop();

    std::string meta = "{\"title\":" + JsonString(request.title) + ",\"analysis\":" +
                       JsonString(AnalysisKindName(request.kind)) + ",\"rows\":" + std::to_string(rows) +
                       ",\"x\":" + std::to_string(request.x_column) + ",\"family\":";
    // A family column outside the CSV is written as null, like none at all.
    if (request.family_column >= 0 && static_cast<std::size_t>(request.family_column) < width)
        meta += "{\"column\":" + std::to_string(request.family_column) +
                ",\"labels\":" + JsonStrings(request.family_labels) + "}";
    else
        meta += "null";
    meta += ",\"columns\":[";
    for (std::size_t c = 0; c < width; ++c) {
        const ColumnData &d = encoded[c];
        meta += (c ? ",{\"name\":" : "{\"name\":") + JsonString(request.columns[c].name) +
                ",\"unit\":" + JsonString(ColumnUnit(request.columns[c])) + ",\"data\":" +
                (d.kind == ColumnData::Full ? "\"full\"" : d.kind == ColumnData::Runs ? "\"runs\"" : "\"constant\"");
        if (d.kind == ColumnData::Constant) meta += ",\"value\":" + JsonNumber(d.constant);
        meta += "}";
    }
    std::vector<bool> constant(width);
    for (std::size_t c = 0; c < width; ++c) constant[c] = encoded[c].kind == ColumnData::Constant;
    meta += "],\"panels\":" + JsonPanels(DefaultPanels(request, constant)) + ",\"measures\":" + MeasuresJson(request.measures) +
            "}";
    // Scripts run as the browser reaches them, so the data and this description stand before the
    // code, and the chart library before the page's own script.
    out.Put("<script type=\"application/json\" id=\"waveform-meta\">");
    out.Put(meta);
    out.Put("</script>\n<script>\n");
    out.Put(waveform_assets::Text(waveform_assets::kChartScript));
    out.Put("\n</script>\n<script>\n");
    out.Put(waveform_assets::Text(waveform_assets::kPageScript));
    out.Put("\n</script>\n</body>\n</html>\n");
    // Closed before the rename, because a write error may show up only now.
    if (!out.Close()) return fail("writing the waveform page failed: " + FileError(html, out.error()));
    if (!RenameFile(temporary, html, error)) return false;
    // Set only after the rename; until then each way out removes the temporary file.
    remove_temporary.keep = true;
    return true;
}

} // namespace sim
