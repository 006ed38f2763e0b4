// `tiffnorm-batch report`: the state of every document of a manifest, as text or JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "batch/manifest.h"

// Writes the counts (done, warned, failed by class, locked, not run), the pages of the done
// results and the seconds of the last conversions; the failures summed by class and reason
// and the warnings by warning, each with its count and up to three inputs; the locked
// documents with the host, pid and age of their locks; then every failed document with its
// outcome, exit status, whether it failed for good, and reason, and every warned one with its
// warnings; last the files dead runs left in the state folder (the host and pid of each) that
// no run of this host will remove. As text, or as one
// JSON object (JsonString escapes its strings). Returns 0 when every document is done without
// a warning, else 1.
int ReportBatch(const std::vector<ManifestEntry>& entries, const std::string& stateFolder,
                bool json, std::ostream& out);

// The bytes as a JSON string, quotes included: valid UTF-8 passes unchanged, '"', '\' and
// bytes below 0x20 are escaped, and each byte that is not part of valid UTF-8 becomes
// \udcXX, XX its value (the lone low surrogate of Python's "surrogateescape").
std::string JsonString(const std::string& bytes);

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte there starts none.
size_t Utf8SequenceLength(const std::string& text, size_t at);

// Seconds as H:MM:SS.
std::string ClockDuration(long long seconds);
