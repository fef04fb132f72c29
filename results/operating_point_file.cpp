// The operating-point file: 21 lines that carry the operating point of a DC
// or transient instance to an AC instance. Writer and reader share one table
// (operating_point_lines.def), so each line has the same meaning both ways.
#include <cstdio>
#include <cstring>

#include "plugin/handlers.h"
#include "results/decimal_text.h"
#include "results/operating_point_lines.h"

namespace bjt {
namespace {

// A line is either a title or one value.
struct FileLine {
    const char *title;
    double InstanceBlock::*value;
};

const FileLine kLines[] = {
#define BJT_TITLE_LINE(text) {text, nullptr},
#define BJT_VALUE_LINE(field, label) {nullptr, &InstanceBlock::field},
#include "results/operating_point_lines.def"
#undef BJT_TITLE_LINE
#undef BJT_VALUE_LINE
};
static_assert(sizeof kLines / sizeof kLines[0] == kOperatingPointLineCount, "one table");

// Each read takes at most this many characters: a longer line comes in
// pieces, and every piece counts as a line of its own.
constexpr int kLineBufferSize = 254;

// One line as fgets reads it: up to and including the line end, or
// kLineBufferSize - 1 characters. At the end of the file (or on a read
// error) with nothing read, the buffer keeps what it held and the result is
// false. A NUL byte inside a line ends the number but not the line.
bool ReadLine(std::FILE *file, char (&line)[kLineBufferSize]) {
    int c = std::getc(file);
    if (c == EOF) return false;
    int length = 0;
    for (;;) {
        line[length++] = static_cast<char>(c);
        if (c == '\n' || length == kLineBufferSize - 1) break;
        c = std::getc(file);
        if (c == EOF) break;
    }
    line[length] = '\0';
    return true;
}

} // namespace

void WriteOperatingPoint(const InstanceBlock &b, const char *path) {
    if (!path) return;
    std::FILE *file = std::fopen(path, "w");
    if (!file) return;
    for (const FileLine &line : kLines) {
        if (line.title) {
            std::fputs(line.title, file);
        } else {
            char text[kDecimalTextSize];
            FormatDecimal(b.*line.value, text);
            std::fputs(text, file);
        }
        std::fputc('\n', file);
    }
    std::fclose(file);
}

void ReadOperatingPoint(InstanceBlock &b, const char *path) {
    if (!path) return;
    std::FILE *file = std::fopen(path, "r");
    if (!file) return;
    char line[kLineBufferSize] = "";
    // Until the first line is read the buffer holds nothing from the file:
    // an empty file then leaves every field as it was.
    bool any_line_read = false;
    for (const FileLine &expected : kLines) {
        if (ReadLine(file, line)) any_line_read = true;
        // A missing line takes the text last read, as the buffer still holds it.
        if (expected.value && any_line_read) b.*expected.value = ParseDecimal(line);
    }
    std::fclose(file);
}

} // namespace bjt
