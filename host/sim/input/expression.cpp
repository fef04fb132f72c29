/*
 * Compiles an expression once into postfix instructions, then runs them on a small stack as often
 * as needed, with or without derivatives. The Expression constructor has the parser fill in the
 * code, the distinct names and the deepest stack use; Run relies on these and makes no bounds
 * checks of its own. Evaluate finds a value for each name and passes them on in the order of that
 * list, while EvaluateWith and EvaluateGradient take the values ready made. Choices, && and ||
 * become jumps, so an operand that is jumped over is not evaluated and raises no error at run
 * time.
 */
#include "host/sim/input/expression.h"

#include <cctype>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "host/sim/input/expression_functions.h"
#include "host/sim/input/expression_lexer.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"

namespace sim {

ExpressionError::ExpressionError(const std::string &message, std::size_t column_)
    : std::runtime_error(message), column(column_) {}

using expression_lexer::Lexeme;
using expression_lexer::Located;
using expression_lexer::Quote;
using expression_lexer::Token;
namespace functions = expression_functions;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kE = 2.71828182845904523536;

// A behavioural expression's names that vary during the run: pwl's points
// may be none of them.
bool IsVariable(const std::string &name) {
    // Expects the upper-case spelling under which EmitName stores names; rfind from position 0
    // tests for a prefix.
    return name.rfind("V(", 0) == 0 || name.rfind("I(", 0) == 0 || name == "TIME" || name == "HERTZ";
}

} // namespace

// Reads the text token by token and writes the postfix code as it goes: one
// pass, recursion only where the text nests, and that bounded.
class ExpressionParser {
  public:
    explicit ExpressionParser(Expression &out) : out_(out), text_(out.text_), lexer_(out.text_) {}

    // The first Advance loads the first token, which everything after reads through next(). A
    // token left over once a whole expression is read is an error, not the start of a second
    // expression.
    void Parse() {
        Advance();
        if (next().token == Token::End) throw ExpressionError("empty expression", 0);
        ParseConditional(1);
        if (next().token != Token::End) FailAfterOperand();
        // Run sizes its stack from this number, so each Emit must state its stack change
        // correctly; too low a maximum would let Run write past the end.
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
    // For && and || the op is the jump that skips the right operand; for the others it is the
    // operation itself.
    static constexpr Binary kBinaries[] = {
        {Token::Or, Op::JumpIfNonZero, 1}, {Token::And, Op::JumpIfZero, 2},
        {Token::Equal, Op::Equal, 3},      {Token::NotEqual, Op::NotEqual, 3},
        {Token::Less, Op::Less, 4},        {Token::LessEqual, Op::LessEqual, 4},
        {Token::Greater, Op::Greater, 4},  {Token::GreaterEqual, Op::GreaterEqual, 4},
        {Token::Plus, Op::Add, 5},         {Token::Minus, Op::Subtract, 5},
        {Token::Star, Op::Multiply, 6},    {Token::Slash, Op::Divide, 6},
        {Token::Percent, Op::Modulo, 6},
    };

    // A parameter expression reads == and != on the level of < and >, as
    // ngspice's .param evaluator does.
    int Level(const Binary &b) const {
        // The level changes the grouping: "a == b < c" is a == (b < c) in a behavioural
        // expression, but (a == b) < c in a parameter one.
        if (!out_.behavioural_ && (b.op == Op::Equal || b.op == Op::NotEqual)) return 4;
        return b.level;
    }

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
        // If some other token stands where the ')' should be, that token is the better thing to
        // report. The missing ')' is named only when the text has ended.
        if (next().token != Token::End) FailAfterOperand();
        throw Located("missing ')' for the '('", text_, open_column);
    }

