// One instance of the device model in the circuit: its unknowns become
// circuit unknowns, its entries are scattered into the circuit matrix
// through slots resolved once, and its rows follow the row convention:
//   sum(plain v * x) + sum(time-derivative v / alpha * dx/dt) = r,
// with Newton-only entries in the Jacobian alone.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "host/plugin_instance.h"
#include "host/sim/input/netlist.h"
#include "host/sim/plugin/layout_traits.h"
#include "host/sim/solve/circuit.h"
#include "host/sim/solve/local_elimination.h"

namespace sim {

// A request the plug-in answered with a result other than 0, or an output it
// cannot give: the run stops. Not a std::runtime_error, so that no
// convergence aid mistakes it for a step to try again.
class PluginError : public std::exception {
  public:
    explicit PluginError(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// "evaluate (request 12)", "operating-point write (request 2056)".
std::string RequestName(int32_t code);
// "plug-in instance N1: evaluate (request 12) failed with result 28003 (...)".
std::string RequestFailure(const std::string &instance, int32_t code, int result);

class PluginDevice : public Device {
  public:
    // Initialises the instance with its parameter list and allocates its
    // internal unknowns; throws PluginError when a request fails (the
    // instance is then released again).
    PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                 const std::vector<int> &connector_nodes, const std::string &parameter_list, Builder &builder,
                 const std::string &file);
    ~PluginDevice() override;

    // Setup with its text (the operating-point file for AC); then the pattern
    // is known. Throws PluginError when the request fails, InputError on a
    // pattern outside the instance.
    void Setup(const std::string &text, const std::string &file);
    // Frees what the plug-in keeps for the instance; throws PluginError when
    // the release failed. The destructor releases an instance not released.
    void Release();

    // Its internal unknowns (the large-signal families): eliminated inside
    // the instance, so that the circuit's matrix holds only what is left on
    // its connectors.
    std::vector<int> EliminateOwnUnknowns() override;
    void ForwardEliminate(const double *rhs) override;
    void BackSubstitute(double *x) override;
    ConnectorShare EliminatedShare() const override;
    void PlaceShare(double *values) override { share_ = values; }
    void Repivot() override { local_.Repivot(); }
    std::string LimitNote() const override;
    void ForgetLimits() override { held_above_absolute_zero_ = false; }
    void AddRowsRounding(const double *bound, double *tol) const override;
    void MarkOwnRows(std::vector<char> *own) const override {
        for (int k = connector_count_; k < unknown_count_; ++k) (*own)[static_cast<std::size_t>(global_[static_cast<std::size_t>(k)])] = 1;
    }
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    // A failed evaluate throws PluginError; a residual or entry that is not
    // finite rejects the iteration, naming the row or entry.
    bool Load(LoadContext &ctx) override;
    bool Concurrent() const override { return true; }
    bool Evaluate(const LoadContext &ctx, std::string *problem) override;
    void Stamp(LoadContext &ctx) override;
    // gmin across the instance's junctions in the circuit's matrix (an
    // instance that eliminates its unknowns has it in its own).
    void StampJunctionGmin(LoadContext &ctx) const;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) override;
    void OutputNames(std::vector<std::string> *names) const override;
    // Throws PluginError for a failed read or an output that is not finite.
    void ReadOutputs(std::vector<double> *out) override;
    void SelectOutputs(const std::function<bool(const std::string &)> &wanted) override;
    // An output by its catalogue name ("FAULT_TEMP"), read apart from the
    // saved columns: its slot, or -1; the read throws PluginError like
    // ReadOutputs.
    int OutputSlot(const std::string &output) const;
    double ReadOutputSlot(int slot);

    host::PluginInstance &instance() { return *instance_; }
    // Throws PluginError when the request fails; false when it succeeded
    // but wrote no file.
    bool WriteOperatingPoint(const std::string &path);

