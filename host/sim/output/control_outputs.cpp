/*
 * Runs the netlist's output commands in the order they stand, working from the result files the
 * analyses left. Each command carries the index of its analysis; that analysis' CSV file is read
 * on first need and kept for later commands. A let adds a vector to the same analysis, so it must
 * run before a command that names it. Print and wrdata look their vectors up by name, while write
 * copies the raw file. Errors are thrown as InputError at the command in hand.
 */
#include "host/sim/output/control_outputs.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

constexpr double kPi = 3.141592653589793;

// One analysis' results as its CSV file holds them.
struct Plot {
    bool ac = false, op = false;
    std::vector<std::string> names; // lower case; the first is the scale (not of op)
    std::vector<std::vector<double>> columns;
};

// The header line fixes the number of columns, and fields beyond it in a row are dropped. A file
// that cannot be read, or is empty, gives a Plot without names or columns. Names are lowered here
// because Find compares in lower case.
Plot ReadPlot(const std::string &path, AnalysisLine::Kind kind) {
    Plot p;
    p.ac = kind == AnalysisLine::Ac;
    p.op = kind == AnalysisLine::Op;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return p;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) p.names.push_back(Lower(name));
    p.columns.resize(p.names.size());
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::size_t k = 0;
        for (std::string field; std::getline(row, field, ',') && k < p.columns.size(); ++k)
            p.columns[k].push_back(std::strtod(field.c_str(), nullptr));
    }
    return p;
}

// A vector of a plot: real, or complex in AC.
struct Vector {
    std::string name;
    std::vector<std::complex<double>> values;
};

class Outputs {
  public:
    // The netlist and both file lists are kept by reference and must outlive the object; outdir is
    // the object's own copy.
    Outputs(const Netlist &netlist, const std::vector<std::string> &csv, const std::vector<std::string> &raw,
            std::string outdir, bool quiet)
        : netlist_(netlist), csv_(csv), raw_(raw), outdir_(std::move(outdir)), quiet_(quiet) {}

    void Run() {
        for (const ControlOutput &o : netlist_.control_outputs) {
            // Set before the command runs, because Fail takes the file and line of its message
            // from it.
            o_ = &o;
            switch (o.kind) {
            case ControlOutput::Echo:
                if (!quiet_) std::printf("%s\n", o.text.c_str());
                break;
            case ControlOutput::Let: Let(o); break;
            case ControlOutput::Print: Print(o); break;
            case ControlOutput::Write: Write(o); break;
            case ControlOutput::Wrdata: Wrdata(o); break;
            }
        }
        std::fflush(stdout);
    }

  private:
    [[noreturn]] void Fail(const std::string &message) const {
        throw InputError(o_->file.empty() ? netlist_.file : o_->file, o_->line, message);
    }

    // Loads the plot at the first request and returns the cached one afterwards. Later insertions
    // into a std::map leave references valid, so a caller may hold the result while other plots
    // are added.
    const Plot &PlotOf(int analysis) {
        if (analysis < 0) Fail("no analysis ran before it");
        auto it = plots_.find(analysis);
        if (it == plots_.end())
            it = plots_.emplace(analysis, ReadPlot(csv_[static_cast<std::size_t>(analysis)],
                                                   netlist_.analyses[static_cast<std::size_t>(analysis)].kind))
                     .first;
        return it->second;
    }

