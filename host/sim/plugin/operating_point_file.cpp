#include "host/sim/plugin/operating_point_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/sim/output/writers.h"

namespace sim {

namespace {

// The plug-in's table, line by line: a title as written, or the quantity
// of a value line (for messages).
struct Line {
    const char *title;
    const char *value;
};

constexpr Line kLines[] = {
    {"QP of BJT-Model by Prof. Velmarund:", nullptr},
    {"Ube, Ubc, Uce [V]:", nullptr},
    {nullptr, "VBE"},
    {nullptr, "VBC"},
    {nullptr, "VCE"},
    {"I_cc[A], I_bb[A] :", nullptr},
    {nullptr, "IC"},
    {nullptr, "IB"},
    {"Bn, Bi, S_bjt[S] :", nullptr},
    {nullptr, "B_N"},
    {nullptr, "B_I"},
    {nullptr, "S_BJT"},
    {"g_be, g_bc, g_ce, g_fwd [S]:", nullptr},
    {nullptr, "g_be"},
    {nullptr, "g_bc"},
    {nullptr, "g_ce"},
    {nullptr, "g_fwd"},
    {"C_be, C_bc, C_ce[F]:", nullptr},
    {nullptr, "C_be"},
    {nullptr, "C_bc"},
    {nullptr, "C_ce"},
};
constexpr std::size_t kLineCount = sizeof kLines / sizeof kLines[0];
static_assert(kLineCount == 21, "the plug-in's operating-point file has 21 lines");

// The whole text is one number, as the plug-in writes them ("%g": an
// optional sign, digits, point, exponent; "inf" and "nan" too, which the
// plug-in reads back as written, and which the AC load then rejects,
// naming the matrix entry); leading and trailing blanks pass.
bool ReadsAsNumber(const std::string &text, double *value) {
    std::size_t b = text.find_first_not_of(" \t\r"), e = text.find_last_not_of(" \t\r");
    if (b == std::string::npos) return false;
    const char *first = text.data() + b, *last = text.data() + e + 1;
    if (*first == '+') ++first;
    if (first == last || *first == '+') return false;
    const std::from_chars_result r = std::from_chars(first, last, *value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last;
}

std::string Shown(const std::string &text) {
    std::string out;
    for (char c : text.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return "'" + out + (text.size() > 40 ? "...'" : "'");
}

} // namespace

bool CheckOperatingPointFile(const std::string &path, std::string *problem) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *problem = "cannot read it: " + std::string(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is no regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = "cannot read it: " + std::string(std::strerror(errno));
        return false;
    }
    std::string line;
    std::size_t number = 0;
    for (; number < kLineCount; ++number) {
        const Line &expected = kLines[number];
        const std::string which = "line " + std::to_string(number + 1) + " (" +
                                  (expected.title ? std::string("title") : std::string(expected.value)) + ")";
        if (!std::getline(in, line)) {
            *problem = in.bad() ? "cannot read " + which
                                : "it ends after " + std::to_string(number) + " of its 21 lines: " + which + " is missing";
            return false;
        }
        if (in.eof()) {
            *problem = which + " has no line end: the file was cut short";
            return false;
        }
        if (expected.title) {
            if (line != expected.title) {
                *problem = which + " is " + Shown(line) + ", not '" + expected.title + "'";
                return false;
            }
            continue;
        }
        double value = 0;
        if (!ReadsAsNumber(line, &value)) {
            *problem = which + " is " + Shown(line) + ", not a number";
            return false;
        }
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        *problem = "it has more than its 21 lines";
        return false;
    }
    return true;
}

std::string HandOverOperatingPoint(InstanceAdapter &adapter, const std::string &instance, const std::string &stem) {
    const std::string path = stem + "_" + instance + ".op";
    const std::string temporary = TemporaryName(path);
    std::string problem;
    bool written = false;
    try {
        written = adapter.WriteOperatingPoint(temporary);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    if (!written) {
        std::remove(temporary.c_str());
        throw DeviceError(instance + ": the plug-in did not write its operating-point file " + path);
    }
    if (!CheckOperatingPointFile(temporary, &problem)) {
        std::remove(temporary.c_str());
        throw DeviceError(instance + ": the operating-point file the plug-in wrote for " + path +
                          " is not whole: " + problem);
    }
    if (!RenameFile(temporary, path, &problem)) {
        std::remove(temporary.c_str());
        throw DeviceError(instance + ": " + problem);
    }
    if (!CheckOperatingPointFile(path, &problem))
        throw DeviceError(instance + ": the operating-point file " + path + " cannot be read back: " + problem);
    return path;
}

} // namespace sim
