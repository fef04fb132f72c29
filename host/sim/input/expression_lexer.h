// The lexemes of an expression's text, and the located messages of its
// errors: shared by the parser (expression.cpp) and the rewriting of texts
// (expression_text.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "host/sim/input/expression.h"

namespace sim {
namespace expression_lexer {

enum class Token {
    End, Number, Name, LeftParen, RightParen, Comma, Question, Colon, Plus, Minus, Star, Slash, Percent,
    Power, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or, Not,
};

struct Lexeme {
    Token token = Token::End;
    std::size_t begin = 0, end = 0; // offsets in the text
    double number = 0.0;
    std::size_t column() const { return begin + 1; }
};

// Splits an expression's text into lexemes, one ahead.
class Lexer {
  public:
    explicit Lexer(const std::string &text) : text_(text) {}

    const Lexeme &next() const { return next_; }
    // The next lexeme ends at end (a caller that read its text itself).
    void EndNextAt(std::size_t end) { next_.end = end; }
    std::string Spelling() const { return text_.substr(next_.begin, next_.end - next_.begin); }
    void Advance();

  private:
    void LexNumber(std::size_t i);
    void LexSymbol(std::size_t i);

    const std::string &text_;
    Lexeme next_;
};

// "what at column 3 of 'text'" (the text shortened around the column when
// long), or "what in 'text'" for column 0.
ExpressionError Located(const std::string &what, const std::string &text, std::size_t column);
// A quoted piece of the text, shortened when long.
std::string Quote(const std::string &piece);

// v(a), v(a,b) and i(V1) of a behavioural expression or a measure: the
// offset of the ')' that closes the '(' at `open`, or npos when there is
// none; the names inside are read as written, not as an expression.
std::size_t ColumnClose(const std::string &text, std::size_t open);
// Whether the name, followed by '(', reads a result column (v or i).
bool IsColumnHead(const std::string &name);

} // namespace expression_lexer
} // namespace sim
