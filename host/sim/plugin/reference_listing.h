// The plug-in's parameters and outputs as a user reads them: the names,
// descriptions and default texts of its catalogue, with the units, ranges
// and meanings of the model reference table beside them. As text for a
// terminal or as Markdown (docs/reference.md).
#pragma once

#include <cstddef>
#include <string>

#include "host/plugin_library.h"

namespace sim {

enum class ListingFormat { Text, Markdown };

// Text lines are at most width columns wide (longer cells wrap).
constexpr std::size_t kListingWidth = 100;

std::string ParameterListing(const host::PluginLibrary &library, ListingFormat format,
                             std::size_t width = kListingWidth);
std::string OutputListing(const host::PluginLibrary &library, ListingFormat format,
                          std::size_t width = kListingWidth);

// A range bound as the listings write it: the shortest text that reads back
// as the same double, in powers of ten outside 0.01 to 10000 ("1e-18",
// "448.15", "1e12").
std::string BoundText(double value);

// Columns a UTF-8 text takes on a terminal (every code point one column).
std::size_t DisplayWidth(const std::string &text);

} // namespace sim
