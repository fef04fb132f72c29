# The waveform page's assets as a generated source of simcore: each file
# becomes a NUL-terminated char array (embed_assets.cmake), rebuilt when a
# file changes.
set(WAVEFORM_ASSETS
  kChartScript=${CMAKE_SOURCE_DIR}/third_party/uplot/uPlot.iife.min.js
  kChartStyle=${CMAKE_SOURCE_DIR}/third_party/uplot/uPlot.min.css
  kPageScript=${CMAKE_CURRENT_LIST_DIR}/waveform_page.js
  kPageStyle=${CMAKE_CURRENT_LIST_DIR}/waveform_page.css)
set(WAVEFORM_ASSET_FILES ${WAVEFORM_ASSETS})
list(TRANSFORM WAVEFORM_ASSET_FILES REPLACE "^[^=]*=" "")
string(REPLACE ";" "|" WAVEFORM_ASSETS_ARGUMENT "${WAVEFORM_ASSETS}")
set(WAVEFORM_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/waveform_assets.cpp)
add_custom_command(OUTPUT ${WAVEFORM_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WAVEFORM_ASSETS_SOURCE} -DASSETS=${WAVEFORM_ASSETS_ARGUMENT}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake
  DEPENDS ${WAVEFORM_ASSET_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake
  COMMENT "Embedding the waveform page's chart library and script" VERBATIM)
target_sources(simcore PRIVATE ${WAVEFORM_ASSETS_SOURCE})
