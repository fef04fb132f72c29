#include "host/sim/input/element_line.h"

#include <cctype>

#include "host/sim/input/numbers.h"

namespace sim {

bool IsIdentifier(const std::string &t) {
    if (t.empty() || !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

void ElementLine::Fail(const std::string &message) const { throw InputError(file_, line_, message); }

double ElementLine::Number(const std::string &token, const std::string &what) const {
    double v = 0;
    if (!ParseSpiceNumber(token, &v)) Fail(what + ": '" + token + "' is not a number");
    return v;
}

Value ElementLine::ParseValue(const std::string &token, const std::string &what) const {
    Value v;
    if (ParseSpiceNumber(token, &v.number)) return v;
    std::string name = token;
    if (name.size() > 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
    if (!IsIdentifier(name)) Fail(what + ": '" + token + "' is not a number or a parameter name");
    v.param = Upper(name);
    return v;
}

std::vector<std::pair<std::string, std::string>> ElementLine::Assignments(std::size_t i,
                                                                          const std::string &what) const {
    const std::vector<std::string> &t = tokens_;
    std::vector<std::pair<std::string, std::string>> out;
    while (i < t.size()) {
        if (t[i] == "(" || t[i] == ")") {
            ++i;
            continue;
        }
        if (i + 2 >= t.size() || t[i + 1] != "=" || t[i + 2] == "=" || t[i + 2] == "(" || t[i + 2] == ")")
            Fail(what + ": expected PARAM=value, found '" + t[i] + "'");
        if (!IsIdentifier(t[i])) Fail(what + ": '" + t[i] + "' is not a parameter name");
        const std::string name = Upper(t[i]);
        for (const auto &given : out)
            if (given.first == name) Fail(what + ": " + name + " is given twice");
        out.emplace_back(name, t[i + 2]);
        i += 3;
    }
    return out;
}

} // namespace sim
