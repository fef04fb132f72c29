#include "host/sim/input/expression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"

namespace sim {

ExpressionError::ExpressionError(const std::string &message, std::size_t column_)
    : std::runtime_error(message), column(column_) {}

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Function {
    const char *name; // lower case
    std::size_t arity;
    double (*apply)(const double *args);
};

// ngspice's .param functions (its random-variation ones aside), with atan2,
// u, uramp of its behavioural sources and limit as a clamp.
const Function kFunctions[] = {
    {"sqrt", 1, [](const double *a) { return std::sqrt(a[0]); }},
    {"sqr", 1, [](const double *a) { return a[0] * a[0]; }},
    {"exp", 1, [](const double *a) { return std::exp(a[0]); }},
    {"ln", 1, [](const double *a) { return std::log(a[0]); }},
    {"log", 1, [](const double *a) { return std::log(a[0]); }},
    {"log10", 1, [](const double *a) { return std::log10(a[0]); }},
    {"sin", 1, [](const double *a) { return std::sin(a[0]); }},
    {"cos", 1, [](const double *a) { return std::cos(a[0]); }},
    {"tan", 1, [](const double *a) { return std::tan(a[0]); }},
    {"asin", 1, [](const double *a) { return std::asin(a[0]); }},
    {"acos", 1, [](const double *a) { return std::acos(a[0]); }},
    {"atan", 1, [](const double *a) { return std::atan(a[0]); }},
    {"arctan", 1, [](const double *a) { return std::atan(a[0]); }},
    {"atan2", 2, [](const double *a) { return std::atan2(a[0], a[1]); }},
    {"sinh", 1, [](const double *a) { return std::sinh(a[0]); }},
    {"cosh", 1, [](const double *a) { return std::cosh(a[0]); }},
    {"tanh", 1, [](const double *a) { return std::tanh(a[0]); }},
    {"asinh", 1, [](const double *a) { return std::asinh(a[0]); }},
    {"acosh", 1, [](const double *a) { return std::acosh(a[0]); }},
    {"atanh", 1, [](const double *a) { return std::atanh(a[0]); }},
    {"abs", 1, [](const double *a) { return std::fabs(a[0]); }},
    {"sgn", 1, [](const double *a) { return a[0] > 0.0 ? 1.0 : a[0] < 0.0 ? -1.0 : 0.0; }},
    {"int", 1, [](const double *a) { return std::trunc(a[0]); }},
    {"nint", 1, [](const double *a) { return std::nearbyint(a[0]); }}, // halves to even
    {"floor", 1, [](const double *a) { return std::floor(a[0]); }},
    {"ceil", 1, [](const double *a) { return std::ceil(a[0]); }},
    {"u", 1, [](const double *a) { return a[0] > 0.0 ? 1.0 : a[0] < 0.0 ? 0.0 : 0.5; }},
    {"uramp", 1, [](const double *a) { return a[0] > 0.0 ? a[0] : 0.0; }},
    {"min", 2, [](const double *a) { return std::fmin(a[0], a[1]); }},
    {"max", 2, [](const double *a) { return std::fmax(a[0], a[1]); }},
    {"pow", 2, [](const double *a) { return std::pow(a[0], a[1]); }},
    {"pwr", 2, [](const double *a) { return std::pow(std::fabs(a[0]), a[1]); }},
    {"limit", 3,
     [](const double *a) {
         if (a[1] > a[2]) return std::nan(""); // bounds the wrong way round
         return a[0] < a[1] ? a[1] : a[0] > a[2] ? a[2] : a[0];
     }},
    {"ternary_fcn", 3, [](const double *a) { return a[0] != 0.0 ? a[1] : a[2]; }},
};

const Function *FindFunction(const std::string &name) {
    const std::string lower = Lower(name);
    for (const Function &f : kFunctions)
        if (lower == f.name) return &f;
    return nullptr;
}

// The text in a message: whole when short, else the part around the column.
std::string Excerpt(const std::string &text, std::size_t column) {
    constexpr std::size_t kWhole = 60, kBefore = 25, kAfter = 35;
    if (text.size() <= kWhole) return text;
    const std::size_t at = column > 0 ? std::min(column - 1, text.size()) : 0;
    const std::size_t begin = at > kBefore ? at - kBefore : 0;
    const std::size_t end = std::min(text.size(), at + kAfter);
    return (begin > 0 ? "..." : "") + text.substr(begin, end - begin) + (end < text.size() ? "..." : "");
}

ExpressionError Located(const std::string &what, const std::string &text, std::size_t column) {
    if (column == 0) return ExpressionError(what + " in '" + Excerpt(text, 0) + "'", 0);
    return ExpressionError(what + " at column " + std::to_string(column) + " of '" + Excerpt(text, column) + "'",
                           column);
}

// A quoted piece of the text, shortened when long.
std::string Quote(const std::string &piece) {
    constexpr std::size_t kLongest = 40;
    return "'" + (piece.size() <= kLongest ? piece : piece.substr(0, kLongest) + "...") + "'";
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

enum class Token {
    End, Number, Name, LeftParen, RightParen, Comma, Question, Colon, Plus, Minus, Star, Slash, Percent,
    Power, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or, Not,
};

// Longer spellings first, so that "**" is not read as two "*".
const struct {
    const char *spelling;
    Token token;
} kSymbols[] = {
    {"**", Token::Power},     {"<=", Token::LessEqual}, {">=", Token::GreaterEqual}, {"==", Token::Equal},
    {"!=", Token::NotEqual},  {"<>", Token::NotEqual},  {"&&", Token::And},          {"||", Token::Or},
    {"(", Token::LeftParen},  {")", Token::RightParen}, {",", Token::Comma},         {"?", Token::Question},
    {":", Token::Colon},      {"+", Token::Plus},       {"-", Token::Minus},         {"*", Token::Star},
    {"/", Token::Slash},      {"%", Token::Percent},    {"^", Token::Power},         {"<", Token::Less},
    {">", Token::Greater},    {"!", Token::Not},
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

    void Advance() {
        std::size_t i = next_.end;
        while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
        next_ = Lexeme();
        next_.begin = next_.end = i;
        if (i >= text_.size()) return;
        const char c = text_[i];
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

  private:
    // A decimal with an optional exponent, then whatever letters and digits
    // stick to it, all for ParseSpiceNumber: "1k2" and "1.5.3" are refused
    // as numbers rather than read as two.
    void LexNumber(std::size_t i) {
        const std::size_t begin = i;
        while (i < text_.size() && IsDigit(text_[i])) ++i;
        if (i < text_.size() && text_[i] == '.') ++i;
        while (i < text_.size() && IsDigit(text_[i])) ++i;
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            if (j < text_.size() && IsDigit(text_[j])) i = j;
        }
        while (i < text_.size() && IsNamePart(text_[i])) ++i;
        next_.token = Token::Number;
        next_.end = i;
        if (!ParseSpiceNumber(text_.substr(begin, i - begin), &next_.number))
            throw Located(Quote(Spelling()) + " is not a number", text_, next_.column());
    }

    void LexSymbol(std::size_t i) {
        for (const auto &s : kSymbols) {
            std::size_t n = 0;
            while (s.spelling[n] != '\0' && i + n < text_.size() && text_[i + n] == s.spelling[n]) ++n;
            if (s.spelling[n] == '\0') {
                next_.token = s.token;
                next_.end = i + n;
                return;
            }
        }
        for (const auto &m : kNearMisses)
            if (text_[i] == m.c) throw Located(m.message, text_, i + 1);
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        char shown[32];
        if (std::isprint(c)) std::snprintf(shown, sizeof shown, "'%c'", c);
        else std::snprintf(shown, sizeof shown, "0x%02x", c);
        throw Located(std::string("unexpected character ") + shown, text_, i + 1);
    }

    const std::string &text_;
    Lexeme next_;
};

} // namespace

// Reads the text token by token and writes the postfix code as it goes: one
// pass, recursion only where the text nests, and that bounded.
class ExpressionParser {
  public:
    explicit ExpressionParser(Expression &out) : out_(out), text_(out.text_), lexer_(out.text_) {}

