// Times the thumbnails the batch runner makes when a document has ended, document by
// document, for the bench's 1,000-document manifest.
//
// Usage: time_thumbnails MANIFEST
// Makes each document's thumbnails in MANIFEST.state (its input's first page and its result's
// first pages, as `run` does) and prints "documents thumbnails seconds cpu-seconds": the
// documents, the thumbnails made, the seconds all took and the processor seconds they used.
#include <tiffio.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "batch/document_state.h"
#include "batch/make_thumbnails.h"
#include "batch/manifest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: time_thumbnails MANIFEST" << std::endl;
    return 2;
  }
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::vector<ManifestEntry> entries;
  std::string error;
  if (!ReadManifest(argv[1], &entries, &error)) {
    std::cerr << error << std::endl;
    return 2;
  }
  const std::string stateFolder = StateFolder(argv[1]);
  long long made = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  for (const ManifestEntry& entry : entries) {
    std::unique_ptr<TIFF, decltype(&TIFFClose)> result(TIFFOpen(entry.sResult.c_str(), "rm"),
                                                       &TIFFClose);
    const long long pages = result ? TIFFNumberOfDirectories(result.get()) : 0;
    result.reset();
    made += MakeDocumentThumbnails(entry, stateFolder, pages);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::cout << entries.size() << " " << made << " " << seconds << " " << cpu << std::endl;
  return 0;
}
