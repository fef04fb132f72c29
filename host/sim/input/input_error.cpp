/*
 * Formats the what() text once, at construction; a line of 0 or less leaves just "file: message".
 */
#include "host/sim/input/input_error.h"

namespace sim {

InputError::InputError(const std::string &file_, int line_, const std::string &message_)
    : std::runtime_error(file_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": " +
                         message_),
      file(file_), line(line_), message(message_) {}

} // namespace sim