    void Parse() {
        Advance();
        if (next().token == Token::End) throw ExpressionError("empty expression", 0);
        ParseConditional(1);
        if (next().token != Token::End) FailAfterOperand();
        out_.max_stack_ = max_depth_;
    }

  private:
    using Op = Expression::Op;

    // Binary operators from the loosest level up; "^" is handled apart, as it
    // binds tighter than the unary operators.
    struct Binary {
        Token token;
        Op op;
        int level;
    };
    static constexpr Binary kBinaries[] = {
        {Token::Or, Op::JumpIfNonZero, 1}, {Token::And, Op::JumpIfZero, 2},
        {Token::Less, Op::Less, 3},        {Token::LessEqual, Op::LessEqual, 3},
        {Token::Greater, Op::Greater, 3},  {Token::GreaterEqual, Op::GreaterEqual, 3},
        {Token::Equal, Op::Equal, 3},      {Token::NotEqual, Op::NotEqual, 3},
        {Token::Plus, Op::Add, 4},         {Token::Minus, Op::Subtract, 4},
        {Token::Star, Op::Multiply, 5},    {Token::Slash, Op::Divide, 5},
        {Token::Percent, Op::Modulo, 5},
    };

    static const Binary *FindBinary(Token token) {
        for (const Binary &b : kBinaries)
            if (b.token == token) return &b;
        return nullptr;
    }

