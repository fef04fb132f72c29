// The view of the host's solution and matrix blocks that every model step
// works through. Valid only inside one request, between lock and unlock.
// The host gives byte offsets, so every access goes through memcpy: no
// alignment is assumed of the host's layout.
#pragma once

#include <cstdint>
#include <cstring>

namespace bjt {

struct Stamp {
    unsigned char *x = nullptr;      // unknown values, one double per unknown
    unsigned char *r = nullptr;      // residual vector, one double per row
    unsigned char *value = nullptr;  // entry values: one double (real) or two (AC)
    unsigned char *flag = nullptr;   // one flag byte per entry
    unsigned char *row = nullptr;    // row number per entry, int32
    unsigned char *column = nullptr; // column number per entry, int32
    const double *ctx = nullptr;     // the request's SimContext

    double Unknown(int k) const { return Load<double>(x, k); }
    double Residual(int k) const { return Load<double>(r, k); }
    void SetResidual(int k, double v) const { Store(r, k, v); }
    void AddResidual(int k, double v) const { Store(r, k, Residual(k) + v); }
    // Residuals 0 to rows - 1 to +0.0 at once.
    void ClearResiduals(int rows) const {
        std::memset(r, 0, static_cast<std::size_t>(rows) * sizeof(double));
    }

    double Entry(int e) const { return Load<double>(value, e); }
    void SetEntry(int e, double v) const { Store(value, e, v); }
    void SetComplexEntry(int e, double re, double im) const {
        Store(value, 2 * e, re);
        Store(value, 2 * e + 1, im);
    }

    void SetPosition(int e, int32_t row_number, int32_t column_number) const {
        Store(row, e, row_number);
        Store(column, e, column_number);
    }
    void OrFlag(int e, uint8_t bits) const { flag[e] = static_cast<uint8_t>(flag[e] | bits); }

    double Context(int i) const { return ctx[i]; }

  private:
    template <class T> static T Load(const unsigned char *base, int i) {
        T v;
        std::memcpy(&v, base + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return v;
    }
    template <class T> static void Store(unsigned char *base, int i, T v) {
        std::memcpy(base + static_cast<std::size_t>(i) * sizeof(T), &v, sizeof(T));
    }
};

} // namespace bjt
