/*
 * Reads number tokens of an element line, failing at that line when one does not parse, and
 * answers questions about the element kinds from their table of readers.
 */
#include "host/sim/input/element_line.h"

#include <cctype>

#include "host/sim/input/spice_number.h"

namespace sim {

double ElementLine::Number(const std::string &token, const std::string &what) const {
    double v = 0;
    if (!ParseSpiceNumber(token, &v)) Fail(what + ": '" + token + "' is not a number");
    return v;
}

const ElementReader *ElementReaders::Find(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const ElementReader *reader : readers_)
        if (reader->letter == upper) return reader;
    return nullptr;
}

std::string ElementReaders::Letters() const {
    std::string letters;
    const std::size_t n = readers_.size();
    for (std::size_t i = 0; i < n; ++i) {
        letters += readers_[i]->letter;
        // With three letters, ", " follows the first, " and " the second and nothing the last.
        letters += i + 2 < n ? ", " : i + 2 == n ? " and " : "";
    }
    return letters;
}

SyntaxLookup ElementReaders::Syntax() const {
    // The returned function holds this object's address, so the table must outlive it. For an
    // unknown letter it returns false and leaves *syntax untouched.
    return [this](char letter, ElementSyntax *syntax) {
        const ElementReader *reader = Find(letter);
        if (!reader) return false;
        *syntax = reader->syntax;
        return true;
    };
}

} // namespace sim
