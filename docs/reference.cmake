# docs/reference.md is hostsim's Markdown listing of the plug-in's parameters
# and outputs under a short heading. Run as
#   cmake -DHOSTSIM=... -DPLUGIN=... -DREFERENCE=docs/reference.md [-DCHECK=FILE] -P docs/reference.cmake
# it writes the file, or with CHECK fails when the file is not what the
# listing gives now (a stale reference) and writes what it gives to FILE.
foreach(variable HOSTSIM PLUGIN REFERENCE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "reference.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${HOSTSIM} --list-params --list-outputs --markdown --plugin ${PLUGIN}
  OUTPUT_VARIABLE tables
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HOSTSIM} --list-params --list-outputs --markdown failed (${status}): ${errors}")
endif()

set(text "# Model reference

The parameters and outputs of the device model `libbjtmodel.so`: names,
descriptions and default texts from the plug-in's own catalogue; units,
checked ranges and the meanings of the outputs from the model's
descriptions of them (`params/parameters.def`, `results/outputs.def`).
`hostsim --list-params` and `hostsim --list-outputs` print the same on a
terminal. What the model does with them: [model.md](model.md).

This file is generated: `cmake --build build --target reference` writes it
and a test of `ctest` fails while it is out of date.

${tables}")

if(CHECK)
  file(READ ${REFERENCE} current)
  if(NOT current STREQUAL text)
    file(WRITE ${CHECK} "${text}")
    message(FATAL_ERROR "${REFERENCE} is not what hostsim lists now (that is in ${CHECK}); "
                        "run: cmake --build build --target reference")
  endif()
else()
  file(WRITE ${REFERENCE} "${text}")
endif()
