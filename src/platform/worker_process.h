// Worker processes: copies of this process that do one piece of work and report it through a
// pipe, over fork.
#pragma once

#include <sys/types.h>

#include <string>

// Starts a worker. In this process returns the worker's id (above 0) and sets *fd to the read
// end of its pipe; in the worker returns 0 and sets *fd to the write end. Returns -1, with
// nothing started, when the system refuses. The worker's standard output is the null device,
// so it never writes to the real one, and it is stopped when this process ends first.
// Where jobFd is not null, a second channel goes the other way, for work handed to the worker
// over its life: *jobFd is this process's end (write with SendToWorker) or, in the worker, the
// worker's end (read it). The ends of this process are closed in programs it starts later.
pid_t StartWorkerProcess(int* fd, int* jobFd = nullptr);

// Writes all of size bytes to the worker's job channel; false when the worker has gone (which
// never stops this process with a signal).
bool SendToWorker(int fd, const void* data, size_t size);

// Reads exactly size bytes from fd; false at its end or on an error first.
bool ReadExactly(int fd, void* data, size_t size);

// Writes all of size bytes to fd; false when the reader has gone.
bool WriteToPipe(int fd, const void* data, size_t size);

// Reads fd to its end into *data and closes it.
void ReadPipeToEnd(int fd, std::string* data);

// Waits for the worker to end. Returns an empty text when it ended with status 0, else how it
// ended ("exit status 3", "signal 9").
std::string WaitForWorker(pid_t pid);

// Ends the worker at once with status 0, without running this process's clean-up at exit,
// which belongs to the process that started it.
[[noreturn]] void EndWorkerProcess();
