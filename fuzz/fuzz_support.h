// Shared pieces of the fuzz targets: the library loaded once, and the
// checks every input must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/plugin_instance.h"
#include "host/plugin_library.h"

namespace fuzz {

// The plug-in, loaded once per process, with UDMInit called and the host
// quantity TEMP defined.
const host::PluginLibrary &Library();

// Reads every output index (and the ones just outside), releases the
// instance and requires balanced locks.
void ReadOutputsAndRelease(host::PluginInstance &inst, const char *where);

// Aborts (a finding) when any lock taken since the last call is unbalanced.
void RequireBalancedLocks(const char *where);

// Reads bytes off the front of the fuzz input.
class Input {
  public:
    Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return size_ == 0; }
    uint8_t Byte();
    double Double(); // any bit pattern: NaN, infinities, huge values
    std::string Text(std::size_t max_length);
    std::string Rest();

  private:
    const uint8_t *data_;
    std::size_t size_;
};

} // namespace fuzz
