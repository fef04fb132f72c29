/*
 * Lists the plug-in's catalogue for a reader. ParameterListing and OutputListing each take the
 * catalogue items of one kind, look every item up by name in the model reference and collect the
 * cells in a Table. For Markdown the cells are escaped as they are stored and MarkdownRow joins
 * them; for text they stay raw, and TextTable measures the columns and wraps the last one. Remarks
 * closes both forms. Nothing is kept between calls.
 */
#include "host/sim/plugin/reference_listing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/sim/plugin/model_reference.h"

namespace sim {

namespace {

constexpr int kParameterKind = 2, kOutputKind = 3;
// These two fill the cells of a catalogue item whose lookup in the model reference gives null, so
// the item is still listed.
constexpr const char *kUnknownToTable = "?";
constexpr const char *kNotInTable = "not in hostsim's reference table";

using Row = std::vector<std::string>;

// Each row must have as many cells as headers, and there must be at least one column: TextTable
// indexes the rows by the header count.
struct Table {
    Row headers;
    std::vector<Row> rows;
};

// Splits text into lines of at most width columns at blanks; a word longer
// than a line is cut.
std::vector<std::string> Wrap(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_width = 0, i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i == text.size()) break;
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        i = end;
        // Each pass places the word, flushes the current line and tries again, or cuts a piece
        // off. With width 5, "ab cdefgh" gives "ab", "cdefg" and "h": the long word first ends the
        // line of "ab", then loses five columns, and its rest starts the next line.
        for (;;) {
            const std::size_t w = DisplayWidth(word);
            // The 1 is the blank that joins the word to a line already begun.
            const std::size_t need = line.empty() ? w : line_width + 1 + w;
            if (need <= width) {
                if (!line.empty()) line += ' ', ++line_width;
                line += word, line_width += w;
                break;
            }
            if (!line.empty()) {
                lines.push_back(line), line.clear(), line_width = 0;
                continue;
            }
            // A word wider than a line: the part that fits, by code points.
            std::size_t cut = 0, cols = 0;
            // The cut counts columns but moves over bytes, taking a code point's continuation
            // bytes along, so that no character is split between two lines.
            while (cut < word.size() && cols < width) {
                ++cut, ++cols;
                while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
            if (word.empty()) break;
        }
    }
    // Text that is empty or all blanks still gives one empty line; without it TextTable would drop
    // a row whose last cell is empty, along with its other columns.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Counts columns, where setw or a byte count would pad too little after non-ASCII text. Text
// already wide enough is returned unchanged, not cut.
std::string Pad(const std::string &text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    return text + std::string(w < width ? width - w : 0, ' ');
}

// Columns as wide as their widest cell, two blanks apart; the last column
// takes what is left of the width and wraps. A cell may hold several
// lines, separated by '\n'.
std::string TextTable(const Table &table, std::size_t width) {
    const std::size_t n = table.headers.size();
    std::vector<std::size_t> widths(n, 0);
    auto measure = [&](const Row &row) {
        // The last column is left out, as its width comes from what remains.
        for (std::size_t c = 0; c + 1 < n; ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    };
    measure(table.headers);
    for (const Row &row : table.rows) measure(row);
    std::size_t indent = 0;
    for (std::size_t c = 0; c + 1 < n; ++c) indent += widths[c] + 2;
    // At width 100 an indent of 60 leaves 40 columns. An indent of 85 would leave 15, so the
    // column gets 20 and lines may reach 105. Comparing with the sum keeps the unsigned
    // subtraction from wrapping below zero.
    const std::size_t last = width > indent + 20 ? width - indent : 20;
    std::string out;
    auto put = [&](const Row &row) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        const std::string &text = row[n - 1];
        for (;;) {
            const std::size_t end = text.find('\n', start);
            // On the last part end is npos, and substr limits the huge count to the end of the
            // text.
            for (const std::string &l : Wrap(text.substr(start, end - start), last)) lines.push_back(l);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        for (std::size_t k = 0; k < lines.size(); ++k) {
            std::string line;
            // Only the first line shows the other cells; the lines after it get blanks of the same
            // width, so the wrapped text stays in its column.
            for (std::size_t c = 0; c + 1 < n; ++c) line += Pad(k == 0 ? row[c] : std::string(), widths[c] + 2);
            line += lines[k];
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
    };
    put(table.headers);
    for (const Row &row : table.rows) put(row);
    return out;
}

// Markdown cell text: the characters that would end the cell or start
// emphasis are escaped, line breaks become "; ".
std::string MarkdownText(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') out += "; ";
        else if (c == '|' || c == '*' || c == '_' || c == '\\' || c == '`') out += '\\', out += c;
        else out += c;
    }
    return out;
}

// Backslash escapes do not work inside a code span, so a backquote or a bar, which would end the
// span or the cell, becomes an apostrophe: a|b is written as a'b.
std::string MarkdownCode(const std::string &text) {
    std::string out = "`";
    for (char c : text) out += c == '`' || c == '|' ? '\'' : c;
    return out + "`";
}

std::string MarkdownRow(const Row &cells) {
    std::string out = "|";
    for (const std::string &cell : cells) out += " " + cell + " |";
    return out + "\n";
}

// Keeps apart a parameter the reference does not know and one it knows but that has no checked
// range; the bounds are read only in the remaining case.
std::string RangeText(const ParameterReference *ref) {
    if (!ref) return kUnknownToTable;
    if (!ref->checked) return "not checked";
    return BoundText(ref->lower) + " to " + BoundText(ref->upper);
}

std::string Remarks(const std::vector<std::string> &remarks, ListingFormat format, std::size_t width) {
    std::string out;
    if (format == ListingFormat::Markdown) {
        for (const std::string &r : remarks) out += "- " + MarkdownText(r) + "\n";
        return out;
    }
    // As text the remarks run together into one wrapped paragraph, while in Markdown each is a
    // list item of its own.
    std::string text;
    for (const std::string &r : remarks) text += (text.empty() ? "" : " ") + r;
    for (const std::string &line : Wrap(text, width)) out += line + "\n";
    return out;
}

} // namespace

std::size_t DisplayWidth(const std::string &text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é", the bytes C3 A9,
    // counts as one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The lower limit is written plainly and the upper one in powers: 0.01 stays "0.01", 10000 becomes
// "1e4". Zero is kept out of the powers, where it would read "0e0".
std::string BoundText(double value) {
    // Shortest round trip, in any locale.
    const bool powers = value != 0 && (std::fabs(value) < 0.01 || std::fabs(value) >= 1e4);
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value,
                                                 powers ? std::chars_format::scientific : std::chars_format::fixed);
    // to_chars writes no terminating null, so the end of the text comes from r.ptr.
    std::string s(text, r.ptr);
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // to_chars gives the exponent a sign and at least two digits; going through an integer drops
    // the plus and the leading zero, so "1e+12" becomes "1e12" and "5e-03" becomes "5e-3".
    return s.substr(0, e) + "e" + std::to_string(std::atoi(s.c_str() + e + 1));
}

std::string ParameterListing(const host::PluginLibrary &library, ListingFormat format, std::size_t width) {
    const std::vector<host::CatalogueItem> items = library.OfKind(kParameterKind);
    Table table;
    const bool markdown = format == ListingFormat::Markdown;
    table.headers = markdown ? Row{"name", "default", "range", "unit", "description", "notes"}
                             : Row{"NAME", "DEFAULT", "RANGE", "UNIT", "DESCRIPTION"};
    for (const host::CatalogueItem &item : items) {
        const ParameterReference *ref = FindParameterReference(item.name);
        const std::string unit = ref ? ref->unit : kUnknownToTable;
        const std::string note = ref ? ref->note : kNotInTable;
        // The catalogue's descriptions may end in a blank.
        std::string description = item.description;
        while (!description.empty() && description.back() == ' ') description.pop_back();
        // Markdown has a column for the note. In text the note goes below the description in the
        // same cell, and an empty one adds no line break, which would show as a blank line.
        if (markdown)
            table.rows.push_back({MarkdownCode(item.name), MarkdownCode(item.default_text), RangeText(ref),
                                  MarkdownText(unit), MarkdownText(description), MarkdownText(note)});
        else
            table.rows.push_back({item.name, item.default_text, RangeText(ref), unit,
                                  note.empty() ? description : description + "\n" + note});
    }
    const std::vector<std::string> remarks = [&] {
        std::vector<std::string> r = {"The default is the catalogue's text, taken where neither the instance line "
                                      "nor its .model line sets the parameter (NAME=value)."};
        for (const std::string &s : ParameterRemarks()) r.push_back(s);
        return r;
    }();
    std::string out;
    if (markdown) {
        out += "## Parameters\n\n";
        out += std::to_string(items.size()) + " parameters, in the order of the plug-in's catalogue.\n\n";
        out += MarkdownRow(table.headers);
        // Markdown takes the rows for a table only with this line of dashes below the headers, one
        // cell for each column.
        out += MarkdownRow(Row(table.headers.size(), "---"));
        for (const Row &row : table.rows) out += MarkdownRow(row);
        out += "\n" + Remarks(remarks, format, width);
        return out;
    }
    out += std::to_string(items.size()) + " parameters of " + library.Path() + "\n\n";
    out += TextTable(table, width) + "\n" + Remarks(remarks, format, width);
    return out;
}

// Works as ParameterListing does, with the meaning as the wrapped last column. An output that the
// reference lacks keeps its place in the catalogue's order and is included in the count.
std::string OutputListing(const host::PluginLibrary &library, ListingFormat format, std::size_t width) {
    const std::vector<host::CatalogueItem> items = library.OfKind(kOutputKind);
    Table table;
    const bool markdown = format == ListingFormat::Markdown;
    table.headers = markdown ? Row{"name", "unit", "meaning"} : Row{"NAME", "UNIT", "MEANING"};
    for (const host::CatalogueItem &item : items) {
        const OutputReference *ref = FindOutputReference(item.name);
        const std::string unit = ref ? ref->unit : kUnknownToTable;
        const std::string meaning = ref ? ref->meaning : kNotInTable;
        if (markdown)
            table.rows.push_back({MarkdownCode(item.name), MarkdownText(unit), MarkdownText(meaning)});
        else
            table.rows.push_back({item.name, unit, meaning});
    }
    const std::vector<std::string> remarks = {
        "Every output of an instance N1 is a result column N1.NAME (N1.IC); '.save N1.*' keeps them all.",
        "Device frame: for pnp the voltages and currents are those of the npn mirror, so that a conducting "
        "device of either polarity shows positive VCE, VBE, IC and IB.",
        "The flags (unit -) read 0 or 1."};
    std::string out;
    if (markdown) {
        out += "## Outputs\n\n";
        out += std::to_string(items.size()) + " outputs, in the order of the plug-in's catalogue.\n\n";
        out += MarkdownRow(table.headers);
        out += MarkdownRow(Row(table.headers.size(), "---"));
        for (const Row &row : table.rows) out += MarkdownRow(row);
        out += "\n" + Remarks(remarks, format, width);
        return out;
    }
    out += std::to_string(items.size()) + " outputs of " + library.Path() + "\n\n";
    out += TextTable(table, width) + "\n" + Remarks(remarks, format, width);
    return out;
}

} // namespace sim
