// Convergence over a grid of circuits and conditions. Each case is a DC
// operating point and a switching transient of one circuit (its topology):
//   low-side          the emitter at ground, the collector through 100 ohm to
//                     the supply, a base current source through 100 ohm;
//   high-side         the collector at the supply, the emitter through 100 ohm
//                     to ground, the base driven relative to the emitter;
//   half-bridge-low   two devices in series across the supply, the lower one
//                     driven, the upper one held off (base to emitter through
//                     10 ohm), 1 mH and 100 ohm from the midpoint to the
//                     supply: the upper diode free-wheels at turn-off;
//   half-bridge-high  the upper one driven, the load to ground;
//   stack             three devices held off in series across the supply.
// The low-side grid: npn and pnp, diode on and off, the three thermal modes,
// supply from -1 kV to 1 kV, base current from 1 nA to 10 A, TEMP from -50 to
// 200 degrees. The other topologies: the supply from 24 V to 2 kV with the
// sign of the polarity, base drives by a current source or a voltage through a
// resistor, some reversed for turn-off, TEMP 27. Every topology runs every
// parameter set: the edges of the accepted ranges and the catalogue defaults.
// A transient pulses the drive; where every device is held off it steps the
// supply instead. After the plug-in's cases come hostsim's own transistors,
// Q and M elements, as switches (see "Standard transistors" below).
//
// Prints the fractions converged by parameter set and by topology and every
// failing case with hostsim's message; exits 1 when a case fails outside the
// known failures listed below. A latched fault is a legitimate outcome.
//   convergence_sweep [--subset] [--summary] [--jobs N] [--case INDEX] [--set NAME]
//                     [--topology NAME] [--no-limiting] [--plugin PATH]
// --subset runs every 7th low-side case and every 29th of the others (the
// test suite's run); --summary prints only markdown tables of the fractions;
// --case prints one case's netlists and what hostsim says of them; --set and
// --topology narrow the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/elements/registry.h"
#include "host/sim/simulator.h"

