// The model reference table (units, ranges, meanings) against the plug-in
// it describes: a parameter or output renamed, added or dropped in the
// catalogue, or a range check moved, fails here. And the listings and raw
// types made from it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/plugin/model_reference.h"
#include "host/sim/plugin/reference_listing.h"
#include "tests/boundary_fixture.h"
#include "tests/sim/sim_fixture.h"

namespace {

constexpr int kParameterKind = 2, kOutputKind = 3;

std::vector<std::string> CatalogueNames(const host::PluginLibrary &library, int kind) {
    std::vector<std::string> names;
    for (const host::CatalogueItem &item : library.OfKind(kind)) names.push_back(item.name);
    return names;
}

template <class Rows> std::vector<std::string> TableNames(const Rows &rows) {
    std::vector<std::string> names;
    for (const auto &row : rows) names.push_back(row.name);
    return names;
}

// Both ways, so that a failure names the name; then the order.
void ExpectSameNames(const std::vector<std::string> &table, const std::vector<std::string> &catalogue) {
    for (const std::string &name : catalogue)
        EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name << ": in the catalogue, no row";
    for (const std::string &name : table)
        EXPECT_NE(std::find(catalogue.begin(), catalogue.end(), name), catalogue.end())
            << name << ": a row, in no catalogue entry";
    EXPECT_EQ(table, catalogue) << "the rows are not in catalogue order";
}

// The shortest text that reads back as the value, as a user writes it.
std::string Shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

class ModelReference : public BoundaryTest {
  protected:
    // Range warnings (severity 3) of one DC evaluate with the catalogue's
    // default texts and one parameter set to a value.
    int WarningsWith(std::size_t slot, double value) {
        std::string list;
        const std::vector<host::CatalogueItem> params = Library().OfKind(kParameterKind);
        for (std::size_t k = 0; k < params.size(); ++k)
            list += (k ? "," : "") + (k == slot ? Shortest(value) : params[k].default_text);
        auto instance = MakeInstance(host::Family::Dc);
        EXPECT_EQ(instance->Initialise(list), 0);
        EXPECT_EQ(instance->Setup(), 0);
        Services().ClearRecords();
        EXPECT_EQ(instance->Evaluate(0.0), 0);
        int warnings = 0;
        for (const host::Message &m : Services().messages) warnings += m.severity == 3;
        instance->Release();
        return warnings;
    }
};

TEST_F(ModelReference, HasOneRowPerCatalogueNameInCatalogueOrder) {
    ExpectSameNames(TableNames(sim::ParameterReferences()), CatalogueNames(Library(), kParameterKind));
    ExpectSameNames(TableNames(sim::OutputReferences()), CatalogueNames(Library(), kOutputKind));
    for (const sim::ParameterReference &p : sim::ParameterReferences()) EXPECT_STRNE(p.unit, "") << p.name;
    for (const sim::OutputReference &o : sim::OutputReferences()) {
        EXPECT_STRNE(o.unit, "") << o.name;
        EXPECT_STRNE(o.meaning, "") << o.name;
    }
}

// On both bounds the plug-in stays silent; just beyond either it warns once.
// The one unchecked parameter stays silent at any size.
TEST_F(ModelReference, RangesAreThoseThePluginChecks) {
    const std::vector<sim::ParameterReference> &rows = sim::ParameterReferences();
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
        const sim::ParameterReference &p = rows[slot];
        const std::vector<double> values =
            p.checked ? std::vector<double>{p.lower, p.upper, p.lower - std::max(std::fabs(p.lower), 1.0) * 1e-6,
                                            p.upper + std::max(std::fabs(p.upper), 1.0) * 1e-6}
                      : std::vector<double>{-1e30, 0, 1e30};
        for (const double v : values) {
            const int expected = p.checked && (v < p.lower || v > p.upper);
            EXPECT_EQ(WarningsWith(slot, v), expected) << p.name << " = " << v;
        }
    }
}

TEST_F(ModelReference, TextListingsFitAHundredColumnsAndShowEveryName) {
    for (const bool params : {true, false}) {
        const std::string text = params ? sim::ParameterListing(Library(), sim::ListingFormat::Text)
                                        : sim::OutputListing(Library(), sim::ListingFormat::Text);
        std::istringstream lines(text);
        std::map<std::string, std::string> first_line_of;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(sim::DisplayWidth(line), sim::kListingWidth) << line;
            first_line_of.emplace(line.substr(0, line.find(' ')), line);
        }
        for (const std::string &name : CatalogueNames(Library(), params ? kParameterKind : kOutputKind))
            EXPECT_TRUE(first_line_of.count(name)) << name;
        if (params) {
            // Name, catalogue default, range, unit, catalogue description.
            std::istringstream row(first_line_of["TEMPAMB"]);
            std::vector<std::string> words;
            for (std::string w; row >> w;) words.push_back(w);
            EXPECT_EQ(words, (std::vector<std::string>{"TEMPAMB", "TEMP", "-273.15", "to", "448.15", "°C", "Ambient",
                                                       "Temperature"}));
            EXPECT_NE(first_line_of["VEARLY"].find("not checked"), std::string::npos);
        } else {
            EXPECT_NE(first_line_of["E_TOT"].find(" J "), std::string::npos) << first_line_of["E_TOT"];
        }
    }
}