    const Lexeme &next() const { return lexer_.next(); }
    std::string Spelling() const { return lexer_.Spelling(); }
    void Advance() { lexer_.Advance(); }

    // Called where an operand is complete and the next token continues nothing.
    [[noreturn]] void FailAfterOperand() const {
        switch (next().token) {
        case Token::Number:
        case Token::Name:
        case Token::LeftParen:
            throw Located("missing operator before " + Quote(Spelling()), text_, next().column());
        case Token::RightParen: throw Located("')' without '('", text_, next().column());
        case Token::Colon: throw Located("':' without '?'", text_, next().column());
        default: throw Located("unexpected " + Quote(Spelling()), text_, next().column());
        }
    }

    [[noreturn]] void FailMissingClose(std::size_t open_column) const {
        if (next().token != Token::End) FailAfterOperand();
        throw Located("missing ')' for the '('", text_, open_column);
    }

    void Emit(Op op, std::size_t column, int stack_change, double number = 0.0, std::size_t index = 0) {
        out_.code_.push_back({op, column, number, index});
        depth_ = static_cast<std::size_t>(static_cast<long long>(depth_) + stack_change);
        if (depth_ > max_depth_) max_depth_ = depth_;
    }

    // A jump whose target is set by Land once that is known.
    std::size_t EmitJump(Op op, std::size_t column) {
        Emit(op, column, op == Op::Jump ? 0 : -1);
        return out_.code_.size() - 1;
    }
    void Land(std::size_t jump) { out_.code_[jump].index = out_.code_.size(); }

