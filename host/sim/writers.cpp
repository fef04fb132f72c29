/*
 * Writes simulation results as CSV and raw files and draws them as SVG through gnuplot. CsvWriter
 * and RawWriter format their rows straight into the memory block of a BufferedFile, which passes
 * it on whenever room runs short. Write errors do not stop the rows: they set a flag that Close
 * reports, so a caller must look at the result of Close. DrawSvg stands apart from the writers and
 * works on a CSV that is already on disk.
 */
#include "host/sim/writers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>

// Handed to posix_spawnp below, so that gnuplot runs with this process's environment.
extern char **environ;

namespace sim {

namespace {

const char *RawType(ColumnType t) {
    switch (t) {
    case ColumnType::Time: return "time";
    case ColumnType::Frequency: return "frequency";
    case ColumnType::Voltage: return "voltage";
    case ColumnType::Current: return "current";
    case ColumnType::Temperature: return "temperature";
    case ColumnType::Other: return "notype";
    }
    return "notype";
}

// CSV field: quoted when it holds a quote or a comma (names come from the
// netlist).
std::string CsvField(const std::string &text) {
    // A quote inside a quoted field is doubled: v(a,b) becomes "v(a,b)", and a"b becomes "a""b".
    if (text.find('"') == std::string::npos && text.find(',') == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Room for the longest number or line piece formatted in place.
constexpr std::size_t kBufferSize = 1 << 16, kLongestPiece = 64;

} // namespace

bool BufferedFile::Open(const std::string &path) {
    // A file still open is finished first; its result is lost here, because failed_ starts afresh
    // for the new file.
    Close();
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    buffer_.resize(kBufferSize);
    pos_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
    written_ = 0;
    failed_ = false;
    return true;
}

// Empties the buffer even when the write came up short: failed_ then stays set until the next
// Open, and written_ counts the bytes as if they had gone out.
void BufferedFile::Drain() {
    const std::size_t n = static_cast<std::size_t>(pos_ - buffer_.data());
    if (n > 0 && std::fwrite(buffer_.data(), 1, n, file_) != n) failed_ = true;
    written_ += static_cast<long>(n);
    pos_ = buffer_.data();
}

void BufferedFile::Put(const std::string &text) {
    for (char c : text) Put(c);
}

// to_chars, not printf: formatting is most of the writers' time.
void BufferedFile::Number(double v, std::chars_format format, int precision) {
    // to_chars writes nothing usable when the room is too small, and its error is not looked at,
    // so the room is made beforehand. The scientific format with 15 decimals takes at most 24
    // characters; the fixed format would not fit, as 1e300 needs 301 digits.
    if (static_cast<std::size_t>(end_ - pos_) < kLongestPiece) Drain();
    pos_ = std::to_chars(pos_, end_, v, format, precision).ptr;
}

void BufferedFile::Integer(long v) {
    if (static_cast<std::size_t>(end_ - pos_) < kLongestPiece) Drain();
    pos_ = std::to_chars(pos_, end_, v).ptr;
}

// Overwrites bytes in place, so text must be as long as what it replaces. The buffer is drained
// first, or its bytes would land after the patch instead of at the end; the last seek returns to
// the end for further writing.
bool BufferedFile::Patch(long offset, const std::string &text) {
    Drain();
    if (std::fflush(file_) != 0 || std::fseek(file_, offset, SEEK_SET) != 0 ||
        std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fseek(file_, 0, SEEK_END) != 0) {
        failed_ = true;
        return false;
    }
    return true;
}

bool BufferedFile::Close() {
    // Closing again is harmless and repeats the result of the first time.
    if (!file_) return !failed_;
    Drain();
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
    pos_ = end_ = nullptr;
    return !failed_;
}

bool CsvWriter::Open(const std::string &path, const std::vector<Column> &columns) {
    if (!file_.Open(path)) return false;
    width_ = columns.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) file_.Put(',');
        file_.Put(CsvField(columns[i].name));
    }
    file_.Put('\n');
    return true;
}

// values must hold one number per column given to Open. Twelve significant digits are kept: 1/3
// becomes 0.333333333333.
void CsvWriter::Row(const double *values) {
    if (!file_.is_open()) return;
    for (std::size_t i = 0; i < width_; ++i) {
        if (i) file_.Put(',');
        file_.Number(values[i], std::chars_format::general, 12);
    }
    file_.Put('\n');
}

bool RawWriter::Open(const std::string &path, const std::string &title, const std::string &plot_name,
                     const std::vector<Column> &columns, bool complex_values) {
    // Needed although BufferedFile::Open closes too: only this Close writes the point count of an
    // earlier file, and it must do so before points_ and count_position_ change.
    Close();
    if (!file_.Open(path)) return false;
    width_ = columns.size();
    complex_ = complex_values;
    points_ = 0;
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    file_.Put("Title: " + title + "\nDate: " + date + "\nPlotname: " + plot_name + "\nFlags: " +
              (complex_ ? "complex" : "real") + "\nNo. Variables: " + std::to_string(width_) + "\nNo. Points: ");
    // Taken right after "No. Points: ", where the count field starts; any text put in between
    // would make Close overwrite the wrong bytes.
    count_position_ = file_.Offset();
    file_.Put(CountField(0) + "\nVariables:\n");
    for (std::size_t i = 0; i < columns.size(); ++i)
        file_.Put("\t" + std::to_string(i) + "\t" + columns[i].name + "\t" + RawType(columns[i].type) + "\n");
    file_.Put("Values:\n");
    return true;
}

void RawWriter::Row(const double *real, const double *imag) {
    if (!file_.is_open()) return;
    for (std::size_t i = 0; i < width_; ++i) {
        // Only the first value of a point carries its number, counted from 0; the others start
        // with the tab. A complex file without imag gets 0 as imaginary part.
        if (i == 0) file_.Put(' '), file_.Integer(points_);
        file_.Put('\t');
        file_.Number(real[i], std::chars_format::scientific, 15);
        if (complex_) {
            file_.Put(',');
            file_.Number(imag ? imag[i] : 0.0, std::chars_format::scientific, 15);
        }
        file_.Put('\n');
    }
    file_.Put('\n');
    ++points_;
}

// The point count, left-aligned in a field wide enough for any count, so
// that it can be written over the zero of the header at the end.
std::string RawWriter::CountField(long points) {
    // The largest 64-bit count has 19 digits, so the zero of the header and the final count both
    // take 20 characters and the patch fits exactly.
    std::string text = std::to_string(points);
    text.resize(std::max<std::size_t>(text.size(), 20), ' ');
    return text;
}

bool RawWriter::Close() {
    if (!file_.is_open()) return file_.Close();
    // The result can be ignored: a failed patch sets failed_, which Close returns.
    file_.Patch(count_position_, CountField(points_));
    return file_.Close();
}

std::string GnuplotQuoted(const std::string &text) {
    std::string out = "'";
    // Within single quotes gnuplot reads a doubled quote as one, so it's becomes 'it''s'. Control
    // characters are dropped because a line break would end the command.
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

bool DrawSvg(const std::string &csv_path, const std::string &svg_path, const PlotSpec &spec, std::string *error) {
    // svg_path must end in a suffix of four characters: a.svg gives a.gp here and a.gnuplot.log
    // below.
    const std::string script_path = svg_path.substr(0, svg_path.size() - 4) + ".gp";
    {
        // The enclosing block closes the script, and so flushes it, before gnuplot reads it.
        std::ofstream gp(script_path);
        if (!gp) {
            *error = "cannot write " + script_path;
            return false;
        }
        const std::size_t panels = spec.panels.size();
        const int height = static_cast<int>(panels <= 1 ? 480 : 300 * panels);
        gp << "set terminal svg size 800," << height << " dynamic noenhanced font 'sans,11' background '#ffffff'\n"
           << "set output " << GnuplotQuoted(svg_path) << "\n"
           << "set datafile separator ','\n"
           << "set grid\nset key outside right top noenhanced\n"
           << (spec.log_x ? "set logscale x\n" : "");
        if (panels > 1)
            gp << "set multiplot layout " << panels << ",1 title " << GnuplotQuoted(spec.title) << " noenhanced\n";
        else
            gp << "set title " << GnuplotQuoted(spec.title) << " noenhanced\n";
        for (std::size_t p = 0; p < panels; ++p) {
            const Panel &panel = spec.panels[p];
            gp << "set xlabel " << (p + 1 == panels ? GnuplotQuoted(spec.x_label) : "''") << " noenhanced\n"
               << "set ylabel " << GnuplotQuoted(panel.y_label) << " noenhanced\n"
               << "plot ";
            for (std::size_t c = 0; c < panel.curves.size(); ++c) {
                const Curve &curve = panel.curves[c];
                std::string y = "$" + std::to_string(curve.column);
                if (curve.decibel) y = "20*log10(abs(" + y + "))";
                // Draws only the rows whose filter column holds filter_value; the others become
                // NaN, which gnuplot leaves out. Column 1, value 3 and y column 5 give
                // (abs($1-(3))<=3e-09?$5:NaN). The tolerance allows for values rounded in the CSV,
                // and the inner parentheses keep a negative value from following the minus sign
                // directly.
                if (curve.filter_column > 0) {
                    char value[40];
                    std::snprintf(value, sizeof value, "%.12g", curve.filter_value);
                    const double tol = 1e-9 * std::max(1e-30, std::fabs(curve.filter_value));
                    char tol_text[40];
                    std::snprintf(tol_text, sizeof tol_text, "%.3g", tol);
                    y = "(abs($" + std::to_string(curve.filter_column) + "-(" + value + "))<=" + tol_text + "?" +
                        y + ":NaN)";
                } else {
                    y = "(" + y + ")";
                }
                gp << (c ? ", \\\n     " : "") << GnuplotQuoted(csv_path) << " skip 1 using " << spec.x_column
                   << ":" << y << " with lines lw 1.5 title " << GnuplotQuoted(curve.title);
            }
            gp << "\n";
        }
        if (panels > 1) gp << "unset multiplot\n";
    }
    // gnuplot reads the script file; its output goes nowhere but the SVG.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log_path = svg_path.substr(0, svg_path.size() - 4) + ".gnuplot.log";
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char arg0[] = "gnuplot";
    std::string script_arg = script_path;
    char *argv[] = {arg0, script_arg.data(), nullptr};
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno.
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = "gnuplot could not be started (is it installed?)";
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait while gnuplot still runs, so it is repeated then.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "gnuplot failed; see " + log_path;
        return false;
    }
    // The log is kept only on failure, where the error message names it; the script stays either
    // way.
    std::remove(log_path.c_str());
    return true;
}

} // namespace sim