    // Appends one instruction and follows what it will do to the stack at run time: +1 for a
    // pushed value, -1 for a binary operator. The sum goes through a signed type because the
    // change may be negative.
    void Emit(Op op, std::size_t column, int stack_change, double number = 0.0, std::size_t index = 0,
              std::size_t count = 0) {
        out_.code_.push_back({op, column, number, index, count});
        depth_ = static_cast<std::size_t>(static_cast<long long>(depth_) + stack_change);
        if (depth_ > max_depth_) max_depth_ = depth_;
    }

    // A jump whose target is set by Land once that is known.
    std::size_t EmitJump(Op op, std::size_t column) {
        // A conditional jump pops the value it tests; a plain jump leaves the stack alone.
        Emit(op, column, op == Op::Jump ? 0 : -1);
        return out_.code_.size() - 1;
    }
    // The target is the next instruction to be emitted, so Land must be called right before the
    // code that the jump should reach.
    void Land(std::size_t jump) { out_.code_[jump].index = out_.code_.size(); }

    // ParseConditional calls this on entry and takes the count back at its end. Parentheses,
    // branches and function arguments all pass through there, so this one count bounds the
    // recursion.
    void Nest(std::size_t opened_at) {
        if (nesting_++ > Expression::kMaxNesting)
            throw Located("expression nests deeper than " + std::to_string(Expression::kMaxNesting) +
                              " levels",
                          text_, opened_at);
    }

