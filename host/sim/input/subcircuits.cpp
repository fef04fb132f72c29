#include "host/sim/input/subcircuits.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host/sim/input/expression.h"
#include "host/sim/input/expression_text.h"
#include "host/sim/input/deck.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {

namespace {

bool IsParamsKeyword(const std::string &token) { return Lower(token) == "params:"; }

bool IsInstance(const TokenLine &l) { return l.tokens[0][0] == 'x' || l.tokens[0][0] == 'X'; }

// An expression that is one number or one name, however many parentheses
// are around it, as that bare token: "(1k)" is 1k, "((rg))" is rg.
bool Atom(const std::string &expression, std::string *atom) {
    std::size_t begin = 0, end = expression.size();
    for (;;) {
        while (begin < end && std::isspace(static_cast<unsigned char>(expression[begin]))) ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(expression[end - 1]))) --end;
        if (end - begin < 2 || expression[begin] != '(' || expression[end - 1] != ')') break;
        // Only when the first '(' closes at the last ')': not "(a)*(b)".
        int depth = 0;
        std::size_t close = begin;
        for (; close < end; ++close) {
            if (expression[close] == '(') ++depth;
            if (expression[close] == ')' && --depth == 0) break;
        }
        if (close != end - 1) break;
        ++begin, --end;
    }
    const std::string inner = expression.substr(begin, end - begin);
    double number = 0;
    if (!IsName(inner) && !ParseSpiceNumber(inner, &number)) return false;
    *atom = inner;
    return true;
}

struct Definition {
    std::string name; // as written
    TokenLine header; // the .subckt line
    std::vector<std::string> ports;
    std::vector<std::string> port_keys;                      // lower case
    std::vector<std::pair<std::string, std::string>> params; // upper-case name, default
    std::vector<TokenLine> body;                             // without the nested definitions
    std::set<std::string> models;                            // defined in the body, lower case
    std::map<std::string, UserFunction> functions;           // .func lines of the body, by upper-case name
    std::map<std::string, std::unique_ptr<Definition>> children; // by lower-case name
    const Definition *parent = nullptr;                          // null for the top-level circuit

    std::string Where() const { return header.file + ":" + std::to_string(header.line); }
    // `key` in lower case.
    const Definition *Child(const std::string &key) const {
        const auto it = children.find(key);
        return it == children.end() ? nullptr : it->second.get();
    }
};

// One instance being expanded; the top-level circuit is the outermost.
struct Frame {
    const Definition *def = nullptr;
    const Frame *lexical = nullptr; // the instance of def's enclosing definition
    const Frame *caller = nullptr;
    std::string instance;           // the X element's name, as written
    std::vector<std::string> nodes; // the caller's nodes, by port
    std::map<std::string, std::string> params; // upper-case name -> "(value)" naming global .params only
    std::string path;                          // "x1.x2"
    std::string model_prefix;                  // "x1:x2:"

    bool Find(const std::string &name, std::string *value) const {
        for (const Frame *f = this; f; f = f->lexical) {
            const auto it = f->params.find(name);
            if (it != f->params.end()) {
                *value = it->second;
                return true;
            }
        }
        return false;
    }
    // A .func visible here: of this body or of one that encloses it.
    const UserFunction *Function(const std::string &name) const {
        for (const Frame *f = this; f; f = f->lexical) {
            const auto it = f->def->functions.find(name);
            if (it != f->def->functions.end()) return &it->second;
        }
        return nullptr;
    }
    bool HasFunctions() const {
        for (const Frame *f = this; f; f = f->lexical)
            if (!f->def->functions.empty()) return true;
        return false;
    }
    std::string Context() const { return path.empty() ? std::string() : " (in " + path + ")"; }
};

class Expander {
  public:
    explicit Expander(const SyntaxLookup &syntax) : syntax_(syntax) {}

