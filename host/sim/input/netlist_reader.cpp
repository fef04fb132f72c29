/*
 * Turns the lines of a SPICE deck into a Netlist in several passes whose order matters. Parse
 * tokenizes the lines, expands subcircuits, gathers model names and evaluates the .params, so that
 * the main pass can resolve both wherever they were defined. That pass sends dot lines to Control
 * and the others to the reader registered for their first letter, which calls back into the parser
 * through Line. A .control block is replayed last, mostly by rewriting its commands as dot lines.
 * The current file, line and instance are shared state set before each line is read, and Fail and
 * Warn build their messages from them.
 */
#include "host/sim/input/netlist_reader.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>

#include "host/sim/input/analysis_request_lines.h"
#include "host/sim/input/deck.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/measure_line.h"
#include "host/sim/input/spice_number.h"
#include "host/sim/input/step_line.h"
#include "host/sim/input/subcircuits.h"
#include "host/sim/input/sweep_points.h"

namespace sim {

namespace {

// An expression's names must be .params, or "pi"; a plug-in parameter's
// may also be TEMP, the circuit temperature.
enum class Names { Params, ParamsAndTemp };

class Parser {
  public:
    // file_ moves with the line being read, possibly into another file, while netlist_.file keeps
    // the name given here. The error for a netlist without analyses uses the latter, since it
    // belongs to no single line.
    Parser(const std::string &file, const ElementReaders &readers) : file_(file), readers_(readers) {
        netlist_.file = file;
    }

    // Runs once per Parser: the result is moved out of netlist_ at the end, so a second call would
    // start from a moved-from object.
    Netlist Parse(const Deck &deck) {
        netlist_.title = deck.title;
        std::vector<TokenLine> lines;
        for (const DeckLine &d : deck.lines) {
            // The reader is looked up before tokenizing because its syntax decides the flag passed
            // to Tokenize. Lines without a reader, such as dot lines, are split the ordinary way.
            const ElementReader *reader = d.text.empty() ? nullptr : readers_.Find(d.text[0]);
            TokenLine l = Tokenize(d, reader && reader->syntax.expression_tail);
            // Lines without tokens are dropped here, which is why the passes below read tokens[0]
            // without checking.
            if (!l.tokens.empty()) lines.push_back(std::move(l));
        }
        // Expansion comes before the name and .param passes, so they see the expanded lines rather
        // than the subcircuit definitions as written.
        lines = ExpandSubcircuits(lines, readers_.Syntax());
        // Model names are collected ahead of the main pass so that NamesModel answers the same
        // whether a .model stands before or after the element using it. Only the name is taken;
        // ModelLine checks the rest later.
        for (const TokenLine &l : lines)
            if (Lower(l.tokens[0]) == ".model" && l.tokens.size() > 1) model_names_.insert(Lower(l.tokens[1]));
        // The .params first: a value on any line may use them.
        for (const TokenLine &l : lines)
            if (Lower(l.tokens[0]) == ".param") At(l), ParamLine(l.tokens);
        // Element names are compared in lower case, so R1 and r1 clash. The pointers refer into
        // lines, which must not be changed or resized from here on; they serve to name the first
        // place in the duplicate error.
        std::map<std::string, const TokenLine *> seen;
        for (const TokenLine &l : lines) {
            At(l);
            const std::vector<std::string> &t = l.tokens;
            if (t[0][0] == '.') {
                Control(t);
                continue;
            }
            Element e = ParseElement(t);
            e.file = l.file;
            auto [it, fresh] = seen.emplace(Lower(e.name), &l);
            if (!fresh) Fail("duplicate element name '" + e.name + "' (first on " + Where(*it->second) + ")");
            netlist_.elements.push_back(std::move(e));
        }
        // Replayed after the whole netlist because "run" needs the netlist's own analyses, already
        // read, and the block's values may use the .params.
        if (deck.has_control) ControlBlock(deck.control);
        if (netlist_.analyses.empty())
            throw InputError(netlist_.file, 0,
                             deck.has_control ? "no analysis: the .control block runs none ('run' runs the "
                                                "netlist's .op, .dc, .tran and .ac lines)"
                                              : "no analysis in the netlist (.op, .dc, .tran or .ac)");
        return std::move(netlist_);
    }

  private:
    // Being [[noreturn]], it lets callers such as CheckedExpression end on it without a return
    // value. The instance is added because one subcircuit line can be read once for each
    // expansion.
    [[noreturn]] void Fail(const std::string &message) const {
        throw InputError(file_, line_, message + (instance_.empty() ? "" : " (in " + instance_ + ")"));
    }

    // Must be called before a line is read; otherwise errors, warnings and the file and line
    // stored in elements, models and analyses would name the previous line.
    void At(const TokenLine &l) {
        file_ = l.file;
        line_ = l.line;
        instance_ = l.instance;
    }

    // "line 3" in the file of the current line, else "lib.inc:3".
    std::string Where(const std::string &file, int line) const {
        return (file == file_ ? "line " : file + ":") + std::to_string(line);
    }
    std::string Where(const TokenLine &l) const { return Where(l.file, l.line); }