namespace {

struct ParameterSet {
    const char *name;
    const char *params;
};

// Parameter sets at the edges of the accepted ranges, and the catalogue's
// defaults (RBASE = 1 mOhm among them); TYPE_BJT, TYPE_FWD and TYPE_THERM
// come from the grid. New sets go at the end: a case's index then keeps its
// conditions.
const ParameterSet kSets[] = {
    {"nominal", "BN0=250 BI0=2 VEARLY=100 RBASE=1"},
    {"zero-resistances", "BN0=250 BI0=2 VEARLY=100 RBASE=0 RB_FWD=0"},
    {"low-edges", "BN0=1 BI0=0 M_BJT=0.1 ISAT0_BJT=1e-18 M_FWD=0.1 ISAT0_FWD=1e-18 "
                  "VGAP=0.1 TYPE_DYN=1 C0_BE=0 C0_BC=0 C0_CE=0 TAU_BE=0 TAU_BC=0"},
    {"high-edges", "BN0=1e5 BI0=100 M_BJT=10 ISAT0_BJT=1e-6 RBASE=100 M_FWD=10 ISAT0_FWD=1e-6 RB_FWD=100 "
                   "VGAP=10 TEMP0=448.15 VEARLY=1 TYPE_DYN=1 C0_BE=1u C0_BC=1u C0_CE=1u VDIFF_BE=10 "
                   "ALPHA_BE=2 DELTA_BE=1 VDIFF_BC=0.1 ALPHA_BC=0 DELTA_BC=0 TAU_BE=1 TAU_BC=1"},
    {"dynamics", "BN0=100 BI0=2 VEARLY=1e3 RBASE=1 TYPE_DYN=1 C0_BE=1n C0_BC=100p C0_CE=100p VDIFF_BE=0.1 "
                 "ALPHA_BE=1 VDIFF_BC=0.1 ALPHA_BC=1 VDIFF_CE=0.1 ALPHA_CE=1 TAU_BE=50n TAU_BC=200n"},
    {"faults", "BN0=250 BI0=2 VEARLY=100 RBASE=1 VBREAK_CE=1m VBREAK_BE=1m IBREAK_C=1u IBREAK_B=1u "
               "TEMPBREAK=0 RFAULT_CE=1m RFAULT_BE=1m"},
    {"thermal-weak", "BN0=250 BI0=2 VEARLY=100 RBASE=1 C_THERM_J=0 R_THERM_I=1e3 C_THERM_I=0 R_THERM_C=1e3 "
                     "C_THERM_AMB=0 ALPHA_CONV=1e-3 A_CONV=1e-3 A_RAD=0 G_COND_AMB=0 TEMPBREAK=1000"},
    {"thermal-coupled", "BN0=250 BI0=2 VEARLY=100 RBASE=1 C_THERM_J=1 R_THERM_I=1u C_THERM_I=1 R_THERM_C=1u "
                        "C_THERM_AMB=1 ALPHA_CONV=1e3 A_CONV=1e12 SIGMA_RAD=1u A_RAD=1e12 G_COND_AMB=1e9"},
    {"catalogue", ""},
};

enum class Topology { kLowSide, kHighSide, kHalfBridgeLow, kHalfBridgeHigh, kStack };

// How a base is driven, relative to its device's emitter. Levels are for npn;
// a pnp's are negated. The operating point is at `on`, or at `off` for a
// reversed drive (the turn-off state); the transient pulses from `off` to
// `on` and back. A drive whose levels agree is static: a circuit whose
// drives are all static steps its supply in the transient.
struct Drive {
    enum Kind { kHold, kCurrent, kVoltage } kind;
    double on, off;
    bool reversed;
    double series_ohms; // hold: the base-emitter resistor; current, voltage: into the base
    double hold_ohms;   // base to emitter beside a current source, 0: none
    bool Static() const { return on == off; }
};

const Drive kLowSideDrives[] = {
    {Drive::kCurrent, 1e-9, 0, false, 100, 0}, {Drive::kCurrent, 1e-6, 0, false, 100, 0},
    {Drive::kCurrent, 1e-3, 0, false, 100, 0}, {Drive::kCurrent, 0.1, 0, false, 100, 0},
    {Drive::kCurrent, 10, 0, false, 100, 0},
};

// A driven switch: held off, driven on by a current source (a resistor from
// base to emitter beside it, as a driver has) or a voltage through a
// resistor, and turned off by a reversed current or voltage. A reversed
// current holds the base 10 V below the emitter.
const Drive kSwitchDrives[] = {
    {Drive::kHold, 0, 0, false, 10, 0},
    {Drive::kCurrent, 1e-3, 0, false, 100, 1e3},
    {Drive::kCurrent, 0.1, 0, false, 100, 1e3},
    {Drive::kCurrent, 0.1, -0.01, true, 100, 1e3},
    {Drive::kCurrent, 10, -1, true, 100, 10},
    {Drive::kVoltage, 5, 0, false, 1e3, 0},
    {Drive::kVoltage, 15, 0, false, 10, 0},
    {Drive::kVoltage, 15, -15, true, 10, 0},
};

// A switch held off: base to emitter through a resistor, by a reversed
// current, by a reversed voltage.
const Drive kHoldOffDrives[] = {
    {Drive::kHold, 0, 0, false, 10, 0},
    {Drive::kCurrent, -0.01, -0.01, true, 100, 1e3},
    {Drive::kVoltage, -15, -15, true, 10, 0},
};

// The off device of a half bridge: base to emitter through 10 ohm.
const Drive &kHeldOff = kHoldOffDrives[0];

const int kPolarities[] = {1, -1};
const int kDiodes[] = {0, 1};
const int kThermalModes[] = {0, 1, 2};
const double kLowSideSupplies[] = {-1000, -100, -10, -1, 0, 1, 10, 100, 1000};
const double kLowSideTemperatures[] = {-50, 27, 200};
// Magnitudes; the supply takes the sign of the polarity.
const double kCommonModes[] = {24, 100, 400, 1000, 2000};
const double kRoomTemperature[] = {27};

template <typename T, std::size_t N>
constexpr int Count(const T (&)[N]) {
    return static_cast<int>(N);
}

template <typename T>
struct Axis {
    const T *values;
    int size;
    template <std::size_t N>
    constexpr Axis(const T (&array)[N]) : values(array), size(static_cast<int>(N)) {}
};

// One topology's grid. The low-side grid comes first: its cases keep the
// indices they had before the other topologies were added.
struct TopologyGrid {
    Topology topology;
    const char *name;
    Axis<double> supplies;
    bool supply_follows_polarity;
    Axis<Drive> drives;
    Axis<double> temperatures;
    int subset_stride; // --subset runs every n-th case
    // The axes' lengths, the fastest varying first: supply, drive, TEMP,
    // thermal mode, diode, polarity, set.
    static constexpr int kAxes = 7;
    std::vector<int> Lengths() const {
        return {supplies.size, drives.size, temperatures.size, Count(kThermalModes), Count(kDiodes), Count(kPolarities),
                Count(kSets)};
    }
    int Cases() const {
        int count = 1;
        for (int length : Lengths()) count *= length;
        return count;
    }
};

const TopologyGrid kTopologies[] = {
    {Topology::kLowSide, "low-side", kLowSideSupplies, false, kLowSideDrives, kLowSideTemperatures, 7},
    {Topology::kHighSide, "high-side", kCommonModes, true, kSwitchDrives, kRoomTemperature, 29},
    {Topology::kHalfBridgeLow, "half-bridge-low", kCommonModes, true, kSwitchDrives, kRoomTemperature, 29},
    {Topology::kHalfBridgeHigh, "half-bridge-high", kCommonModes, true, kSwitchDrives, kRoomTemperature, 29},
    {Topology::kStack, "stack", kCommonModes, true, kHoldOffDrives, kRoomTemperature, 29},
};

// Failures the host's Newton does not overcome, two of them traced to the
// plug-in's equations; listed apart, they do not fail the run. A line holds
// for the sets it names, in the topologies it names (nullptr: every one) and
// in one thermal mode or all; the first line that matches a case holds. Each
// line says how many of its cases converge, so that a fix is noticed.
struct KnownLimit {
    const char *sets;       // names separated by blanks
    const char *topologies; // names separated by blanks; nullptr: every topology
    int thermal;            // -1: every thermal mode
    const char *reason;
};
const KnownLimit kKnownLimits[] = {
    {"thermal-coupled", nullptr, 0,
     "with the thermal network off the radiation slope entry is still written although PRAD is 0: the "
     "Jacobian disagrees with the residual, Newton gains a factor 1e-5 per iteration"},
    {"high-edges", nullptr, -1,
     "model equations: the matrix leaves out I_be*dB_N/dVCE, 0.1 S at 1 uA of base current with BN0=1e5 and "
     "VEARLY=1, ten times the 100 ohm load, so Newton cycles (model_jacobian_test); with a difference Jacobian "
     "the DC points converge except IB=10 A with the thermal network on. There the base current leaves through "
     "the collector: VCE*IC is -60 to -900 W while the base takes kilowatts, and the network can draw no more "
     "than 38 to 63 W of heat from ambient above 0 K (TEMP -50 to 200 degC; 102 W at any temperature, at a case "
     "of -760 K, convection and radiation towards TEMP0): no solution above 0 K (model_thermal_test). The "
     "transients that fail (static network, half bridges and stack) stop at the end of the supply's falling "
     "edge, where the 1 uF capacitances discharge through the collector, -200 to -600 A at about 2 V: the same"},
};

struct Case {
    int topology; // index into kTopologies
    int polarity, diode, thermal;
    double supply; // signed
    int drive;     // index into the topology's drives
    double temperature;
    int set;
    const TopologyGrid &Grid() const { return kTopologies[topology]; }
    const Drive &DriveOf() const { return Grid().drives.values[drive]; }
};

int CaseCount() {
    int count = 0;
    for (const TopologyGrid &t : kTopologies) count += t.Cases();
    return count;
}

// A case's place: its topology and one digit per axis of that grid.
struct Position {
    int topology = 0;
    int digit[TopologyGrid::kAxes] = {};
};

// The topologies one after the other; within one, the first axis varying
// fastest.
Position PositionOf(int index) {
    Position p;
    while (index >= kTopologies[p.topology].Cases()) index -= kTopologies[p.topology].Cases(), ++p.topology;
    const std::vector<int> lengths = kTopologies[p.topology].Lengths();
    for (int axis = 0; axis < TopologyGrid::kAxes; ++axis) p.digit[axis] = index % lengths[axis], index /= lengths[axis];
    return p;
}

Case CaseAt(int index) {
    const Position p = PositionOf(index);
    const TopologyGrid &t = kTopologies[p.topology];
    Case c{};
    c.topology = p.topology;
    c.drive = p.digit[1];
    c.temperature = t.temperatures.values[p.digit[2]];
    c.thermal = kThermalModes[p.digit[3]];
    c.diode = kDiodes[p.digit[4]];
    c.polarity = kPolarities[p.digit[5]];
    c.set = p.digit[6];
    const double supply = t.supplies.values[p.digit[0]];
    c.supply = t.supply_follows_polarity ? c.polarity * supply : supply;
    return c;
}

std::string DriveLabel(const Drive &d) {
    char text[80];
    const char *name = d.kind == Drive::kCurrent ? "IB" : "VB";
    if (d.kind == Drive::kHold) std::snprintf(text, sizeof text, "held by %g ohm", d.series_ohms);
    else if (d.Static() || !d.reversed) std::snprintf(text, sizeof text, "%s=%g", name, d.reversed ? d.off : d.on);
    else std::snprintf(text, sizeof text, "%s=%g/%g", name, d.on, d.off);
    std::string label = text;
    if (d.kind == Drive::kVoltage) label += " via " + std::to_string(static_cast<int>(d.series_ohms)) + " ohm";
    return label;
}

std::string Label(const Case &c) {
    char text[240];
    std::snprintf(text, sizeof text, "%s %s fwd=%d therm=%d VCC=%g %s TEMP=%g %s", c.Grid().name,
                  c.polarity > 0 ? "npn" : "pnp", c.diode, c.thermal, c.supply, DriveLabel(c.DriveOf()).c_str(),
                  c.temperature, kSets[c.set].name);
    return text;
}

constexpr const char *kPulseTiming = " 1u 100n 100n 4u 20u)";

// A level of the polarity's sign; 0 stays 0, not -0.
double Signed(int polarity, double level) {
    return level == 0 ? 0.0 : polarity * level;
}

// The base drive of one device between its base and its emitter `ref`; the
// elements are named with `suffix`, the source's node after the base.
void WriteDrive(std::ostream &n, const std::string &suffix, const std::string &base, const std::string &ref,
                const Drive &d, int polarity, bool transient) {
    const std::string x = base + "x";
    std::ostringstream value;
    value.precision(17);
    const double on = Signed(polarity, d.on), off = Signed(polarity, d.off);
    if (transient && !d.Static()) value << "PULSE(" << off << " " << on << kPulseTiming;
    else value << "DC " << (d.reversed ? off : on);
    switch (d.kind) {
    case Drive::kHold:
        n << "RH" << suffix << " " << base << " " << ref << " " << d.series_ohms << "\n";
        break;
    case Drive::kCurrent:
        // The current flows into the base of an npn and out of a pnp's.
        n << "IB" << suffix << " " << ref << " " << x << " " << value.str() << "\n";
        n << "RB" << suffix << " " << x << " " << base << " " << d.series_ohms << "\n";
        if (d.hold_ohms > 0) n << "RBE" << suffix << " " << base << " " << ref << " " << d.hold_ohms << "\n";
        break;
    case Drive::kVoltage:
        n << "VB" << suffix << " " << x << " " << ref << " " << value.str() << "\n";
        n << "RG" << suffix << " " << x << " " << base << " " << d.series_ohms << "\n";
        break;
    }
}

std::string Netlist(const Case &c, bool transient) {
    const Drive &drive = c.DriveOf();
    std::ostringstream n;
    n.precision(17);
    n << "convergence case " << Label(c) << "\n";
    if (transient && drive.Static()) n << "VCC vcc 0 PULSE(0 " << c.supply << kPulseTiming << "\n";
    else n << "VCC vcc 0 DC " << c.supply << "\n";
    const auto write_drive = [&](const std::string &suffix, const std::string &base, const std::string &ref,
                                 const Drive &d) { WriteDrive(n, suffix, base, ref, d, c.polarity, transient); };
    switch (c.Grid().topology) {
    case Topology::kLowSide:
        n << "RC vcc c 100\n";
        write_drive("", "b", "0", drive);
        n << "N1 b 0 c m\n";
        break;
    case Topology::kHighSide:
        n << "N1 b e vcc m\n";
        n << "RL e 0 100\n";
        write_drive("", "b", "e", drive);
        break;
    case Topology::kHalfBridgeLow:
        n << "N1 bh mid vcc m\n";
        write_drive("h", "bh", "mid", kHeldOff);
        n << "N2 bl 0 mid m\n";
        write_drive("l", "bl", "0", drive);
        n << "LL vcc ld 1e-3\n";
        n << "RL ld mid 100\n";
        break;
    case Topology::kHalfBridgeHigh:
        n << "N1 bh mid vcc m\n";
        write_drive("h", "bh", "mid", drive);
        n << "N2 bl 0 mid m\n";
        write_drive("l", "bl", "0", kHeldOff);
        n << "LL mid ld 1e-3\n";
        n << "RL ld 0 100\n";
        break;
    case Topology::kStack:
        n << "N1 b1 s1 vcc m\n";
        write_drive("1", "b1", "s1", drive);
        n << "N2 b2 s2 s1 m\n";
        write_drive("2", "b2", "s2", drive);
        n << "N3 b3 0 s2 m\n";
        write_drive("3", "b3", "0", drive);
        break;
    }
    n << ".model m bjtplugin TYPE_BJT=" << c.polarity << " TYPE_FWD=" << c.diode << " TYPE_THERM=" << c.thermal
      << " " << kSets[c.set].params << "\n";
    n << ".temp " << c.temperature << "\n";
    n << (transient ? ".tran 0.1u 10u\n" : ".op\n");
    return n.str();
}

// ---- standard transistors ---------------------------------------------------
// hostsim's Q and M elements as switches: a Gummel-Poon transistor and
// MOSFETs of levels 1 and 3, npn and pnp, n- and p-channel, on power-device
// cards, in two topologies:
//   device-low-side     the emitter (source) at ground, the collector
//                       (drain) through 100 ohm to the supply;
//   device-half-bridge  two devices across the supply, the lower one driven,
//                       the upper one held off, 1 mH and 100 ohm from the
//                       midpoint to the supply: at turn-off the load current
//                       freewheels through the upper device's diode (a D
//                       beside a bipolar transistor, a MOSFET's own
//                       bulk-drain junction);
// supplies of 24 V to 1 kV with the polarity's sign; the lower device held
// off (base or gate to emitter or source through 10 ohm) or driven (a base
// current of 1 A beside 10 ohm, a gate at 15 V through 10 ohm), pulsed in
// the transient; with the device held off the transient steps the supply.
struct DeviceKind {
    const char *name;
    bool bipolar;
    int polarity;
    const char *card; // of model "dev"
};
const DeviceKind kDeviceKinds[] = {
    {"Q npn", true, 1,
     "npn (is=1e-12 bf=30 vaf=300 ikf=10 ise=1e-11 ne=2 br=2 rb=1 rc=0.02 re=0.01 cje=2n cjc=500p tf=50n tr=1u "
     "xtf=2 itf=5 vtf=50)"},
    {"Q pnp", true, -1,
     "pnp (is=1e-12 bf=30 vaf=300 ikf=10 ise=1e-11 ne=2 br=2 rb=1 rc=0.02 re=0.01 cje=2n cjc=500p tf=50n tr=1u "
     "xtf=2 itf=5 vtf=50)"},
    {"M level 1 n", false, 1,
     "nmos (level=1 vto=3 kp=20u lambda=0.01 rd=0.05 rs=0.01 tox=100n cgso=1e-9 cgdo=1e-9 cbd=2n cbs=2n is=1e-12)"},
    {"M level 1 p", false, -1,
     "pmos (level=1 vto=-3 kp=20u lambda=0.01 rd=0.05 rs=0.01 tox=100n cgso=1e-9 cgdo=1e-9 cbd=2n cbs=2n is=1e-12)"},
    {"M level 3 n", false, 1,
     "nmos (level=3 vto=3.5 kp=20u theta=0.08 vmax=2e5 eta=0.02 kappa=0.3 tox=100n rd=0.05 rs=0.01 cgso=1e-9 "
     "cgdo=2e-10 cbd=2n cbs=2n is=1e-12)"},
    {"M level 3 p", false, -1,
     "pmos (level=3 vto=-3.5 kp=10u theta=0.08 vmax=2e5 eta=0.02 kappa=0.3 tox=100n rd=0.05 rs=0.01 cgso=1e-9 "
     "cgdo=2e-10 cbd=2n cbs=2n is=1e-12)"},
};
const char *const kDeviceTopologies[] = {"device-low-side", "device-half-bridge"};
const double kDeviceSupplies[] = {24, 100, 400, 1000}; // magnitudes
const bool kDeviceDriven[] = {false, true};
// --subset runs every n-th device case; prime to the axes' lengths.
constexpr int kDeviceSubsetStride = 5;

struct DeviceCase {
    int kind, topology;
    double supply; // signed
    bool driven;
};

int DeviceCaseCount() {
    return Count(kDeviceKinds) * Count(kDeviceTopologies) * Count(kDeviceSupplies) * Count(kDeviceDriven);
}

// The device cases' axes, the first varying fastest: supply, drive,
// topology, kind.
std::vector<int> DeviceDigits(int k) {
    std::vector<int> digits;
    for (int length : {Count(kDeviceSupplies), Count(kDeviceDriven), Count(kDeviceTopologies), Count(kDeviceKinds)})
        digits.push_back(k % length), k /= length;
    return digits;
}

DeviceCase DeviceCaseAt(int k) {
    const std::vector<int> d = DeviceDigits(k);
    DeviceCase c{d[3], d[2], 0, kDeviceDriven[d[1]]};
    c.supply = kDeviceKinds[c.kind].polarity * kDeviceSupplies[d[0]];
    return c;
}

std::string DeviceLabel(const DeviceCase &c) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %s VCC=%g %s", kDeviceTopologies[c.topology], kDeviceKinds[c.kind].name,
                  c.supply, c.driven ? "driven" : "held off");
    return text;
}

