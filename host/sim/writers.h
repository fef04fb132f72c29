// Result writers. They take a list of columns and rows of numbers and know
// nothing of circuits: CSV, the ASCII raw format that SPICE tools load, and
// an SVG plot drawn by gnuplot from the CSV.
#pragma once

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

enum class ColumnType { Time, Frequency, Voltage, Current, Temperature, Other };

struct Column {
    std::string name;
    ColumnType type = ColumnType::Other;
};

// Writes v as std::to_chars(out, out + 32, v, format, precision) does, for
// the general and scientific formats and precisions up to 15, and returns
// the end. Exact decimal rounding in 128-bit integers for the magnitudes
// that results have (about 1e-17 to 1e15); to_chars itself for the rest.
char *FormatNumber(char *out, double v, std::chars_format format, int precision);

// A file written through a large buffer of its own: numbers are formatted
// straight into it and it reaches the file in big pieces, with no stdio
// call or allocation per value.
class BufferedFile {
  public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    ~BufferedFile() { Close(); }
    bool Open(const std::string &path);
    bool is_open() const { return file_ != nullptr; }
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
    bool Close(); // false when a write failed

  private:
    void Drain();
    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;
    char *pos_ = nullptr, *end_ = nullptr;
    long written_ = 0;
    bool failed_ = false;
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

class CsvWriter {
  public:
    ~CsvWriter() { Close(); }
    bool Open(const std::string &path, const std::vector<Column> &columns);
    void Row(const double *values);
    bool Close(); // false when a write failed
  private:
    void Write(const double *values);
    BufferedFile file_;
    std::size_t width_ = 0;
    RowPipe pipe_;
};

class RawWriter {
  public:
    ~RawWriter() { Close(); }
    bool Open(const std::string &path, const std::string &title, const std::string &plot_name,
              const std::vector<Column> &columns, bool complex_values);
    // imag may be null for real data (and gives 0 in complex data).
    void Row(const double *real, const double *imag = nullptr);
    bool Close(); // writes the point count into the header
  private:
    void Write(const double *real, const double *imag);
    static std::string CountField(long points);
    BufferedFile file_;
    std::size_t width_ = 0;
    long points_ = 0, count_position_ = 0;
    bool complex_ = false;
    RowPipe pipe_;
};

// One curve: y from a column (1-based as in the CSV), optionally only the
// rows whose filter column equals a value (one curve per outer sweep value),
// optionally in decibels.
struct Curve {
    int column = 0;
    std::string title;
    int filter_column = 0; // 0: no filter
    double filter_value = 0.0;
    bool decibel = false;
};

struct Panel {
    std::string y_label;
    std::vector<Curve> curves;
};

struct PlotLayout {
    std::string title;
    std::string x_label;
    int x_column = 1;
    bool log_x = false;
    std::vector<Panel> panels;
};

// Writes the gnuplot script beside the SVG and runs gnuplot on it (argument
// vector, no shell). False with *error set when gnuplot is missing or fails.
bool DrawSvg(const std::string &csv_path, const std::string &svg_path, const PlotLayout &plot_layout, std::string *error);

// Text as a gnuplot single-quoted string: quotes doubled, control
// characters dropped, so that no text can leave the string.
std::string GnuplotQuoted(const std::string &text);

} // namespace sim