    // cond ? a : cond2 ? b : c, the else-chain as a loop rather than nested.
    // opened_at: the '(', '?' or function that this level is nested in.
    void ParseConditional(std::size_t opened_at) {
        Nest(opened_at);
        ParseBinary(1);
        // For "a ? 1 : b ? 2 : 3" the code is a, jump if zero to b, 1, jump to the end, b, jump if
        // zero to 3, 2, jump to the end, 3. Each then branch leaves one jump here, and all of them
        // land together once the last else branch is written.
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
            // Reads no '?' itself, so in an else-chain this operand becomes the condition of the
            // loop's next round.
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
            if (!b || Level(*b) < level) return;
            const std::size_t column = next().column();
            Advance();
            if (b->token == Token::And || b->token == Token::Or) {
                // a && b: a, to_short if zero, b, truth, to_end; to_short: 0
                const std::size_t to_short = EmitJump(b->op, column);
                ParseBinary(Level(*b) + 1);
                // Makes the result 0 or 1 whatever the right operand was: 1 && 5 is 1.
                Emit(Op::Truth, column, 0);
                const std::size_t to_end = EmitJump(Op::Jump, column);
                // The two paths each leave one value but are written one after the other, so the
                // depth goes back to where the skipped path starts. Without this the count would
                // grow by one with every && or ||.
                --depth_;
                Land(to_short);
                // The jump popped the left operand, so the short path has to push the result
                // itself: 0 for &&, 1 for ||.
                Emit(Op::Number, column, +1, b->token == Token::And ? 0.0 : 1.0);
                Land(to_end);
            } else {
                ParseBinary(Level(*b) + 1);
                Emit(b->op, column, -1);
            }
        }
    }

    // Unary operators, then a power (or only a primary, in an exponent:
    // 2^-3^2 is (2^-3)^2). A loop, so that "- - - ... 1" cannot nest deep.
    void ParseOperand(bool with_power) {
        std::vector<std::pair<Op, std::size_t>> prefixes;
        // A unary plus changes nothing and is simply passed over; the others are kept until the
        // operand's code is written.
        for (;; Advance()) {
            if (next().token == Token::Minus) prefixes.emplace_back(Op::Negate, next().column());
            else if (next().token == Token::Not)
                prefixes.emplace_back(Op::Not, next().column());
            else if (next().token != Token::Plus)
                break;
        }
        ParsePrimary();
        const std::size_t primary_end = out_.code_.size();
        if (with_power) {
            // The exponent is read without powers of its own, so this loop groups from the left:
            // 2^3^2 is (2^3)^2 = 64, not 2^9.
            while (next().token == Token::Power) {
                const std::size_t column = next().column();
                Advance();
                ParseOperand(false);
                Emit(Op::Power, column, -1);
            }
        }
        // Last prefix first, as the one nearest the operand applies first: "-!x" is Not, then
        // Negate. Powers are already written by now, so -2^2 is -(2^2) = -4.
        for (auto p = prefixes.rbegin(); p != prefixes.rend(); ++p) {
            // -2 is the number -2, so that pwl's points are literal.
            if (p->first == Op::Negate && out_.code_.back().op == Op::Number &&
                out_.code_.size() == primary_end) {
                out_.code_.back().number = -out_.code_.back().number;
                continue;
            }
            Emit(p->first, p->second, 0);
        }
    }

    void ParsePrimary() {
        // A copy, because Advance replaces the token while its column and number are still needed.
        const Lexeme at = next();
        switch (at.token) {
        case Token::Number:
            Emit(Op::Number, at.column(), +1, at.number);
            Advance();
            return;
        case Token::Name: {
            const std::string name = Spelling();
            Advance();
            // The lowered name serves to recognise the special forms. They count only before a
            // '(', so a parameter may itself be called "if".
            const std::string lower = Lower(name);
            if (next().token == Token::LeftParen && out_.result_columns_ &&
                expression_lexer::IsColumnHead(lower))
                ParseColumn(lower, at.column());
            else if (next().token == Token::LeftParen && (lower == "if" || lower == "ternary_fcn"))
                ParseChoice(name, at.column());
            else if (next().token == Token::LeftParen)
                ParseCall(name, at.column());
            else
                EmitName(name, at.column());
            return;
        }
        case Token::LeftParen:
            Advance();
            ParseConditional(at.column());
            if (next().token != Token::RightParen) FailMissingClose(at.column());
            Advance();
            return;
        case Token::End:
            throw ExpressionError(Quote(text_) + " ends where a value is expected", text_.size() + 1);
        default: throw Located("expected a value, found " + Quote(Spelling()), text_, at.column());
        }
    }

    [[noreturn]] void FailArity(const std::string &name, const std::string &wanted, std::size_t found,
                                std::size_t column) const {
        throw Located(Quote(name) + " takes " + wanted + ", found " + std::to_string(found), text_, column);
    }

    void ParseCall(const std::string &name, std::size_t column) {
        // The function is looked up before its arguments are read, so an unknown name is reported
        // ahead of any error inside the parentheses.
        const functions::Function *f = functions::Find(name);
        if (!f) throw Located("unknown function " + Quote(name), text_, column);
        const std::size_t open = next().column();
        Advance();
        std::size_t count = 0;
        if (next().token != Token::RightParen) {
            for (;; Advance()) {
                // The code from here on belongs to this argument, which is the range that
                // CheckConstantPoint searches.
                const std::size_t code_before = out_.code_.size();
                ParseConditional(open);
                if (count > 0 && f->arity < 0) CheckConstantPoint(name, code_before);
                ++count;
                if (next().token != Token::Comma) break;
            }
            if (next().token != Token::RightParen) FailMissingClose(open);
        }
        Advance();
        if (f->arity < 0) {
            // A negative arity marks a function of x and (x, y) pairs. The count is therefore odd
            // and at least 5: f(x, 0, 0, 1, 5) passes, while 6 arguments leave a point without its
            // y.
            if (count < 5 || count % 2 == 0)
                FailArity(name, "x and two (x, y) points or more", count, column);
            CheckLiteralPoints(*f, count, column);
        } else if (count != static_cast<std::size_t>(f->arity)) {
            FailArity(name, std::to_string(f->arity) + (f->arity == 1 ? " argument" : " arguments"), count,
                      column);
        }
        // The arguments are replaced by one result, so three arguments change the depth by -2 and
        // none by +1. The table index is stored, and Run gets the function back from it.
        Emit(Op::Call, column, 1 - static_cast<int>(count), 0.0, functions::IndexOf(*f), count);
    }

    // Points that are numbers as written are checked now rather than at
    // every evaluation (pwl's x values ascending): when each of the count - 1
    // arguments after the first is one number, they are the code's tail.
    void CheckLiteralPoints(const functions::Function &f, std::size_t count, std::size_t column) const {
        const auto &code = out_.code_;
        // The first argument is known only at evaluation, so 0 stands in its place and the points
        // start at index 1.
        std::vector<double> args(1, 0.0);
        for (std::size_t k = code.size() - (count - 1); k < code.size(); ++k) {
            if (code[k].op != Op::Number) return;
            args.push_back(code[k].number);
        }
        const std::string problem = f.check(args.data(), count);
        if (!problem.empty()) throw Located(problem, text_, column);
    }

    // pwl's points are numbers or .params: in a behavioural expression no
    // voltage, current or time.
    void CheckConstantPoint(const std::string &name, std::size_t code_from) const {
        // In a parameter expression names such as TIME have no special meaning, so there is
        // nothing to refuse.
        if (!out_.behavioural_) return;
        // Searches the argument's whole code, so a varying name is found inside a larger term too,
        // as in 2*time.
        for (std::size_t pc = code_from; pc < out_.code_.size(); ++pc) {
            const Expression::Instruction &in = out_.code_[pc];
            if (in.op == Op::Name && IsVariable(out_.names_[in.index]))
                throw Located(Quote(name) + ": its points must be numbers or .params, not " +
                                  Quote(Lower(out_.names_[in.index])),
                              text_, in.column);
        }
    }

    // if(c, a, b) and ternary_fcn(c, a, b): c ? a : b, with only the branch
    // taken evaluated.
    void ParseChoice(const std::string &name, std::size_t column) {
        // Writes the same jumps as "c ? a : b". After the first argument comes the jump to the
        // else branch, after the second the jump to the end; the target of the first is then
        // known, and that of the second once the ')' is read.
        const std::size_t open = next().column();
        Advance();
        std::size_t count = 0, to_else = 0, to_end = 0;
        if (next().token != Token::RightParen) {
            for (;; Advance()) {
                ParseConditional(open);
                ++count;
                if (count == 1) to_else = EmitJump(Op::JumpIfZero, column);
                if (count == 2) {
                    to_end = EmitJump(Op::Jump, column);
                    --depth_; // the else branch starts where the then branch did
                    Land(to_else);
                }
                if (next().token != Token::Comma || count == 3) break;
            }
            // The loop stops after three arguments, so a comma here means at least a fourth; the
            // message counts that one without reading it.
            if (next().token == Token::Comma) FailArity(name, "3 arguments", count + 1, column);
            if (next().token != Token::RightParen) FailMissingClose(open);
        }
        Advance();
        // Must come before the Land below: with fewer than two arguments to_end is still 0 and
        // would put a jump target into the first instruction.
        if (count != 3) FailArity(name, "3 arguments", count, column);
        Land(to_end);
    }

    // v(a), v(a,b), i(V1): the text up to ')' holds node or source names,
    // read as written rather than as an expression.
    void ParseColumn(const std::string &head, std::size_t column) {
        // A position in text_ counts from 0 and a column from 1, hence the + 1 in the messages
        // below.
        const std::size_t open = next().begin, close = expression_lexer::ColumnClose(text_, open);
        if (close == std::string::npos) throw Located("missing ')' for the '('", text_, open + 1);
        // Starts with one empty name, so that "v()" fails the test for a missing name instead of
        // passing as no names at all.
        std::vector<std::string> names(1);
        for (std::size_t i = open + 1; i < close; ++i) {
            const char c = text_[i];
            if (c == ',') names.emplace_back();
            else if (c == '(')
                throw Located("'(' in a node name", text_, i + 1);
            else if (!std::isspace(static_cast<unsigned char>(c)))
                names.back() += c;
        }
        for (const std::string &n : names)
            if (n.empty()) throw Located("missing name in " + head + "(...)", text_, open + 1);
        if (names.size() > (head == "v" ? 2u : 1u))
            throw Located(head == "v" ? "v() takes one or two nodes" : "i() takes one source", text_, column);
        // Blanks are gone by now, so "v( a , b )" and "v(a,b)" give the same key and share one
        // value.
        std::string key = head + "(" + names[0] + (names.size() > 1 ? "," + names[1] : "") + ")";
        // The lexer has read only as far as the '('. Moving its end behind the ')' makes Advance
        // go on from there, and the node names are not split into tokens.
        lexer_.EndNextAt(close + 1);
        Advance();
        EmitName(key, column);
    }

    void EmitName(const std::string &name, std::size_t column) {
        const std::string key = Upper(name);
        // Each distinct name gets one index, whatever its case: "a + A" has one name and two
        // instructions that refer to it. The column kept is that of the first use, which
        // FailUnknown reports.
        const auto found = name_index_.emplace(key, out_.names_.size());
        if (found.second) {
            out_.names_.push_back(key);
            out_.name_columns_.push_back(column);
        }
        Emit(Op::Name, column, +1, 0.0, found.first->second);
    }

    Expression &out_;
    const std::string &text_;
    expression_lexer::Lexer lexer_;
    int nesting_ = 0;
    std::size_t depth_ = 0, max_depth_ = 0; // of the evaluation stack
    std::unordered_map<std::string, std::size_t> name_index_;
};