// One device `name` from hi to lo, its base or gate at ctl, with its drive.
void WriteDevice(std::ostream &n, const DeviceKind &k, const std::string &name, const std::string &hi,
                 const std::string &ctl, const std::string &lo, bool driven, bool transient) {
    if (k.bipolar) {
        n << "Q" << name << " " << hi << " " << ctl << " " << lo << " dev\n";
        // The free-wheeling diode, conducting from emitter to collector for npn.
        n << "D" << name << " " << (k.polarity > 0 ? lo + " " + hi : hi + " " + lo) << " dfw\n";
    } else {
        n << "M" << name << " " << hi << " " << ctl << " " << lo << " " << lo << " dev l=2u w=2\n";
    }
    if (!driven) {
        n << "RH" << name << " " << ctl << " " << lo << " 10\n";
        return;
    }
    const double level = k.polarity * (k.bipolar ? 1.0 : 15.0);
    std::ostringstream value;
    if (transient) value << "PULSE(0 " << level << kPulseTiming;
    else value << "DC " << level;
    if (k.bipolar)
        n << "IB" << name << " " << lo << " " << ctl << "x " << value.str() << "\nRB" << name << " " << ctl << "x "
          << ctl << " 1\nRBE" << name << " " << ctl << " " << lo << " 10\n";
    else
        n << "VG" << name << " " << ctl << "x " << lo << " " << value.str() << "\nRG" << name << " " << ctl << "x "
          << ctl << " 10\n";
}

