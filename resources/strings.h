// The module's string table: the range-warning texts, keyed by string id.
#pragma once

namespace bjt {

// The text of a string id, or "" for an id without a text.
const char *RangeMessageText(int id);

} // namespace bjt