    // Accepts plain numbers only, for analysis and option lines: ".tran {step} 1m" fails here, as
    // neither braces nor .param names are looked up.
    double Number(const std::string &token, const std::string &what) const {
        double v = 0;
        if (!ParseSpiceNumber(token, &v)) Fail(what + ": '" + token + "' is not a number");
        return v;
    }

    // A number, "{expression}" or a bare parameter name.
    Value ParseValue(const std::string &token, const std::string &what) const {
        Value v;
        if (ParseSpiceNumber(token, &v.number)) return v;
        const bool braced = token.size() >= 2 && token.front() == '{' && token.back() == '}';
        v.expression = ExpressionText(token);
        // Without braces only a single name is let through, so a stray word with an operator in it
        // is reported as a bad value instead of being evaluated.
        if (!braced && !IsName(v.expression)) Fail(what + ": '" + token + "' is not a number or a parameter name");
        v.number = CheckedExpression(v.expression, what, Names::Params);
        const std::string name = Trimmed(v.expression);
        // param is filled only when the whole expression is one name, blanks aside: "{ rl }" and
        // "rl" both give RL, while "{rl*2}" leaves it empty. It is upper case to match the names
        // in netlist_.params.
        if (IsName(name)) v.param = Upper(name);
        return v;
    }

    // A test that never fails the line, unlike ParseValue. Braced text counts as a value unread,
    // but a bare name does so only if a .param defines it, which lets other names on an element
    // line be told apart from values.
    bool IsValue(const std::string &token) const {
        double number = 0;
        if (ParseSpiceNumber(token, &number)) return true;
        if (token.size() >= 2 && token.front() == '{' && token.back() == '}') return true;
        if (!IsName(token)) return false;
        const std::string name = Upper(token);
        for (const Param &p : netlist_.params)
            if (p.first == name) return true;
        return false;
    }

    static std::string Trimmed(const std::string &text) {
        // The casts to unsigned char are needed because std::isspace is undefined for negative
        // char values, which non-ASCII text can produce.
        std::size_t begin = 0, end = text.size();
        while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
        return text.substr(begin, end - begin);
    }

    // The expression's value with the .params as parsed, every name a
    // .param. Where TEMP is allowed too, only the names are checked: the
    // value is the builder's to take at each temperature.
    double CheckedExpression(const std::string &text, const std::string &what, Names names) const {
        try {
            const Expression expression(text);
            // The lookup sees only the parameters stored so far. During the .param pass this
            // limits a definition to those before it, and keeps it from using itself.
            const ParameterLookup params = [&](const std::string &name, double *value) {
                for (const Param &p : netlist_.params) {
                    if (p.first != name) continue;
                    *value = p.second;
                    return true;
                }
                return false;
            };
            if (names == Names::Params) return expression.Evaluate(params);
            // Checks names without evaluating, since TEMP has no single value here. The 0.0
            // returned below is a placeholder that the caller, Assignments, ignores.
            expression.CheckNames([&](const std::string &name) {
                double unused;
                return name == "TEMP" || params(name, &unused);
            });
            return 0.0;
        } catch (const ExpressionError &e) {
            // Turns the expression's own error into an InputError carrying file, line and what was
            // being read.
            Fail(what + ": " + e.what());
        }
    }

    // NAME = value pairs from position i on; "(" and ")" around them are allowed.
    std::vector<std::pair<std::string, std::string>> Assignments(const std::vector<std::string> &t, std::size_t i,
                                                                 const std::string &what) const {
        std::vector<std::pair<std::string, std::string>> out;
        while (i < t.size()) {
            if (t[i] == "(" || t[i] == ")") {
                ++i;
                continue;
            }
            // The value may not be "=" or a parenthesis: with "is = )" the bracket would otherwise
            // be stored as the value of IS.
            if (i + 2 >= t.size() || t[i + 1] != "=" || t[i + 2] == "=" || t[i + 2] == "(" ||
                t[i + 2] == ")")
                Fail(what + ": expected PARAM=value, found '" + t[i] + "'");
            if (!IsName(t[i])) Fail(what + ": '" + t[i] + "' is not a parameter name");
            // Upper case makes the duplicate check ignore letter case, so "is=1 IS=2" is refused
            // rather than one of them winning silently.
            const std::string name = Upper(t[i]);
            for (const auto &given : out)
                if (given.first == name) Fail(what + ": " + name + " is given twice");
            const std::string &text = t[i + 2];
            // Only braced values are checked here, so an unknown name is reported against this
            // line. The text is stored with its braces either way.
            if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
                CheckedExpression(ExpressionText(text), what + " " + name, Names::ParamsAndTemp);
            out.emplace_back(name, text);
            i += 3;
        }
        return out;
    }

