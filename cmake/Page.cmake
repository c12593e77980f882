# The window's page folder, built from ui/ by scripts/build-page.mjs into <build>/page:
# ui/'s files as they are, and app.js bundled from ui/src/ by esbuild (npm ci first).
# The shell builds this folder into the executable; the page and window tests load it.
find_program(VPM_NODE node REQUIRED)
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/node_modules/esbuild)
  message(FATAL_ERROR "esbuild missing: run 'npm ci' in ${CMAKE_SOURCE_DIR} before building (scripts/test.sh does)")
endif()
set(VPM_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VPM_PAGE_DIR ${CMAKE_BINARY_DIR}/page)

file(GLOB_RECURSE VPM_UI_INPUTS CONFIGURE_DEPENDS ${VPM_UI_DIR}/*)
# The files of the folder: ui/ but the main script's sources and hidden files, and app.js.
file(GLOB_RECURSE VPM_PAGE_FILES CONFIGURE_DEPENDS RELATIVE ${VPM_UI_DIR} ${VPM_UI_DIR}/*)
list(FILTER VPM_PAGE_FILES EXCLUDE REGEX "(^|/)\\.")
list(FILTER VPM_PAGE_FILES EXCLUDE REGEX "^src/")
list(APPEND VPM_PAGE_FILES app.js)
list(SORT VPM_PAGE_FILES)
set(VPM_PAGE_OUTPUTS)
foreach(file IN LISTS VPM_PAGE_FILES)
  list(APPEND VPM_PAGE_OUTPUTS ${VPM_PAGE_DIR}/${file})
endforeach()

add_custom_command(
  OUTPUT ${VPM_PAGE_OUTPUTS}
  COMMAND ${VPM_NODE} ${CMAKE_SOURCE_DIR}/scripts/build-page.mjs ${VPM_PAGE_DIR}
  DEPENDS ${VPM_UI_INPUTS} ${CMAKE_SOURCE_DIR}/scripts/build-page.mjs ${CMAKE_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the page folder (ui/ with the bundled main script)"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${VPM_PAGE_OUTPUTS})