std::string DeviceNetlist(const DeviceCase &c, bool transient) {
    const DeviceKind &k = kDeviceKinds[c.kind];
    std::ostringstream n;
    n.precision(17);
    n << "convergence case " << DeviceLabel(c) << "\n";
    if (transient && !c.driven) n << "VCC vcc 0 PULSE(0 " << c.supply << kPulseTiming << "\n";
    else n << "VCC vcc 0 DC " << c.supply << "\n";
    if (c.topology == 0) {
        n << "RL vcc c 100\n";
        WriteDevice(n, k, "1", "c", "b", "0", c.driven, transient);
    } else {
        WriteDevice(n, k, "1", "vcc", "bh", "mid", false, transient);
        WriteDevice(n, k, "2", "mid", "bl", "0", c.driven, transient);
        n << "LL vcc ld 1e-3\nRL ld mid 100\n";
    }
    n << ".model dev " << k.card << "\n.model dfw d (is=1e-12 n=1.5 rs=0.01 tt=100n cjo=200p)\n";
    n << (transient ? ".tran 0.1u 10u\n" : ".op\n");
    return n.str();
}

// Either grid by one index: the plug-in's cases, then the devices'.
bool IsDeviceCase(int index) { return index >= CaseCount(); }
int TotalCaseCount() { return CaseCount() + DeviceCaseCount(); }
std::string CaseLabel(int index) {
    return IsDeviceCase(index) ? DeviceLabel(DeviceCaseAt(index - CaseCount())) : Label(CaseAt(index));
}
std::string CaseNetlist(int index, bool transient) {
    return IsDeviceCase(index) ? DeviceNetlist(DeviceCaseAt(index - CaseCount()), transient)
                               : Netlist(CaseAt(index), transient);
}

