// The progress of an analysis on stderr (a terminal only, which the caller
// decides): nothing for the first second, then at most five times a second,
// "tran  42%  t = 1.2e-05" or "dc  17%  V1 = 3.4"; the line is cleared when
// the analysis ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace sim {

class Progress {
  public:
    Progress(bool on, std::string kind, std::string quantity)
        : on_(on), kind_(std::move(kind)), quantity_(std::move(quantity)), start_(std::chrono::steady_clock::now()),
          last_(start_) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void Show(double fraction, double value) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%-4.4s %3.0f%%  %.16s = %-14.6g", kind_.c_str(), 100.0 * fraction, quantity_.c_str(),
                     value);
        std::fflush(stderr);
    }

  private:
    bool on_, shown_ = false;
    std::string kind_, quantity_;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace sim
