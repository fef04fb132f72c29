/*
 * Checks an operating-point file line by line against the model's own list of expected lines, and
 * moves a freshly written one into place only after it has passed. The writer works under a
 * temporary name, and each failure up to the rename removes that file before an error leaves the
 * function. The check stops at the first fault and words it for the user, so the hand-over only
 * adds the instance and the path.
 */
#include "host/sim/plugin/operating_point_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/sim/output/writers.h"
#include "results/operating_point_lines.h"

namespace sim {

namespace {

constexpr std::size_t kLineCount = bjt::kOperatingPointLineCount;

// The whole text is one number, as the plug-in writes them ("%g": an
// optional sign, digits, point, exponent; "inf" and "nan" too, which the
// plug-in reads back as written, and which the AC load then rejects,
// naming the matrix entry); leading and trailing blanks pass.
bool ReadsAsNumber(const std::string &text, double *value) {
    std::size_t b = text.find_first_not_of(" \t\r"), e = text.find_last_not_of(" \t\r");
    if (b == std::string::npos) return false;
    const char *first = text.data() + b, *last = text.data() + e + 1;
    // std::from_chars takes a leading minus but no plus, so a plus is stepped over here. A lone
    // "+" then leaves nothing to read and is refused.
    if (*first == '+') ++first;
    if (first == last || *first == '+') return false;
    const std::from_chars_result r = std::from_chars(first, last, *value, std::chars_format::general);
    // Both tests are needed: ec catches text such as "abc" or a value too large for a double, ptr
    // catches a number with something after it, as in "1.5x" or "1 2".
    return r.ec == std::errc() && r.ptr == last;
}

// Keeps a damaged line printable within a message: at most 40 bytes, control characters as '?'.
// The cast keeps bytes from 0x80 up from counting as negative, and so as control characters, where
// char is signed.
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
    // Tested before opening, because opening a named pipe for reading can block until a writer
    // comes. stat follows links, so a link to a regular file passes.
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
        const bjt::OperatingPointLine &expected = bjt::kOperatingPointLines[number];
        const std::string which = "line " + std::to_string(number + 1) + " (" +
                                  (expected.title ? std::string("title") : std::string(expected.label)) + ")";
        if (!std::getline(in, line)) {
            *problem = in.bad() ? "cannot read " + which
                                : "it ends after " + std::to_string(number) + " of its " + std::to_string(kLineCount) +
                                      " lines: " + which + " is missing";
            return false;
        }
        // getline also succeeds on a last line without a newline. Such a line may be cut and still
        // read as a number ("0.0012" left of "0.00123"), so the last line needs its newline too.
        if (in.eof()) {
            *problem = which + " has no line end: the file was cut short";
            return false;
        }
        if (expected.title) {
            // Titles must match byte for byte: a trailing blank or carriage return, which a value
            // line may have, fails here.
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
    // Even one blank line after the last expected one counts as too many.
    if (in.peek() != std::char_traits<char>::eof()) {
        *problem = "it has more than its " + std::to_string(kLineCount) + " lines";
        return false;
    }
    return true;
}

std::string HandOverOperatingPoint(InstanceAdapter &adapter, const std::string &instance, const std::string &stem) {
    const std::string path = stem + "_" + instance + ".op";
    const std::string temporary = TemporaryName(path);
    std::string problem;
    bool written = false;
    // The request can fail in two ways, by throwing or by returning false, and both must remove
    // the temporary file. Removing one that was never created does no harm, as the result of
    // std::remove is ignored.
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
    // From here on the file stays under its final name even when this second check fails.
    if (!CheckOperatingPointFile(path, &problem))
        throw DeviceError(instance + ": the operating-point file " + path + " cannot be read back: " + problem);
    return path;
}

} // namespace sim
