# Fails on any finding of clang-tidy, with the repository's .clang-tidy, in the .cpp files of one
# folder of src/ (and the project headers they include), compiled as the build compiles them.
# Run as: cmake -DSOURCE_DIR=<repository> -DBUILD_DIR=<build with compile_commands.json>
#               -DCLANG_TIDY=<clang-tidy> -DFOLDER=<folder of src/> -P check_tidy.cmake
cmake_minimum_required(VERSION 3.24)
if(NOT CLANG_TIDY)
  message(FATAL_ERROR "clang-tidy was not found when the build was configured (make deps installs it)")
endif()
if(NOT EXISTS ${BUILD_DIR}/compile_commands.json)
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json is missing")
endif()

file(GLOB_RECURSE files ${SOURCE_DIR}/src/${FOLDER}/*.cpp)
list(SORT files)
execute_process(COMMAND ${CLANG_TIDY} -p ${BUILD_DIR} --quiet --warnings-as-errors=* ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-tidy has findings in src/${FOLDER}: fix them, or suppress one in "
                      "place with NOLINT(check) and the reason")
endif()
list(LENGTH files checked)
message(STATUS "src/${FOLDER}: ${checked} files, no findings")