struct Outcome {
    bool ok = false;
    bool fault = false;    // a fault latched (transient)
    bool below_0k = false; // completed, with a temperature below absolute zero among its results
    std::string message;
};

// Whether a fault has latched by the last row, and whether any row holds a
// temperature below absolute zero: results the model's thermal equations
// allow where a device gives power back, and no physical state.
void ScanResults(const std::string &csv, bool *fault, bool *below_0k) {
    std::ifstream in(csv);
    std::string header, line, name;
    if (!std::getline(in, header)) return;
    enum Column : char { kOther, kTemperature, kFault };
    std::vector<Column> columns;
    for (std::stringstream s(header); std::getline(s, name, ',');)
        columns.push_back(name.find(".TEMP") != std::string::npos     ? kTemperature
                          : name.find(".FAULT_") != std::string::npos ? kFault
                                                                       : kOther);
    while (std::getline(in, line)) {
        bool latched = false; // in this row; the last row's counts
        std::size_t column = 0;
        for (const char *p = line.c_str(); *p && column < columns.size(); ++column) {
            if (columns[column] == kTemperature && std::strtod(p, nullptr) < -273.15) *below_0k = true;
            if (columns[column] == kFault && std::strtod(p, nullptr) != 0.0) latched = true;
            while (*p && *p != ',') ++p;
            if (*p) ++p;
        }
        *fault = latched;
    }
}

Outcome Simulate(const std::string &text, const sim::RunOptions &options, bool transient) {
    Outcome o;
    try {
        sim::Simulator s(sim::ParseNetlist(text, "case.cir"), options);
        s.Run();
        o.ok = true;
        bool fault = false;
        for (const auto &out : s.outputs()) ScanResults(out.csv, &fault, &o.below_0k);
        o.fault = transient && fault;
    } catch (const std::exception &e) {
        o.message = e.what();
        for (char &ch : o.message)
            if (ch == '\t' || ch == '\n') ch = ' ';
    }
    return o;
}

struct Result {
    int index = 0;
    Outcome dc, tran;
    double seconds = 0; // wall time of both analyses
};

// Whether `name` is one of the blank-separated names of `list`.
bool Lists(const char *list, const char *name) {
    std::istringstream words(list);
    for (std::string word; words >> word;)
        if (word == name) return true;
    return false;
}

const KnownLimit *LimitOf(int index) {
    if (IsDeviceCase(index)) return nullptr;
    const Case c = CaseAt(index);
    for (const KnownLimit &l : kKnownLimits)
        if (Lists(l.sets, kSets[c.set].name) && (l.topologies == nullptr || Lists(l.topologies, c.Grid().name)) &&
            (l.thermal < 0 || l.thermal == c.thermal))
            return &l;
    return nullptr;
}

struct Settings {
    bool subset = false;
    bool summary = false;
    int jobs = 1;
    int only = -1;
    std::string set, topology; // empty: all
    sim::RunOptions options;
};

// Whether the cases chosen meet every value of every axis of each topology
// they touch; a stride that divides an axis's length would miss some.
bool MeetsEveryValue(const std::vector<int> &cases) {
    std::vector<std::set<std::pair<int, int>>> met(std::size(kTopologies));
    std::set<std::pair<int, int>> device_met;
    for (int index : cases) {
        if (IsDeviceCase(index)) {
            const std::vector<int> d = DeviceDigits(index - CaseCount());
            for (std::size_t axis = 0; axis < d.size(); ++axis) device_met.insert({static_cast<int>(axis), d[axis]});
            continue;
        }
        const Position p = PositionOf(index);
        for (int axis = 0; axis < TopologyGrid::kAxes; ++axis)
            met[static_cast<std::size_t>(p.topology)].insert({axis, p.digit[axis]});
    }
    for (std::size_t t = 0; t < std::size(kTopologies); ++t) {
        std::size_t values = 0;
        for (int length : kTopologies[t].Lengths()) values += static_cast<std::size_t>(length);
        if (!met[t].empty() && met[t].size() != values) return false;
    }
    const std::size_t device_values = std::size(kDeviceSupplies) + std::size(kDeviceDriven) +
                                      std::size(kDeviceTopologies) + std::size(kDeviceKinds);
    return device_met.empty() || device_met.size() == device_values;
}

