/*
 * Copies the model's parameter and output descriptions once, during static initialisation, into
 * two constant vectors and answers lookups from them. A lookup by name scans a vector from the
 * front, and the column type of an output takes the same search and then goes by the row's unit.
 * The vectors do not change afterwards, so the references and row pointers handed out stay valid
 * while the program runs.
 */
#include "host/sim/plugin/model_reference.h"

#include "params/parameter_table.h"
#include "results/output_table.h"

namespace sim {

namespace {

// The rows of the model's own descriptions (params/parameters.def,
// results/outputs.def), in catalogue order.
const std::vector<ParameterReference> kParameters = [] {
    std::vector<ParameterReference> rows;
    // The bjt:: qualifier is needed, since the bare name would mean the vector being built here.
    // An unchecked parameter gets 0 for both bounds, so test checked before using them as a range.
    for (const bjt::ParameterDescription &p : bjt::kParameters)
        rows.push_back({p.name, p.unit, p.checked(), p.checked() ? p.lower : 0.0, p.checked() ? p.upper : 0.0, p.note});
    return rows;
}();

const std::vector<OutputReference> kOutputs = [] {
    std::vector<OutputReference> rows;
    for (const bjt::OutputDescription &o : bjt::kOutputDescriptions) rows.push_back({o.name, o.unit, o.meaning});
    return rows;
}();

const std::vector<std::string> kParameterRemarks = {
    "A value outside its range draws one warning from the plug-in and is used as it is.",
    "An upper bound of 1e12 stands where the plug-in's warning names none.",
    "Only the products ALPHA_CONV·A_CONV (W/K) and SIGMA_RAD·A_RAD (W/K⁴) enter the model; "
    "the lower bound of SIGMA_RAD is the Stefan-Boltzmann constant in W/(cm²·K⁴), so the areas "
    "read as cm².",
    "A default that is a name (TEMP) makes the parameter follow that host quantity.",
};

// Compares the text, not the pointers, because one side is a std::string. Letter case counts.
template <class Row> const Row *FindRow(const std::vector<Row> &rows, const std::string &name) {
    for (const Row &row : rows)
        if (name == row.name) return &row;
    return nullptr;
}

} // namespace

const std::vector<ParameterReference> &ParameterReferences() { return kParameters; }
const std::vector<OutputReference> &OutputReferences() { return kOutputs; }
const std::vector<std::string> &ParameterRemarks() { return kParameterRemarks; }

const ParameterReference *FindParameterReference(const std::string &name) { return FindRow(kParameters, name); }
const OutputReference *FindOutputReference(const std::string &name) { return FindRow(kOutputs, name); }

// The name must be bare: with its instance prefix, as in "N1.IC", it finds no row and gives Other.
ColumnType OutputColumnType(const std::string &output) {
    const OutputReference *row = FindOutputReference(output);
    return row ? UnitColumnType(row->unit) : ColumnType::Other;
}

DefaultCurve OutputDefaultCurve(const std::string &output) {
    return output == "IC" ? DefaultCurve::Always : output == "IB" ? DefaultCurve::Alone : DefaultCurve::No;
}

} // namespace sim
