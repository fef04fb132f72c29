/*
 * Writes results as CSV and raw files, formats their numbers, and draws SVGs by running gnuplot on
 * a generated script. A row given to CsvWriter or RawWriter is copied into a RowPipe block, and
 * the pipe's thread formats it into a BufferedFile; when no thread runs, the caller's thread does
 * so itself. The file has one user at a time: the writers stop the pipe before they flush, patch,
 * cut or close it. BufferedFile notes where each record ends, so that Abandon can cut a file back
 * to whole rows after a failed write. Whole files and SVGs are made under temporary names and
 * renamed when complete.
 */
#include "host/sim/output/writers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sstream>
#include <system_error>

extern char **environ;

namespace sim {

// Text without a comma or quote stays as it is. The name v(a,b) is put in quotes, as it would
// otherwise read as two fields, and a quote inside is doubled.
std::string CsvField(const std::string &text) {
    if (text.find('"') == std::string::npos && text.find(',') == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// Holds the product of a 53-bit mantissa and a power of five exactly, so Scaled rounds only once.
// The __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 Wide;

constexpr int kMaxFive = 32; // 5^32 * 2^53 < 2^128

// p[k] is 5^k. The constexpr constructor lets the compiler fill the table, so nothing has to be
// computed at start.
struct PowersOfFive {
    Wide p[kMaxFive + 1];
    constexpr PowersOfFive() : p() {
        p[0] = 1;
        for (int k = 1; k <= kMaxFive; ++k) p[k] = p[k - 1] * 5;
    }
};
constexpr PowersOfFive kFive;

// kTen[i] is 10^i. It ends at 10^16 because FormatNumber looks up at most 16 digits.
constexpr std::uint64_t kTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                  100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                  1000000000000ull, 10000000000000ull, 100000000000000ull,
                                  1000000000000000ull, 10000000000000000ull};

// m * 2^q * 10^k rounded to an integer, to nearest with ties to even as
// printf does; false when it does not fit.
bool Scaled(std::uint64_t m, int q, int k, std::uint64_t *n) {
    // Since 10^k is 5^k * 2^k, the table supplies the fives and the twos only change the shift. A
    // k outside the table is refused.
    if (k < 0 || k > kMaxFive) return false;
    const int shift = -(q + k); // m * 5^k * 2^(q + k)
    // Refused values are left to the caller, which falls back to std::to_chars.
    if (shift <= 0 || shift >= 120) return false;
    const Wide x = static_cast<Wide>(m) * kFive.p[k];
    const Wide one = static_cast<Wide>(1) << shift;
    Wide whole = x >> shift;
    const Wide rest = x & (one - 1), half = one >> 1;
    // Above half rounds up, and exactly half goes to the even neighbour. To one digit, 2.5 has
    // whole 2 and rest equal to half, so it stays 2, while 3.5 has the odd 3 and becomes 4.
    if (rest > half || (rest == half && (whole & 1))) ++whole;
    *n = static_cast<std::uint64_t>(whole); // up to ten times too large: the caller retries a decade up
    return true;
}

constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

// `count` digits of n, most significant first: two at a time.
void Digits(std::uint64_t n, int count, char *out) {
    int i = count;
    // Works from the back: 12345 with count 5 places "45", then "23", and the single digit left is
    // written after the loop. A number with fewer digits than count gets leading zeros.
    while (i >= 2) {
        const unsigned pair = static_cast<unsigned>(n % 100);
        n /= 100;
        i -= 2;
        out[i] = kPairs[2 * pair];
        out[i + 1] = kPairs[2 * pair + 1];
    }
    if (i == 1) out[0] = static_cast<char>('0' + n % 10);
}

// Writes a sign and at least two digits, as printf does: 5 gives e+05, -12 gives e-12 and 300
// gives e+300. Returns the end of the text and adds no closing zero.
char *Exponent(char *out, int e) {
    *out++ = 'e';
    *out++ = e < 0 ? '-' : '+';
    unsigned u = static_cast<unsigned>(e < 0 ? -e : e);
    if (u >= 100) *out++ = static_cast<char>('0' + u / 100), u %= 100;
    *out++ = static_cast<char>('0' + u / 10);
    *out++ = static_cast<char>('0' + u % 10);
    return out;
}

// Room for the longest number or line piece formatted in place.
constexpr std::size_t kBufferSize = 1 << 16, kLongestPiece = 64;

} // namespace

// Scales the value by a power of ten so that it rounds to an integer of the wanted number of
// digits, then sets the point or exponent. For 1500 with 12 digits, e10 is 3 and n is
// 150000000000; without its zeros that is "15", written out as "1500". What this way cannot take
// goes to std::to_chars. The caller provides at least 32 characters of room; the end is returned,
// with no closing zero.
char *FormatNumber(char *out, double v, std::chars_format format, int precision) {
    const bool scientific = format == std::chars_format::scientific;
    const int digits = scientific ? precision + 1 : precision; // significant
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    // The tables and d reach 16 digits. More digits, other formats and a full exponent field go to
    // the library.
    if ((format != std::chars_format::general && !scientific) || digits < 1 || digits > 16 || biased == 0x7ff)
        return std::to_chars(out, out + 32, v, format, precision).ptr; // inf, nan
    if (biased == 0) {
        // The left shift drops the sign bit, so only the two zeros give 0. Subnormal numbers lack
        // the implied leading one that m is given below.
        if ((bits << 1) != 0) return std::to_chars(out, out + 32, v, format, precision).ptr; // subnormal
        // Zero, frequent in results: "0", "-0", "0.000e+00".
        if (bits >> 63) *out++ = '-';
        *out++ = '0';
        if (!scientific) return out;
        if (precision > 0) {
            *out++ = '.';
            std::memset(out, '0', static_cast<std::size_t>(precision));
            out += precision;
        }
        return Exponent(out, 0);
    }
    // Puts back the leading one that the format leaves out, so that the magnitude is m * 2^q. For
    // 1.0, biased is 1023, m is 2^52 and q is -52.
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int q = biased - 1075, e2 = biased - 1023;
    // floor(e2 * log10(2)): the decimal exponent or one below it.
    int e10 = (e2 * 78913) >> 18;
    std::uint64_t n = 0;
    // The scale puts the leading digit of the value at the top place of n. Numbers too large or
    // too small for the table of fives fail here.
    if (!Scaled(m, q, digits - 1 - e10, &n)) return std::to_chars(out, out + 32, v, format, precision).ptr;
    // The estimate was one too low, or rounding added a digit. For 12 with 3 digits, e10 starts at
    // 0 and n is 1200; the second pass gives e10 1 and n 120. The scaling is repeated from m
    // because dividing n by ten would round twice.
    if (n >= kTen[digits]) {
        ++e10;
        if (!Scaled(m, q, digits - 1 - e10, &n))
            return std::to_chars(out, out + 32, v, format, precision).ptr;
        if (n == kTen[digits]) n = kTen[digits - 1], ++e10; // 9.99..95 rounded up
    }
    // Digits would write a leading zero for such an n, so the library takes over.
    if (n < kTen[digits - 1]) return std::to_chars(out, out + 32, v, format, precision).ptr;
    if (bits >> 63) *out++ = '-';
    // As many as the 16 digits let through at the top.
    char d[16];
    Digits(n, digits, d);
    if (scientific) {
        *out++ = d[0];
        if (digits > 1) {
            *out++ = '.';
            std::memcpy(out, d + 1, static_cast<std::size_t>(digits - 1));
            out += digits - 1;
        }
        return Exponent(out, e10);
    }
    // %g: trailing zeros go, and the point with them.
    int used = digits;
    while (used > 1 && d[used - 1] == '0') --used;
    // Small numbers take the exponent form: 0.00002 has e10 -5 and gives 2e-05, while 0.0001 has
    // e10 -4 and is written out.
    if (e10 < -4 || e10 >= digits) {
        *out++ = d[0];
        if (used > 1) {
            *out++ = '.';
            std::memcpy(out, d + 1, static_cast<std::size_t>(used - 1));
            out += used - 1;
        }
        return Exponent(out, e10);
    }
    // For 0.0025, e10 is -3: "0.", two zeros and then the digits "25".
    if (e10 < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -e10 - 1; ++i) *out++ = '0';
        std::memcpy(out, d, static_cast<std::size_t>(used));
        return out + used;
    }
    // The digits before the point come from d in full, trimmed zeros included; with used alone,
    // 1500 would end as "15".
    std::memcpy(out, d, static_cast<std::size_t>(e10 + 1));
    out += e10 + 1;
    // The point is written only if digits remain after it: 12.5 has e10 1 and used 3, so one digit
    // follows.
    if (used > e10 + 1) {
        *out++ = '.';
        std::memcpy(out, d + e10 + 1, static_cast<std::size_t>(used - e10 - 1));
        out += used - e10 - 1;
    }
    return out;
}

