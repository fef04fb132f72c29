/*
 * Rewrites expression texts by replacing names and calls while copying the rest unchanged.
 * EditNames walks the lexemes and offers each name to an edit; RewriteNames and Expander supply
 * such edits. Expander takes a call's arguments apart, expands them, puts them into the function's
 * body through RewriteNames, and expands that result in turn, one depth level further down. An
 * edit may read on with the lexer, and EditNames then continues from wherever the edit left it.
 */
#include "host/sim/input/expression_text.h"

#include <cctype>
#include <functional>

#include "host/sim/input/expression.h"
#include "host/sim/input/expression_lexer.h"
#include "host/sim/input/letter_case.h"

namespace sim {

using expression_lexer::Lexer;
using expression_lexer::Located;
using expression_lexer::Quote;
using expression_lexer::Token;

namespace {

std::string Trimmed(const std::string &text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// With the lexer just past a name that the next '(' makes a v(...) or
// i(...): moves it past the ')' and gives the offset of the ')'.
std::size_t SkipColumn(Lexer &lexer, const std::string &text) {
    // The lexer's next lexeme must be the '(' here, as its offset is where the search starts.
    const std::size_t open = lexer.next().begin, close = expression_lexer::ColumnClose(text, open);
    if (close == std::string::npos) throw Located("missing ')' for the '('", text, open + 1);
    // Only the '(' has been lexed so far, so stretching it over the ')' keeps the inside away from
    // the lexer, which would refuse a node name such as "1k2" as a bad number.
    lexer.EndNextAt(close + 1);
    lexer.Advance();
    return close;
}

// A name of the text with the lexer just past it; the edit may read on
// with the lexer and, to replace the text from the name's start, give the
// replacement and where the replaced text ends.
struct NameAt {
    // Refers to a local of EditNames, so a NameAt is good only during the edit call.
    const expression_lexer::Lexeme &name;
    std::string spelling; // as written
    bool called;          // a '(' follows
};
using NameEdit = std::function<bool(Lexer &lexer, const NameAt &at, std::string *replacement, std::size_t *end)>;

// The text with the edits of its names made, every other byte kept; with
// `growth`, a text longer than kMaxExpandedLength is refused with that
// message.
std::string EditNames(const std::string &text, const NameEdit &edit, const char *growth = nullptr) {
    Lexer lexer(text);
    std::string out;
    std::size_t copied = 0; // text before this offset is in out
    lexer.Advance();
    while (lexer.next().token != Token::End) {
        // A copy, since Advance overwrites the lexeme that next() refers to.
        const expression_lexer::Lexeme name = lexer.next();
        lexer.Advance();
        if (name.token != Token::Name) continue;
        const NameAt at{name, text.substr(name.begin, name.end - name.begin),
                        lexer.next().token == Token::LeftParen};
        std::string replacement;
        std::size_t end = name.end;
        // On false nothing is copied yet: the name goes out with the text before the next
        // replacement, or with the tail.
        if (!edit(lexer, at, &replacement, &end)) continue;
        out.append(text, copied, name.begin - copied);
        out += replacement;
        copied = end;
        // Checked after each replacement, so that a growing text is given up before the remaining
        // names are expanded.
        if (growth && out.size() > kMaxExpandedLength)
            throw Located(growth + std::to_string(kMaxExpandedLength) + " characters", text, name.column());
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Holds the lookup by reference, so it must not outlive the function it was given.
class Expander {
  public:
    explicit Expander(const FunctionLookup &lookup) : lookup_(lookup) {}

    // With f(x) = x*2, "1+f(a)" becomes "1+((a)*2)": the argument "a" goes into the body as "(a)",
    // and the body gets its own parentheses.
    std::string Expand(const std::string &text, int depth) {
        return EditNames(text, [&](Lexer &lexer, const NameAt &at, std::string *replacement, std::size_t *end) {
            if (!at.called) return false;
            const UserFunction *f = lookup_(Upper(at.spelling));
            if (!f) {
                // Stepped over whole, so that names of nodes and sources are not looked up as
                // functions.
                if (expression_lexer::IsColumnHead(at.spelling)) SkipColumn(lexer, text);
                return false;
            }
            // The text itself is depth 0, so calls at depths 0 to 63 are expanded and one at depth
            // 64 is refused. Calls inside arguments count as deeper too: in f(f(x)) the inner one
            // is at depth 1.
            if (depth >= kMaxFunctionDepth)
                throw Located("calls of " + Quote(f->name) + " nest deeper than " +
                                  std::to_string(kMaxFunctionDepth) + " levels (does it call itself?)",
                              text, at.name.column());
            const std::vector<std::string> args = Arguments(lexer, text, end);
            if (args.size() != f->params.size())
                throw Located(Quote(f->name) + " takes " + std::to_string(f->params.size()) +
                                  (f->params.size() == 1 ? " argument" : " arguments") + ", found " +
                                  std::to_string(args.size()) + " (.func at " + f->where + ")",
                              text, at.name.column());
            std::vector<std::string> expanded;
            // Expanded once here, however often the body uses the parameter.
            for (const std::string &arg : args) expanded.push_back(Expand(arg, depth + 1));
            const std::string body = RewriteNames(f->body, [&](const std::string &param, std::string *value) {
                // The parentheses keep the argument together: x*2 with a+b gives (a+b)*2, not
                // a+b*2. All parameters are replaced in one pass, so an argument that mentions
                // another parameter's name is not replaced again: f(x,y) = x+y called as f(y,1)
                // gives (y)+(1).
                for (std::size_t k = 0; k < f->params.size(); ++k)
                    if (f->params[k] == param) return *value = "(" + expanded[k] + ")", true;
                return false;
            });
            *replacement = "(" + Expand(body, depth + 1) + ")";
            return true;
        }, "the .func calls expand to more than ");
    }

  private:
    // The arguments of the call whose '(' is the lexer's next lexeme, each
    // as written; the lexer ends past the ')', *end the offset after it.
    static std::vector<std::string> Arguments(Lexer &lexer, const std::string &text, std::size_t *end) {
        const std::size_t open = lexer.next().begin;
        lexer.Advance();
        std::vector<std::string> args;
        std::size_t from = open + 1;
        // Parentheses open inside the call; 0 is the level of the call's own arguments.
        int depth = 0;
        // Whether the call holds anything, which tells f() with no arguments from f(x) with one.
        bool any = false;
        for (;;) {
            const expression_lexer::Lexeme at = lexer.next();
            if (at.token == Token::End) throw Located("missing ')' for the '('", text, open + 1);
            lexer.Advance();
            if (at.token == Token::Name && lexer.next().token == Token::LeftParen &&
                expression_lexer::IsColumnHead(text.substr(at.begin, at.end - at.begin))) {
                // The names inside need not be lexemes, so the column is taken whole as part of
                // the current argument.
                SkipColumn(lexer, text);
                any = true;
                continue;
            }
            if (at.token == Token::LeftParen) ++depth;
            // At depth 0 this is the call's own ')'; an inner one only lowers the depth. The last
            // argument is added here, so "f(a,)" has two, the second empty.
            if (at.token == Token::RightParen && depth-- == 0) {
                if (any || !args.empty()) args.push_back(Trimmed(text.substr(from, at.begin - from)));
                *end = at.end;
                return args;
            }
            // Deeper commas belong to an inner call: f(max(a,b),c) gives "max(a,b)" and "c".
            if (at.token == Token::Comma && depth == 0) {
                args.push_back(Trimmed(text.substr(from, at.begin - from)));
                from = at.end;
                continue;
            }
            any = true;
        }
    }

    const FunctionLookup &lookup_;
};

} // namespace

std::string RewriteNames(const std::string &text, const NameRewriter &rewrite, const ColumnRewriter &columns) {
    return EditNames(text, [&](Lexer &lexer, const NameAt &at, std::string *replacement, std::size_t *end) {
        if (!at.called) return rewrite(Upper(at.spelling), replacement);
        // The name of another function is kept, but its arguments are still visited, since the
        // lexer is only just past the name.
        if (!expression_lexer::IsColumnHead(at.spelling)) return false;
        // Taken before SkipColumn moves the lexer off the '('.
        const std::size_t open = lexer.next().begin;
        const std::size_t close = SkipColumn(lexer, text);
        if (!columns) return false;
        std::string inside;
        std::size_t from = open + 1;
        // The ')' ends the last piece as a comma ends the others, hence i <= close. "v(a, b)" is
        // split into "a" and "b", trimmed of blanks.
        for (std::size_t i = open + 1; i <= close; ++i) {
            if (text[i] != ',' && i != close) continue;
            inside += (inside.empty() ? "" : ",") +
                      columns(static_cast<char>(std::tolower(static_cast<unsigned char>(at.spelling[0]))),
                              Trimmed(text.substr(from, i - from)));
            from = i + 1;
        }
        *replacement = at.spelling + "(" + inside + ")";
        *end = close + 1;
        return true;
    });
}

std::string ExpandFunctions(const std::string &text, const FunctionLookup &lookup) {
    return Expander(lookup).Expand(text, 0);
}

} // namespace sim