    // An element line as its kind's reader sees it: the parser's checks
    // (expressions against the .params, the instance in messages).
    class Line : public ElementLine {
      public:
        // Copies the position from the parser's current file and line, so At must already have run
        // for these tokens.
        Line(Parser &parser, const std::vector<std::string> &tokens)
            : ElementLine(tokens, parser.file_, parser.line_), parser_(parser) {}
        void Throw(const std::string &message) const override { parser_.Fail(message); }
        Value ParseValue(const std::string &token, const std::string &what) const override {
            return parser_.ParseValue(token, what);
        }
        std::vector<std::pair<std::string, std::string>> Assignments(std::size_t from,
                                                                     const std::string &what) const override {
            return parser_.Assignments(tokens(), from, what);
        }
        bool NamesModel(const std::string &token) const override { return parser_.model_names_.count(Lower(token)); }
        bool IsValue(const std::string &token) const override { return parser_.IsValue(token); }
        void Warn(const std::string &message) const override { parser_.Warn(message); }

      private:
        Parser &parser_;
    };

    // Fills in name, position and upper-case type before the reader runs, so the reader finds them
    // set and adds what its kind needs.
    Element ParseElement(const std::vector<std::string> &t) {
        Element e;
        e.name = t[0];
        e.file = file_;
        e.line = line_;
        e.type = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0][0])));
        const ElementReader *reader = readers_.Find(e.type);
        if (!reader)
            Fail("unknown element type '" + std::string(1, t[0][0]) + "' in '" + t[0] + "' (elements are " +
                 readers_.Letters() + ")");
        reader->read(Line(*this, t), e);
        return e;
    }

    // Dispatches one dot line by its lower-case name. ControlBlock calls it too, with a dot put
    // before its command, so a change here also affects the .control commands routed this way.
    void Control(const std::vector<std::string> &t) {
        const std::string cmd = Lower(t[0]);
        if (cmd == ".model") ModelLine(t);
        else if (cmd == ".param") {
            // read before the other lines
        } else if (cmd == ".temp") TempLine(t); else if (cmd == ".options" || cmd == ".option" || cmd == ".opt") OptionsLine(t);
        else if (cmd == ".op") {
            if (t.size() != 1) Fail(".op takes no arguments");
            netlist_.analyses.push_back(NewAnalysis(AnalysisLine::Op));
        } else if (cmd == ".dc") DcLine(t);
        else if (cmd == ".tran") TranLine(t);
        else if (cmd == ".ac") AcLine(t);
        else if (cmd == ".plot") PlotLine(t);
        else if (cmd == ".save") {
            // Set even if the line names nothing, so a bare .save can be told from having no .save
            // line at all.
            netlist_.save_lines = true;
            const std::vector<std::string> names = JoinedNames(t, 1);
            netlist_.saves.insert(netlist_.saves.end(), names.begin(), names.end());
            netlist_.save_name_lines.insert(netlist_.save_name_lines.end(), names.size(), line_);
            netlist_.save_name_files.insert(netlist_.save_name_files.end(), names.size(), file_);
        } else if (cmd == ".nodeset") NodeVoltages(t, &netlist_.nodesets);
        else if (cmd == ".ic") NodeVoltages(t, &netlist_.initial_conditions);
        else if (cmd == ".step") StepLineAt(t);
        else if (cmd == ".meas" || cmd == ".measure") ReadMeasureLine(Line(*this, t), netlist_);
        else if (cmd == ".tf") netlist_.analyses.push_back(ReadTransferLine(Line(*this, t)));
        else if (cmd == ".four" || cmd == ".fourier") netlist_.fourier.push_back(ReadFourierLine(Line(*this, t)));
        else if (cmd == ".print" || cmd == ".probe" || cmd == ".title")
            Warn(t[0] + " is ignored: the results are written as .save chooses");
        else if (IsUnsupportedAnalysis(cmd))
            Fail(t[0] + " is not supported by hostsim: its analyses are .op, .dc, .tran, .ac, .tf and .four (remove the line "
                        "or put '*' before it to run the others)");
        else Fail("unknown control line '" + t[0] + "'");
    }

    // Analyses ngspice has and hostsim has not.
    static bool IsUnsupportedAnalysis(const std::string &cmd) {
        for (const char *name : {".noise", ".sens", ".pz", ".disto", ".pss", ".sp"})
            if (cmd == name) return true;
        return false;
    }

    // ".temp T" or ".temp=T". With several values ngspice warns and runs at
    // 27 degrees C; hostsim does the same.
    void TempLine(const std::vector<std::string> &t) {
        // Index of the first value: 2 when the line is ".temp = T", 1 when it is ".temp T".
        const std::size_t first = t.size() > 1 && t[1] == "=" ? 2 : 1;
        if (t.size() <= first) Fail(".temp: expected '.temp T'");
        if (t.size() == first + 1) {
            // ParseValue allows a .param here, but only its number is kept, so the temperature
            // does not carry the expression along.
            netlist_.temperature = ParseValue(t[first], ".temp").number;
            return;
        }
        // The values are joined only for the warning and are not read as numbers. The 27 set below
        // also replaces a temperature from an earlier line.
        std::string values;
        for (std::size_t i = first; i < t.size(); ++i) values += (values.empty() ? "" : " ") + t[i];
        Warn(".temp " + values + ": one temperature only; the circuit runs at 27 C, as in ngspice ('.step temp list " +
             values + "' runs each)");
        netlist_.temperature = 27.0;
    }

    // A .control block as the netlist it stands for: its analyses in its
    // order ("run" brings in the netlist's own lines), meas, save, option
    // and plot as their dot lines, and the commands that read results
    // (echo, print, let, write, wrdata) kept for after the run.
    void ControlBlock(const std::vector<DeckLine> &lines) {
        netlist_.has_control = true;
        // The netlist's analyses are set aside and come back only through "run", once for each
        // "run". With .op and .tran in the netlist, a block of "run" then "ac ..." yields op,
        // tran, ac.
        const std::vector<AnalysisLine> netlist_analyses = std::move(netlist_.analyses);
        netlist_.analyses.clear();
        // Both follow the block's set and unset commands and are copied into each output as it is
        // read, so a later "set" changes only the outputs after it.
        bool single_scale = false, vector_names = false;
        for (const DeckLine &d : lines) {
            file_ = d.file, line_ = d.line, instance_.clear();
            // A command without arguments has no blank, so find_first_of gives npos: substr(0,
            // npos) is then the whole text and rest stays empty.
            const std::size_t blank = d.text.find_first_of(" \t");
            const std::string cmd = Lower(d.text.substr(0, blank));
            const std::string rest = blank == std::string::npos ? "" : Trimmed(d.text.substr(blank));
            ControlOutput out;
            out.file = file_, out.line = line_;
            // Index of the latest analysis so far, or -1 if there is none yet. It ties an output
            // to the results it should read: after "run" has brought in two analyses it is 1.
            out.analysis = static_cast<int>(netlist_.analyses.size()) - 1;
            // echo and let work on the raw text, before Tokenize, so the spacing and punctuation
            // inside a message or expression survive.
            if (cmd == "echo") {
                out.kind = ControlOutput::Echo, out.text = rest;
                netlist_.control_outputs.push_back(out);
                continue;
            }
            if (cmd == "let") {
                const std::size_t eq = rest.find('=');
                out.kind = ControlOutput::Let;
                out.text = Trimmed(rest.substr(0, eq));
                // The order of the tests matters: without "=", eq is npos and eq + 1 wraps to 0,
                // so the missing sign must be caught before the right-hand side is looked at.
                if (eq == std::string::npos || !IsName(out.text) || Trimmed(rest.substr(eq + 1)).empty())
                    Fail("let: expected 'let name = expression of vectors'");
                out.vectors = {Trimmed(rest.substr(eq + 1))};
                netlist_.control_outputs.push_back(out);
                continue;
            }
            std::vector<std::string> t = Tokenize(d).tokens;
            // Ends the block at once. What came before is kept, and the lines after it are not
            // even checked for unknown commands.
            if (cmd == "quit" || cmd == "exit") break;
            if (cmd == "run") {
                netlist_.analyses.insert(netlist_.analyses.end(), netlist_analyses.begin(), netlist_analyses.end());
            } else if (cmd == "op" || cmd == "tran" || cmd == "ac" || cmd == "dc" || cmd == "meas" ||
                       cmd == "measure" || cmd == "save" || cmd == "option" || cmd == "options") {
                // The rewritten first token also appears in messages, so a bad "tran" in the block
                // is reported as ".tran". The command joins the same lists as the netlist's own
                // lines.
                t[0] = "." + cmd;
                Control(t);
            } else if (cmd == "print" || cmd == "wrdata" || cmd == "write") {
                if (out.analysis < 0) Fail(cmd + ": no analysis ran before it");
                out.kind = cmd == "print" ? ControlOutput::Print : cmd == "write" ? ControlOutput::Write
                                                                                   : ControlOutput::Wrdata;
                // Moves past the words that are not vectors: "print col v(out)" starts at 2
                // because of "col", and "wrdata out.txt v(out)" at 2 because of the file name.
                std::size_t first = 1;
                if (out.kind == ControlOutput::Print && t.size() > 1 && (Lower(t[1]) == "col" || Lower(t[1]) == "line"))
                    ++first;
                if (out.kind != ControlOutput::Print) {
                    if (t.size() < 2) Fail(cmd + ": expected '" + cmd + " FILE vector ...'");
                    out.text = t[first++];
                }
                out.vectors = JoinedNames(t, first);
                // An empty vector list is accepted for write alone; print and wrdata need at least
                // one.
                if (out.kind != ControlOutput::Write && out.vectors.empty())
                    Fail(cmd + ": expected '" + cmd + (out.kind == ControlOutput::Print ? "" : " FILE") + " vector ...'");
                out.single_scale = single_scale, out.vector_names = vector_names;
                netlist_.control_outputs.push_back(out);
            } else if (cmd == "plot") {
                ControlPlot(t, out.analysis);
            } else if (cmd == "set" || cmd == "unset") {
                // Each word is looked at by itself, and settings other than these two pass without
                // a message.
                for (std::size_t i = 1; i < t.size(); ++i) {
                    const std::string name = Lower(t[i]);
                    if (name == "wr_singlescale") single_scale = cmd == "set";
                    if (name == "wr_vecnames") vector_names = cmd == "set";
                }
            } else {
                Fail(".control: '" + d.text.substr(0, blank) + "' is not supported by hostsim (a .control block runs "
                     "run, op, tran, ac, dc, meas, save, option, let, print, echo, write, wrdata, plot, set and "
                     "quit); write what it does as netlist lines instead");
            }
        }
    }

    // "plot vectors [options]": a .plot of the analysis the block ran last.
    // A plot hostsim cannot draw as asked (against another vector, of let
    // vectors or expressions) is left out with a warning: it changes no
    // result.
    void ControlPlot(const std::vector<std::string> &t, int analysis) {
        // An operating point has no sweep to serve as x axis, so it is refused like a missing
        // analysis. The negative test must come first, as the index is cast to an unsigned type
        // after it.
        if (analysis < 0 || netlist_.analyses[static_cast<std::size_t>(analysis)].kind == AnalysisLine::Op)
            Fail("plot: no .dc, .tran or .ac ran before it");
        PlotRequest p;
        p.file = file_, p.line = line_;
        p.kind = netlist_.analyses[static_cast<std::size_t>(analysis)].kind;
        std::vector<std::string> words;
        std::string skipped;
        for (std::size_t i = 1; i < t.size(); ++i) {
            const std::string w = Lower(t[i]);
            // Options that take arguments skip them, on top of the loop's own step: in "v(a)
            // xlimit 0 1m ylog" the words 0 and 1m never reach the column list.
            if (w == "xlimit" || w == "ylimit") i += 2;
            else if (w == "title" || w == "xlabel" || w == "ylabel") i += 1;
            else if (w == "ylog" || w == "loglog") p.scale = PlotRequest::LogScale;
            else if (w == "xlog" || w == "linear" || w == "nogrid" || w == "lingrid" || w == "combplot") continue;
            else if (w == "vs") skipped = "it is drawn against another vector; hostsim's x axis is the sweep";
            else words.push_back(t[i]);
        }
        p.columns = JoinedNames(words, 0);
        for (const std::string &c : p.columns) {
            // A let vector counts as one even if its name looks like a column. Names are compared
            // without regard to letter case, against the let commands read so far.
            bool let = false;
            for (const ControlOutput &o : netlist_.control_outputs)
                let |= o.kind == ControlOutput::Let && Lower(o.text) == Lower(c);
            // JoinedNames has already lowered the v or i, so only lower case is tested. The
            // shortest name that passes has four characters, as in "v(a)".
            const bool column = c.size() > 3 && c[1] == '(' && c.back() == ')' && (c[0] == 'v' || c[0] == 'i');
            // Only the first reason is kept, so one plot gives one warning however many of its
            // names cannot be drawn.
            if (skipped.empty() && (let || !column))
                skipped = "'" + c + "' is no result column (hostsim plots v(...) and i(...) columns)";
        }
        if (p.columns.empty()) Fail("plot: expected 'plot vector ...'");
        if (!skipped.empty()) {
            Warn("plot is left out: " + skipped);
            return;
        }
        netlist_.plots.push_back(std::move(p));
    }

    void StepLineAt(const std::vector<std::string> &t) {
        // Tested before reading, so a fourth line is refused without looking at its contents.
        if (netlist_.step_lines.size() == 3) Fail(".step: at most three .step lines nest");
        netlist_.step_lines.push_back(ReadStepLine(Line(*this, t)));
        // The lines nest, so their counts multiply: 10, 20 and 5 values make 1000 points. Checking
        // after each line stops at the one that passes the limit.
        std::size_t points = 1;
        for (const StepLine &s : netlist_.step_lines) points *= s.values.size();
        if (points > kMaxStepPoints) Fail(".step: more than 100000 points of all .step lines together");
    }

    // Stamps the analysis with the current position. For one started in a .control block this is
    // the block's line, while those brought in by "run" keep their netlist lines.
    AnalysisLine NewAnalysis(AnalysisLine::Kind kind) const {
        AnalysisLine a;
        a.kind = kind;
        a.file = file_;
        a.line = line_;
        return a;
    }

    // .nodeset or .ic v(a)=1 v(b)=0.5 ...
    void NodeVoltages(const std::vector<std::string> &t, std::vector<Netlist::Nodeset> *out) {
        const std::string usage = t[0] + ": expected '" + Lower(t[0]) + " v(node)=value ...'";
        if (t.size() < 2) Fail(usage);
        // Each entry is exactly six tokens, "v" "(" "a" ")" "=" "1", so the loop steps by six and
        // an incomplete last entry gives the usage error. The node name keeps its letter case.
        for (std::size_t i = 1; i < t.size(); i += 6) {
            if (i + 5 >= t.size() || Lower(t[i]) != "v" || t[i + 1] != "(" || t[i + 3] != ")" || t[i + 4] != "=")
                Fail(usage);
            Netlist::Nodeset n;
            n.node = t[i + 2];
            n.value = ParseValue(t[i + 5], Lower(t[0]) + " v(" + n.node + ")");
            n.file = file_;
            n.line = line_;
            out->push_back(n);
        }
    }

    void Warn(const std::string &message) {
        const std::string text = file_ + ":" + std::to_string(line_) + ": warning: " + message +
                                 (instance_.empty() ? "" : " (in " + instance_ + ")");
        // The whole text is compared, position and instance included. A repeat from the same line
        // is dropped, while the same warning from two subcircuit instances is kept twice.
        for (const std::string &given : netlist_.warnings)
            if (given == text) return;
        netlist_.warnings.push_back(text);
    }

    void ModelLine(const std::vector<std::string> &t) {
        if (t.size() < 3) Fail(".model: expected '.model name type [PARAM=value ...]'");
        Model m;
        m.name = t[1];
        m.type = Lower(t[2]);
        m.file = file_;
        m.line = line_;
        // Compared with the lower-case type. A type added here must also go into the message
        // below, which lists them by hand.
        static const char *const kTypes[] = {"bjtplugin", "d", "sw", "csw", "npn", "pnp", "nmos", "pmos"};
        if (std::find(std::begin(kTypes), std::end(kTypes), m.type) == std::end(kTypes))
            Fail(".model " + m.name + ": type '" + t[2] +
                 "' is not supported (bjtplugin, d, sw, csw, npn, pnp, nmos or pmos)");
        for (const Model &other : netlist_.models)
            if (Lower(other.name) == Lower(m.name))
                Fail("duplicate model name '" + m.name + "' (first on " + Where(other.file, other.line) + ")");
        // Parameters start at token 3, after ".model", the name and the type. None at all is
        // allowed.
        m.params = Assignments(t, 3, ".model " + m.name);
        netlist_.models.push_back(std::move(m));
    }

    // .param a=1k b={a*2} c='a+b': each may use those before it.
    void ParamLine(const std::vector<std::string> &t) {
        if (t.size() < 4) Fail(".param: expected '.param name=value'");
        // The whole line's form first: "a = b + 1" is refused as such.
        for (std::size_t i = 1; i < t.size(); i += 3)
            if (i + 2 >= t.size() || t[i + 1] != "=" || !IsName(t[i]) || t[i + 2] == "=" || t[i + 2] == "(" ||
                t[i + 2] == ")")
                Fail(".param: expected name=value, found '" + t[i] + "'");
        // Runs only when the form of the whole line holds. Each parameter is stored before the
        // next is evaluated, so "a=1k b={a*2}" gives 1000 and then 2000, while the reverse order
        // fails on a.
        for (std::size_t i = 1; i < t.size(); i += 3) {
            const std::string name = Upper(t[i]);
            // TEMP must stay free because expressions in plug-in parameters use that name for the
            // circuit temperature.
            if (name == "TEMP") Fail(".param: TEMP is the circuit temperature; set it with .temp");
            // ngspice gives every use the last definition, wherever it is:
            // a second one is refused rather than read otherwise.
            for (const Param &p : netlist_.params)
                if (p.first == name)
                    Fail(".param " + t[i] + " is defined twice (first on " + Where(p.file, p.line) + ")");
            Param p;
            p.first = name;
            p.expression = ExpressionText(t[i + 2]);
            p.second = CheckedExpression(p.expression, ".param " + t[i], Names::Params);
            p.file = file_;
            p.line = line_;
            netlist_.params.push_back(std::move(p));
        }
    }

    void OptionsLine(const std::vector<std::string> &t) {
        Options &o = netlist_.options;
        for (std::size_t i = 1; i < t.size();) {
            const std::string key = Lower(t[i]);
            // A "key = value" triple moves i on by three at once, so the branches below can simply
            // continue; the unknown-option warning then finds the key at i - 3.
            if (i + 2 < t.size() && t[i + 1] == "=") {
                const std::string &v = t[i + 2];
                i += 3;
                if (key == "method") {
                    const std::string m = Lower(v);
                    if (m == "dampedtrap") o.method = Options::DampedTrap;
                    else if (m == "trap" || m == "trapezoidal") o.method = Options::Trap;
                    else if (m == "gear2" || m == "gear") o.method = Options::Gear2;
                    else if (m == "euler" || m == "be") o.method = Options::Euler;
                    else Fail(".options: method must be dampedtrap, trap, gear2 or euler, not '" + v + "'");
                    continue;
                }
                if (key == "temp") {
                    // The circuit's temperature, as .temp sets it.
                    netlist_.temperature = Number(v, ".options temp");
                    continue;
                }
                if (key == "tnom") {
                    o.tnom = Number(v, ".options tnom");
                    // Written as a negated comparison so that a NaN fails too.
                    if (!(o.tnom > -273.15)) Fail(".options: tnom must be above absolute zero (-273.15)");
                    continue;
                }
                // Maps the key to the field it sets, or to null. A new real-valued option needs
                // only an entry here, plus an exception below if zero is allowed for it.
                double *real = key == "reltol" ? &o.reltol : key == "abstol" ? &o.abstol : key == "vntol" ? &o.vntol
                             : key == "chgtol" ? &o.chgtol : key == "gmin" ? &o.gmin : key == "gshunt" ? &o.gshunt : key == "trtol" ? &o.trtol
                             : key == "energytol" ? &o.energytol : key == "energyabs" ? &o.energyabs
                                                                                          : nullptr;
                int *count = key == "itl1" ? &o.itl1 : key == "itl2" ? &o.itl2 : key == "itl4" ? &o.itl4 : nullptr;
                if (real) {
                    *real = Number(v, ".options " + key);
                    // gmin, gshunt and energytol may be zero, which leaves negative values of
                    // these three for the next test to refuse.
                    if (!(*real > 0) && key != "gmin" && key != "gshunt" && key != "energytol") Fail(".options: " + key + " must be greater than 0");
                    if (*real < 0) Fail(".options: " + key + " must not be negative");
                } else if (count) {
                    const double n = Number(v, ".options " + key);
                    // The range is tested first so that the conversion to int cannot overflow; 2.5
                    // is then refused because it becomes 2.
                    if (n < 1 || n > 1e6 || n != static_cast<int>(n))
                        Fail(".options: " + key + " must be a whole number from 1 on");
                    *count = static_cast<int>(n);
                } else {
                    Warn(".options: unknown option '" + t[i - 3] + "' is ignored");
                }
            } else {
                // A word without "= value" lands here even if its name is a known option; it is
                // skipped alone and reading goes on with the next word.
                Warn(".options: unknown option '" + t[i] + "' is ignored");
                ++i;
            }
        }
        // Checked after the loop on the value that stands at the end of the line, so "reltol=2
        // reltol=1e-3" passes.
        if (o.reltol >= 1) Fail(".options: reltol must be below 1");
    }

    // One or two sweeps, each "source start stop step", "source list v ...",
    // or "source dec|oct|lin points start stop".
    void DcLine(const std::vector<std::string> &t) {
        const char *usage = ".dc: expected '.dc source start stop step', '.dc source list value ...' or "
                            "'.dc source dec|oct|lin points start stop', and a second sweep in one of these forms";
        AnalysisLine a = NewAnalysis(AnalysisLine::Dc);
        std::size_t i = 1;
        // Each turn reads one sweep and leaves i at the start of the next, so the two sweeps may
        // have different forms.
        while (i < t.size()) {
            if (a.sweeps.size() == 2 || i + 1 >= t.size()) Fail(usage);
            AnalysisLine::Sweep s;
            s.source = t[i];
            const std::string form = Lower(t[i + 1]);
            if (form == "list") {
                s.form = AnalysisLine::Sweep::List;
                double v;
                // The list ends at the first token that is not a number, which then names the
                // second sweep's source: "v1 list 1 2 5 i1 0 1m 0.5m" gives v1 three values and
                // starts i1.
                for (i += 2; i < t.size() && ParseSpiceNumber(t[i], &v); ++i) s.values.push_back(v);
                if (s.values.empty()) Fail(".dc " + s.source + " list: expected values");
            } else if (form == "dec" || form == "oct" || form == "lin") {
                if (i + 4 >= t.size()) Fail(usage);
                s.form = form == "dec" ? AnalysisLine::Sweep::Dec : form == "oct" ? AnalysisLine::Sweep::Oct : AnalysisLine::Sweep::Lin;
                const double points = Number(t[i + 2], ".dc " + form + " points");
                if (points < 1 || points > 1e6 || points != static_cast<int>(points))
                    Fail(".dc: points must be a whole number from 1 on");
                s.points = static_cast<int>(points);
                s.start = Number(t[i + 3], ".dc start");
                s.stop = Number(t[i + 4], ".dc stop");
                // Points spaced by a constant ratio need a positive start and are taken upward
                // only. A lin sweep may begin at zero or below and may run downward.
                if (s.form != AnalysisLine::Sweep::Lin) {
                    if (!(s.start > 0)) Fail(".dc " + form + ": start must be greater than 0");
                    if (s.stop < s.start) Fail(".dc " + form + ": stop must not be below start");
                }
                i += 5;
            } else {
                if (i + 3 >= t.size()) Fail(usage);
                s.start = Number(t[i + 1], ".dc start");
                s.stop = Number(t[i + 2], ".dc stop");
                s.increment = Number(t[i + 3], ".dc step");
                // A zero step is accepted only when start equals stop, a sweep of one point; this
                // also keeps the division in the next check away from zero.
                if (s.increment == 0 && s.start != s.stop) Fail(".dc: step must not be zero");
                // The sign of the quotient shows the direction: from 5 to 0 a step of 1 gives -5
                // and is refused, while -1 gives 5 and passes.
                if (s.increment != 0 && (s.stop - s.start) / s.increment < 0) Fail(".dc: step goes away from stop");
                i += 4;
            }
            // The run refuses more points than its cap (--max-points); here
            // only counts that no cap could allow.
            if (!(SweepPointCount(s) <= 1e15)) Fail(".dc: more than 1e15 points");
            a.sweeps.push_back(s);
        }
        if (a.sweeps.empty()) Fail(usage);
        netlist_.analyses.push_back(a);
    }

    void TranLine(const std::vector<std::string> &t) {
        std::vector<std::string> args(t.begin() + 1, t.end());
        AnalysisLine a = NewAnalysis(AnalysisLine::Tran);
        // uic counts only as the last word and is removed before the numbers are counted, so "1u
        // 1m 0 2u uic" has four arguments and not five.
        if (!args.empty() && Lower(args.back()) == "uic") {
            a.uic = true;
            args.pop_back();
        }
        if (args.size() < 2 || args.size() > 4) Fail(".tran: expected '.tran tstep tstop [tstart [tmax]] [uic]'");
        a.tstep = Number(args[0], ".tran tstep");
        a.tstop = Number(args[1], ".tran tstop");
        if (args.size() > 2) a.tstart = Number(args[2], ".tran tstart");
        if (args.size() > 3) a.tmax = Number(args[3], ".tran tmax");
        if (!(a.tstep > 0)) Fail(".tran: tstep must be greater than 0");
        if (!(a.tstop > 0)) Fail(".tran: tstop must be greater than 0");
        // Also tests the default when no tstart was given. A tstart equal to tstop is refused
        // because no time would be left to record.
        if (a.tstart < 0 || a.tstart >= a.tstop) Fail(".tran: tstart must lie from 0 to below tstop");
        if (a.tmax < 0) Fail(".tran: tmax must not be negative");
        netlist_.analyses.push_back(a);
    }

    void AcLine(const std::vector<std::string> &t) {
        if (t.size() != 5) Fail(".ac: expected '.ac dec|oct|lin points fstart fstop'");
        AnalysisLine a = NewAnalysis(AnalysisLine::Ac);
        const std::string spacing = Lower(t[1]);
        if (spacing == "dec") a.spacing = AnalysisLine::Dec;
        else if (spacing == "oct") a.spacing = AnalysisLine::Oct;
        else if (spacing == "lin") a.spacing = AnalysisLine::Lin;
        else Fail(".ac: spacing must be dec, oct or lin, not '" + t[1] + "'");
        const double points = Number(t[2], ".ac points");
        if (points < 1 || points > 1e6 || points != static_cast<int>(points))
            Fail(".ac: points must be a whole number from 1 on");
        a.points = static_cast<int>(points);
        a.fstart = Number(t[3], ".ac fstart");
        a.fstop = Number(t[4], ".ac fstop");
        // A lin sweep may start at 0 Hz; dec and oct cannot, as multiplying zero by a ratio never
        // leaves it. Equal fstart and fstop are allowed.
        if (!(a.fstart > 0) && a.spacing != AnalysisLine::Lin) Fail(".ac: fstart must be greater than 0");
        if (a.fstart < 0 || a.fstop < a.fstart) Fail(".ac: fstop must not be below fstart");
        netlist_.analyses.push_back(a);
    }

    void PlotLine(const std::vector<std::string> &t) {
        const std::string usage = ".plot: expected '.plot dc|tran|ac column ... [log|lin]'";
        if (t.size() < 3) Fail(usage);
        PlotRequest p;
        p.file = file_;
        p.line = line_;
        const std::string kind = Lower(t[1]);
        if (kind == "dc") p.kind = AnalysisLine::Dc;
        else if (kind == "tran") p.kind = AnalysisLine::Tran;
        else if (kind == "ac") p.kind = AnalysisLine::Ac;
        else Fail(".plot: analysis must be dc, tran or ac, not '" + t[1] + "'");
        p.columns = JoinedNames(t, 2);
        // The scale word is recognised only at the end. back() is valid because at least three
        // tokens leave at least one name, but ".plot tran log" has none once the scale is removed
        // and gets the usage error.
        const std::string scale = Lower(p.columns.back());
        if (scale == "log" || scale == "lin") {
            p.scale = scale == "log" ? PlotRequest::LogScale : PlotRequest::LinearScale;
            p.columns.pop_back();
            if (p.columns.empty()) Fail(usage);
        }
        netlist_.plots.push_back(std::move(p));
    }

    // Result names from t[first] on: v(out) arrives as "v" "(" "out" ")" and
    // is joined back.
    static std::vector<std::string> JoinedNames(const std::vector<std::string> &t, std::size_t first) {
        std::vector<std::string> names;
        for (std::size_t i = first; i < t.size(); ++i) {
            if (i + 3 < t.size() && t[i + 1] == "(" && t[i + 3] == ")") {
                names.push_back(Lower(t[i]) + "(" + t[i + 2] + ")");
                i += 3;
            } else {
                names.push_back(t[i]);
            }
        }
        return names;
    }

    std::string file_; // of the line being read
    int line_ = 0;
    std::string instance_; // the subcircuit instance it was expanded in
    // Held by reference, so the readers must outlive the parser.
    const ElementReaders &readers_;
    // Filled step by step during Parse and read back meanwhile: params for expressions, models for
    // duplicates, analyses for the position of control outputs.
    Netlist netlist_;
    std::set<std::string> model_names_; // of every .model, lower case
};

} // namespace

// Reads a netlist already in memory; file serves as its name in messages and is handed to
// ReadDeckText as well.
Netlist ParseNetlist(const std::string &text, const std::string &file, const ElementReaders &readers) {
    return Parser(file, readers).Parse(ReadDeckText(text, file));
}

// The same parse for a deck read from disk, with the path as the file name in messages.
Netlist ParseNetlistFile(const std::string &path, const ElementReaders &readers) {
    return Parser(path, readers).Parse(ReadDeck(path));
}

} // namespace sim