bool BufferedFile::Open(const std::string &path) {
    // Ends an earlier file before its counters and error are reset below; an error from that Close
    // is thereby dropped.
    Close();
    error_.store(0, std::memory_order_relaxed);
    written_ = reached_ = 0;
    record_ends_.clear();
    records_kept_ = kept_end_ = 0;
    // As fopen(path, "w") creates it, without stdio's buffer in between:
    // every byte that write() takes has reached the file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        Failed(errno);
        return false;
    }
    // Allocated at each Open because Close gives the memory back.
    buffer_.resize(kBufferSize);
    pos_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
    return true;
}

void BufferedFile::Failed(int error) {
    int none = 0;
    // Only the first failure is kept, as the exchange succeeds just from 0. A code of 0 becomes
    // EIO, so that a failure does not pass for success.
    error_.compare_exchange_strong(none, error != 0 ? error : EIO, std::memory_order_relaxed);
}

// Empties the buffer in either case: written_ counts what was handed over, reached_ what write()
// took. The two part after a failure, and reached_ then decides which records count.
void BufferedFile::Drain() {
    const std::size_t n = static_cast<std::size_t>(pos_ - buffer_.data());
    // After a failed write nothing more is written: what reached the file
    // stays as it is, to be cut to whole records.
    if (n > 0 && fd_ >= 0 && error() == 0) {
        const char *p = buffer_.data();
        std::size_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(fd_, p, left);
            if (w < 0 && errno == EINTR) continue;
            // A write that takes nothing counts as a failure, or the loop would not end.
            if (w <= 0) {
                Failed(w < 0 ? errno : EIO);
                break;
            }
            // write() may take only part of the bytes; the rest is offered again.
            p += w;
            left -= static_cast<std::size_t>(w);
            reached_ += static_cast<long>(w);
        }
    }
    written_ += static_cast<long>(n);
    pos_ = buffer_.data();
    // Records that end within reached_ are settled. With ends at 100, 200 and 300 and 250 bytes in
    // the file, kept_end_ becomes 200, two records are added, and 300 goes on waiting.
    std::size_t whole = 0;
    while (whole < record_ends_.size() && record_ends_[whole] <= reached_) kept_end_ = record_ends_[whole++];
    records_kept_ += static_cast<long>(whole);
    record_ends_.erase(record_ends_.begin(), record_ends_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void BufferedFile::EndRecord() {
    // After a failure nothing more reaches the file, so further ends are not collected.
    if (error() == 0) record_ends_.push_back(Offset());
}

bool BufferedFile::Flush() {
    if (fd_ >= 0) Drain();
    return error() == 0;
}

bool BufferedFile::CutToRecords() {
    if (fd_ < 0) return false;
    // Brings records_kept_ and kept_end_ up to date before they are used.
    Drain();
    // The file already ends with a whole record, so there is nothing to cut.
    if (reached_ == kept_end_) return true;
    // Takes away the part of a record that a failed write left at the end.
    while (::ftruncate(fd_, static_cast<off_t>(kept_end_)) != 0) {
        if (errno != EINTR) return false;
    }
    reached_ = kept_end_;
    return true;
}

void BufferedFile::Put(const std::string &text) {
    for (char c : text) Put(c);
}

// Formatting is most of the writers' time: FormatNumber, not printf.
void BufferedFile::Number(double v, std::chars_format format, int precision) {
    // FormatNumber is not told where the buffer ends and may use 32 characters, so the room is
    // made sure of beforehand.
    if (static_cast<std::size_t>(end_ - pos_) < kLongestPiece) Drain();
    pos_ = FormatNumber(pos_, v, format, precision);
}

void BufferedFile::Integer(long v) {
    // A long takes at most 20 characters with its sign, so to_chars cannot run out of room.
    if (static_cast<std::size_t>(end_ - pos_) < kLongestPiece) Drain();
    pos_ = std::to_chars(pos_, end_, v).ptr;
}

// Overwrites bytes in place and shifts nothing, so text should be as long as what it replaces.
// pwrite leaves the file position alone, and later output goes on at the end.
bool BufferedFile::Patch(long offset, const std::string &text) {
    if (fd_ < 0) return false;
    // The bytes to be patched may still be in the buffer; drained later, they would overwrite the
    // patch.
    Drain();
    // Also after a failed write: the bytes patched reached the file before.
    const char *p = text.data();
    std::size_t left = text.size();
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
        const ssize_t w = ::pwrite(fd_, p, left, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            Failed(w < 0 ? errno : EIO);
            return false;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

bool BufferedFile::Close() {
    // A second Close does nothing and reports the same outcome again.
    if (fd_ < 0) return error() == 0;
    Drain();
    // close() reports what a file system keeps until then (NFS, quotas);
    // on Linux the descriptor is gone even when it fails.
    if (::close(fd_) != 0) Failed(errno);
    // error_ stays as it is, so the reason can still be asked for after Close, as WriteWholeFile
    // does.
    fd_ = -1;
    buffer_.clear();
    // clear() alone would keep the memory.
    buffer_.shrink_to_fit();
    pos_ = end_ = nullptr;
    record_ends_.clear();
    record_ends_.shrink_to_fit();
    return error() == 0;
}

namespace {
// Bytes of rows in one block, and blocks that may wait for the thread.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20, kWaitingBlocks = 4;
} // namespace

bool RowPipe::Start(std::size_t width, bool imag, Write write) {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier run is
    // finished first.
    Stop();
    width_ = width;
    imag_ = imag;
    // In a complex row the imaginary parts follow the real ones: width 3 makes a stride of 6.
    stride_ = imag ? 2 * width : width;
    // For 100 real columns a block holds 1048576 / 800 = 1310 rows. The inner limit avoids a
    // division by zero, and the outer one lets a row wider than a block through.
    rows_per_block_ = std::max<std::size_t>(1, kBlockBytes / (std::max<std::size_t>(1, stride_) * sizeof(double)));
    write_ = std::move(write);
    stop_ = false;
    filling_ = Block();
    try {
        // Started last, as Run reads the members set above without further ado.
        thread_ = std::thread(&RowPipe::Run, this);
    } catch (const std::system_error &) {
        // No thread could be had. The writers ignore the result and write their rows directly.
        return false;
    }
    return true;
}

// Copies the row, so the caller may reuse its arrays at once. filling_ belongs to the calling
// thread, and no lock is taken until a block is full.
void RowPipe::Push(const double *real, const double *imag) {
    std::vector<double> &v = filling_.values;
    // A new block gets its full size in one step; one that comes back from the thread still has
    // it.
    if (v.capacity() < rows_per_block_ * stride_) v.reserve(rows_per_block_ * stride_);
    v.insert(v.end(), real, real + width_);
    if (imag_) {
        if (imag) v.insert(v.end(), imag, imag + width_);
        else v.resize(v.size() + width_, 0.0);
    }
    if (++filling_.rows >= rows_per_block_) Hand();
}

// Passes the filled block to the thread and goes on with a spare one, so that in steady running no
// memory is allocated.
void RowPipe::Hand() {
    if (filling_.rows == 0) return;
    Block next;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits while four blocks are queued: a slow disk holds up the caller instead of letting
        // memory grow.
        room_.wait(lock, [this] { return queue_.size() < kWaitingBlocks; });
        queue_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Sent after the lock is released, so the woken thread need not wait for it.
    ready_.notify_one();
    // Removes the old rows and keeps the capacity.
    next.values.clear();
    next.rows = 0;
    filling_ = std::move(next);
}

void RowPipe::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The condition is tested under the lock, which covers wakeups without cause and blocks
        // queued before the wait began.
        ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopped, and everything written
        Block block = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        // Formatting and writing run without the lock, so that the caller can go on queueing
        // meanwhile.
        lock.unlock();
        for (std::size_t r = 0; r < block.rows; ++r) {
            const double *row = block.values.data() + r * stride_;
            write_(row, imag_ ? row + width_ : nullptr);
        }
        lock.lock();
        // Put back under the lock, since Hand takes spare blocks from the other thread.
        spare_.push_back(std::move(block));
    }
}

// Returns once the rows pushed so far have been through write_. The last, partly filled block is
// queued before stop_ is set, and Run leaves only when the queue is empty.
void RowPipe::Stop() {
    if (!thread_.joinable()) return;
    Hand();
    {
        // Set under the lock; otherwise the notification could fall between the thread's test and
        // its sleep and be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
    queue_.clear();
    spare_.clear();
    filling_ = Block();
}

bool CsvWriter::Open(const std::string &path, const std::vector<Column> &columns) {
    Close();
    if (!file_.Open(path)) return false;
    width_ = columns.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) file_.Put(',');
        file_.Put(CsvField(columns[i].name));
    }
    file_.Put('\n');
    // The header counts as the first record, so a cut keeps it and Abandon subtracts it.
    file_.EndRecord();
    // A folder that cannot take the file says so at once, not at the end.
    if (!file_.Flush()) return false;
    // Started only after the header is out, as the thread uses file_ from here on.
    pipe_.Start(width_, false, [this](const double *values, const double *) { Write(values); });
    return true;
}

