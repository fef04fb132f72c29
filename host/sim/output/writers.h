// Result writers. They take a list of columns and rows of numbers and know
// nothing of circuits: CSV, the ASCII raw format that SPICE tools load, and
// an SVG plot drawn by gnuplot from the CSV.
#pragma once

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sim/output/column_type.h"

namespace sim {

// Writes v as std::to_chars(out, out + 32, v, format, precision) does, for
// the general and scientific formats and precisions up to 15, and returns
// the end. Exact decimal rounding in 128-bit integers for the magnitudes
// that results have (about 1e-17 to 1e15); to_chars itself for the rest.
char *FormatNumber(char *out, double v, std::chars_format format, int precision);

// A file written through a large buffer of its own: numbers are formatted
// straight into it and it reaches the file in big pieces, with no stdio
// call or allocation per value. It keeps the system's error of the first
// write that failed (a full disk: ENOSPC), and where the last whole record
// (a row) that reached the file ends, so that a file cut short by a failure
// can keep whole records only.
class BufferedFile {
  public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    ~BufferedFile() { Close(); }
    // Creates or truncates the file; false with error() set when it cannot.
    bool Open(const std::string &path);
    bool is_open() const { return fd_ >= 0; }
    void Put(char c) {
        if (pos_ == end_) Drain();
        *pos_++ = c;
    }
    void Put(const std::string &text);
    // Shortest-fitting text of v in the given format and precision.
    void Number(double v, std::chars_format format, int precision);
    void Integer(long v);
    // Offset in the file of the next byte put.
    long Offset() const { return written_ + static_cast<long>(pos_ - buffer_.data()); }
    // Overwrites bytes already put (they must have reached the file).
    bool Patch(long offset, const std::string &text);
    // The bytes put so far end a whole record.
    void EndRecord();
    // Hands what is buffered to the file now; false when a write failed.
    bool Flush();
    // Records, counted by EndRecord, whose every byte reached the file.
    long records_kept() const { return records_kept_; }
    // Cuts the file after the last record that reached it whole.
    bool CutToRecords();
    bool Close(); // false when a write failed
    // errno of the first failed open, write or close; 0 while none failed.
    // May be read from any thread.
    int error() const { return error_.load(std::memory_order_relaxed); }

  private:
    void Drain();
    void Failed(int error);
    int fd_ = -1;
    std::vector<char> buffer_;
    char *pos_ = nullptr, *end_ = nullptr;
    long written_ = 0; // bytes handed on, including those of a failed write
    long reached_ = 0; // bytes that reached the file
    std::vector<long> record_ends_; // of the records not yet known to have reached it
    long records_kept_ = 0, kept_end_ = 0;
    std::atomic<int> error_{0};
};

// Rows handed to a thread of their own, which formats and writes them
// while the simulation goes on. Rows are copied into blocks of about a
// megabyte, and only whole blocks change hands, so that the thread is not
// woken for every small row; a few blocks wait at most, then Push waits too.
class RowPipe {
  public:
    using Write = std::function<void(const double *real, const double *imag)>;
    RowPipe() = default;
    RowPipe(const RowPipe &) = delete;
    RowPipe &operator=(const RowPipe &) = delete;
    ~RowPipe() { Stop(); }
    // False when no thread could be started: the caller then writes itself.
    bool Start(std::size_t width, bool imag, Write write);
    bool running() const { return thread_.joinable(); }
    // imag is read only when started with imag; null gives zeros.
    void Push(const double *real, const double *imag);
    // Returns once every row pushed is written.
    void Stop();

  private:
    struct Block {
        std::vector<double> values; // rows one after the other, imaginary parts after their row
        std::size_t rows = 0;
    };
    void Run();
    void Hand(); // the block being filled to the thread
    std::size_t width_ = 0, stride_ = 0, rows_per_block_ = 1;
    bool imag_ = false, stop_ = false;
    Write write_;
    Block filling_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Block> queue_;
    std::vector<Block> spare_; // written blocks, reused
    std::thread thread_;
};

// A CSV field: quoted when it holds a quote or a comma (names come from the
// netlist).
std::string CsvField(const std::string &text);

class CsvWriter {
  public:
    ~CsvWriter() { Close(); }
    // Writes the header line through to the file: false (error() set) when
    // the file cannot be created or written.
    bool Open(const std::string &path, const std::vector<Column> &columns);
    void Row(const double *values);
    // Every row given so far into the file; false when a write failed.
    bool Flush();
    bool Close(); // false when a write failed
    // Writes what it can, cuts the file after its last whole row and closes
    // it; returns the rows it keeps.
    long Abandon();
    int error() const { return file_.error(); }