Expression::Expression(std::string text, ExpressionNames names)
    : text_(std::move(text)), result_columns_(names != ExpressionNames::Parameters),
      behavioural_(names == ExpressionNames::Behavioural) {
    // The parser holds a reference to text_, so text_ and the two flags must be set before it
    // runs; the initialisers above see to that.
    ExpressionParser(*this).Parse();
}

// Names come in upper case. E is a constant only in a behavioural expression; elsewhere it is an
// ordinary name that the lookup must supply.
bool Expression::Constant(const std::string &name, ExpressionNames names, double *value) {
    if (name == "PI") return *value = kPi, true;
    if (name == "E" && names == ExpressionNames::Behavioural) return *value = kE, true;
    return false;
}

double Expression::Evaluate(const ParameterLookup &lookup) const {
    std::vector<double> values(names_.size());
    const ExpressionNames names = behavioural_ ? ExpressionNames::Behavioural : ExpressionNames::Parameters;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // The lookup comes first, so a parameter called PI replaces the constant. An empty lookup
        // is allowed and leaves just the constants.
        if (lookup && lookup(names_[i], &values[i])) continue;
        if (Constant(names_[i], names, &values[i])) continue;
        FailUnknown(i);
    }
    return EvaluateWith(values);
}

// Accepts the names that Evaluate could resolve, without needing their values, so a misspelt name
// can be reported before any evaluation.
void Expression::CheckNames(const std::function<bool(const std::string &name)> &known) const {
    const ExpressionNames names = behavioural_ ? ExpressionNames::Behavioural : ExpressionNames::Parameters;
    double unused = 0;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (!Constant(names_[i], names, &unused) && !known(names_[i])) FailUnknown(i);
}