// Rows given without an open file are dropped.
void CsvWriter::Row(const double *values) {
    if (!file_.is_open()) return;
    if (pipe_.running()) pipe_.Push(values, nullptr);
    else Write(values);
}

void CsvWriter::Write(const double *values) {
    for (std::size_t i = 0; i < width_; ++i) {
        if (i) file_.Put(',');
        // Twelve significant digits with trailing zeros removed: a third is written as
        // 0.333333333333, and 2 as just 2.
        file_.Number(values[i], std::chars_format::general, 12);
    }
    file_.Put('\n');
    file_.EndRecord();
}

// Waits for the queued rows. The pipe is not started again, so later rows are written on the
// caller's thread.
bool CsvWriter::Flush() {
    pipe_.Stop();
    return file_.Flush();
}

bool CsvWriter::Close() {
    pipe_.Stop();
    return file_.Close();
}

// Gives up on the file but keeps its whole rows. If the header, 57 rows and part of another
// reached the disk, the part is cut off and 57 is returned.
long CsvWriter::Abandon() {
    pipe_.Stop();
    if (!file_.is_open()) return 0;
    file_.CutToRecords();
    const long rows = std::max(0L, file_.records_kept() - 1); // the first record is the header
    file_.Close();
    return rows;
}

bool RawWriter::Open(const std::string &path, const std::string &title, const std::string &plot_name,
                     const std::vector<Column> &columns, bool complex_values) {
    Close();
    if (!file_.Open(path)) return false;
    width_ = columns.size();
    complex_ = complex_values;
    points_ = 0;
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    file_.Put("Title: " + title + "\nDate: " + date + "\nPlotname: " + plot_name + "\nFlags: " +
              (complex_ ? "complex" : "real") + "\nNo. Variables: " + std::to_string(width_) + "\nNo. Points: ");
    // Remembered so that the final count can be written over the zero that follows.
    count_position_ = file_.Offset();
    file_.Put(CountField(0) + "\nVariables:\n");
    for (std::size_t i = 0; i < columns.size(); ++i)
        file_.Put("\t" + std::to_string(i) + "\t" + columns[i].name + "\t" + RawTypeName(columns[i].type) + "\n");
    file_.Put("Values:\n");
    // The whole header is one record, as in the CSV.
    file_.EndRecord();
    if (!file_.Flush()) return false;
    pipe_.Start(width_, complex_, [this](const double *real, const double *imag) { Write(real, imag); });
    return true;
}