  private:
    void Write(const double *values);
    BufferedFile file_;
    std::size_t width_ = 0;
    RowPipe pipe_;
};

class RawWriter {
  public:
    ~RawWriter() { Close(); }
    // Writes the header through to the file, as CsvWriter::Open.
    bool Open(const std::string &path, const std::string &title, const std::string &plot_name,
              const std::vector<Column> &columns, bool complex_values);
    // imag may be null for real data (and gives 0 in complex data).
    void Row(const double *real, const double *imag = nullptr);
    // Every point given so far into the file; false when a write failed.
    bool Flush();
    bool Close(); // writes the point count into the header
    // Writes what it can, cuts the file after its last whole point, writes
    // that point count into the header and closes it; returns the points
    // it keeps, or -1 when the count could not be written (the file then
    // does not say what it holds).
    long Abandon();
    int error() const { return file_.error(); }

  private:
    void Write(const double *real, const double *imag);
    static std::string CountField(long points);
    BufferedFile file_;
    std::size_t width_ = 0;
    long points_ = 0, count_position_ = 0;
    bool complex_ = false;
    RowPipe pipe_;
};

// "PATH: strerror(error)", for messages naming a file and the system's error.
std::string FileError(const std::string &path, int error);

// The name a result file is written under until it is complete: beside it
// in the same folder (so that a rename makes it complete at once), marked
// as temporary and by this process.
std::string TemporaryName(const std::string &path);
// mkdir -p: false when a part cannot be made or is no folder.
bool MakeDirectories(const std::string &path);

// rename(from, to); false with *error ("cannot rename FROM to TO: ...") set.
bool RenameFile(const std::string &from, const std::string &to, std::string *error);

// The whole text into a file under a temporary name, renamed when written;
// false with *error ("cannot write PATH: ...") set.
bool WriteWholeFile(const std::string &path, const std::string &text, std::string *error);

// One curve: y from a column (1-based as in the CSV), optionally only the
// rows whose filter column equals a value (one curve per outer sweep value),
// optionally in decibels, drawn as steps (a 0/1 flag) or against the
// panel's right axis.
struct Curve {
    int column = 0;
    std::string title;
    int filter_column = 0; // 0: no filter
    double filter_value = 0.0;
    bool decibel = false;
    bool steps = false;
    bool right_axis = false;
};

// A tick mark: major ones carry their text and a grid line, minor ones
// (level 1) neither.
struct AxisTick {
    double at = 0.0;
    std::string text;
    int level = 0;
};

// An axis as it is drawn: its label, scale, range and ticks. A range with
// low >= high, or no ticks, leaves them to gnuplot.
struct Axis {
    std::string label;
    bool log = false;
    double low = 0.0, high = 0.0;
    std::vector<AxisTick> ticks;
};

struct Panel {
    Axis y, y2; // y2 is drawn when a curve is on the right axis
    std::vector<Curve> curves;
};

struct PlotLayout {
    std::string title;
    Axis x;
    int x_column = 1;
    std::vector<Panel> panels;
};

// The gnuplot script that draws the layout from the CSV at csv_path into
// the SVG at output: one panel under the other, every panel with the same
// left and right margins (so that their x axes line up), each legend right
// of its panel in room kept for it.
std::string GnuplotScript(const std::string &csv_path, const std::string &output, const PlotLayout &plot_layout);

// Writes the gnuplot script beside the SVG and runs gnuplot on it (argument
// vector, no shell). False with *error set when gnuplot is missing or fails.
// The script and the SVG appear under their names only when complete: each
// is written under a temporary name and renamed.
bool DrawSvg(const std::string &csv_path, const std::string &svg_path, const PlotLayout &plot_layout, std::string *error);

// Text as a gnuplot single-quoted string: quotes doubled, control
// characters dropped, so that no text can leave the string.
std::string GnuplotQuoted(const std::string &text);

} // namespace sim