    // cond ? a : cond2 ? b : c, the else-chain as a loop rather than nested.
    // opened_at: the '(', '?' or function that this level is nested in.
    void ParseConditional(std::size_t opened_at) {
        if (nesting_++ > Expression::kMaxNesting)
            throw Located("expression nests deeper than " + std::to_string(Expression::kMaxNesting) + " levels",
                          text_, opened_at);
        ParseBinary(1);
        std::vector<std::size_t> to_end;
        while (next().token == Token::Question) {
            const std::size_t question = next().column();
            Advance();
            const std::size_t to_else = EmitJump(Op::JumpIfZero, question);
            ParseConditional(question);
            if (next().token != Token::Colon) {
                if (next().token != Token::End) FailAfterOperand();
                throw Located("missing ':' for the '?'", text_, question);
            }
            Advance();
            to_end.push_back(EmitJump(Op::Jump, question));
            --depth_; // the else branch starts where the then branch did
            Land(to_else);
            ParseBinary(1);
        }
        for (std::size_t jump : to_end) Land(jump);
        --nesting_;
    }

    // Precedence climbing over kBinaries, left-associative on every level.
    void ParseBinary(int level) {
        ParseOperand(true);
        for (;;) {
            const Binary *b = FindBinary(next().token);
            if (!b || b->level < level) return;
            const std::size_t column = next().column();
            Advance();
            if (b->token == Token::And || b->token == Token::Or) {
                // a && b: a, to_short if zero, b, truth, to_end; to_short: 0
                const std::size_t to_short = EmitJump(b->op, column);
                ParseBinary(b->level + 1);
                Emit(Op::Truth, column, 0);
                const std::size_t to_end = EmitJump(Op::Jump, column);
                --depth_;
                Land(to_short);
                Emit(Op::Number, column, +1, b->token == Token::And ? 0.0 : 1.0);
                Land(to_end);
            } else {
                ParseBinary(b->level + 1);
                Emit(b->op, column, -1);
            }
        }
    }

    // Unary operators, then a power (or only a primary, in an exponent:
    // 2^-3^2 is (2^-3)^2). A loop, so that "- - - ... 1" cannot nest deep.
    void ParseOperand(bool with_power) {
        std::vector<std::pair<Op, std::size_t>> prefixes;
        for (;; Advance()) {
            if (next().token == Token::Minus) prefixes.emplace_back(Op::Negate, next().column());
            else if (next().token == Token::Not) prefixes.emplace_back(Op::Not, next().column());
            else if (next().token != Token::Plus) break;
        }
        ParsePrimary();
        if (with_power) {
            while (next().token == Token::Power) {
                const std::size_t column = next().column();
                Advance();
                ParseOperand(false);
                Emit(Op::Power, column, -1);
            }
        }
        for (auto p = prefixes.rbegin(); p != prefixes.rend(); ++p) Emit(p->first, p->second, 0);
    }

    void ParsePrimary() {
        const Lexeme at = next();
        switch (at.token) {
        case Token::Number:
            Emit(Op::Number, at.column(), +1, at.number);
            Advance();
            return;
        case Token::Name: {
            const std::string name = Spelling();
            Advance();
            const std::string lower = Lower(name);
            if (next().token == Token::LeftParen && out_.result_columns_ && (lower == "v" || lower == "i"))
                ParseColumn(lower, at.column());
            else if (next().token == Token::LeftParen) ParseCall(name, at.column());
            else EmitName(name, at.column());
            return;
        }
        case Token::LeftParen:
            Advance();
            ParseConditional(at.column());
            if (next().token != Token::RightParen) FailMissingClose(at.column());
            Advance();
            return;
        case Token::End: throw ExpressionError(Quote(text_) + " ends where a value is expected", text_.size() + 1);
        default: throw Located("expected a value, found " + Quote(Spelling()), text_, at.column());
        }
    }

    void ParseCall(const std::string &name, std::size_t column) {
        const Function *f = FindFunction(name);
        if (!f) throw Located("unknown function " + Quote(name), text_, column);
        const std::size_t open = next().column();
        Advance();
        std::size_t count = 0;
        if (next().token != Token::RightParen) {
            for (;; Advance()) {
                ParseConditional(open);
                ++count;
                if (next().token != Token::Comma) break;
            }
            if (next().token != Token::RightParen) FailMissingClose(open);
        }
        Advance();
        if (count != f->arity)
            throw Located(Quote(name) + " takes " + std::to_string(f->arity) +
                              (f->arity == 1 ? " argument" : " arguments") + ", found " + std::to_string(count),
                          text_, column);
        Emit(Op::Call, column, 1 - static_cast<int>(count), 0.0, static_cast<std::size_t>(f - kFunctions));
    }