void RawWriter::Row(const double *real, const double *imag) {
    if (!file_.is_open()) return;
    if (pipe_.running()) pipe_.Push(real, imag);
    else Write(real, imag);
}

void RawWriter::Write(const double *real, const double *imag) {
    for (std::size_t i = 0; i < width_; ++i) {
        // Only the first variable's line carries the number of the point; the others start with a
        // tab, and an empty line ends the point.
        if (i == 0) file_.Put(' '), file_.Integer(points_);
        file_.Put('\t');
        // Fifteen decimals are 16 significant digits, the most that FormatNumber works out itself.
        file_.Number(real[i], std::chars_format::scientific, 15);
        if (complex_) {
            file_.Put(',');
            file_.Number(imag ? imag[i] : 0.0, std::chars_format::scientific, 15);
        }
        file_.Put('\n');
    }
    file_.Put('\n');
    file_.EndRecord();
    ++points_;
}

// The point count, left-aligned in a field wide enough for any count, so
// that it can be written over the zero of the header at the end.
std::string RawWriter::CountField(long points) {
    std::string text = std::to_string(points);
    // Twenty characters hold the largest 64-bit count, so the header's field and its replacement
    // have equal length.
    text.resize(std::max<std::size_t>(text.size(), 20), ' ');
    return text;
}

