#include "host/sim/input/netlist.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "host/sim/input/element_line.h"
#include "host/sim/input/numbers.h"

namespace sim {

InputError::InputError(const std::string &file_, int line_, const std::string &message_)
    : std::runtime_error(file_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": " +
                         message_),
      file(file_), line(line_), message(message_) {}

namespace {

struct Line {
    int number = 0;
    std::vector<std::string> tokens;
};

// Splits at blanks and commas; '(', ')' and '=' are tokens of their own.
std::vector<std::string> Tokenize(const std::string &text) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            flush();
        } else if (c == '(' || c == ')' || c == '=') {
            flush();
            tokens.emplace_back(1, c);
        } else {
            current += c;
        }
    }
    flush();
    return tokens;
}

class Parser {
  public:
    Parser(const std::string &file) : file_(file) { netlist_.file = file; }

    Netlist Parse(const std::string &text) {
        std::vector<Line> lines = LogicalLines(text);
        std::map<std::string, int> seen;
        for (const Line &line : lines) {
            line_ = line.number;
            const std::vector<std::string> &t = line.tokens;
            if (t[0][0] == '.') {
                if (!Control(t)) break; // .end
                continue;
            }
            Element e = ParseElement(t);
            const std::string key = Lower(e.name);
            auto [it, fresh] = seen.emplace(key, line.number);
            if (!fresh)
                Fail("duplicate element name '" + e.name + "' (first on line " + std::to_string(it->second) + ")");
            netlist_.elements.push_back(std::move(e));
        }
        if (netlist_.analyses.empty())
            throw InputError(file_, 0, "no analysis in the netlist (.op, .dc, .tran or .ac)");
        return std::move(netlist_);
    }

  private:
    [[noreturn]] void Fail(const std::string &message) const { throw InputError(file_, line_, message); }