    // v(a), v(a,b), i(V1): the text up to ')' holds node or source names,
    // read as written rather than as an expression.
    void ParseColumn(const std::string &head, std::size_t column) {
        const std::size_t open = next().begin, close = text_.find(')', open);
        if (close == std::string::npos) throw Located("missing ')' for the '('", text_, open + 1);
        std::vector<std::string> names(1);
        for (std::size_t i = open + 1; i < close; ++i) {
            const char c = text_[i];
            if (c == ',') names.emplace_back();
            else if (c == '(') throw Located("'(' in a node name", text_, i + 1);
            else if (!std::isspace(static_cast<unsigned char>(c))) names.back() += c;
        }
        for (const std::string &n : names)
            if (n.empty()) throw Located("missing name in " + head + "(...)", text_, open + 1);
        if (names.size() > (head == "v" ? 2u : 1u))
            throw Located(head == "v" ? "v() takes one or two nodes" : "i() takes one source", text_, column);
        std::string key = head + "(" + names[0] + (names.size() > 1 ? "," + names[1] : "") + ")";
        lexer_.EndNextAt(close + 1);
        Advance();
        EmitName(key, column);
    }

    void EmitName(const std::string &name, std::size_t column) {
        const std::string key = Upper(name);
        const auto found = name_index_.emplace(key, out_.names_.size());
        if (found.second) {
            out_.names_.push_back(key);
            out_.name_columns_.push_back(column);
        }
        Emit(Op::Name, column, +1, 0.0, found.first->second);
    }

    Expression &out_;
    const std::string &text_;
    Lexer lexer_;
    int nesting_ = 0;
    std::size_t depth_ = 0, max_depth_ = 0; // of the evaluation stack
    std::unordered_map<std::string, std::size_t> name_index_;
};

Expression::Expression(std::string text, ExpressionNames names)
    : text_(std::move(text)), result_columns_(names == ExpressionNames::ResultColumns) {
    ExpressionParser(*this).Parse();
}

double Expression::Evaluate(const ParameterLookup &lookup) const {
    std::vector<double> values(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (lookup && lookup(names_[i], &values[i])) continue;
        if (names_[i] == "PI") {
            values[i] = kPi;
            continue;
        }
        FailUnknown(i);
    }
    return EvaluateWith(values);
}

void Expression::CheckNames(const std::function<bool(const std::string &name)> &known) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] != "PI" && !known(names_[i])) FailUnknown(i);
}

void Expression::FailUnknown(std::size_t name) const {
    const std::size_t column = name_columns_[name];
    throw Located("unknown parameter " + Quote(text_.substr(column - 1, names_[name].size())), text_, column);
}