// The cases of the run: all, or the subset, of the chosen set and topology.
std::vector<int> Chosen(const Settings &s) {
    if (s.only >= 0) return {s.only};
    std::vector<int> cases;
    int first = 0;
    for (const TopologyGrid &t : kTopologies) {
        for (int i = first; i < first + t.Cases(); i += s.subset ? t.subset_stride : 1) {
            const Case c = CaseAt(i);
            if (!s.set.empty() && s.set != kSets[c.set].name) continue;
            if (!s.topology.empty() && s.topology != t.name) continue;
            cases.push_back(i);
        }
        first += t.Cases();
    }
    // The device cases have no parameter set.
    if (s.set.empty())
        for (int k = 0; k < DeviceCaseCount(); k += s.subset ? kDeviceSubsetStride : 1)
            if (s.topology.empty() || s.topology == kDeviceTopologies[DeviceCaseAt(k).topology])
                cases.push_back(CaseCount() + k);
    return cases;
}

std::string Fields(int index, const Outcome &dc, const Outcome &tran) {
    return std::to_string(index) + "\t" + (dc.ok ? "1" : "0") + "\t" + (tran.ok ? "1" : "0") + "\t" +
           (tran.fault ? "1" : "0") + "\t" + (dc.below_0k ? "1" : "0") + "\t" + (tran.below_0k ? "1" : "0") + "\t" +
           dc.message + "\t" + tran.message;
}

// One analysis in a process of its own, so that a run which hangs or
// crashes costs only itself: it is stopped after kAnalysisSeconds and
// reported. An analysis takes 10 to 100 ms; one that takes seconds is a
// transient whose step has collapsed (a million points and more), which no
// user would wait for.
constexpr unsigned kAnalysisSeconds = 10;
const std::string kStopped = "still running after " + std::to_string(kAnalysisSeconds) + " s";

Outcome SimulateIsolated(const Settings &s, const std::string &text, bool transient, const std::string &outdir) {
    int fds[2];
    if (pipe(fds) != 0) return {false, false, false, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(kAnalysisSeconds);
        sim::RunOptions options = s.options;
        options.outdir = outdir;
        const Outcome o = Simulate(text, options, transient);
        const std::string line =
            std::string(o.ok ? "1" : "0") + (o.fault ? "1" : "0") + (o.below_0k ? "1" : "0") + o.message;
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.size() >= 3)
        return {line[0] == '1', line[1] == '1', line[2] == '1', line.substr(3)};
    const std::string why = pid < 0                                                 ? "fork failed"
                            : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? kStopped
                            : WIFSIGNALED(status) ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                                  : "ended without a result";
    return {false, false, false, why};
}

// The case's fields and its wall time.
std::string RunCase(const Settings &s, int index, const std::string &outdir) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome dc = SimulateIsolated(s, CaseNetlist(index, false), false, outdir);
    const Outcome tran = SimulateIsolated(s, CaseNetlist(index, true), true, outdir);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return Fields(index, dc, tran) + "\t" + std::to_string(seconds.count()) + "\n";
}

// The workers' shared position in the list of cases: each takes the next
// case when it is free, so that a few slow cases do not hold up one worker.
using CaseCounter = std::atomic<std::size_t>;
static_assert(CaseCounter::is_always_lock_free, "shared between processes");

// One worker: cases until none is left, results as tab-separated lines.
void Work(const Settings &s, const std::vector<int> &cases, CaseCounter &next, int worker, const std::string &dir,
          FILE *out) {
    const std::string outdir = dir + "/w" + std::to_string(worker);
    for (std::size_t k; (k = next.fetch_add(1)) < cases.size();) {
        std::fputs(RunCase(s, cases[k], outdir).c_str(), out);
        std::fflush(out);
    }
}

std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == '\t') fields.push_back(line.substr(start, i - start)), start = i + 1;
    return fields;
}

int Usage() {
    std::fprintf(stderr, "usage: convergence_sweep [--subset] [--summary] [--jobs N] [--case INDEX] [--set NAME] "
                         "[--topology NAME] [--no-limiting] [--plugin PATH]\n");
    return 2;
}

// Whether `wanted` is empty or the name of one of the rows; if not, says
// which names there are.
template <typename Rows, typename Name>
bool Names(const std::string &wanted, const Rows &rows, Name name) {
    if (wanted.empty()) return true;
    for (const auto &row : rows)
        if (wanted == name(row)) return true;
    std::fprintf(stderr, "convergence_sweep: no such name '%s'; one of:", wanted.c_str());
    for (const auto &row : rows) std::fprintf(stderr, " %s", name(row));
    std::fprintf(stderr, "\n");
    return false;
}

// Cases, converged operating points and completed transients of one group.
struct Tally {
    long cases = 0, dc_ok = 0, tran_ok = 0;
    long dc_below_0k = 0, tran_below_0k = 0; // completed, with temperatures below absolute zero
    void Add(const Result &r) {
        ++cases, dc_ok += r.dc.ok, tran_ok += r.tran.ok;
        dc_below_0k += r.dc.ok && r.dc.below_0k, tran_below_0k += r.tran.ok && r.tran.below_0k;
    }
};

