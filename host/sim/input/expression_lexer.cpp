/*
 * Cuts the text of an expression into lexemes, one ahead of the caller, and words the errors that
 * point into that text. Advance starts where the last lexeme ended, skips blanks, and goes by the
 * first character: numbers go to LexNumber, operators to LexSymbol, names it takes itself. Nothing
 * is read at construction, so a caller has to call Advance once before next() holds the first
 * lexeme. The lexer keeps a reference to the text, which must outlive it.
 */
#include "host/sim/input/expression_lexer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {
namespace expression_lexer {

namespace {

// The text in a message: whole when short, else the part around the column.
std::string Excerpt(const std::string &text, std::size_t column) {
    // kBefore and kAfter add up to kWhole, so a long text is cut to 60 characters at most, plus
    // the dots. For column 100 of 200 characters, at is 99 and the excerpt covers offsets 74 to
    // 133.
    constexpr std::size_t kWhole = 60, kBefore = 25, kAfter = 35;
    if (text.size() <= kWhole) return text;
    const std::size_t at = column > 0 ? std::min(column - 1, text.size()) : 0;
    const std::size_t begin = at > kBefore ? at - kBefore : 0;
    const std::size_t end = std::min(text.size(), at + kAfter);
    return (begin > 0 ? "..." : "") + text.substr(begin, end - begin) + (end < text.size() ? "..." : "");
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The dot makes "n1.ic" one name, though a name cannot start with one.
bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Longer spellings first, so that "**" is not read as two "*".
const struct {
    const char *spelling;
    Token token;
} kSymbols[] = {
    {"**", Token::Power},    {"<=", Token::LessEqual}, {">=", Token::GreaterEqual}, {"==", Token::Equal},
    {"!=", Token::NotEqual}, {"<>", Token::NotEqual},  {"&&", Token::And},          {"||", Token::Or},
    {"(", Token::LeftParen}, {")", Token::RightParen}, {",", Token::Comma},         {"?", Token::Question},
    {":", Token::Colon},     {"+", Token::Plus},       {"-", Token::Minus},         {"*", Token::Star},
    {"/", Token::Slash},     {"%", Token::Percent},    {"^", Token::Power},         {"<", Token::Less},
    {">", Token::Greater},   {"!", Token::Not},
};

// Characters that are part of an operator elsewhere, with what is meant.
const struct {
    char c;
    const char *message;
} kNearMisses[] = {
    {'=', "'=' is not an operator (compare with '==')"},
    {'&', "'&' is not an operator (use '&&')"},
    {'|', "'|' is not an operator (use '||')"},
};

} // namespace

ExpressionError Located(const std::string &what, const std::string &text, std::size_t column) {
    if (column == 0) return ExpressionError(what + " in '" + Excerpt(text, 0) + "'", 0);
    return ExpressionError(
        what + " at column " + std::to_string(column) + " of '" + Excerpt(text, column) + "'", column);
}

std::string Quote(const std::string &piece) {
    constexpr std::size_t kLongest = 40;
    return "'" + (piece.size() <= kLongest ? piece : piece.substr(0, kLongest) + "...") + "'";
}

// The first ')' closes the call; parentheses inside are not counted.
std::size_t ColumnClose(const std::string &text, std::size_t open) { return text.find(')', open); }

bool IsColumnHead(const std::string &name) {
    const std::string lower = Lower(name);
    return lower == "v" || lower == "i";
}

void Lexer::Advance() {
    // EndNextAt may have moved this end, which is how a caller makes the lexer jump over text it
    // read itself.
    std::size_t i = next_.end;
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
    next_ = Lexeme();
    // At the end of the text this leaves an empty End lexeme, and calling Advance again gives the
    // same one.
    next_.begin = next_.end = i;
    if (i >= text_.size()) return;
    const char c = text_[i];
    // ".5" starts a number; a '.' without a digit after it goes to LexSymbol, which refuses it.
    if (IsDigit(c) || (c == '.' && i + 1 < text_.size() && IsDigit(text_[i + 1]))) {
        LexNumber(i);
    } else if (IsNameStart(c)) {
        while (i < text_.size() && IsNamePart(text_[i])) ++i;
        next_.token = Token::Name;
        next_.end = i;
    } else {
        LexSymbol(i);
    }
}

// A decimal with an optional exponent, then whatever letters and digits
// stick to it, all for ParseSpiceNumber: "1k2" and "1.5.3" are refused as
// numbers rather than read as two.
void Lexer::LexNumber(std::size_t i) {
    const std::size_t begin = i;
    while (i < text_.size() && IsDigit(text_[i])) ++i;
    if (i < text_.size() && text_[i] == '.') ++i;
    while (i < text_.size() && IsDigit(text_[i])) ++i;
    // Only an exponent with a digit is stepped into here. In "2e-3" this carries i over the sign,
    // which would otherwise end the number; in "1e" the letter is left to the suffix loop below.
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
        if (j < text_.size() && IsDigit(text_[j])) i = j;
    }
    while (i < text_.size() && IsNamePart(text_[i])) ++i;
    // Token and end are set before parsing because Spelling() in the message needs the end.
    next_.token = Token::Number;
    next_.end = i;
    if (!ParseSpiceNumber(text_.substr(begin, i - begin), &next_.number))
        throw Located(Quote(Spelling()) + " is not a number", text_, next_.column());
}

void Lexer::LexSymbol(std::size_t i) {
    for (const auto &s : kSymbols) {
        // n counts the characters that match; reaching the terminator means the whole spelling
        // fits. For "<5", "<=" stops at n = 1 and the later "<" matches.
        std::size_t n = 0;
        while (s.spelling[n] != '\0' && i + n < text_.size() && text_[i + n] == s.spelling[n]) ++n;
        if (s.spelling[n] == '\0') {
            next_.token = s.token;
            next_.end = i + n;
            return;
        }
    }
    // Reached only when no operator fits, so "==" and "&&" do not end up here.
    for (const auto &m : kNearMisses)
        if (text_[i] == m.c) throw Located(m.message, text_, i + 1);
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    char shown[32];
    if (std::isprint(c)) std::snprintf(shown, sizeof shown, "'%c'", c);
    else
        std::snprintf(shown, sizeof shown, "0x%02x", c);
    throw Located(std::string("unexpected character ") + shown, text_, i + 1);
}

} // namespace expression_lexer
} // namespace sim