double Expression::EvaluateWith(const std::vector<double> &values) const {
    if (values.size() != names_.size())
        throw std::invalid_argument("Expression::EvaluateWith: " + std::to_string(values.size()) +
                                    " values for " + std::to_string(names_.size()) + " names");
    double small[16];
    small[0] = 0.0; // the result's slot; code always writes it, but the compiler cannot tell
    std::vector<double> large;
    double *stack = small;
    if (max_stack_ > sizeof small / sizeof small[0]) {
        large.resize(max_stack_);
        stack = large.data();
    }
    std::size_t top = 0;
    std::size_t first_overflow = 0; // the first operation to make an infinity of finite operands
    const auto check = [&](double result, const double *operands, std::size_t count, const Instruction &in,
                           const std::string &shown) {
        bool finite = true, nan = false;
        for (std::size_t k = 0; k < count; ++k) {
            finite = finite && std::isfinite(operands[k]);
            nan = nan || std::isnan(operands[k]);
        }
        if (std::isnan(result) && !nan) throw Located(shown + " is not a number", text_, in.column);
        if (std::isinf(result) && finite && first_overflow == 0) first_overflow = in.column;
    };

    for (std::size_t pc = 0; pc < code_.size();) {
        const Instruction &in = code_[pc++];
        switch (in.op) {
        case Op::Number: stack[top++] = in.number; break;
        case Op::Name: stack[top++] = values[in.index]; break;
        case Op::Negate: stack[top - 1] = -stack[top - 1]; break;
        case Op::Not: stack[top - 1] = stack[top - 1] == 0.0 ? 1.0 : 0.0; break;
        case Op::Truth: stack[top - 1] = stack[top - 1] != 0.0 ? 1.0 : 0.0; break;
        case Op::Jump: pc = in.index; break;
        case Op::JumpIfZero:
            if (stack[--top] == 0.0) pc = in.index;
            break;
        case Op::JumpIfNonZero:
            if (stack[--top] != 0.0) pc = in.index;
            break;
        case Op::Call: {
            const Function &f = kFunctions[in.index];
            top -= f.arity;
            const double *args = stack + top;
            const double result = f.apply(args);
            if (std::isnan(result) || std::isinf(result)) {
                std::string shown = std::string(f.name) + "(";
                for (std::size_t k = 0; k < f.arity; ++k) shown += (k ? ", " : "") + ExactText(args[k]);
                check(result, args, f.arity, in, shown + ")");
            }
            stack[top++] = result;
            break;
        }
        default: {
            const double b = stack[--top];
            double &a = stack[top - 1];
            const double operands[2] = {a, b};
            const char *symbol = "";
            switch (in.op) {
            case Op::Add: a = a + b, symbol = "+"; break;
            case Op::Subtract: a = a - b, symbol = "-"; break;
            case Op::Multiply: a = a * b, symbol = "*"; break;
            case Op::Divide:
            case Op::Modulo:
                if (b == 0.0) throw Located("division by zero", text_, in.column);
                a = in.op == Op::Divide ? a / b : std::fmod(a, b);
                symbol = in.op == Op::Divide ? "/" : "%";
                break;
            case Op::Power: a = std::pow(std::fabs(a), b), symbol = "^"; break; // ngspice's power of |a|
            case Op::Less: a = a < b; break;
            case Op::LessEqual: a = a <= b; break;
            case Op::Greater: a = a > b; break;
            case Op::GreaterEqual: a = a >= b; break;
            case Op::Equal: a = a == b; break;
            case Op::NotEqual: a = a != b; break;
            default: break;
            }
            if (std::isnan(a) || std::isinf(a))
                check(a, operands, 2, in, ExactText(operands[0]) + " " + symbol + " " + ExactText(operands[1]));
        }
        }
    }
    const double result = stack[0];
    if (std::isnan(result)) throw Located("the result is not a number", text_, 0);
    if (std::isinf(result)) {
        if (first_overflow > 0) throw Located("infinite value", text_, first_overflow);
        throw Located("the result is infinite", text_, 0);
    }
    return result;
}

double Evaluate(const std::string &text, const ParameterLookup &lookup) { return Expression(text).Evaluate(lookup); }

std::string RewriteNames(const std::string &text, const NameRewriter &rewrite) {
    Lexer lexer(text);
    std::string out;
    std::size_t copied = 0; // text before this offset is in out
    lexer.Advance();
    while (lexer.next().token != Token::End) {
        const Lexeme name = lexer.next();
        lexer.Advance();
        if (name.token != Token::Name || lexer.next().token == Token::LeftParen) continue;
        std::string replacement;
        if (!rewrite(Upper(text.substr(name.begin, name.end - name.begin)), &replacement)) continue;
        out.append(text, copied, name.begin - copied);
        out += replacement;
        copied = name.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

} // namespace sim
