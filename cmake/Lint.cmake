# Source hygiene targets, run by hand or by CI; none is part of the default build.
#   format-check  clang-format over the C/C++ sources, failing on any difference (CI)
#   format        the same, rewriting the files in place
#   tidy          clang-tidy with the root .clang-tidy over the sources this build compiles
find_program(VPM_CLANG_FORMAT NAMES clang-format clang-format-14)
set(VPM_FORMAT_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/ClangFormat.cmake)
foreach(mode check apply)
  if(mode STREQUAL "check")
    set(target format-check)
  else()
    set(target format)
  endif()
  add_custom_target(${target}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DCLANG_FORMAT=${VPM_CLANG_FORMAT}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${VPM_FORMAT_SCRIPT}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "clang-format (${mode}) over src tools tests bench fuzz"
    VERBATIM)
endforeach()

# clang-tidy must understand C++23 and libstdc++'s <expected>: version 14 (Debian 12's
# default) does not, 19 does ("apt-get install clang-tidy-19").
find_program(VPM_CLANG_TIDY NAMES clang-tidy-19)
find_program(VPM_RUN_CLANG_TIDY NAMES run-clang-tidy-19)
if(VPM_CLANG_TIDY AND VPM_RUN_CLANG_TIDY)
  add_custom_target(tidy
    COMMAND ${VPM_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${VPM_CLANG_TIDY} -p ${CMAKE_BINARY_DIR}
            "^${CMAKE_SOURCE_DIR}/(src|tools|tests|bench|fuzz)/"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "clang-tidy over the compiled sources (slow)"
    USES_TERMINAL
    VERBATIM)
else()
  add_custom_target(tidy
    COMMAND ${CMAKE_COMMAND} -E echo "tidy: clang-tidy not found (apt-get install clang-tidy-19)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