// Every row of a Markdown table has as many cells as its header, whatever
// its texts hold ("|VCE|", "ISAT0_*").
TEST_F(ModelReference, MarkdownRowsKeepTheirCells) {
    for (const std::string &text : {sim::ParameterListing(Library(), sim::ListingFormat::Markdown),
                                    sim::OutputListing(Library(), sim::ListingFormat::Markdown)}) {
        std::istringstream lines(text);
        int header_cells = -1, rows = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != '|') continue;
            int cells = -1;
            for (std::size_t i = 0; i < line.size(); ++i) cells += line[i] == '|' && (i == 0 || line[i - 1] != '\\');
            if (header_cells < 0) header_cells = cells;
            EXPECT_EQ(cells, header_cells) << line;
            ++rows;
        }
        EXPECT_GT(rows, 30);
    }
}

TEST(ModelReferenceBounds, ReadBackExactlyInTheirShortestForm) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{0, "0"},          {-1, "-1"},        {0.1, "0.1"},   {448.15, "448.15"}, {-273.15, "-273.15"},
                 {1000, "1000"},    {1e5, "1e5"},      {1e12, "1e12"}, {1e-3, "1e-3"},     {5.7e-12, "5.7e-12"},
                 {1e-18, "1e-18"}};
    for (const auto &c : cases) EXPECT_EQ(sim::BoundText(c.value), c.text);
}

// hostsim's flags: --plugin chooses the library listed; a listing takes no
// netlist, and --markdown needs a listing.
TEST(ModelReferenceCommand, ListsTheLibraryItIsGiven) {
    const struct {
        std::string arguments;
        int status;
        std::string shows;
    } cases[] = {
        {"--list-outputs --plugin " + std::string(SIM_PLUGIN), 0, std::string("outputs of ") + SIM_PLUGIN},
        {"--list-params --list-outputs", 0, "TAU_BC"},
        {"--list-params --plugin /nonexistent/libbjtmodel.so", 1, "cannot load /nonexistent/libbjtmodel.so"},
        {"--list-params x.cir", 2, "take no netlist"},
        {"--markdown", 2, "--markdown goes with"},
    };
    for (const auto &c : cases) {
        const std::string command = std::string(SIM_HOSTSIM) + " " + c.arguments + " 2>&1";
        std::string text;
        FILE *p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.arguments << ": " << status;
        EXPECT_NE(text.find(c.shows), std::string::npos) << c.arguments << ":\n" << text;
    }
}

// The raw file names each output column with the type of its unit, in the
// words ngspice uses (and "energy", which it lacks).
class ModelReferenceRaw : public simtest::SimTest {};

TEST_F(ModelReferenceRaw, OutputColumnsCarryTheTypeOfTheirUnit) {
    Run("raw types\n"
        "VB b 0 0.7\n"
        "VC c 0 5\n"
        "N1 b 0 c m\n"
        ".model m bjtplugin\n"
        ".save v(b) N1.*\n"
        ".tran 1u 5u\n"
        ".end\n");
    std::ifstream raw(dir_ + "/out1/tran.raw");
    std::map<std::string, std::string> type_of;
    for (std::string line; std::getline(raw, line) && line != "Values:";) {
        std::istringstream fields(line);
        std::string index, name, type;
        if (fields >> index >> name >> type) type_of[name] = type;
    }
    const std::map<std::string, std::string> word_of_unit = {
        {"V", "voltage"},     {"A", "current"},     {"S", "admittance"}, {"F", "capacitance"}, {"°C", "temperature"},
        {"W", "power"},       {"J", "energy"},      {"s", "time"},       {"1", "notype"},      {"-", "notype"}};
    EXPECT_EQ(type_of["time"], "time");
    EXPECT_EQ(type_of["v(b)"], "voltage");
    for (const sim::OutputReference &o : sim::OutputReferences())
        EXPECT_EQ(type_of[std::string("N1.") + o.name], word_of_unit.at(o.unit)) << o.name;
}

} // namespace
