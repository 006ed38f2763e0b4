// Starting another program as a child process and waiting for it, over fork and exec.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts the program at path with the arguments (argv[0] is the path) and exactly the
// environment given ("NAME=value" texts). Its standard input is the null device; its standard
// output and standard error both go to outputFd. No other descriptor of this process reaches
// it, its signal mask is empty and SIGINT, SIGTERM and SIGPIPE have their default actions, and
// it is sent SIGKILL should this process end first. Returns the child's id, or -1 with the
// reason in *error when the system refused to start it or the program could not be executed
// (nothing is then left running).
pid_t StartChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int outputFd,
                        std::string* error);

// This process's environment with the given variables ("NAME=value") set, replacing any of
// the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables);
