// Golden logs: a run's standard output and standard error compared byte for byte with reference
// text kept in tests/golden/, after masking only what varies from run to run.
//
// A golden text is the log as the program writes it, with these stand-ins:
//   {work}, {tmp}      the run's working folder and its TMPDIR;
//   {size of NAME}     the size in bytes of the file NAME in the working folder after the run;
//   {...}              any other value the case names (golden::Values);
//   Filesize: #        any size: a text holding it masks every "Filesize: " number, for logs of
//                      page files the run has removed, whose sizes depend on the imaging
//                      library's encoder;
//   corvane_Orvel_#    the splitter's folder, named by the second it was made in;
//   @ {where}          the source file, function and line ImageMagick ends a message with.
// The external splitter's page files reach the log in the order the file system lists them,
// so consecutive blocks of page files ("Page_001.tif..." up to its "Result: " line) are put in
// name order before the comparison.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/test_env.h"

namespace golden {

// Stand-ins of a case's own, such as "{byte count}", and the text each stands for.
using Values = std::map<std::string, std::string>;

// The golden text of file under tests/golden/; empty when there is none.
std::string Read(const std::string& file);

// The run's output as the golden texts write it: paths and varying numbers masked, page-file
// blocks in name order; masks "Filesize: " numbers when maskSizes.
std::string Canonical(std::string log, const testenv::RunFolders& folders, bool maskSizes);

// The golden text with {size of NAME} and the case's values filled in.
std::string Expand(std::string text, const testenv::RunFolders& folders, const Values& values);

// The lines that differ between expected and actual, in the form of a unified diff.
std::string LineDiff(const std::string& expected, const std::string& actual);

// Success when the run's standard output matches tests/golden/<name>.out and its standard error
// tests/golden/<name>.err (empty when that file does not exist); otherwise the diffs.
::testing::AssertionResult MatchesGolden(const std::string& name, const testenv::RunResult& run,
                                         const testenv::RunFolders& folders,
                                         const Values& values = {});

}  // namespace golden
