// The command line of tiffnorm-batch: plan, run and report.
#pragma once

// Runs the command the arguments name and returns the process exit status: 2 for a usage
// error (with the usage on standard error), else that of the command.
int RunBatch(int argc, char** argv);