  private:
    std::string NotFiniteProblem() const;
    // Throws PluginError unless result is 0; operation of the family, or an
    // absolute code of no family.
    void Check(int operation, int result) const;
    // Unknown k of the instance for messages: "I_be".
    std::string LocalName(int k) const;
    // "matrix entry 12 at row 6 (I_be), column 3 (U_bi)".
    std::string EntryText(int k) const;
    bool released_ = false;
    std::unique_ptr<host::PluginInstance> instance_;
    host::Family family_;
    int unknown_count_ = 0, entry_count_ = 0, connector_count_ = 0;
    std::vector<int> global_;     // local unknown -> circuit unknown
    int state_base_ = 0;          // local unknown k has state state_base_ + k
    std::vector<int> slot_;       // entry -> matrix slot
    const int32_t *rows_ = nullptr, *cols_ = nullptr;
    const uint8_t *flags_ = nullptr;
    double *x_ = nullptr, *r_ = nullptr, *values_ = nullptr;
    std::vector<int> entry_row_, entry_col_; // of each entry, as checked at setup
    struct Term {
        int entry, row, col;
    };
    void ClassifyEntries();
    struct TemperatureRow {
        int row;
        std::vector<int> diagonal; // its entries on the diagonal
    };
    std::vector<TemperatureRow> temperature_rows_;
    void SetTemperatureStiffness(const LoadContext &ctx) const;
    std::vector<uint8_t> classified_flags_;
    // The plain entries row by row (row k's from plain_start_[k] to
    // plain_start_[k + 1]), each row summed in registers; then those of time
    // derivatives and those of Newton only, each in the plug-in's order. A
    // row's terms are added in the order of a sum over the entries by kind.
    std::vector<Term> plain_terms_, rate_terms_, newton_terms_;
    std::vector<int> plain_start_;
    // Each row's residual, the size of its terms and its rounding bound,
    // from Evaluate to Stamp.
    std::vector<double> row_f_, row_scale_, row_noise_;
    struct Junction {
        int unknown;     // circuit unknown of its current
        int slope_entry; // the entry of its differential resistance
        int streak = 0;  // iterations in a row it was limited
    };
    std::vector<Junction> junctions_;
    // The radiation row's slope entry and the case temperature output, or -1.
    int radiation_slope_entry_ = -1;
    std::vector<int> case_conductance_entries_; // on the case row's diagonal
    double case_temperature_output_ = -1.0;
    bool LimitRadiation(const double *x_old, double *x_new);
    bool radiates_ = false;                 // the slope entry was once non-zero
    bool held_above_absolute_zero_ = false; // since ForgetLimits
    // gmin across the junctions: circuit nodes of each pair, and the slots
    // (aa, ac, ca, cc) of each; ground (-1) for a pair the family lacks.
    int gmin_nodes_[kJunctionPairs][2] = {{-1, -1}, {-1, -1}};
    int gmin_slots_[kJunctionPairs][4] = {};
    // Elimination of the internal unknowns: entry -> index of its value in
    // the local matrix (the trash on ground), the gmin and node-shunt indices, the
    // connectors' pairs that the circuit's matrix receives and their slots.
    void CompleteRows(const LoadContext &ctx);
    bool EliminateOwnRows(const LoadContext &ctx, std::string *problem);
    void ForwardLocal();
    bool LoadLocal(const LoadContext &ctx, std::string *problem);
    bool eliminating_ = false;
    LocalElimination local_;
    std::vector<char> on_ground_;
    std::vector<int> entry_position_;
    int gmin_positions_[kJunctionPairs][4] = {}; // the trash for a pair the family lacks
    std::vector<int> shunted_nodes_, shunt_positions_; // internal nodes, which the instance shunts itself
    std::vector<std::pair<int, int>> remaining_;
    std::vector<int> remaining_position_, remaining_slot_;
    std::vector<double> local_b_, local_x_;
    // The connectors' rows (residual, scale, rounding bound, what the last
    // forward elimination took from them: the Newton step's right-hand side
    // or another) and what is left of the matrix on them, in the circuit's
    // storage (PlaceShare, before any evaluate).
    double *share_ = nullptr;
    std::vector<std::string> output_names_;
    std::vector<double> output_index_;
    std::vector<std::size_t> selected_; // outputs that are read, in catalogue order
};

} // namespace sim