    std::vector<Line> LogicalLines(const std::string &text) {
        std::vector<Line> lines;
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            ++number;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (number == 1) {
                netlist_.title = raw;
                continue;
            }
            const std::size_t semicolon = raw.find(';');
            if (semicolon != std::string::npos) raw.erase(semicolon);
            std::size_t first = 0;
            while (first < raw.size() && std::isspace(static_cast<unsigned char>(raw[first]))) ++first;
            if (first == raw.size() || raw[first] == '*') continue;
            if (raw[first] == '+') {
                if (lines.empty()) {
                    line_ = number;
                    Fail("'+' continues no line");
                }
                for (std::string &tok : Tokenize(raw.substr(first + 1))) lines.back().tokens.push_back(tok);
                continue;
            }
            Line line;
            line.number = number;
            line.tokens = Tokenize(raw.substr(first));
            if (!line.tokens.empty()) lines.push_back(std::move(line));
        }
        return lines;
    }

    ElementLine At(const std::vector<std::string> &t) const { return ElementLine(t, file_, line_); }

    double Number(const std::string &token, const std::string &what) const {
        static const std::vector<std::string> none;
        return ElementLine(none, file_, line_).Number(token, what);
    }

    std::vector<std::pair<std::string, std::string>> Assignments(const std::vector<std::string> &t, std::size_t i,
                                                                 const std::string &what) const {
        return At(t).Assignments(i, what);
    }

    Element ParseElement(const std::vector<std::string> &t) {
        Element e;
        e.name = t[0];
        e.file = file_;
        e.line = line_;
        e.type = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0][0])));
        const ElementReader *reader = FindElementReader(e.type);
        if (!reader)
            Fail("unknown element type '" + std::string(1, t[0][0]) + "' in '" + t[0] + "' (elements are " +
                 ElementLetters() + ")");
        reader->read(At(t), e);
        return e;
    }

    // False at .end.
    bool Control(const std::vector<std::string> &t) {
        const std::string cmd = Lower(t[0]);
        if (cmd == ".end") return false;
        if (cmd == ".model") ModelLine(t);
        else if (cmd == ".param") ParamLine(t);
        else if (cmd == ".temp") {
            if (t.size() != 2) Fail(".temp: expected '.temp T'");
            netlist_.temperature = Number(t[1], ".temp");
        } else if (cmd == ".options" || cmd == ".option" || cmd == ".opt") OptionsLine(t);
        else if (cmd == ".op") {
            if (t.size() != 1) Fail(".op takes no arguments");
            AnalysisLine a;
            a.kind = AnalysisLine::Op;
            a.line = line_;
            netlist_.analyses.push_back(a);
        } else if (cmd == ".dc") DcLine(t);
        else if (cmd == ".tran") TranLine(t);
        else if (cmd == ".ac") AcLine(t);
        else if (cmd == ".plot") PlotLine(t);
        else if (cmd == ".save") {
            netlist_.save_lines = true;
            const std::vector<std::string> names = JoinedNames(t, 1);
            netlist_.saves.insert(netlist_.saves.end(), names.begin(), names.end());
            netlist_.save_name_lines.insert(netlist_.save_name_lines.end(), names.size(), line_);
        } else if (cmd == ".nodeset") NodesetLine(t);
        else if (cmd == ".meas" || cmd == ".measure") ReadMeasureLine(At(t), netlist_);
        else if (cmd == ".print" || cmd == ".probe" || cmd == ".ends" || cmd == ".title")
            Warn(t[0] + " is ignored: the results are written as .save chooses");
        else Fail("unknown control line '" + t[0] + "'");
        return true;
    }

    // .nodeset v(a)=1 v(b)=0.5 ...
    void NodesetLine(const std::vector<std::string> &t) {
        const char *usage = ".nodeset: expected '.nodeset v(node)=value ...'";
        if (t.size() < 2) Fail(usage);
        for (std::size_t i = 1; i < t.size(); i += 6) {
            if (i + 5 >= t.size() || Lower(t[i]) != "v" || t[i + 1] != "(" || t[i + 3] != ")" || t[i + 4] != "=")
                Fail(usage);
            Netlist::Nodeset n;
            n.node = t[i + 2];
            n.value = Number(t[i + 5], ".nodeset v(" + n.node + ")");
            n.line = line_;
            netlist_.nodesets.push_back(n);
        }
    }

    void Warn(const std::string &message) {
        netlist_.warnings.push_back(file_ + ":" + std::to_string(line_) + ": warning: " + message);
    }

    void ModelLine(const std::vector<std::string> &t) {
        if (t.size() < 3) Fail(".model: expected '.model name bjtplugin [PARAM=value ...]'");
        Model m;
        m.name = t[1];
        m.type = Lower(t[2]);
        m.line = line_;
        if (m.type != "bjtplugin" && m.type != "d" && m.type != "sw" && m.type != "csw")
            Fail(".model " + m.name + ": type '" + t[2] + "' is not supported (bjtplugin, d, sw or csw)");
        for (const Model &other : netlist_.models)
            if (Lower(other.name) == Lower(m.name))
                Fail("duplicate model name '" + m.name + "' (first on line " + std::to_string(other.line) + ")");
        m.params = Assignments(t, 3, ".model " + m.name);
        netlist_.models.push_back(std::move(m));
    }

    void ParamLine(const std::vector<std::string> &t) {
        if (t.size() < 4) Fail(".param: expected '.param name=value'");
        for (std::size_t i = 1; i < t.size(); i += 3) {
            if (i + 2 >= t.size() + 0 || t[i + 1] != "=" || !IsIdentifier(t[i]))
                Fail(".param: expected name=value, found '" + t[i] + "'");
            const std::string name = Upper(t[i]);
            if (name == "TEMP") Fail(".param: TEMP is the circuit temperature; set it with .temp");
            const double value = Number(t[i + 2], ".param " + t[i]);
            bool replaced = false;
            for (auto &p : netlist_.params)
                if (p.first == name) p.second = value, replaced = true;
            if (!replaced) netlist_.params.emplace_back(name, value);
        }
    }

    void OptionsLine(const std::vector<std::string> &t) {
        Options &o = netlist_.options;
        for (std::size_t i = 1; i < t.size();) {
            const std::string key = Lower(t[i]);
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
                double *real = key == "reltol" ? &o.reltol : key == "abstol" ? &o.abstol : key == "vntol" ? &o.vntol
                             : key == "chgtol" ? &o.chgtol : key == "gmin" ? &o.gmin : key == "gshunt" ? &o.gshunt : key == "trtol" ? &o.trtol
                                                                                          : nullptr;
                int *count = key == "itl1" ? &o.itl1 : key == "itl2" ? &o.itl2 : key == "itl4" ? &o.itl4 : nullptr;
                if (real) {
                    *real = Number(v, ".options " + key);
                    if (!(*real > 0) && key != "gmin" && key != "gshunt") Fail(".options: " + key + " must be greater than 0");
                    if (*real < 0) Fail(".options: " + key + " must not be negative");
                } else if (count) {
                    const double n = Number(v, ".options " + key);
                    if (n < 1 || n > 1e6 || n != static_cast<int>(n))
                        Fail(".options: " + key + " must be a whole number from 1 on");
                    *count = static_cast<int>(n);
                } else {
                    Warn(".options: unknown option '" + t[i - 3] + "' is ignored");
                }
            } else {
                Warn(".options: unknown option '" + t[i] + "' is ignored");
                ++i;
            }
        }
        if (o.reltol >= 1) Fail(".options: reltol must be below 1");
    }

    void DcLine(const std::vector<std::string> &t) {
        if (t.size() != 5 && t.size() != 9)
            Fail(".dc: expected '.dc source start stop step [source2 start2 stop2 step2]'");
        AnalysisLine a;
        a.kind = AnalysisLine::Dc;
        a.line = line_;
        for (std::size_t i = 1; i < t.size(); i += 4) {
            AnalysisLine::Sweep s;
            s.source = t[i];
            s.start = Number(t[i + 1], ".dc start");
            s.stop = Number(t[i + 2], ".dc stop");
            s.step = Number(t[i + 3], ".dc step");
            if (s.step == 0 && s.start != s.stop) Fail(".dc: step must not be zero");
            if (s.step != 0 && (s.stop - s.start) / s.step < 0) Fail(".dc: step goes away from stop");
            // The run refuses more points than its cap (--max-points); here
            // only counts that no cap could allow.
            if (s.step != 0 && !((s.stop - s.start) / s.step <= 1e15)) Fail(".dc: more than 1e15 points");
            a.sweeps.push_back(s);
        }
        netlist_.analyses.push_back(a);
    }

    void TranLine(const std::vector<std::string> &t) {
        std::vector<std::string> args(t.begin() + 1, t.end());
        AnalysisLine a;
        a.kind = AnalysisLine::Tran;
        a.line = line_;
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
        if (a.tstart < 0 || a.tstart >= a.tstop) Fail(".tran: tstart must lie from 0 to below tstop");
        if (a.tmax < 0) Fail(".tran: tmax must not be negative");
        netlist_.analyses.push_back(a);
    }

    void AcLine(const std::vector<std::string> &t) {
        if (t.size() != 5) Fail(".ac: expected '.ac dec|oct|lin points fstart fstop'");
        AnalysisLine a;
        a.kind = AnalysisLine::Ac;
        a.line = line_;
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
        if (!(a.fstart > 0) && a.spacing != AnalysisLine::Lin) Fail(".ac: fstart must be greater than 0");
        if (a.fstart < 0 || a.fstop < a.fstart) Fail(".ac: fstop must not be below fstart");
        netlist_.analyses.push_back(a);
    }

    void PlotLine(const std::vector<std::string> &t) {
        if (t.size() < 3) Fail(".plot: expected '.plot dc|tran|ac column ...'");
        PlotRequest p;
        p.line = line_;
        const std::string kind = Lower(t[1]);
        if (kind == "dc") p.kind = AnalysisLine::Dc;
        else if (kind == "tran") p.kind = AnalysisLine::Tran;
        else if (kind == "ac") p.kind = AnalysisLine::Ac;
        else Fail(".plot: analysis must be dc, tran or ac, not '" + t[1] + "'");
        p.columns = JoinedNames(t, 2);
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

    std::string file_;
    int line_ = 0;
    Netlist netlist_;
};

} // namespace

Netlist ParseNetlist(const std::string &text, const std::string &file) { return Parser(file).Parse(text); }

Netlist ParseNetlistFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot read the netlist");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseNetlist(text.str(), path);
}

} // namespace sim