bool RawWriter::Flush() {
    pipe_.Stop();
    return file_.Flush();
}

bool RawWriter::Close() {
    pipe_.Stop();
    if (!file_.is_open()) return file_.Close();
    // Needs the file still open. A failure is recorded in file_, and the Close below reports it.
    file_.Patch(count_position_, CountField(points_));
    return file_.Close();
}

// The header reached the file at Open, so the count can be written over it
// however the rows ended; -1 when even that failed.
long RawWriter::Abandon() {
    pipe_.Stop();
    if (!file_.is_open()) return 0;
    const bool cut = file_.CutToRecords();
    // points_ would be too high here, as it includes points that did not reach the file.
    const long points = std::max(0L, file_.records_kept() - 1);
    // The count is written only after the cut worked; otherwise it could disagree with the rows in
    // the file.
    const bool counted = cut && file_.Patch(count_position_, CountField(points));
    file_.Close();
    return counted ? points : -1;
}

std::string FileError(const std::string &path, int error) { return path + ": " + std::strerror(error); }

// For "a/b/c" it makes a, a/b and a/b/c in turn, testing partial at each slash and once more at
// the end. The empty part before a leading slash is passed over, and an empty path succeeds.
bool MakeDirectories(const std::string &path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && partial != "." && partial != "..") {
                struct stat st;
                if (stat(partial.c_str(), &st) != 0) {
                    // Another process may make the same folder between the
                    // two calls: a folder that exists now will do.
                    if (mkdir(partial.c_str(), 0755) != 0 &&
                        !(errno == EEXIST && stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
                        return false;
                } else if (!S_ISDIR(st.st_mode)) {
                    return false;
                }
            }
        }
        if (i < path.size()) partial += path[i];
    }
    return true;
}