    std::vector<TokenLine> Expand(const std::vector<TokenLine> &lines) {
        // .global applies wherever it is written.
        for (const TokenLine &l : lines)
            if (Lower(l.tokens[0]) == ".global")
                for (std::size_t i = 1; i < l.tokens.size(); ++i) globals_.insert(Lower(l.tokens[i]));
        Definition top;
        Collect(lines, 0, &top, 0);
        for (const TokenLine &l : top.body)
            if (Lower(l.tokens[0]) == ".param")
                for (std::size_t i = 1; i < l.tokens.size(); i += 3) globals_params_.insert(Upper(l.tokens[i]));
        Frame frame;
        frame.def = &top;
        std::vector<TokenLine> out;
        Body(top, frame, 0, &out);
        return out;
    }

  private:
    [[noreturn]] static void Fail(const TokenLine &l, const std::string &message) {
        throw InputError(l.file, l.line, message);
    }

    // Reads lines from i into def's body and nested definitions, up to the
    // .ends that closes def; returns the index after it.
    std::size_t Collect(const std::vector<TokenLine> &lines, std::size_t i, Definition *def, int depth) {
        while (i < lines.size()) {
            const TokenLine &l = lines[i];
            const std::string keyword = Lower(l.tokens[0]);
            if (keyword == ".subckt") {
                if (depth >= kMaxSubcircuitDepth)
                    Fail(l, ".subckt definitions nest deeper than " + std::to_string(kMaxSubcircuitDepth) + " levels");
                auto child = Header(l);
                child->parent = def;
                const std::string key = Lower(child->name);
                if (const Definition *twin = def->Child(key))
                    Fail(l, "subcircuit '" + child->name + "' is defined twice (first at " + twin->Where() + ")");
                i = Collect(lines, i + 1, child.get(), depth + 1);
                def->children[key] = std::move(child);
            } else if (keyword == ".ends") {
                if (!def->parent) Fail(l, ".ends without .subckt");
                if (l.tokens.size() > 2) Fail(l, ".ends: expected '.ends [NAME]'");
                if (l.tokens.size() == 2 && Lower(l.tokens[1]) != Lower(def->name))
                    Fail(l, ".ends " + l.tokens[1] + " closes .subckt " + def->name + " (" + def->Where() + ")");
                return i + 1;
            } else if (keyword == ".func") {
                FunctionLine(l, def);
                ++i;
            } else {
                if (keyword == ".model" && l.tokens.size() > 1) {
                    def->models.insert(Lower(l.tokens[1]));
                    all_models_.insert(Lower(l.tokens[1]));
                }
                if (keyword != ".global") def->body.push_back(l);
                ++i;
            }
        }
        if (def->parent) Fail(def->header, ".subckt " + def->name + " has no .ends");
        return i;
    }

    // .func NAME(arg, ...) [=] {expression}
    static void FunctionLine(const TokenLine &l, Definition *def) {
        const std::vector<std::string> &t = l.tokens;
        const std::string usage = ".func: expected '.func name(arg, ...) {expression}'";
        if (t.size() < 4 || !IsName(t[1]) || t[2] != "(") Fail(l, usage);
        UserFunction f;
        f.name = t[1];
        f.where = l.file + ":" + std::to_string(l.line);
        std::size_t i = 3;
        for (; i < t.size() && t[i] != ")"; ++i) {
            if (!IsName(t[i])) Fail(l, ".func " + f.name + ": '" + t[i] + "' is no argument name; " + usage.substr(7));
            for (const std::string &given : f.params)
                if (given == Upper(t[i])) Fail(l, ".func " + f.name + ": argument " + t[i] + " is given twice");
            f.params.push_back(Upper(t[i]));
        }
        if (i < t.size() && t[i] == ")") ++i;
        if (i < t.size() && t[i] == "=") ++i;
        if (i + 1 != t.size())
            Fail(l, ".func " + f.name + ": the expression must be one token in braces, e.g. '.func " + f.name + "(x) {x*2}'");
        f.body = ExpressionText(t[i]);
        const std::string key = Upper(f.name);
        const auto found = def->functions.find(key);
        if (found != def->functions.end())
            Fail(l, ".func " + f.name + " is defined twice (first at " + found->second.where + ")");
        def->functions.emplace(key, std::move(f));
    }

