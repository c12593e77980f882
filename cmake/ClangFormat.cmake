# Runs clang-format over the C and C++ sources of src, tools, tests, bench and fuzz.
#   cmake -DMODE=check|apply -DCLANG_FORMAT=<program> -DSOURCE_DIR=<tree> -P ClangFormat.cmake
# The files are those git knows (tracked, and new ones not ignored), so build folders
# inside the tree are never touched; outside a git checkout, every matching file.
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format not found (apt-get install clang-format)")
endif()
set(folders src tools tests bench fuzz)
set(patterns)
foreach(folder ${folders})
  foreach(ext c h cpp hpp)
    list(APPEND patterns "${folder}/*.${ext}")
  endforeach()
endforeach()

execute_process(
  COMMAND git ls-files --cached --others --exclude-standard -- ${patterns}
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE listed
  RESULT_VARIABLE git_status
  ERROR_QUIET)
if(git_status EQUAL 0)
  string(REPLACE "\n" ";" files "${listed}")
else()
  list(TRANSFORM patterns PREPEND "${SOURCE_DIR}/")
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false ${patterns})
endif()
set(present)
foreach(file ${files})
  # A file deleted in the working tree but still in the index is no longer a source.
  if(NOT file STREQUAL "" AND EXISTS ${SOURCE_DIR}/${file})
    list(APPEND present ${file})
  endif()
endforeach()
list(REMOVE_DUPLICATES present)
list(SORT present)
list(LENGTH present count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()

if(MODE STREQUAL "check")
  set(arguments --dry-run --Werror)
elseif(MODE STREQUAL "apply")
  set(arguments -i)
else()
  message(FATAL_ERROR "MODE must be check or apply")
endif()
execute_process(
  COMMAND ${CLANG_FORMAT} --style=file ${arguments} ${present}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format ${MODE}: ${count} files, some not formatted (run 'ninja format')")
endif()
message(STATUS "clang-format ${MODE}: ${count} files")