// Lies in the same folder as the final file, since a rename does not work across file systems. The
// process number keeps two programs that write the same path apart.
std::string TemporaryName(const std::string &path) {
    return path + "." + std::to_string(static_cast<long>(::getpid())) + ".tmp";
}

bool RenameFile(const std::string &from, const std::string &to, std::string *error) {
    // rename replaces an existing file in one step, so a reader finds either the old or the new
    // one.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

std::string GnuplotQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        // A line break would end the gnuplot command in mid-string, so control characters are left
        // out.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        // Inside single quotes gnuplot reads two quotes as one: it's becomes 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

namespace {

// The SVG's geometry, in pixels of its 11 px sans font: digits are about
// 7 px wide, text on average a little less; a legend row is 17 px high.
constexpr double kDigitWidth = 7.0, kTextWidth = 6.6;
constexpr int kPlotWidth = 560, kLeastWidth = 800;
constexpr int kSinglePanelHeight = 340, kPanelHeight = 190, kKeyRowHeight = 17, kMostKeyRows = 30;
constexpr int kTitleRoom = 36, kPanelGap = 36, kBottomRoom = 56;
constexpr int kEdge = 10, kLabelRoom = 18, kTickGap = 10, kKeyGap = 16, kKeySample = 40;

// Characters of UTF-8 text: what its width goes by.
std::size_t TextLength(const std::string &text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a letter of two
    // bytes counts once.
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    return n;
}

double WidestTick(const Axis &axis) {
    std::size_t widest = 0;
    for (const AxisTick &t : axis.ticks) widest = std::max(widest, TextLength(t.text));
    // gnuplot's own ticks, where it chooses them, are up to about 8 characters.
    return (axis.ticks.empty() ? 8 : static_cast<double>(widest)) * kDigitWidth;
}

bool HasRightAxis(const Panel &panel) {
    for (const Curve &c : panel.curves)
        if (c.right_axis) return true;
    return false;
}

std::string Coordinate(double v) {
    char text[40];
    // Seventeen significant digits give back the same double when gnuplot reads them.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// "set xtics (...)" and what goes with it for one axis (x, y or y2).
void AxisCommands(std::ostringstream &gp, const char *name, const Axis &axis, bool mirror) {
    // The panels share one gnuplot session in which settings last, so both states are written out;
    // a linear axis would otherwise stay logarithmic after a panel with a log one.
    gp << (axis.log ? "set logscale " : "unset logscale ") << name << "\n";
    // An empty or reversed range, or one with NaN, is left to gnuplot.
    if (axis.low < axis.high)
        gp << "set " << name << "range [" << Coordinate(axis.low) << ":" << Coordinate(axis.high) << "]\n";
    else
        gp << "set autoscale " << name << "\n";
    gp << "set " << name << "tics " << (mirror ? "mirror" : "nomirror");
    if (axis.ticks.empty()) {
        gp << " autofreq\n";
        return;
    }
    gp << " (";
    // A tick with a level gets the number 1, which gnuplot draws as a minor tick.
    for (std::size_t i = 0; i < axis.ticks.size(); ++i)
        gp << (i ? ", " : "") << GnuplotQuoted(axis.ticks[i].text) << " " << Coordinate(axis.ticks[i].at)
           << (axis.ticks[i].level ? " 1" : "");
    gp << ")\n";
}

} // namespace

// Measures all panels first and writes afterwards, since the shared margins depend on the widest
// labels of them all.
std::string GnuplotScript(const std::string &csv_path, const std::string &output, const PlotLayout &plot_layout) {
    const std::vector<Panel> &panels = plot_layout.panels;
    // The margins every panel shares: room for the widest tick labels of
    // any panel left and right, and right of that for the widest legend.
    double left_ticks = 0, right_ticks = 0, key = 0;
    bool right_axis = false;
    std::vector<int> heights;
    for (const Panel &p : panels) {
        left_ticks = std::max(left_ticks, WidestTick(p.y));
        if (HasRightAxis(p)) right_axis = true, right_ticks = std::max(right_ticks, WidestTick(p.y2));
        std::size_t rows = std::min<std::size_t>(p.curves.size(), kMostKeyRows), widest = 0;
        for (const Curve &c : p.curves) widest = std::max(widest, TextLength(c.title));
        key = std::max(key, kKeySample + static_cast<double>(widest) * kTextWidth);
        const int base = panels.size() == 1 ? kSinglePanelHeight : kPanelHeight;
        // A panel grows with its legend: among several panels, 10 curves need 180 px and stay at
        // 190, while 30 curves need 520.
        heights.push_back(std::max(base, static_cast<int>(rows) * kKeyRowHeight + kEdge));
    }
    // With tick labels 8 characters wide this is 10 + 18 + 10 + 56 + 10 = 104 px.
    const double left = kEdge + kLabelRoom + kTickGap + left_ticks + kTickGap;
    const double right_axis_room = right_axis ? kTickGap + right_ticks + kTickGap + kLabelRoom : 0.0;
    const double right = right_axis_room + kKeyGap + key + kEdge;
    // When the least width applies, the surplus goes to the plots, as both margins are fixed.
    const double width = std::max<double>(kLeastWidth, left + kPlotWidth + right);
    double height = kTitleRoom + kBottomRoom;
    // Gaps lie only between panels: two of 190 px give 36 + 56 + 190 + 36 + 190 = 508.
    for (std::size_t p = 0; p < panels.size(); ++p) height += heights[p] + (p ? kPanelGap : 0);
    const double plot_right = width - right;
    auto across = [&](double px) { return "screen " + Coordinate(px / width); };
    // gnuplot's screen runs from 0 at the bottom to 1 at the top, while the layout counts pixels
    // from the top, so the fraction is turned round.
    auto down = [&](double px) { return "screen " + Coordinate(1.0 - px / height); };

    std::ostringstream gp;
    gp << "set encoding utf8\n"
       << "set terminal svg size " << static_cast<int>(std::ceil(width)) << "," << static_cast<int>(std::ceil(height))
       << " dynamic noenhanced font 'sans,11' background '#ffffff'\n"
       << "set output " << GnuplotQuoted(output) << "\n"
       << "set datafile separator ','\n"
       << "set grid xtics ytics\n"
       << "set multiplot\n"
       << "set lmargin at " << across(left) << "\n"
       << "set rmargin at " << across(plot_right) << "\n";
    // Written once, because the settings of the x axis last for the panels that follow.
    AxisCommands(gp, "x", plot_layout.x, true);
    gp << "set label 1 " << GnuplotQuoted(plot_layout.title) << " at screen 0.5, " << down(kTitleRoom / 2.0)
       << " center noenhanced\n";
    double top = kTitleRoom;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const Panel &panel = panels[p];
        const bool two_axes = HasRightAxis(panel);
        const double bottom = top + heights[p];
        gp << "set tmargin at " << down(top) << "\n"
           << "set bmargin at " << down(bottom) << "\n";
        // The left ticks are repeated on the right edge only if no second axis stands there.
        AxisCommands(gp, "y", panel.y, !two_axes);
        if (two_axes) AxisCommands(gp, "y2", panel.y2, false);
        else gp << "unset y2tics\n";
        // Axis labels at fixed places, so that they line up as the axes do.
        const double middle = (top + bottom) / 2;
        gp << "set label 2 " << GnuplotQuoted(panel.y.label) << " at " << across(kEdge + kLabelRoom / 2.0) << ", "
           << down(middle) << " center rotate by 90 noenhanced\n";
        if (two_axes)
            gp << "set label 3 " << GnuplotQuoted(panel.y2.label) << " at "
               << across(plot_right + right_axis_room - kLabelRoom / 2.0) << ", " << down(middle)
               << " center rotate by 90 noenhanced\n";
        else
            gp << "unset label 3\n";
        // The panels share the x axis, and only the lowest names it.
        if (p + 1 == panels.size()) gp << "set xlabel " << GnuplotQuoted(plot_layout.x.label) << " noenhanced\n";
        else gp << "unset xlabel\n";
        gp << "set key at " << across(plot_right + right_axis_room + kKeyGap) << ", " << down(top)
           << " left top Left reverse samplen 2 noenhanced\n"
           << "plot ";
        for (std::size_t c = 0; c < panel.curves.size(); ++c) {
            const Curve &curve = panel.curves[c];
            // gnuplot counts columns from 1, and curve.column is taken in that form.
            std::string y = "$" + std::to_string(curve.column);
            if (curve.decibel) y = "20*log10(abs(" + y + "))";
            if (curve.filter_column > 0) {
                char value[40];
                std::snprintf(value, sizeof value, "%.12g", curve.filter_value);
                // The CSV rounds to 12 digits, so equality is tested within a small share of the
                // value: for 5 it is 5e-09. The lower limit keeps the tolerance above zero when
                // the value is 0.
                const double tol = 1e-9 * std::max(1e-30, std::fabs(curve.filter_value));
                char tol_text[40];
                std::snprintf(tol_text, sizeof tol_text, "%.3g", tol);
                // Rows of other runs become NaN, which gnuplot does not draw. Filtering column 2
                // for 5 gives (abs($2-(5))<=5e-09?$3:NaN); the parentheses keep a negative value
                // from making a double minus.
                y = "(abs($" + std::to_string(curve.filter_column) + "-(" + value + "))<=" + tol_text + "?" +
                    y + ":NaN)";
            } else {
                y = "(" + y + ")";
            }
            // A legend taller than its panel says how many curves it leaves out.
            const bool titled = panel.curves.size() <= kMostKeyRows || c + 1 < kMostKeyRows;
            // "skip 1" passes over the CSV's header, and the backslash continues the plot command
            // on the next line.
            gp << (c ? ", \\\n     " : "") << GnuplotQuoted(csv_path) << " skip 1 using " << plot_layout.x_column
               << ":" << y << (curve.right_axis ? " axes x1y2" : "") << (curve.steps ? " with steps" : " with lines")
               << " lw 1.5 " << (titled ? "title " + GnuplotQuoted(curve.title) : std::string("notitle"));
        }
        // Of 35 curves, 29 have titles and this last legend row says "and 6 more", which makes 30
        // rows.
        if (panel.curves.size() > kMostKeyRows)
            gp << ", \\\n     keyentry title "
               << GnuplotQuoted("and " + std::to_string(panel.curves.size() - kMostKeyRows + 1) + " more");
        gp << "\n";
        // The title would otherwise be drawn again with each further panel.
        if (p == 0) gp << "unset label 1\n";
        top = bottom + kPanelGap;
    }
    gp << "unset multiplot\n";
    return gp.str();
}

bool WriteWholeFile(const std::string &path, const std::string &text, std::string *error) {
    const std::string temporary = TemporaryName(path);
    BufferedFile file;
    if (file.Open(temporary)) {
        file.Put(text);
        // Closing comes before the rename, so that only text written without an error takes the
        // final name.
        if (file.Close()) return RenameFile(temporary, path, error);
    }
    *error = "cannot write " + FileError(path, file.error());
    std::remove(temporary.c_str());
    return false;
}

bool DrawSvg(const std::string &csv_path, const std::string &svg_path, const PlotLayout &plot_layout, std::string *error) {
    // svg_path has to end in an extension of four characters: "out/a.svg" gives "out/a", from
    // which the names of the script and the log are made.
    const std::string stem = svg_path.substr(0, svg_path.size() - 4);
    const std::string script_path = stem + ".gp";
    // The script kept beside the SVG draws into it; the one gnuplot runs
    // draws into the SVG's temporary name, renamed once gnuplot succeeded.
    const std::string svg_temporary = TemporaryName(svg_path), run_path = TemporaryName(script_path);
    // The two scripts are the same but for the file they draw into.
    if (!WriteWholeFile(script_path, GnuplotScript(csv_path, svg_path, plot_layout), error)) return false;
    {
        BufferedFile run;
        bool written = run.Open(run_path);
        if (written) run.Put(GnuplotScript(csv_path, svg_temporary, plot_layout));
        // Close stands first, so it runs even if Open failed, and its result counts as well.
        written = run.Close() && written;
        if (!written) {
            *error = "cannot write " + FileError(run_path, run.error());
            std::remove(run_path.c_str());
            return false;
        }
    }
    // gnuplot reads the script file; its output goes nowhere but the SVG.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log_path = stem + ".gnuplot.log";
    // Error messages go to a log that is named in the error text and removed after a success.
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char arg0[] = "gnuplot";
    // argv takes pointers to characters that may be changed, hence a copy of its own.
    std::string script_arg = run_path;
    char *argv[] = {arg0, script_arg.data(), nullptr};
    pid_t pid = 0;
    // Looks for gnuplot along PATH. The reason for a failure is the return value, not errno.
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::remove(run_path.c_str());
        *error = "gnuplot could not be started (is it installed?)";
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait. It is then taken up again, as the script must not be
    // removed while gnuplot reads it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    std::remove(run_path.c_str());
    // An end by a signal counts as a failure too. An SVG drawn earlier stays in place, since only
    // the temporary one is removed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(svg_temporary.c_str());
        *error = "gnuplot failed; see " + log_path;
        return false;
    }
    if (!RenameFile(svg_temporary, svg_path, error)) {
        std::remove(svg_temporary.c_str());
        return false;
    }
    std::remove(log_path.c_str());
    return true;
}

} // namespace sim
