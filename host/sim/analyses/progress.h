// The progress of a long transient on stderr, at most five times a second.
#pragma once

#include <chrono>
#include <cstdio>

namespace sim {

class Progress {
  public:
    explicit Progress(bool on) : on_(on), last_(std::chrono::steady_clock::now()) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%40s\r", "");
    }
    void Show(double fraction, double t) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rtran %3.0f%%  t = %-14.6g", 100.0 * fraction, t);
        std::fflush(stderr);
    }

  private:
    bool on_, shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

} // namespace sim
