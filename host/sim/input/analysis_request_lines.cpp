/*
 * Reads the .tf and .four lines into records for the analyses. Both readers get their result names
 * through JoinedName, which puts the tokens of "v ( a b )" together again and moves the caller's
 * index past them. The index is then the only sign of where the next item starts. Lines that do
 * not fit go to the token line's Fail with the usage text.
 */
#include "host/sim/input/analysis_request_lines.h"

#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

// A result name from t[*i] on, "v ( a b )" as "v(a,b)", moving *i past it;
// the names inside the parentheses into *inside.
std::string JoinedName(const ElementLine &t, std::size_t *i, std::vector<std::string> *inside) {
    std::string name = t[*i];
    inside->clear();
    if (*i + 1 < t.size() && t[*i + 1] == "(") {
        std::size_t k = *i + 2;
        for (; k < t.size() && t[k] != ")"; ++k) inside->push_back(t[k]);
        // The index is not moved here, so a caller that loops on it must stop at an empty name.
        if (k == t.size()) return {}; // not closed
        name += "(";
        for (std::size_t j = 0; j < inside->size(); ++j) name += (j ? "," : "") + (*inside)[j];
        name += ")";
        *i = k;
    }
    ++*i;
    // Only the joined name is put in lower case; the names in *inside stay as the tokens have
    // them.
    return Lower(name);
}

} // namespace

AnalysisLine ReadTransferLine(const ElementLine &t) {
    const std::string usage =
        ".tf: expected '.tf v(node)|v(node,node)|i(Vname) SOURCE', SOURCE a V or I source";
    AnalysisLine a;
    a.kind = AnalysisLine::Tf;
    a.file = t.file();
    a.line = t.line();
    std::size_t i = 1;
    std::vector<std::string> inside;
    if (t.size() < 3) t.Fail(usage);
    const std::string output = JoinedName(t, &i, &inside);
    const std::string head = output.substr(0, 2);
    // The head is already in lower case, so "V(out)" matches too. With a single node,
    // output_negative keeps its default.
    if (head == "v(" && (inside.size() == 1 || inside.size() == 2)) {
        a.output_positive = inside[0];
        if (inside.size() == 2) a.output_negative = inside[1];
    } else if (head == "i(" && inside.size() == 1) {
        a.output_source = inside[0];
    } else {
        t.Fail(usage + "; '" + t[1] + "' is no output");
    }
    // Exactly one token, the source, must follow the output. In ".tf v ( out ) V1" the index
    // stands at 5 of 6 tokens.
    if (i + 1 != t.size()) t.Fail(usage);
    a.output = output;
    a.input_source = t[i];
    return a;
}

FourierLine ReadFourierLine(const ElementLine &t) {
    const std::string usage = ".four: expected '.four frequency vector ...', e.g. '.four 1k v(out) i(V1)'";
    if (t.size() < 3) t.Fail(usage);
    FourierLine f;
    f.file = t.file();
    f.line = t.line();
    f.frequency = t.Number(t[1], ".four frequency");
    // Written as a negation so that a value that is not a number fails as well.
    if (!(f.frequency > 0)) t.Fail(".four: the frequency must be greater than 0");
    std::vector<std::string> inside;
    // JoinedName does the advancing, by one token for a plain name and by the whole group for one
    // with parentheses.
    for (std::size_t i = 2; i < t.size();) {
        const std::string name = JoinedName(t, &i, &inside);
        if (name.empty() || name == "(" || name == ")") t.Fail(usage);
        f.vectors.push_back(name);
    }
    return f;
}

} // namespace sim
