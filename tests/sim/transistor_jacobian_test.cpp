// The Q and M elements' Newton matrices against central differences of
// their residuals, at a grid of bias points: every region of each law, both
// polarities, with and without the series resistances, at DC and with the
// charges of a transient step (alpha > 0) in the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "circuit_harness.h"

namespace {

struct Bias {
    const char *node;
    double volts;
};
// An internal node a little off its terminal's voltage.
struct Internal {
    const char *node, *terminal;
    double offset;
};

// The largest mismatch of the loaded matrix against the differences, each
// relative to the larger of the entry and a thousandth of its row's
// largest entry (what the row's own rounding would hide anyway).
struct Mismatch {
    double worst = 0;
    std::string where;
};

// Loads the circuit at its present unknowns as a Newton iteration past the
// first would (no start-up guess, no pending limit).
void LoadAt(simtest::BuiltCircuit &b, double alpha, double time) {
    b.ctx.after_accepted = true;
    b.ctx.iteration = 3;
    b.ctx.gmin = 1e-12;
    b.ctx.alpha = alpha;
    b.ctx.time = time;
    b.ctx.transient = alpha != 0;
    ASSERT_TRUE(b.Load()) << b.ctx.problem;
}

Mismatch Compare(simtest::BuiltCircuit &b, double alpha, double time) {
    const int n = b.circuit.size();
    LoadAt(b, alpha, time);
    std::vector<std::vector<double>> matrix(static_cast<std::size_t>(n), std::vector<double>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) matrix[r][c] = b.Jacobian(r, c);
    std::vector<std::vector<double>> diff(static_cast<std::size_t>(n), std::vector<double>(n));
    for (int c = 0; c < n; ++c) {
        const double x0 = b.x[c], h = 1e-5 * std::max(1.0, std::fabs(x0));
        b.x[c] = x0 + h;
        LoadAt(b, alpha, time);
        const std::vector<double> up(b.circuit.f().begin(), b.circuit.f().begin() + n);
        b.x[c] = x0 - h;
        LoadAt(b, alpha, time);
        for (int r = 0; r < n; ++r) diff[r][c] = (up[r] - b.circuit.f()[r]) / (2 * h);
        b.x[c] = x0;
    }
    Mismatch m;
    for (int r = 0; r < n; ++r) {
        double row = 0;
        for (int c = 0; c < n; ++c) row = std::max(row, std::fabs(matrix[r][c]));
        for (int c = 0; c < n; ++c) {
            const double scale = std::max({std::fabs(matrix[r][c]), 1e-3 * row, 1e-15});
            const double off = std::fabs(matrix[r][c] - diff[r][c]) / scale;
            if (off > m.worst) {
                m.worst = off;
                char text[160];
                std::snprintf(text, sizeof text, ": matrix %.9g, differences %.9g, row's largest %.3g", matrix[r][c],
                              diff[r][c], row);
                m.where = b.circuit.unknowns()[r].name + " by " + b.circuit.unknowns()[c].name + text;
            }
        }
    }
    return m;
}

// The element alone, its nodes at the biases and its internal nodes a few
// millivolts from their terminals (so that the resistances carry current);
// at DC, and in a transient step after the point was accepted, where the
// charges of a step from it (Meyer's among them) are exact functions.
void Check(const std::string &title, const std::string &lines, const std::vector<Bias> &biases,
           const std::vector<Internal> &internal) {
    SCOPED_TRACE(title);
    auto b = simtest::BuildCircuit("jacobian\n" + lines + ".op\n.end\n");
    for (const Bias &bias : biases) b->Set(std::string("v(") + bias.node + ")", bias.volts);
    for (const Internal &i : internal)
        b->Set(i.node, b->x[b->Unknown(std::string("v(") + i.terminal + ")")] + i.offset);
    const Mismatch dc = Compare(*b, 0, 0);
    EXPECT_LT(dc.worst, 1e-5) << "DC: " << dc.where;
    LoadAt(*b, 0, 0);
    b->circuit.Accept(b->x.data());
    const Mismatch step = Compare(*b, 2e9, 1e-9);
    EXPECT_LT(step.worst, 1e-5) << "step: " << step.where;
}

const char *const kNpnCard =
    ".model q npn is=2e-15 bf=120 nf=1.02 vaf=60 var=15 ikf=0.08 ikr=0.02 nkf=0.6 ise=3e-14 ne=1.7 br=4 nr=1.03 "
    "isc=1e-13 nc=1.9 rb=80 irb=2e-4 rbm=8 re=0.7 rc=3 cje=4p vje=0.72 mje=0.36 tf=0.4n xtf=3 vtf=5 itf=0.05 "
    "ptf=25 cjc=2p vjc=0.6 mjc=0.42 xcjc=0.7 tr=15n cjs=1.5p vjs=0.55 mjs=0.3 iss=1e-16 ns=1.1 fc=0.6\n";

TEST(TransistorJacobian, BipolarAcrossItsRegions) {
    const struct {
        double vbe, vbc;
    } regions[] = {{-2.0, -9.0}, {0.35, -3.0}, {0.68, -5.0}, {0.82, -1.0}, {0.78, 0.55},
                   {0.2, 0.74}, {-0.4, 0.7},  {0.95, 0.5},  {0.7, 0.69}};
    for (const double polarity : {1.0, -1.0})
        for (const auto &r : regions) {
            std::string card = kNpnCard;
            if (polarity < 0) card.replace(card.find("npn"), 3, "pnp");
            const double e = 1.0, b = e + polarity * r.vbe, c = b - polarity * r.vbc;
            Check("Q at vbe " + std::to_string(r.vbe) + ", vbc " + std::to_string(r.vbc) + ", polarity " +
                      std::to_string(polarity),
                  card + "Q1 c b e s q area=1.3 m=2\n", {{"c", c}, {"b", b}, {"e", e}, {"s", -3.0}},
                  {{"v(Q1#base)", "b", -0.003 * polarity},
                   {"v(Q1#collector)", "c", 0.002},
                   {"v(Q1#emitter)", "e", 0.001}});
        }
    // The lateral substrate, base resistance by qb alone, no series resistances.
    Check("lateral pnp",
          ".model q pnp is=1e-15 bf=50 vaf=40 ikf=0.01 rb=50 rbm=5 cjs=1p subs=-1 iss=1e-15 tf=1n xtf=1\n"
          "Q1 c b e s q\n",
          {{"c", -4}, {"b", 0.3}, {"e", 1.0}, {"s", 2.0}}, {{"v(Q1#base)", "b", 0.002}});
    Check("plain npn", ".model q npn\nQ1 c b e q\n", {{"c", 3}, {"b", 0.71}, {"e", 0}}, {});
}

const char *const kLevelOne = ".model m nmos level=1 vto=0.7 kp=60u gamma=0.45 phi=0.7 lambda=0.03 rd=4 rs=2 "
                              "tox=20n cgso=2e-10 cgdo=2e-10 cgbo=1e-10 cj=2e-4 cjsw=3e-10 mj=0.45 mjsw=0.3 "
                              "pb=0.75 js=1e-4 ld=0.1u\n";
const char *const kLevelThree =
    ".model m nmos level=3 vto=0.7 kp=60u gamma=0.45 phi=0.7 rd=4 rs=2 tox=20n nsub=2e16 xj=0.25u ld=0.08u "
    "vmax=1.2e5 theta=0.08 eta=0.04 kappa=0.4 delta=0.6 nfs=5e11 cgso=2e-10 cgdo=2e-10 cgbo=1e-10 cj=2e-4 "
    "cjsw=3e-10 pb=0.75\n";
const char *const kLevelThreeNoVmax =
    ".model m nmos level=3 vto=0.7 uo=550 gamma=0.45 tox=20n nsub=2e16 xj=0.25u ld=0.08u theta=0.08 eta=0.04 "
    "kappa=0.4 cgso=2e-10 cgdo=2e-10 cbd=10f cbs=10f rsh=5 nrd=2\n";

TEST(TransistorJacobian, MosfetAcrossItsRegionsAndLevels) {
    const struct {
        double vgs, vds, vbs;
    } regions[] = {{0.3, 2.0, 0.0},  {0.78, 1.5, -0.4}, {1.6, 0.15, -1.0}, {2.5, 4.0, -0.5}, {3.0, -1.2, -0.3},
                   {1.2, -3.0, 0.0}, {2.0, 0.9, 0.25},  {0.9, 0.03, -2.0}, {4.0, 1.0, -0.1}};
    const struct {
        const char *name, *card;
    } cards[] = {{"level 1", kLevelOne}, {"level 3", kLevelThree}, {"level 3 without VMAX", kLevelThreeNoVmax}};
    for (const auto &card : cards)
        for (const double polarity : {1.0, -1.0})
            for (const auto &r : regions) {
                std::string text = card.card;
                if (polarity < 0) text.replace(text.find("nmos"), 4, "pmos");
                const double s = 0.5, g = s + polarity * r.vgs, d = s + polarity * r.vds, b = s + polarity * r.vbs;
                Check(std::string(card.name) + " at vgs " + std::to_string(r.vgs) + ", vds " + std::to_string(r.vds) +
                          ", vbs " + std::to_string(r.vbs) + ", polarity " + std::to_string(polarity),
                      text + "M1 d g s b m l=2u w=20u ad=40p as=40p pd=44u ps=44u m=3\n",
                      {{"d", d}, {"g", g}, {"s", s}, {"b", b}},
                      {{"v(M1#drain)", "d", -0.002 * polarity}, {"v(M1#source)", "s", 0.001 * polarity}});
            }
}

} // namespace
