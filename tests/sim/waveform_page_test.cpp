// The waveform page's file: every CSV value held bit for bit in each of its
// forms (whole, one value, runs) whatever the passes over the CSV, names
// that cannot close their element, the panels it opens with, the measures
// of stepped runs, and no page left behind by a failure or under --no-plot.
// What the page does in a browser is tests/waveforms/page_test.mjs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sim/output/waveform_page.h"
#include "scratch_files.h"
#include "sim_fixture.h"

namespace {

using sim::AnalysisLine;
using sim::Column;
using sim::ColumnType;
using sim::WaveformPageRequest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<double> DecodeDoubles(const std::string &base64) {
    std::vector<unsigned char> bytes;
    unsigned bits = 0;
    int held = 0;
    for (char c : base64) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = std::strchr(digits, c);
        if (c == '=' || !at) break;
        bits = bits << 6 | static_cast<unsigned>(at - digits);
        if ((held += 6) >= 8) bytes.push_back(static_cast<unsigned char>(bits >> (held -= 8)));
    }
    std::vector<double> values(bytes.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = word << 8 | bytes[i * 8 + static_cast<std::size_t>(b)];
        std::memcpy(&values[i], &word, 8);
    }
    return values;
}

// The text of the element with this id, "" when there is none.
std::string Element(const std::string &html, const std::string &id) {
    const std::size_t open = html.find("id=\"" + id + "\">");
    if (open == std::string::npos) return "";
    const std::size_t start = html.find('>', open) + 1;
    return html.substr(start, html.find("</script>", start) - start);
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class WaveformPageTest : public simtest::ScratchFiles {};

TEST_F(WaveformPageTest, HoldsEveryValueOfTheCsvInEachForm) {
    // time; a column of awkward values; a flag that switches once (runs);
    // a constant; a name that would close the page's elements.
    const char *csv =
        "time,v(a),N1.FAULT_IC,v(vdd),\"v(x)</script><!--\"\n"
        "0,0.1,0,5,1\n"
        "1e-09,-0,0,5,2\n"
        "2e-09,1e-300,0,5,3\n"
        "3e-09,nan,0,5,4\n"
        "4e-09,-inf,1,5,5\n"
        "5e-09,123456789012,1,5,6\n"
        "6e-09,-2.5e-17,1,5,7\n"
        "7e-09,3,1,5\n"; // a short row: its missing field is no number
    const std::vector<std::vector<double>> expected = {
        {0, 1e-9, 2e-9, 3e-9, 4e-9, 5e-9, 6e-9, 7e-9},
        {0.1, -0.0, 1e-300, kNaN, -INFINITY, 123456789012, -2.5e-17, 3},
        {0, 0, 0, 0, 1, 1, 1, 1},
        {5, 5, 5, 5, 5, 5, 5, 5},
        {1, 2, 3, 4, 5, 6, 7, kNaN},
    };
    WaveformPageRequest request;
    request.title = "Bench <b>&</b>";
    request.columns = {{"time", ColumnType::Time},
                       {"v(a)", ColumnType::Voltage},
                       {"N1.FAULT_IC", ColumnType::Other},
                       {"v(vdd)", ColumnType::Voltage},
                       {"v(x)</script><!--", ColumnType::Voltage}};
    request.rows = 8;
    const std::string path = Write("tran.csv", csv);
    std::string error, pages[2];
    for (int pass = 0; pass < 2; ++pass) {
        // All columns in one pass, and one column per pass over the CSV.
        request.memory_budget = pass == 0 ? std::size_t(1) << 20 : 8 * 8;
        const std::string html = Path("page" + std::to_string(pass) + ".html");
        ASSERT_TRUE(sim::WriteWaveformPage(request, path, html, [] {}, &error)) << error;
        pages[pass] = ReadText(html);
    }
    EXPECT_EQ(pages[0], pages[1]) << "the passes over the CSV changed the page";
    const std::string &html = pages[0];

    for (std::size_t c : {0, 1, 4}) {
        const std::vector<double> held = DecodeDoubles(Element(html, "column-" + std::to_string(c)));
        ASSERT_EQ(held.size(), expected[c].size()) << "column " << c;
        for (std::size_t r = 0; r < held.size(); ++r)
            EXPECT_TRUE(Same(held[r], expected[c][r])) << "column " << c << " row " << r << ": " << held[r];
    }
    const std::vector<double> runs = DecodeDoubles(Element(html, "column-2"));
    EXPECT_EQ(runs, (std::vector<double>{0, 4, 1, 4})) << "the flag as (value, count) runs";
    EXPECT_EQ(Element(html, "column-3"), "") << "a constant needs no values";
    EXPECT_NE(html.find("{\"name\":\"v(vdd)\",\"unit\":\"V\",\"data\":\"constant\",\"value\":5}"), std::string::npos);
    EXPECT_NE(html.find("\"data\":\"runs\""), std::string::npos);

    // The hostile name and the title are text, not markup.
    EXPECT_EQ(html.find("</script><!--"), std::string::npos);
    EXPECT_NE(html.find("\"v(x)\\u003c/script\\u003e\\u003c!--\""), std::string::npos);
    EXPECT_NE(html.find("<title>Bench &lt;b&gt;&amp;&lt;/b&gt;"), std::string::npos);
}

TEST_F(WaveformPageTest, AFailureLeavesNoPage) {
    WaveformPageRequest request;
    request.columns = {{"time", ColumnType::Time}, {"v(a)", ColumnType::Voltage}};
    std::string error;
    EXPECT_FALSE(sim::WriteWaveformPage(request, Path("missing.csv"), Path("tran.html"), [] {}, &error));
    EXPECT_NE(error.find("missing.csv"), std::string::npos) << error;
    const std::string csv = Write("tran.csv", "time,v(a)\n0,1\n1,2\n");
    EXPECT_THROW(sim::WriteWaveformPage(request, csv, Path("tran.html"),
                                        [] { throw std::runtime_error("stopped"); }, &error),
                 std::runtime_error);
    EXPECT_FALSE(sim::WriteWaveformPage(request, csv, Path("no/such/folder/tran.html"), [] {}, &error));
    EXPECT_EQ(ReadText(Path("tran.html")), "");
    std::system(("ls -a '" + dir_ + "' > '" + dir_ + "/listing'").c_str());
    EXPECT_EQ(ReadText(Path("listing")), ".\n..\nlisting\ntran.csv\n") << "a temporary left behind";
}

TEST(WaveformPageText, JsonAndBase64) {
    const struct {
        const char *text, *json;
    } json[] = {
        {"N1.IC", "\"N1.IC\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nnl", "\"tab\\u0009here\\u000anl\""},
        {"</script>", "\"\\u003c/script\\u003e\""},
        {"R&D", "\"R\\u0026D\""},
        {"27 \u00b0C", "\"27 \u00b0C\""}, // UTF-8 as it is
    };
    for (const auto &c : json) EXPECT_EQ(sim::JsonString(c.text), c.json) << c.text;
    // RFC 4648's vectors.
    const char *const base64[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                     {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                     {"foobar", "Zm9vYmFy"}};
    for (const auto &c : base64)
        EXPECT_EQ(sim::Base64(reinterpret_cast<const unsigned char *>(c[0]), std::strlen(c[0])), c[1]) << c[0];
}

TEST(WaveformPagePanels, PlotLinesByUnitElseCurrentsAndVoltages) {
    auto request = [](AnalysisLine::Kind kind, std::vector<std::string> names, int x, int family) {
        WaveformPageRequest r;
        r.kind = kind;
        // Typed as the result plan types them: a plug-in output by its output's unit.
        for (const std::string &n : names)
            r.columns.push_back({n, n == "N1.IC" || n == "N1.IB" ? ColumnType::Current : ColumnType::Other});
        r.x_column = x, r.family_column = family;
        return r;
    };
    using Panels = std::vector<std::vector<int>>;
    // .plot lines: one panel per unit of a line, in the order written; other kinds' lines and unknown names aside.
    WaveformPageRequest tran = request(AnalysisLine::Tran, {"time", "v(mid)", "i(L1)", "N1.IC", "N1.IB", "v(b)"}, 0, -1);
    tran.plots = {{AnalysisLine::Tran, {"v(mid)", "N1.IC", "I(l1)", "v(b)"}, {}, "", 1},
                  {AnalysisLine::Ac, {"vdb(out)"}, {}, "", 2},
                  {AnalysisLine::Tran, {"N1.IB", "nothing"}, {}, "", 3}};
    EXPECT_EQ(sim::DefaultPanels(tran), (Panels{{1, 5}, {3, 2}, {4}}));
    // AC: vdb(x) and v(x) name vm(x).
    WaveformPageRequest ac = request(AnalysisLine::Ac, {"frequency", "vm(out)", "vp(out)"}, 0, -1);
    ac.plots = {{AnalysisLine::Ac, {"vdb(out)"}, {}, "", 1}, {AnalysisLine::Ac, {"vp(out)"}, {}, "", 2}};
    EXPECT_EQ(sim::DefaultPanels(ac), (Panels{{1}, {2}}));
    // No .plot: collector currents together, then up to three node voltages,
    // leading (step) columns aside.
    EXPECT_EQ(sim::DefaultPanels(request(AnalysisLine::Tran,
                                         {"step", "RG", "time", "v(a)", "N2.IC", "v(b)", "v(c)", "v(d)", "N1.IC"}, 2, 0)),
              (Panels{{4, 8}, {3}, {5}, {6}}));
    EXPECT_EQ(sim::DefaultPanels(request(AnalysisLine::Tran, {"time", "v(vdd)", "v(a)", "N1.IC"}, 0, -1),
                                 {false, true, false, true}),
              (Panels{{2}})) << "constant columns passed over";
    EXPECT_EQ(sim::DefaultPanels(request(AnalysisLine::Ac, {"frequency", "vm(a)", "vp(a)"}, 0, -1)), (Panels{{1}}));
    EXPECT_EQ(sim::DefaultPanels(request(AnalysisLine::Dc, {"V1", "i(V1)"}, 0, -1)), (Panels{{1}}));
    EXPECT_EQ(sim::DefaultPanels(request(AnalysisLine::Dc, {"V1"}, 0, -1)), Panels{});
}

TEST_F(WaveformPageTest, SteppedMeasuresPerPointAndRow) {
    const sim::Netlist netlist = sim::ParseNetlist("measures\n"
                                                   "V1 a 0 1\nR1 a 0 1k\n"
                                                   ".tran 1n 10n\n.ac dec 1 1 10\n"
                                                   ".meas tran va FIND v(a) AT=5n\n"
                                                   ".meas ac vm1 FIND vm(a) AT=1\n"
                                                   ".meas tran vb MAX v(a)\n",
                                                   "test.cir");
    // The second tran analysis of each point: row 1; the second point's file
    // has no such row, the third point none at all.
    const std::string first = Write("1/measures.csv", "va,vm1,vb\n1,2,3\n4,5,\n");
    const std::string second = Write("2/measures.csv", "va,vm1,vb\n7,8,9\n");
    const sim::MeasureTable table =
        sim::SteppedMeasures(netlist, AnalysisLine::Tran, 1, {first, second, Path("3/measures.csv")}, {"R = 1", "R = 2", "R = 3"});
    EXPECT_EQ(table.names, (std::vector<std::string>{"va", "vb"}));
    EXPECT_EQ(table.row_labels, (std::vector<std::string>{"R = 1", "R = 2", "R = 3"}));
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0][0], 4);
    EXPECT_TRUE(std::isnan(table.rows[0][1])) << "an empty field is unmeasured";
    for (std::size_t r : {1, 2})
        for (double v : table.rows[r]) EXPECT_TRUE(std::isnan(v)) << "point " << r + 1;
    // A run's own: its kind's measures from the row of all of them.
    const sim::MeasureTable ac = sim::AnalysisMeasures(netlist, AnalysisLine::Ac, {1, 2, 3});
    EXPECT_EQ(ac.names, (std::vector<std::string>{"vm1"}));
    EXPECT_EQ(ac.rows, (std::vector<std::vector<double>>{{2}}));
}

class WaveformPageRunTest : public simtest::SimTest {};

// Beside the SVG with plots on; neither under --no-plot.
TEST_F(WaveformPageRunTest, WrittenBesideThePlotUnlessPlotsAreOff) {
    const char *netlist = "rc\nV1 in 0 PULSE(0 1 0 1n 1n 5n 10n)\nR1 in out 1k\nC1 out 0 1p\n"
                          ".tran 0.1n 20n\n.meas tran vmax MAX v(out)\n";
    const auto plotted = Run(netlist, true);
    ASSERT_EQ(plotted.size(), 1u);
    ASSERT_FALSE(plotted[0].html.empty());
    const std::string html = ReadText(plotted[0].html);
    EXPECT_NE(html.find("\"measures\":{\"names\":[\"vmax\"]"), std::string::npos);
    EXPECT_NE(html.find("\"panels\":[[1],[2]]"), std::string::npos) << "v(in) and v(out), a panel each";
    const auto plain = Run(netlist, false);
    EXPECT_TRUE(plain[0].html.empty());
    EXPECT_EQ(ReadText(dir_ + "/out2/tran.html"), "");
}

} // namespace