double Percent(long part, long whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The analyses that completed with a temperature below absolute zero among
// their results, by group: the model's thermal network has no floor at
// 0 K, so a device that gives power back (discharging capacitances, base
// current leaving through the collector) can take it there.
void PrintBelowAbsoluteZero(const std::vector<std::string> &names, const std::vector<Tally> &tallies) {
    std::string groups;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (tallies[k].dc_below_0k + tallies[k].tran_below_0k > 0)
            groups += (groups.empty() ? "" : ", ") + names[k] + " " + std::to_string(tallies[k].dc_below_0k) +
                      " DC and " + std::to_string(tallies[k].tran_below_0k) + " transient";
    std::printf("Completed with a temperature below absolute zero among the results: %s\n",
                groups.empty() ? "none" : groups.c_str());
}

// Markdown: one row per group with its cases and both fractions.
void PrintTable(const char *what, const std::vector<std::string> &names, const std::vector<Tally> &tallies) {
    std::printf("| %s | cases | DC %% | tran %% |\n|---|---:|---:|---:|\n", what);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (tallies[k].cases > 0)
            std::printf("| %s | %ld | %.2f | %.2f |\n", names[k].c_str(), tallies[k].cases,
                        Percent(tallies[k].dc_ok, tallies[k].cases), Percent(tallies[k].tran_ok, tallies[k].cases));
}

// Markdown: sets by topologies, each cell "DC % / tran %".
void PrintCrossTable(const std::vector<std::vector<Tally>> &by_set_topology) {
    std::printf("| set |");
    for (const TopologyGrid &t : kTopologies) std::printf(" %s |", t.name);
    std::printf("\n|---|");
    for (std::size_t k = 0; k < std::size(kTopologies); ++k) std::printf("---:|");
    std::printf("\n");
    for (std::size_t set = 0; set < std::size(kSets); ++set) {
        const auto has_cases = [](const Tally &t) { return t.cases > 0; };
        if (std::none_of(by_set_topology[set].begin(), by_set_topology[set].end(), has_cases)) continue;
        std::printf("| %s |", kSets[set].name);
        for (const Tally &t : by_set_topology[set]) {
            if (t.cases == 0) std::printf(" - |");
            else std::printf(" %.1f / %.1f |", Percent(t.dc_ok, t.cases), Percent(t.tran_ok, t.cases));
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    s.options.plots = false;
    s.options.plugin_path = host::DefaultPluginPath();
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    s.jobs = cores > 0 ? static_cast<int>(cores) : 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--subset") s.subset = true;
        else if (arg == "--no-limiting") s.options.limiting = false;
        else if (arg == "--jobs" && i + 1 < argc) s.jobs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--case" && i + 1 < argc) s.only = std::atoi(argv[++i]);
        else if (arg == "--plugin" && i + 1 < argc) s.options.plugin_path = argv[++i];
        else if (arg == "--summary") s.summary = true;
        else if (arg == "--set" && i + 1 < argc) s.set = argv[++i];
        else if (arg == "--topology" && i + 1 < argc) s.topology = argv[++i];
        else return Usage();
    }
    if (s.only >= TotalCaseCount()) return Usage();
    std::vector<std::string> topology_names;
    for (const TopologyGrid &t : kTopologies) topology_names.push_back(t.name);
    for (const char *name : kDeviceTopologies) topology_names.push_back(name);
    if (!Names(s.set, kSets, [](const ParameterSet &p) { return p.name; }) ||
        !Names(s.topology, topology_names, [](const std::string &name) { return name.c_str(); }))
        return 2;

    char dir_template[] = "/tmp/convergence_sweep.XXXXXX";
    if (!mkdtemp(dir_template)) return std::perror("mkdtemp"), 1;
    const std::string dir = dir_template;
    const std::vector<int> cases = Chosen(s);
    if (s.subset && s.set.empty() && !MeetsEveryValue(cases)) {
        std::fprintf(stderr, "convergence_sweep: the subset misses values of an axis; "
                             "no axis's length may be a multiple of its topology's stride\n");
        return 2;
    }

    if (s.only >= 0) {
        // One case in the open: both netlists and what hostsim says.
        for (bool transient : {false, true}) {
            const std::string text = CaseNetlist(s.only, transient);
            std::printf("---- case %d, %s\n%s", s.only, transient ? "transient" : "operating point", text.c_str());
            s.options.outdir = dir + "/case";
            const Outcome o = Simulate(text, s.options, transient);
            std::printf("=> %s%s%s\n", o.ok ? "converged" : o.message.c_str(), o.fault ? " (a fault latched)" : "",
                        o.below_0k ? " (a temperature below absolute zero among the results)" : "");
        }
        std::system(("rm -rf '" + dir + "'").c_str());
        return 0;
    }

    // Workers in processes of their own: the host layer is one per process,
    // and hostsim's terminal output goes nowhere.
    s.jobs = std::min<int>(s.jobs, static_cast<int>(cases.size()));
    void *shared = mmap(nullptr, sizeof(CaseCounter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return std::perror("mmap"), 1;
    CaseCounter *next = new (shared) CaseCounter(0);
    std::vector<pid_t> workers;
    for (int w = 0; w < s.jobs; ++w) {
        const pid_t pid = fork();
        if (pid < 0) return std::perror("fork"), 1;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            FILE *out = std::fopen((dir + "/results" + std::to_string(w)).c_str(), "w");
            if (!out) _exit(1);
            Work(s, cases, *next, w, dir, out);
            std::fclose(out);
            _exit(0);
        }
        workers.push_back(pid);
    }
    bool workers_ok = true;
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) workers_ok = false;
    }
    munmap(shared, sizeof(CaseCounter));

    std::vector<Result> results;
    for (int w = 0; w < s.jobs; ++w) {
        std::ifstream in(dir + "/results" + std::to_string(w));
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = Split(line);
            if (f.size() != 9) continue;
            Result r;
            r.index = std::atoi(f[0].c_str());
            r.dc.ok = f[1] == "1";
            r.tran.ok = f[2] == "1";
            r.tran.fault = f[3] == "1";
            r.dc.below_0k = f[4] == "1";
            r.tran.below_0k = f[5] == "1";
            r.dc.message = f[6];
            r.tran.message = f[7];
            r.seconds = std::atof(f[8].c_str());
            results.push_back(r);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    std::sort(results.begin(), results.end(), [](const Result &a, const Result &b) { return a.index < b.index; });

    Tally all;
    long both_ok = 0, faults = 0, known_failures = 0, unexpected = 0;
    std::vector<Tally> by_set(std::size(kSets)), by_topology(std::size(kTopologies));
    std::vector<Tally> by_device(std::size(kDeviceKinds)), by_device_topology(std::size(kDeviceTopologies));
    std::vector<std::vector<Tally>> by_set_topology(std::size(kSets), std::vector<Tally>(std::size(kTopologies)));
    std::vector<long> limited(std::size(kKnownLimits), 0), limited_ok(std::size(kKnownLimits), 0);
    double case_seconds = 0;
    const Result *slowest = nullptr; // of the cases that ended by themselves
    long stopped = 0; // analyses
    for (const Result &r : results) {
        const bool timed_out = r.dc.message == kStopped || r.tran.message == kStopped;
        stopped += (r.dc.message == kStopped) + (r.tran.message == kStopped);
        case_seconds += r.seconds;
        if (!timed_out && (!slowest || r.seconds > slowest->seconds)) slowest = &r;
        const bool ok = r.dc.ok && r.tran.ok;
        if (IsDeviceCase(r.index)) {
            const DeviceCase d = DeviceCaseAt(r.index - CaseCount());
            all.Add(r);
            by_device[static_cast<std::size_t>(d.kind)].Add(r);
            by_device_topology[static_cast<std::size_t>(d.topology)].Add(r);
            both_ok += ok;
            unexpected += !ok;
            continue;
        }
        const Case c = CaseAt(r.index);
        const std::size_t set = static_cast<std::size_t>(c.set), topology = static_cast<std::size_t>(c.topology);
        all.Add(r);
        by_set[set].Add(r);
        by_topology[topology].Add(r);
        by_set_topology[set][topology].Add(r);
        both_ok += ok;
        faults += r.tran.fault;
        if (const KnownLimit *l = LimitOf(r.index)) {
            const std::size_t k = static_cast<std::size_t>(l - kKnownLimits);
            ++limited[k];
            limited_ok[k] += ok;
            known_failures += !ok;
        } else {
            unexpected += !ok;
        }
    }
    std::string scope = s.subset ? "subset" : "full grid";
    if (!s.set.empty()) scope += ", set " + s.set;
    if (!s.topology.empty()) scope += ", topology " + s.topology;
    std::vector<std::string> set_names, device_names;
    for (const ParameterSet &p : kSets) set_names.push_back(p.name);
    for (const DeviceKind &k : kDeviceKinds) device_names.push_back(k.name);
    const std::vector<std::string> device_topology_names(topology_names.begin() + std::size(kTopologies),
                                                         topology_names.end());
    topology_names.resize(std::size(kTopologies));

    if (s.summary) {
        std::printf("Convergence sweep, %zu of %d cases (%s): DC %.2f %%, transient %.2f %%; "
                    "%ld known failures, %ld outside them.\n\n",
                    results.size(), TotalCaseCount(), scope.c_str(), Percent(all.dc_ok, all.cases),
                    Percent(all.tran_ok, all.cases), known_failures, unexpected);
        PrintTable("set", set_names, by_set);
        std::printf("\n");
        PrintTable("topology", topology_names, by_topology);
        std::printf("\nDC %% / tran %% by set and topology:\n\n");
        PrintCrossTable(by_set_topology);
        std::printf("\n");
        PrintBelowAbsoluteZero(set_names, by_set);
        std::printf("\nhostsim's own transistors:\n\n");
        PrintTable("device", device_names, by_device);
        std::printf("\n");
        PrintTable("topology", device_topology_names, by_device_topology);
    } else {
        std::printf("convergence sweep: %zu of %d cases (%s), %d workers\n", results.size(), TotalCaseCount(),
                    scope.c_str(), s.jobs);
        std::printf("  DC operating point converged: %ld (%.2f %%)\n", all.dc_ok, Percent(all.dc_ok, all.cases));
        std::printf("  switching transient completed: %ld (%.2f %%), %ld of them with a latched fault\n", all.tran_ok,
                    Percent(all.tran_ok, all.cases), faults);
        std::printf("  both: %ld (%.2f %%)\n", both_ok, Percent(both_ok, all.cases));
        std::printf("  %.0f s in the cases, %ld analyses stopped after %u s", case_seconds, stopped, kAnalysisSeconds);
        if (slowest) std::printf("; slowest of the others: case %d, %.2f s", slowest->index, slowest->seconds);
        std::printf("\n");
        const auto print_group = [](const std::string &name, const Tally &t) {
            if (t.cases > 0)
                std::printf("    %-18s %6ld cases  DC %6.2f %%  transient %6.2f %%\n", name.c_str(), t.cases,
                            Percent(t.dc_ok, t.cases), Percent(t.tran_ok, t.cases));
        };
        std::printf("  by parameter set:\n");
        for (std::size_t k = 0; k < by_set.size(); ++k) print_group(set_names[k], by_set[k]);
        std::printf("  by topology:\n");
        for (std::size_t k = 0; k < by_topology.size(); ++k) print_group(topology_names[k], by_topology[k]);
        std::printf("  hostsim's own transistors, by device and topology:\n");
        for (std::size_t k = 0; k < by_device.size(); ++k) print_group(device_names[k], by_device[k]);
        for (std::size_t k = 0; k < by_device_topology.size(); ++k)
            print_group(device_topology_names[k], by_device_topology[k]);
        std::printf("  ");
        PrintBelowAbsoluteZero(set_names, by_set);
        for (std::size_t k = 0; k < std::size(kKnownLimits); ++k) {
            const KnownLimit &l = kKnownLimits[k];
            if (limited[k] == 0) continue;
            std::string group = std::string("set ") + l.sets;
            if (l.topologies) group += std::string(", topology ") + l.topologies;
            if (l.thermal >= 0) group += ", therm=" + std::to_string(l.thermal);
            std::printf("  known failures, %s: %ld of %ld cases converge; %s\n", group.c_str(), limited_ok[k],
                        limited[k], l.reason);
        }
        std::printf("  known failures: %ld cases fail; outside the known failures: %ld cases fail\n", known_failures,
                    unexpected);
        for (const Result &r : results) {
            const char *tag = LimitOf(r.index) ? "known" : "FAILED";
            const std::string label = CaseLabel(r.index);
            if (!r.dc.ok) std::printf("  %s: case %d, DC: %s: %s\n", tag, r.index, label.c_str(), r.dc.message.c_str());
            if (!r.tran.ok)
                std::printf("  %s: case %d, transient: %s: %s\n", tag, r.index, label.c_str(), r.tran.message.c_str());
        }
    }
    if (!workers_ok || results.size() != cases.size()) {
        std::printf("  a worker did not finish: %zu of %zu results\n", results.size(), cases.size());
        return 1;
    }
    return unexpected == 0 ? 0 : 1;
}
