// libtiff's warning and error handlers: every libtiff message becomes a log line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Logs "Warning in module <module>; <message>". Leaves the exit code alone, unless the
// message says that the data is damaged (SaysDataIsDamaged): then ReportDamagedData logs the
// reason after it, and the warning counts as an error and sets nExitCode to 1 (see
// core/damaged_data.h).
void TiffWarningHandler(const char* module, const char* format, va_list arguments);

// Logs "Error in module <module>; <message>" and sets nExitCode to 1.
void TiffErrorHandler(const char* module, const char* format, va_list arguments);

// How many errors TiffErrorHandler has logged in this process, so that a caller can tell
// whether libtiff reported a failure.
uint64_t TiffErrorsReported();

// From now on the module name and the whole message of every libtiff message pass through
// rewrite before the message is logged; null for none.
void RewriteTiffMessagesWith(std::string (*rewrite)(const std::string&));

// Installs the two handlers process-wide, dropping the ones libtiff had.
void InstallTiffHandlers();
