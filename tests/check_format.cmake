# Fails when clang-format, with the repository's .clang-format, would change a C or C++ file of
# src/, tests/ (but not the real-world files of tests/corpus/), bench/, fuzz/ or samples/.
# Run as: cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<clang-format> -P check_format.cmake
cmake_minimum_required(VERSION 3.24)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found when the build was configured (make deps installs it)")
endif()

set(patterns "")
foreach(folder IN ITEMS src tests bench fuzz samples)
  foreach(extension IN ITEMS c cc cpp h hpp)
    list(APPEND patterns ${SOURCE_DIR}/${folder}/*.${extension})
  endforeach()
endforeach()
file(GLOB_RECURSE files ${patterns})
list(FILTER files EXCLUDE REGEX "^${SOURCE_DIR}/tests/corpus/")
list(SORT files)

execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format would change the files above: run `clang-format -i` on them")
endif()
list(LENGTH files checked)
message(STATUS "${checked} files, formatted as .clang-format says")
