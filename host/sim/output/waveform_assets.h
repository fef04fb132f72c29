// The waveform page's chart library and the page's own style and script,
// compiled into hostsim from their files (third_party/uplot/ and
// waveform_page.{css,js} beside this header) so that it writes a page
// without reading anything at run time. Each is NUL-terminated text.
#pragma once

namespace sim::waveform_assets {

extern const unsigned char kChartScript[];
extern const unsigned char kChartStyle[];
extern const unsigned char kPageScript[];
extern const unsigned char kPageStyle[];

inline const char *Text(const unsigned char *asset) { return reinterpret_cast<const char *>(asset); }

} // namespace sim::waveform_assets
