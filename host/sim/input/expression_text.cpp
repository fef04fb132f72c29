#include "host/sim/input/expression_text.h"

#include <cctype>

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
    const std::size_t open = lexer.next().begin, close = expression_lexer::ColumnClose(text, open);
    if (close == std::string::npos) throw Located("missing ')' for the '('", text, open + 1);
    lexer.EndNextAt(close + 1);
    lexer.Advance();
    return close;
}

class Expander {
  public:
    explicit Expander(const FunctionLookup &lookup) : lookup_(lookup) {}

    std::string Expand(const std::string &text, int depth) {
        Lexer lexer(text);
        std::string out;
        std::size_t copied = 0; // text before this offset is in out
        lexer.Advance();
        while (lexer.next().token != Token::End) {
            const expression_lexer::Lexeme name = lexer.next();
            lexer.Advance();
            if (name.token != Token::Name || lexer.next().token != Token::LeftParen) continue;
            const std::string spelling = text.substr(name.begin, name.end - name.begin);
            const UserFunction *f = lookup_(Upper(spelling));
            if (!f) {
                if (expression_lexer::IsColumnHead(spelling)) SkipColumn(lexer, text);
                continue;
            }
            if (depth >= kMaxFunctionDepth)
                throw Located("calls of " + Quote(f->name) + " nest deeper than " +
                                  std::to_string(kMaxFunctionDepth) + " levels (does it call itself?)",
                              text, name.column());
            std::size_t end = 0;
            const std::vector<std::string> args = Arguments(lexer, text, &end);
            if (args.size() != f->params.size())
                throw Located(Quote(f->name) + " takes " + std::to_string(f->params.size()) +
                                  (f->params.size() == 1 ? " argument" : " arguments") + ", found " +
                                  std::to_string(args.size()) + " (.func at " + f->where + ")",
                              text, name.column());
            std::vector<std::string> expanded;
            for (const std::string &arg : args) expanded.push_back(Expand(arg, depth + 1));
            const std::string body =
                RewriteNames(f->body, [&](const std::string &param, std::string *replacement) {
                    for (std::size_t k = 0; k < f->params.size(); ++k)
                        if (f->params[k] == param) return *replacement = "(" + expanded[k] + ")", true;
                    return false;
                });
            out.append(text, copied, name.begin - copied);
            out += "(" + Expand(body, depth + 1) + ")";
            copied = end;
            if (out.size() > kMaxExpandedLength)
                throw Located("the calls of " + Quote(f->name) + " expand to more than " +
                                  std::to_string(kMaxExpandedLength) + " characters",
                              text, name.column());
        }
        out.append(text, copied, std::string::npos);
        return out;
    }

  private:
    // The arguments of the call whose '(' is the lexer's next lexeme, each
    // as written; the lexer ends past the ')', *end the offset after it.
    static std::vector<std::string> Arguments(Lexer &lexer, const std::string &text, std::size_t *end) {
        const std::size_t open = lexer.next().begin;
        lexer.Advance();
        std::vector<std::string> args;
        std::size_t from = open + 1;
        int depth = 0;
        bool any = false;
        for (;;) {
            const expression_lexer::Lexeme at = lexer.next();
            if (at.token == Token::End) throw Located("missing ')' for the '('", text, open + 1);
            lexer.Advance();
            if (at.token == Token::Name && lexer.next().token == Token::LeftParen &&
                expression_lexer::IsColumnHead(text.substr(at.begin, at.end - at.begin))) {
                SkipColumn(lexer, text);
                any = true;
                continue;
            }
            if (at.token == Token::LeftParen) ++depth;
            if (at.token == Token::RightParen && depth-- == 0) {
                if (any || !args.empty()) args.push_back(Trimmed(text.substr(from, at.begin - from)));
                *end = at.end;
                return args;
            }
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

std::string RewriteNames(const std::string &text, const NameRewriter &rewrite,
                         const ColumnRewriter &columns) {
    Lexer lexer(text);
    std::string out;
    std::size_t copied = 0; // text before this offset is in out
    lexer.Advance();
    while (lexer.next().token != Token::End) {
        const expression_lexer::Lexeme name = lexer.next();
        lexer.Advance();
        if (name.token != Token::Name) continue;
        const std::string spelling = text.substr(name.begin, name.end - name.begin);
        if (lexer.next().token == Token::LeftParen) {
            if (!expression_lexer::IsColumnHead(spelling)) continue;
            const std::size_t open = lexer.next().begin;
            const std::size_t close = SkipColumn(lexer, text);
            if (!columns) continue;
            std::string inside;
            std::size_t from = open + 1;
            for (std::size_t i = open + 1; i <= close; ++i) {
                if (text[i] != ',' && i != close) continue;
                inside += (inside.empty() ? "" : ",") +
                          columns(static_cast<char>(std::tolower(static_cast<unsigned char>(spelling[0]))),
                                  Trimmed(text.substr(from, i - from)));
                from = i + 1;
            }
            out.append(text, copied, name.begin - copied);
            out += spelling + "(" + inside + ")";
            copied = close + 1;
            continue;
        }
        std::string replacement;
        if (!rewrite(Upper(spelling), &replacement)) continue;
        out.append(text, copied, name.begin - copied);
        out += replacement;
        copied = name.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string ExpandFunctions(const std::string &text, const FunctionLookup &lookup) {
    return Expander(lookup).Expand(text, 0);
}

} // namespace sim