    static std::unique_ptr<Definition> Header(const TokenLine &l) {
        const std::vector<std::string> &t = l.tokens;
        if (t.size() < 2 || t[1] == "(" || t[1] == ")" || t[1] == "=")
            Fail(l, ".subckt: expected '.subckt NAME node ... [params: name=value ...]'");
        auto def = std::make_unique<Definition>();
        def->name = t[1];
        def->header = l;
        std::size_t i = 2;
        for (; i < t.size() && !IsParamsKeyword(t[i]) && !(i + 1 < t.size() && t[i + 1] == "="); ++i) {
            if (t[i] == "(" || t[i] == ")" || t[i] == "=") Fail(l, ".subckt " + def->name + ": '" + t[i] + "' is no node");
            for (const std::string &port : def->port_keys)
                if (port == Lower(t[i])) Fail(l, ".subckt " + def->name + ": node " + t[i] + " is given twice");
            def->ports.push_back(t[i]);
            def->port_keys.push_back(Lower(t[i]));
        }
        if (i < t.size() && IsParamsKeyword(t[i])) ++i;
        def->params = Pairs(l, i, ".subckt " + def->name, "");
        return def;
    }

    // NAME=value pairs from t[i] on, the values as expression texts.
    static std::vector<std::pair<std::string, std::string>> Pairs(const TokenLine &l, std::size_t i,
                                                                  const std::string &what, const std::string &context) {
        const std::vector<std::string> &t = l.tokens;
        std::vector<std::pair<std::string, std::string>> out;
        for (; i < t.size(); i += 3) {
            if (i + 2 >= t.size() || t[i + 1] != "=" || !IsName(t[i]) || t[i + 2] == "=" || t[i + 2] == "(" ||
                t[i + 2] == ")")
                Fail(l, what + ": expected name=value, found '" + t[i] + "'" + context);
            const std::string name = Upper(t[i]);
            for (const auto &given : out)
                if (given.first == name) Fail(l, what + ": " + name + " is given twice" + context);
            out.emplace_back(name, ExpressionText(t[i + 2]));
        }
        return out;
    }

    // The lines of one instance's body (or of the top-level circuit) into
    // out, every nested instance expanded, all named as the top level sees them.
    void Body(const Definition &def, Frame &frame, int depth, std::vector<TokenLine> *out) {
        const bool top = def.parent == nullptr;
        if (!top) {
            // Local .params first: any line of the body may use them.
            for (const TokenLine &l : def.body) {
                if (Lower(l.tokens[0]) != ".param") continue;
                for (const auto &p : Pairs(l, 1, ".param", frame.Context())) {
                    if (frame.params.count(p.first))
                        Fail(l, ".param " + p.first + ": subcircuit " + def.name + " has a parameter of that name" +
                                    frame.Context());
                    frame.params[p.first] = "(" + Substituted(p.second, frame, l) + ")";
                }
            }
        }
        for (const TokenLine &l : def.body) {
            if (IsInstance(l)) {
                Instance(l, frame, depth, out);
                continue;
            }
            if (!top && Lower(l.tokens[0]) == ".param") continue;
            if (++lines_ > kMaxExpandedLines)
                Fail(l, "the subcircuits expand to more than " + std::to_string(kMaxExpandedLines) + " lines" +
                            frame.Context());
            out->push_back(top ? TopLine(l, frame) : BodyLine(l, def, frame));
        }
    }