    // A vector by the name print, wrdata and let use: a result column, a
    // node's bare name, AC's v(x) from vm(x) and vp(x), or a let vector.
    bool Find(const Plot &p, int analysis, const std::string &wanted, Vector *out) const {
        const std::string name = Lower(wanted);
        auto column = [&](const std::string &n) -> int {
            for (std::size_t k = 0; k < p.names.size(); ++k)
                if (p.names[k] == n) return static_cast<int>(k);
            return -1;
        };
        // The spelling the user wrote is kept for headings; the lower-case copy serves the search.
        out->name = wanted;
        out->values.clear();
        // Vectors made by let are searched first, so one named like a result column hides that
        // column from later commands.
        const auto let = lets_.find({analysis, name});
        if (let != lets_.end()) return out->values = let->second, true;
        // The name is tried as written and then as a node: "out" is looked for as "out", then as
        // "v(out)".
        for (const std::string &n : {name, "v(" + name + ")"}) {
            if (const int k = column(n); k >= 0) {
                for (double v : p.columns[static_cast<std::size_t>(k)]) out->values.emplace_back(v, 0.0);
                return true;
            }
            const std::size_t open = n.find('(');
            if (!p.ac || open == std::string::npos) continue;
            // The letter goes in before the parenthesis: "v(out)" needs both "vm(out)" and
            // "vp(out)". The phase is in degrees, so magnitude 2 with phase 90 becomes about 0 +
            // 2i.
            const int m = column(n.substr(0, open) + "m" + n.substr(open)), ph = column(n.substr(0, open) + "p" + n.substr(open));
            if (m < 0 || ph < 0) continue;
            for (std::size_t i = 0; i < p.columns[static_cast<std::size_t>(m)].size(); ++i)
                out->values.push_back(std::polar(p.columns[static_cast<std::size_t>(m)][i],
                                                 p.columns[static_cast<std::size_t>(ph)][i] * kPi / 180.0));
            return true;
        }
        return false;
    }

    std::vector<Vector> Vectors(const Plot &p, const ControlOutput &o) const {
        std::vector<Vector> vectors;
        for (const std::string &name : o.vectors) {
            Vector v;
            if (!Find(p, o.analysis, name, &v)) {
                std::string names;
                // The scale, column 0, is left out of the suggested names; an operating point has
                // none, so its list starts at 0.
                for (std::size_t k = p.op ? 0 : 1; k < p.names.size(); ++k) names += (names.empty() ? "" : " ") + p.names[k];
                Fail("'" + name + "' is no vector of the " + AnalysisKindName(netlist_.analyses[static_cast<std::size_t>(o.analysis)].kind) +
                     " analysis before it (its vectors: " + names + ")");
            }
            vectors.push_back(std::move(v));
        }
        return vectors;
    }

    void Let(const ControlOutput &o) {
        const Plot &p = PlotOf(o.analysis);
        if (p.ac) Fail("let: vectors of AC results are complex; hostsim's let takes real vectors");
        try {
            const Expression e(o.vectors[0], ExpressionNames::ResultColumns);
            std::vector<Vector> inputs;
            // The inputs are gathered in the order of Names(), and args below is filled in that
            // same order.
            for (const std::string &name : e.Names()) {
                Vector v;
                if (!Find(p, o.analysis, name, &v)) {
                    // PI is a constant only when no vector has that name. It is spread over as
                    // many rows as the plot has, since the loop below takes one value per row from
                    // every input.
                    if (name != "PI") Fail("let " + o.text + ": '" + Lower(name) + "' is no vector of the analysis before it");
                    v.values.assign(p.columns.empty() ? 0 : p.columns[0].size(), kPi);
                }
                inputs.push_back(std::move(v));
            }
            const std::size_t rows = p.columns.empty() ? 0 : p.columns[0].size();
            std::vector<std::complex<double>> values;
            std::vector<double> args(inputs.size());
            for (std::size_t i = 0; i < rows; ++i) {
                for (std::size_t k = 0; k < inputs.size(); ++k) args[k] = inputs[k].values[i].real();
                values.emplace_back(e.EvaluateWith(args), 0.0);
            }
            // Stored after the evaluation, so a let may read an earlier vector of its own name and
            // then replace it.
            lets_[{o.analysis, Lower(o.text)}] = std::move(values);
        } catch (const ExpressionError &error) {
            Fail("let " + o.text + ": " + error.what());
        }
    }

    // Gives "real, imaginary" for a complex value and the real part alone otherwise.
    static std::string Number(std::complex<double> v, bool complex) {
        char text[80];
        if (complex) std::snprintf(text, sizeof text, "%e, %e", v.real(), v.imag());
        else std::snprintf(text, sizeof text, "%e", v.real());
        return text;
    }

    void Print(const ControlOutput &o) {
        const Plot &p = PlotOf(o.analysis);
        const std::vector<Vector> vectors = Vectors(p, o);
        // Tested after the vectors are looked up, so an unknown name is an error even when nothing
        // is printed.
        if (quiet_) return;
        if (p.op) {
            for (const Vector &v : vectors)
                if (!v.values.empty()) std::printf("%s = %s\n", v.name.c_str(), Number(v.values[0], false).c_str());
            return;
        }
        std::printf("Index   %-15s", p.names[0].c_str());
        for (const Vector &v : vectors) std::printf(" %-15s", v.name.c_str());
        std::printf("\n");
        // One line per row: index, scale, then the vectors. The scale is printed as a real number
        // in AC too.
        for (std::size_t i = 0; i < p.columns[0].size(); ++i) {
            std::printf("%-7zu %-15s", i, Number(p.columns[0][i], false).c_str());
            for (const Vector &v : vectors) std::printf(" %-15s", Number(v.values[i], p.ac).c_str());
            std::printf("\n");
        }
    }

