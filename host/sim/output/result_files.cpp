/*
 * Writes each result row to a CSV and a raw file side by side, and puts them under their final
 * names only after both were flushed and closed. Calls go Begin, then Row for each point, then
 * End. opened_ and committed_ tell the destructor whether there is anything to salvage through
 * Abandon. Write errors and stop requests surface as exceptions from Check, which runs after each
 * row.
 */
#include "host/sim/output/result_files.h"

#include <cmath>
#include <cstdio>

namespace sim {

// The callback is expected to throw; the logic_error upholds [[noreturn]] should it return.
void ResultFiles::Fail(const std::string &message) const {
    fail_(message);
    throw std::logic_error("ResultFiles: the failure callback returned");
}

void ResultFiles::Begin(const char *plot_name, const std::vector<Column> &columns, bool complex_values,
                        const std::vector<Column> &raw_columns) {
    // Sized by the CSV columns; Row indexes both by its values, so a row may not have more values
    // than there are columns.
    finite_.assign(columns.size(), false);
    positive_.assign(columns.size(), false);
    csv_temporary_ = TemporaryName(out_.csv);
    raw_temporary_ = TemporaryName(out_.raw);
    // Set before either file is opened, so that a failed open still has the destructor clear the
    // temporary files.
    opened_ = true;
    if (!csv_.Open(csv_temporary_, columns)) Fail("cannot write the results: " + FileError(out_.csv, csv_.error()));
    if (!raw_.Open(raw_temporary_, title_, plot_name, raw_columns.empty() ? columns : raw_columns, complex_values))
        Fail("cannot write the results: " + FileError(out_.raw, raw_.error()));
}

void ResultFiles::Row(const std::vector<double> &values, const double *raw_imag, const std::vector<double> *raw_real) {
    csv_.Row(values.data());
    // The raw file may take its own real parts, while the flags below follow the CSV values.
    raw_.Row(raw_real ? raw_real->data() : values.data(), raw_imag);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) finite_[i] = true;
        if (values[i] > 0 && std::isfinite(values[i])) positive_[i] = true;
    }
    ++rows_;
    Check();
}

void ResultFiles::Check() {
    if (csv_.error() != 0) Fail("writing the results failed: " + FileError(out_.csv, csv_.error()));
    if (raw_.error() != 0) Fail("writing the results failed: " + FileError(out_.raw, raw_.error()));
    check_stop_();
}

void ResultFiles::End() {
    Check();
    if (!csv_.Flush()) Fail("writing the results failed: " + FileError(out_.csv, csv_.error()));
    if (!raw_.Flush()) Fail("writing the results failed: " + FileError(out_.raw, raw_.error()));
    committed_ = true; // from here on nothing is kept as partial
    // Both are closed before either result is tested, so neither is still open when the files are
    // removed.
    const bool csv_closed = csv_.Close(), raw_closed = raw_.Close();
    std::string error;
    if (!csv_closed || !raw_closed) {
        std::remove(csv_temporary_.c_str());
        std::remove(raw_temporary_.c_str());
        Fail("writing the results failed: " +
             (csv_closed ? FileError(out_.raw, raw_.error()) : FileError(out_.csv, csv_.error())));
    }
    if (!RenameFile(csv_temporary_, out_.csv, &error) || !RenameFile(raw_temporary_, out_.raw, &error)) {
        std::remove(csv_temporary_.c_str());
        std::remove(raw_temporary_.c_str());
        Fail(error);
    }
    out_.rows = rows_;
    // Older partial files go only once both complete files are in place.
    std::remove(PartialName(out_.csv).c_str());
    std::remove(PartialName(out_.raw).c_str());
}

std::string ResultFiles::PartialName(const std::string &path) {
    // path must contain a dot: without one, substr(npos) throws std::out_of_range.
    const std::size_t dot = path.rfind('.');
    return path.substr(0, dot) + ".partial" + path.substr(dot);
}

void ResultFiles::Abandon() {
    AnalysisOutput kept;
    kept.kind = out_.kind;
    kept.columns = out_.columns;
    kept.complete = false;
    try {
        // The counts come from the writers rather than rows_, which also counts rows that may not
        // have reached the files.
        kept.rows = csv_.Abandon();
        kept.raw_rows = raw_.Abandon();
        const std::string csv_partial = PartialName(out_.csv), raw_partial = PartialName(out_.raw);
        std::string error;
        if (kept.rows > 0 && RenameFile(csv_temporary_, csv_partial, &error)) kept.csv = csv_partial;
        else std::remove(csv_temporary_.c_str()), std::remove(csv_partial.c_str());
        if (kept.raw_rows > 0 && RenameFile(raw_temporary_, raw_partial, &error)) kept.raw = raw_partial;
        else std::remove(raw_temporary_.c_str()), std::remove(raw_partial.c_str());
        // A count is kept only beside a file that exists. The entry is added even when neither
        // file survived, marked incomplete.
        if (kept.raw.empty()) kept.raw_rows = 0;
        if (kept.csv.empty()) kept.rows = 0;
        partial_->push_back(kept);
    } catch (...) {
    }
}

} // namespace sim