    void Instance(const TokenLine &l, const Frame &frame, int depth, std::vector<TokenLine> *out) {
        const std::vector<std::string> &t = l.tokens;
        const std::string &name = t[0];
        // The subcircuit's name is the last token before its parameters.
        std::size_t k = 1;
        while (k < t.size() && !IsParamsKeyword(t[k]) && !(k + 1 < t.size() && t[k + 1] == "=")) ++k;
        if (k < 2) Fail(l, name + ": expected '" + name + " node ... SUBCIRCUIT [params: name=value ...]'" + frame.Context());
        const std::string &called = t[k - 1];
        const std::vector<std::string> nodes(t.begin() + 1, t.begin() + static_cast<long>(k) - 1);
        if (k < t.size() && IsParamsKeyword(t[k])) ++k;
        const auto overrides = Pairs(l, k, name, frame.Context());

        // Visible are the definitions of the enclosing bodies, innermost first.
        const Frame *scope = &frame;
        const Definition *def = nullptr;
        const std::string key = Lower(called);
        while (scope && !(def = scope->def->Child(key))) scope = scope->lexical;
        if (!def) Fail(l, name + ": unknown subcircuit '" + called + "'" + frame.Context());
        for (const Frame *f = &frame; f; f = f->caller) {
            if (f->def != def) continue;
            std::string chain = def->name;
            for (const Frame *g = &frame; g != f; g = g->caller) chain = g->def->name + " -> " + chain;
            Fail(l, name + ": subcircuit " + def->name + " calls itself: " + def->name + " -> " + chain +
                        frame.Context());
        }
        if (depth >= kMaxSubcircuitDepth)
            Fail(l, name + ": subcircuit instances nest deeper than " + std::to_string(kMaxSubcircuitDepth) + " levels" +
                        frame.Context());
        if (nodes.size() != def->ports.size())
            Fail(l, name + ": " + std::to_string(nodes.size()) + " nodes for subcircuit " + def->name + " (" +
                        def->Where() + "), which has " + std::to_string(def->ports.size()) + " ports" +
                        frame.Context());
        for (const auto &o : overrides) {
            bool known = false;
            for (const auto &p : def->params) known |= p.first == o.first;
            if (!known) Fail(l, name + ": subcircuit " + def->name + " has no parameter " + o.first + frame.Context());
        }

        Frame child;
        child.def = def;
        child.lexical = scope;
        child.caller = &frame;
        child.instance = name;
        child.nodes = nodes;
        child.path = frame.path.empty() ? name : frame.path + "." + name;
        child.model_prefix = frame.model_prefix + name + ":";
        for (const auto &p : def->params) {
            const std::string *given = nullptr;
            for (const auto &o : overrides)
                if (o.first == p.first) given = &o.second;
            // A value given is in the caller's terms, a default in the definition's.
            const TokenLine &where = given ? l : def->header;
            const std::string value = given ? Substituted(*given, frame, l) : Substituted(p.second, child, where);
            try {
                // Names are global .params here; TEMP may go on to a plug-in parameter.
                Expression(value).CheckNames([&](const std::string &global) {
                    return global == "TEMP" || globals_params_.count(global) > 0;
                });
            } catch (const ExpressionError &e) {
                Fail(where, name + ": " + p.first + ": " + e.what() + frame.Context());
            }
            child.params[p.first] = "(" + value + ")";
        }
        Body(*def, child, depth + 1, out);
    }

    // An expression with the .func calls and the parameters visible from
    // the frame replaced; in a behavioural one also what v() and i() name.
    std::string Substituted(const std::string &expression, const Frame &frame, const TokenLine &l,
                            bool behavioural = false) const {
        std::string out;
        try {
            const std::string expanded =
                frame.HasFunctions()
                    ? ExpandFunctions(expression, [&](const std::string &name) { return frame.Function(name); })
                    : expression;
            ColumnRewriter columns;
            if (behavioural && frame.caller)
                columns = [&](char head, const std::string &name) {
                    return head == 'v' ? Node(name, frame) : Element(name, frame);
                };
            out = RewriteNames(
                expanded, [&](const std::string &name, std::string *value) { return frame.Find(name, value); },
                columns);
        } catch (const ExpressionError &e) {
            Fail(l, std::string(e.what()) + frame.Context());
        }
        if (out.size() > kMaxExpressionLength)
            Fail(l, "the expression '" + expression.substr(0, 40) + "...' grows beyond " +
                        std::to_string(kMaxExpressionLength) + " characters with the subcircuit parameters" +
                        frame.Context());
        return out;
    }

