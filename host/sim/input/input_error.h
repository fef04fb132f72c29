// An input error: "file:line: message" (line 0 when no line is concerned).
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class InputError : public std::runtime_error {
  public:
    InputError(const std::string &file, int line, const std::string &message);
    const std::string file;
    const int line;
    const std::string message;
};

} // namespace sim
