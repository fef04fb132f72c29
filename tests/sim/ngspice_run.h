// Runs ngspice in batch mode on a netlist, in a child process of its own in a
// scratch folder, and reads back what its .control block prints (the block
// ends with "quit", without which ngspice exits with 1): every
// "name = value" line (AC values as "re,im") and every row of a printed
// vector table, in order.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

// The ngspice on PATH (or $NGSPICE), empty when there is none.
inline std::string FindNgspice() {
    if (const char *given = std::getenv("NGSPICE")) return access(given, X_OK) == 0 ? given : "";
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/ngspice";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// A number as a netlist for ngspice carries it, to the last bit.
inline std::string NgspiceNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

#define SKIP_WITHOUT_NGSPICE()                                                                               \
    do {                                                                                                     \
        if (::simtest::FindNgspice().empty()) GTEST_SKIP() << "ngspice is not installed";                    \
    } while (0)

struct PrintedValue {
    std::string name;
    std::complex<double> value;
};

struct NgspiceRun {
    bool ok = false;
    std::string output; // stdout and stderr, for failure messages
    std::vector<PrintedValue> values;
    // The printed values of one name, in order.
    std::vector<std::complex<double>> Values(const std::string &name) const {
        std::vector<std::complex<double>> out;
        for (const PrintedValue &v : values)
            if (v.name == name) out.push_back(v.value);
        return out;
    }
};

inline NgspiceRun RunNgspice(const std::string &netlist) {
    NgspiceRun run;
    const std::string ngspice = FindNgspice();
    char dir[] = "/tmp/ngspice_run.XXXXXX";
    if (ngspice.empty() || !mkdtemp(dir)) return run;
    const std::string folder = dir, input = folder + "/circuit.cir", log = folder + "/output.txt";
    std::ofstream(input) << netlist;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl(ngspice.c_str(), "ngspice", "-b", input.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    run.output = text.str();
    std::system(("rm -rf '" + folder + "'").c_str());
    run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // "name = value" lines of scalars, and the tables of vectors, whose
    // columns after the index are named by the "Index" line above them.
    std::vector<std::string> columns;
    std::stringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Index", 0) == 0) {
            std::stringstream names(line);
            columns.clear();
            for (std::string name; names >> name;) columns.push_back(name);
            continue;
        }
        if (!columns.empty() && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::stringstream fields(line);
            std::string field;
            std::getline(fields, field, '\t'); // the index
            for (std::size_t c = 1; c < columns.size() && std::getline(fields, field, '\t'); ++c)
                run.values.push_back({columns[c], std::strtod(field.c_str(), nullptr)});
            continue;
        }
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos || line.find(' ') != eq) continue;
        const std::string rest = line.substr(eq + 3);
        char *end = nullptr;
        const double re = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) continue;
        const double im = *end == ',' ? std::strtod(end + 1, nullptr) : 0.0;
        run.values.push_back({line.substr(0, eq), {re, im}});
    }
    return run;
}

} // namespace simtest