    // The file inside the output folder.
    std::string Path(const std::string &file) const {
        // Refuses an absolute path and ".." as a whole path component wherever it stands, so
        // "a/../b" is refused although it would stay inside, while "a/b" and "..b" pass.
        if (file.empty() || file[0] == '/' || file == ".." || file.rfind("../", 0) == 0 ||
            file.find("/../") != std::string::npos || (file.size() >= 3 && file.compare(file.size() - 3, 3, "/..") == 0))
            Fail("'" + file + "' is outside the output folder; write a file name (it goes into " + outdir_ + ")");
        return outdir_ + "/" + file;
    }

    void Write(const ControlOutput &o) {
        // Called for its check that an analysis ran; the plot itself is not used.
        PlotOf(o.analysis);
        const std::string path = Path(o.text);
        std::ifstream in(raw_[static_cast<std::size_t>(o.analysis)], std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        // The flush brings out write errors that buffering would hide. Inserting an empty stream
        // buffer sets the fail state, so an empty raw file is reported as well.
        if (!in || !(out << in.rdbuf()) || !out.flush()) Fail("write: cannot write " + path);
    }

    void Wrdata(const ControlOutput &o) {
        const Plot &p = PlotOf(o.analysis);
        const std::vector<Vector> vectors = Vectors(p, o);
        // Names and path are settled before fopen truncates the file, so a mistake in either
        // leaves an existing file as it was.
        const std::string path = Path(o.text);
        std::FILE *f = std::fopen(path.c_str(), "w");
        if (!f) Fail("wrdata: cannot write " + path);
        const std::string scale = p.op ? "" : p.names[0];
        const std::size_t rows = p.columns.empty() ? 0 : p.columns[0].size();
        if (o.vector_names) {
            for (std::size_t k = 0; k < vectors.size(); ++k) {
                // The scale is repeated before each vector unless single_scale is set: vectors a
                // and b give "scale a scale b", or "scale a b" with it. The rows below follow the
                // same rule.
                if (k == 0 || !o.single_scale) std::fprintf(f, " %-15s", scale.c_str());
                std::fprintf(f, " %-15s", vectors[k].name.c_str());
                // An AC vector fills two columns, real and imaginary, so its name heads both.
                if (p.ac) std::fprintf(f, " %-15s", vectors[k].name.c_str());
            }
            std::fprintf(f, "\n");
        }
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t k = 0; k < vectors.size(); ++k) {
                // An operating point has no scale; 0 stands in its place, under a blank heading.
                if (k == 0 || !o.single_scale) std::fprintf(f, "% .8e ", p.op ? 0.0 : p.columns[0][i]);
                std::fprintf(f, "% .8e ", vectors[k].values[i].real());
                if (p.ac) std::fprintf(f, "% .8e ", vectors[k].values[i].imag());
            }
            std::fprintf(f, "\n");
        }
        // Closing writes out what is still buffered, so a failure at that point is reported too.
        if (std::fclose(f) != 0) Fail("wrdata: cannot write " + path);
    }

    const Netlist &netlist_;
    const std::vector<std::string> &csv_, &raw_;
    std::string outdir_;
    bool quiet_;
    const ControlOutput *o_ = nullptr;
    std::map<int, Plot> plots_;
    // Keyed by analysis and lower-case name, so equal names in two analyses are separate vectors.
    std::map<std::pair<int, std::string>, std::vector<std::complex<double>>> lets_;
};

} // namespace

// Both file lists are indexed by analysis number, in step with netlist.analyses.
void RunControlOutputs(const Netlist &netlist, const std::vector<std::string> &csv_files,
                       const std::vector<std::string> &raw_files, const std::string &outdir, bool quiet) {
    Outputs(netlist, csv_files, raw_files, outdir, quiet).Run();
}

} // namespace sim