void Expression::FailUnknown(std::size_t name) const {
    const std::size_t column = name_columns_[name];
    // Quotes the text rather than the stored name, which is in upper case. Columns count from 1,
    // hence the - 1.
    throw Located("unknown parameter " + Quote(text_.substr(column - 1, names_[name].size())), text_, column);
}

double Expression::EvaluateWith(const std::vector<double> &values) const {
    // Run indexes the values by name without a check, so a list of the wrong length has to be
    // stopped here.
    if (values.size() != names_.size())
        throw std::invalid_argument("Expression::EvaluateWith: " + std::to_string(values.size()) +
                                    " values for " + std::to_string(names_.size()) + " names");
    return Run<false>(values.data(), nullptr, 0, nullptr, nullptr);
}

// Unlike EvaluateWith, this does not check lengths: values and slots need an entry for each name,
// and gradient needs room for slot_count numbers. A slot is the gradient position of a name, and a
// negative one marks a name held constant.
double Expression::EvaluateGradient(const double *values, const int *slots, std::size_t slot_count,
                                    double *gradient, std::vector<double> *scratch) const {
    return Run<true>(values, slots, slot_count, gradient, scratch);
}

namespace {

// The evaluation stack: each entry a value and, when derivatives are
// wanted, its gradient beside it.
template <bool kGradient> class Stack {
  public:
    Stack(std::size_t depth, std::size_t slots, std::vector<double> *scratch)
        : width_(kGradient ? 1 + slots : 1) {
        const std::size_t size = depth * width_;
        // Up to 32 numbers stay inside the object: a depth of 8 with 3 slots is 8 * 4 = 32 and
        // just fits. data_ may therefore point into the object itself, so a Stack must not be
        // copied.
        if (size <= sizeof small_ / sizeof small_[0]) {
            data_ = small_;
        } else {
            std::vector<double> &memory = scratch ? *scratch : own_;
            // Scratch memory grows but does not shrink, so a caller that passes the same vector
            // again avoids a new allocation. Its old contents stay, which is why each push has to
            // write the whole entry.
            if (memory.size() < size) memory.resize(size);
            data_ = memory.data();
        }
        data_[0] = 0.0; // the result's slot; code always writes it, but the compiler cannot tell
    }
    // The value is at [0] and the derivative for slot s at [1 + s].
    double *at(std::size_t entry) { return data_ + entry * width(); }
    std::size_t slots() const { return width() - 1; }
    // The gradient of an entry set to that of a constant.
    void Clear(double *entry) const {
        for (std::size_t k = 1; k < width(); ++k) entry[k] = 0.0;
    }

  private:
    // Without gradients this is the constant 1, so the compiler can drop the loops over the
    // gradient.
    std::size_t width() const { return kGradient ? width_ : 1; }
    std::size_t width_;
    double small_[32];
    std::vector<double> own_;
    double *data_;
};

} // namespace