    // A top-level line with the .func calls of its expressions expanded.
    TokenLine TopLine(const TokenLine &l, const Frame &frame) const {
        if (!frame.HasFunctions()) return l;
        TokenLine out = l;
        for (std::size_t i = 1; i < out.tokens.size(); ++i) {
            std::string &token = out.tokens[i];
            if (token.size() >= 2 && token.front() == '{' && token.back() == '}')
                token = "{" + Substituted(token.substr(1, token.size() - 2), frame, l) + "}";
        }
        return out;
    }

    // A body line as the top level sees it: names, nodes and local models
    // scoped to the instance, expressions in global terms ("{...}" tokens,
    // and bare names of parameters where a value stands).
    TokenLine BodyLine(const TokenLine &l, const Definition &def, const Frame &frame) const {
        TokenLine out = l;
        out.instance = frame.path;
        std::vector<std::string> &t = out.tokens;
        const std::string keyword = Lower(t[0]);
        std::vector<bool> fixed(t.size(), false); // names, nodes, models: no values
        fixed[0] = true;
        if (keyword == ".model") {
            for (std::size_t i = 1; i < t.size() && i < 3; ++i) fixed[i] = true;
            if (t.size() > 1) t[1] = frame.model_prefix + t[1];
        } else if (keyword == ".ic" || keyword == ".nodeset") {
            for (std::size_t i = 1; i < t.size(); ++i) fixed[i] = t[i - 1] != "=";
            for (std::size_t i = 1; i + 3 < t.size(); ++i)
                if (Lower(t[i]) == "v" && t[i + 1] == "(" && t[i + 3] == ")") t[i + 2] = Node(t[i + 2], frame);
        } else if (keyword[0] == '.') {
            Fail(l, t[0] + " cannot stand inside subcircuit " + def.name +
                        " (a body holds elements, .model, .param, .ic, .nodeset and .subckt)" + frame.Context());
        } else {
            const std::vector<TokenRole> roles = ElementRoles(l, frame);
            t[0] = Element(t[0], frame);
            for (std::size_t i = 1; i < t.size(); ++i) {
                switch (roles[i]) {
                case TokenRole::Node: t[i] = Node(t[i], frame); break;
                case TokenRole::Source: t[i] = Element(t[i], frame); break;
                case TokenRole::Model: t[i] = Model(t[i], frame); break;
                case TokenRole::Expression:
                    if (t[i].size() >= 2 && t[i].front() == '{' && t[i].back() == '}')
                        t[i] = "{" + Substituted(t[i].substr(1, t[i].size() - 2), frame, l, true) + "}";
                    break;
                case TokenRole::Keyword:
                case TokenRole::Value: break;
                }
                fixed[i] = roles[i] != TokenRole::Value;
            }
        }
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (fixed[i]) continue;
            std::string &token = t[i];
            std::string value;
            if (token.size() >= 2 && token.front() == '{' && token.back() == '}') {
                const std::string inner = token.substr(1, token.size() - 2);
                value = Substituted(inner, frame, l);
                if (value == inner) continue;
            } else {
                // A bare name: a value unless a '=' (its own value) or '(' (a
                // waveform's arguments) follows it.
                const bool follows = i + 1 < t.size() && (t[i + 1] == "=" || t[i + 1] == "(");
                if (!IsName(token) || follows || !frame.Find(Upper(token), &value)) continue;
            }
            std::string atom;
            token = Atom(value, &atom) ? atom : "{" + value + "}";
        }
        return out;
    }

    // The role of each token of an element line (the name's aside).
    std::vector<TokenRole> ElementRoles(const TokenLine &l, const Frame &frame) const {
        const std::vector<std::string> &t = l.tokens;
        ElementSyntax syntax;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0][0])));
        if (!syntax_ || !syntax_(letter, &syntax))
            Fail(l, "unknown element type '" + std::string(1, t[0][0]) + "' in '" + t[0] + "'" + frame.Context());
        const std::size_t n = t.size();
        std::vector<TokenRole> roles(n, TokenRole::Value);
        roles[0] = TokenRole::Keyword;
        if (syntax.roles) {
            syntax.roles(t, &roles);
            return roles;
        }
        const std::size_t sources = static_cast<std::size_t>(syntax.sources);
        std::size_t nodes_end = 1, sources_end = 1, model = std::string::npos;
        if (syntax.nodes >= 0) {
            nodes_end = std::min(n, 1 + static_cast<std::size_t>(syntax.nodes));
            for (int more = 0; more < syntax.optional_nodes && nodes_end + 1 < n && !all_models_.count(Lower(t[nodes_end]));
                 ++more)
                ++nodes_end;
            sources_end = std::min(n, nodes_end + sources);
            if (syntax.model && sources_end < n) model = sources_end;
        } else {
            // The model is the last token before the first NAME=value (or '(').
            std::size_t eq = 1;
            while (eq < n && t[eq] != "=" && t[eq] != "(") ++eq;
            std::size_t end = eq < n && t[eq] == "=" ? eq - 1 : eq;
            if (syntax.model && end > 1) model = --end;
            sources_end = end;
            nodes_end = end >= 1 + sources ? end - sources : 1;
        }
        for (std::size_t i = 1; i < sources_end; ++i) roles[i] = i < nodes_end ? TokenRole::Node : TokenRole::Source;
        if (model != std::string::npos) roles[model] = TokenRole::Model;
        return roles;
    }

    // An element's name at the top level: Vs of x2 inside x1 is V.x1.V.x2.Vs,
    // as ngspice renames it once per level.
    static std::string Element(const std::string &name, const Frame &frame) {
        std::vector<const std::string *> levels; // innermost first
        std::size_t size = name.size();
        for (const Frame *f = &frame; f->caller; f = f->caller) {
            levels.push_back(&f->instance);
            size += f->instance.size() + 3;
        }
        std::string scoped;
        scoped.reserve(size);
        for (auto level = levels.rbegin(); level != levels.rend(); ++level)
            scoped.append(1, name[0]).append(1, '.').append(**level).append(1, '.');
        return scoped.append(name);
    }

    // A node at the top level: ground and .global nodes as they are, a port
    // as the caller's node, any other node inside its instance (x1.x2.mid).
    std::string Node(const std::string &node, const Frame &frame) const {
        std::string name = node;
        for (const Frame *f = &frame; f->caller;) {
            const std::string key = Lower(name);
            if (key == "0" || key == "gnd" || globals_.count(key)) return name;
            std::size_t port = 0;
            while (port < f->def->port_keys.size() && f->def->port_keys[port] != key) ++port;
            if (port == f->def->ports.size()) return f->path + "." + name;
            name = f->nodes[port];
            f = f->caller;
        }
        return name;
    }

    // A model defined in the body of this instance or of one that contains
    // it is that instance's (x1:x2:name); any other is global.
    static std::string Model(const std::string &model, const Frame &frame) {
        const std::string key = Lower(model);
        for (const Frame *f = &frame; f->caller; f = f->caller)
            if (f->def->models.count(key)) return f->model_prefix + model;
        return model;
    }

    const SyntaxLookup &syntax_;
    std::set<std::string> globals_;        // .global nodes, lower case
    std::set<std::string> all_models_;     // names of every .model, at any depth, lower case
    std::set<std::string> globals_params_; // names of the top-level .params, upper case
    std::size_t lines_ = 0;
};

} // namespace

std::vector<TokenLine> ExpandSubcircuits(const std::vector<TokenLine> &lines, const SyntaxLookup &syntax) {
    return Expander(syntax).Expand(lines);
}

} // namespace sim
