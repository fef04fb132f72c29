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

// Number formatting is most of the writers' time: to_chars, not printf.
void PutNumber(std::FILE *f, double v, std::chars_format format, int precision) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
    std::fwrite(buf, 1, static_cast<std::size_t>(r.ptr - buf), f);
}

// CSV field: quoted when it holds a quote (names come from the netlist).
std::string CsvField(const std::string &text) {
    if (text.find('"') == std::string::npos && text.find(',') == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

bool CsvWriter::Open(const std::string &path, const std::vector<Column> &columns) {
    Close();
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    width_ = columns.size();
    failed_ = false;
    for (std::size_t i = 0; i < columns.size(); ++i)
        std::fprintf(file_, "%s%s", i ? "," : "", CsvField(columns[i].name).c_str());
    std::fputc('\n', file_);
    return true;
}

void CsvWriter::Row(const double *values) {
    if (!file_) return;
    for (std::size_t i = 0; i < width_; ++i) {
        if (i) std::fputc(',', file_);
        PutNumber(file_, values[i], std::chars_format::general, 12);
    }
    if (std::fputc('\n', file_) == EOF) failed_ = true;
}

bool CsvWriter::Close() {
    if (!file_) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

bool RawWriter::Open(const std::string &path, const std::string &title, const std::string &plot_name,
                     const std::vector<Column> &columns, bool complex_values) {
    Close();
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    width_ = columns.size();
    complex_ = complex_values;
    points_ = 0;
    failed_ = false;
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    std::fprintf(file_, "Title: %s\nDate: %s\nPlotname: %s\nFlags: %s\nNo. Variables: %zu\nNo. Points: ",
                 title.c_str(), date, plot_name.c_str(), complex_ ? "complex" : "real", width_);
    count_position_ = std::ftell(file_);
    std::fprintf(file_, "%-20d\nVariables:\n", 0);
    for (std::size_t i = 0; i < columns.size(); ++i)
        std::fprintf(file_, "\t%zu\t%s\t%s\n", i, columns[i].name.c_str(), RawType(columns[i].type));
    std::fprintf(file_, "Values:\n");
    return true;
}

void RawWriter::Row(const double *real, const double *imag) {
    if (!file_) return;
    for (std::size_t i = 0; i < width_; ++i) {
        if (i == 0) std::fprintf(file_, " %ld", points_);
        std::fputc('\t', file_);
        PutNumber(file_, real[i], std::chars_format::scientific, 15);
        if (complex_) {
            std::fputc(',', file_);
            PutNumber(file_, imag ? imag[i] : 0.0, std::chars_format::scientific, 15);
        }
        std::fputc('\n', file_);
    }
    if (std::fputc('\n', file_) == EOF) failed_ = true;
    ++points_;
}

bool RawWriter::Close() {
    if (!file_) return !failed_;
    std::fflush(file_);
    if (std::fseek(file_, count_position_, SEEK_SET) == 0) std::fprintf(file_, "%-20ld", points_);
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

std::string GnuplotQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

bool DrawSvg(const std::string &csv_path, const std::string &svg_path, const PlotSpec &spec, std::string *error) {
    const std::string script_path = svg_path.substr(0, svg_path.size() - 4) + ".gp";
    {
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
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = "gnuplot could not be started (is it installed?)";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "gnuplot failed; see " + log_path;
        return false;
    }
    std::remove(log_path.c_str());
    return true;
}

} // namespace sim