template <bool kGradient>
double Expression::Run(const double *values, const int *slots, std::size_t slot_count, double *gradient,
                       std::vector<double> *scratch) const {
    Stack<kGradient> stack(max_stack_, slot_count, scratch);
    // Zero when no derivatives are wanted, which turns off the gradient steps below and leaves the
    // null slots and gradient pointers untouched.
    const std::size_t gradients = stack.slots();
    std::size_t top = 0;
    std::size_t first_overflow = 0; // the first operation to make an infinity of finite operands
    const auto check = [&](double result, const double *operands, std::size_t count, const Instruction &in,
                           const std::string &shown) {
        bool finite = true, nan = false;
        for (std::size_t k = 0; k < count; ++k) {
            finite = finite && std::isfinite(operands[k]);
            nan = nan || std::isnan(operands[k]);
        }
        // A NaN is blamed on this operation only if no operand was NaN already; one that came in
        // with the values passes through to the test at the end.
        if (std::isnan(result) && !nan) throw Located(shown + " is not a number", text_, in.column);
        // An infinity is only noted, since a later step may still make the result finite, as in
        // 1/x or a comparison. Columns start at 1, so 0 means that none has been noted.
        if (std::isinf(result) && finite && first_overflow == 0) first_overflow = in.column;
    };
    // out's gradient: the sum of partials[j] times the gradient of operand
    // j; false when it is not finite while the value is.
    const auto combine = [&](double *out, double *const *operands, std::size_t count, const double *p,
                             double value) {
        // The result's entry is also that of the first operand. Finishing the sum for one slot
        // before storing it means that no operand is overwritten while it is still needed.
        for (std::size_t k = 1; k <= gradients; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < count; ++j) {
                const double d = operands[j][k];
                if (d != 0.0) sum += p[j] * d; // a constant operand adds nothing, whatever its partial
            }
            if (!std::isfinite(sum) && std::isfinite(value)) return false;
            out[k] = sum;
        }
        return true;
    };
    const auto fail_derivative = [&](const std::string &shown, const Instruction &in) {
        throw Located(shown + " has no finite derivative", text_, in.column);
    };
    double partials[64];
    std::vector<double> many_partials;

    for (std::size_t pc = 0; pc < code_.size();) {
        // pc already points to the next instruction here, so a jump simply replaces it.
        const Instruction &in = code_[pc++];
        switch (in.op) {
        case Op::Number: {
            double *e = stack.at(top++);
            e[0] = in.number;
            stack.Clear(e);
            break;
        }
        case Op::Name: {
            double *e = stack.at(top++);
            e[0] = values[in.index];
            stack.Clear(e);
            // The derivative of a name with respect to itself is 1: for slot 1 that is e[2]. Names
            // with a negative slot keep a zero gradient.
            if (gradients && slots[in.index] >= 0) e[1 + slots[in.index]] = 1.0;
            break;
        }
        case Op::Negate: {
            double *e = stack.at(top - 1);
            // Starts at 0, so the value and its gradient change sign together.
            for (std::size_t k = 0; k <= gradients; ++k) e[k] = -e[k];
            break;
        }
        case Op::Not:
        case Op::Truth: {
            double *e = stack.at(top - 1);
            // For 5, Truth compares true with true and gives 1, while Not compares true with false
            // and gives 0. For 0 it is the other way round. The result is constant between its
            // steps, so its gradient is cleared.
            e[0] = (e[0] != 0.0) == (in.op == Op::Truth) ? 1.0 : 0.0;
            stack.Clear(e);
            break;
        }
        case Op::Jump: pc = in.index; break;
        case Op::JumpIfZero:
            // The condition is popped whether or not the jump is taken, matching the -1 that
            // EmitJump counted.
            if (stack.at(--top)[0] == 0.0) pc = in.index;
            break;
        case Op::JumpIfNonZero:
            if (stack.at(--top)[0] != 0.0) pc = in.index;
            break;
        case Op::Call: {
            const functions::Function &f = functions::At(in.index);
            // Leaves top at the first argument's entry, where the result will go.
            top -= in.count;
            double args_small[16];
            std::vector<double> args_large;
            double *args = args_small;
            if (in.count > 16) args_large.resize(in.count), args = args_large.data();
            // Entries lie a whole width apart, while check and Apply take the values side by side.
            for (std::size_t k = 0; k < in.count; ++k) args[k] = stack.at(top + k)[0];
            const std::string problem = f.check(args, in.count);
            if (!problem.empty()) throw Located(problem, text_, in.column);
            double *p = partials;
            if (gradients && in.count > 64) many_partials.resize(in.count), p = many_partials.data();
            const double result = functions::Apply(f, args, in.count, behavioural_, gradients ? p : nullptr);
            const auto shown = [&]() {
                std::string text = std::string(f.name) + "(";
                for (std::size_t k = 0; k < in.count; ++k) text += (k ? ", " : "") + ExactText(args[k]);
                return text + ")";
            };
            // The message text is built only for a NaN or infinite result, so the ordinary path
            // does not pay for it.
            if (std::isnan(result) || std::isinf(result)) check(result, args, in.count, in, shown());
            double *out = stack.at(top);
            if (gradients) {
                double *operands_small[16];
                std::vector<double *> operands_large;
                double **operands = operands_small;
                if (in.count > 16) operands_large.resize(in.count), operands = operands_large.data();
                for (std::size_t k = 0; k < in.count; ++k) operands[k] = stack.at(top + k);
                if (!combine(out, operands, in.count, p, result)) fail_derivative(shown(), in);
            }
            out[0] = result;
            ++top;
            break;
        }
        default: {
            // Pops b and leaves a's entry in place, to be overwritten by the result.
            double *be = stack.at(--top);
            double *ae = stack.at(top - 1);
            const double a = ae[0], b = be[0];
            const double operands[2] = {a, b};
            // Comparisons leave both partials at 0, so their result carries a zero gradient.
            double p[2] = {0.0, 0.0};
            double result = 0.0;
            const char *symbol = "";
            switch (in.op) {
            case Op::Add: result = a + b, p[0] = 1, p[1] = 1, symbol = "+"; break;
            case Op::Subtract: result = a - b, p[0] = 1, p[1] = -1, symbol = "-"; break;
            case Op::Multiply: result = a * b, p[0] = b, p[1] = a, symbol = "*"; break;
            case Op::Divide:
                // A behavioural quotient and its partials all go through BehaviouralQuotient, with
                // no test for b = 0 here; a parameter expression refuses that. The partials are
                // 1/b and -(a/b)/b: 6/2 gives 3, 0.5 and -1.5.
                if (behavioural_) {
                    result = functions::BehaviouralQuotient(a, b);
                    p[0] = functions::BehaviouralQuotient(1.0, b),
                    p[1] = -functions::BehaviouralQuotient(result, b);
                } else {
                    if (b == 0.0) throw Located("division by zero", text_, in.column);
                    result = a / b, p[0] = 1 / b, p[1] = -result / b;
                }
                symbol = "/";
                break;
            case Op::Modulo:
                if (b == 0.0) throw Located("division by zero", text_, in.column);
                // fmod(a, b) is a - trunc(a/b)*b, so between jumps the partials are 1 and
                // -trunc(a/b): 7 % 3 gives 1, with partials 1 and -2.
                result = std::fmod(a, b), p[0] = 1, p[1] = -std::trunc(a / b), symbol = "%";
                break;
            case Op::Power: // ngspice's power of |a|
                result =
                    gradients ? functions::MagnitudePower(a, b, behavioural_, p) : std::pow(std::fabs(a), b);
                symbol = "^";
                break;
            case Op::Less: result = a < b; break;
            case Op::LessEqual: result = a <= b; break;
            case Op::Greater: result = a > b; break;
            case Op::GreaterEqual: result = a >= b; break;
            case Op::Equal: result = a == b; break;
            case Op::NotEqual: result = a != b; break;
            default: break;
            }
            const auto shown = [&]() {
                return ExactText(operands[0]) + " " + symbol + " " + ExactText(operands[1]);
            };
            if (std::isnan(result) || std::isinf(result)) check(result, operands, 2, in, shown());
            if (gradients) {
                double *both[2] = {ae, be};
                if (!combine(ae, both, 2, p, result)) fail_derivative(shown(), in);
            }
            ae[0] = result;
        }
        }
    }
    // Finished code leaves exactly one entry, at the bottom of the stack.
    const double *result_entry = stack.at(0);
    const double result = result_entry[0];
    if (std::isnan(result)) throw Located("the result is not a number", text_, 0);
    if (std::isinf(result)) {
        // Points at the operation that first overflowed. Without one, the infinity came in with
        // the values or the numbers, and there is no operation to name.
        if (first_overflow > 0) throw Located("infinite value", text_, first_overflow);
        throw Located("the result is infinite", text_, 0);
    }
    // Written after the tests above, so a failed evaluation leaves the caller's gradient as it
    // was.
    for (std::size_t k = 0; k < gradients; ++k) gradient[k] = result_entry[1 + k];
    return result;
}

// Parses the text anew at each call; for repeated evaluation, keep an Expression instead.
double Evaluate(const std::string &text, const ParameterLookup &lookup) {
    return Expression(text).Evaluate(lookup);
}

} // namespace sim
