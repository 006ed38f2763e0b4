// In-process timings of the lossless paths on a 100-page Group 4 document: the raw page copy,
// page splitting mode and the conversion check, each beside the bare libtiff work it cannot
// avoid, so that the program's own overhead shows as the difference.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "bench_pages.h"
#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"
#include "inspect/tiff_conversion_necessary.h"
#include "multipage/split_tiff.h"

namespace {

constexpr int kPages = 100;

// A private folder holding the two 100-page documents, made once and removed at exit.
struct Inputs {
  std::filesystem::path folder;
  std::string converting;  // 200 dpi: needs conversion to 300 dpi
  std::string conforming;  // 300 dpi Group 4: needs none
};

const Inputs& GetInputs() {
  static const Inputs inputs = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tiffnorm_bench_XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Inputs made{pattern, pattern + "/doc100_200_g4.tif", pattern + "/doc100_300_g4.tif"};
    std::vector<benchpages::PageSpec> pages200, pages300;
    for (uint32_t i = 0; i < kPages; ++i) {
      pages200.push_back({benchpages::Kind::kText, COMPRESSION_CCITTFAX4, 200, 1000 + i});
      pages300.push_back({benchpages::Kind::kText, COMPRESSION_CCITTFAX4, 300, 2000 + i});
    }
    if (!benchpages::WriteTiff(made.converting, pages200) ||
        !benchpages::WriteTiff(made.conforming, pages300)) {
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(GetInputs().folder, ignored);
    });
    return made;
  }();
  return inputs;
}

// Swaps standard output for a string buffer while a benchmark runs, as the log would go to a
// file or pipe in a pipeline.
struct QuietLog {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  ~QuietLog() { std::cout.rdbuf(saved); }
};

// libtiff alone: open the document and walk its directories, as tiffinfo does at least.
void BM_WalkDirectories(benchmark::State& state) {
  const std::string input = GetInputs().conforming;
  for (auto _ : state) {
    TiffHandle tiff = OpenTiff(input, "r");
    int pages = 0;
    do {
      ++pages;
    } while (TIFFReadDirectory(tiff.get()));
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_WalkDirectories)->Unit(benchmark::kMillisecond);

// The check on a conforming document reads and logs every page.
void BM_TiffConversionNecessary(benchmark::State& state) {
  const std::string input = GetInputs().conforming;
  ResetJobState();
  gSettings.sRequestedColor = "0";
  gSettings.nRequestedResolution = 300;
  QuietLog quiet;
  for (auto _ : state) {
    int32_t nPageCount = 0;
    const bool necessary = TiffConversionNecessary(input, nPageCount);
    if (necessary || nPageCount != kPages) state.SkipWithError("unexpected check result");
    quiet.sink.str("");
  }
}
BENCHMARK(BM_TiffConversionNecessary)->Unit(benchmark::kMillisecond);

// CopyTiffDirectory for every page into one new file: the copy the driver makes per page.
void BM_CopyTiffDirectory(benchmark::State& state) {
  const std::string input = GetInputs().converting;
  const std::string output = (GetInputs().folder / "copy.tif").string();
  for (auto _ : state) {
    TiffHandle source = OpenTiff(input, "r");
    TiffHandle destination = OpenTiff(output, "w");
    do {
      if (!CopyTiffDirectory(source.get(), destination.get()) ||
          !TIFFWriteDirectory(destination.get())) {
        state.SkipWithError("copy failed");
        break;
      }
    } while (TIFFReadDirectory(source.get()));
  }
  std::filesystem::remove(output);
}
BENCHMARK(BM_CopyTiffDirectory)->Unit(benchmark::kMillisecond);

// Page splitting mode: one file per page.
void BM_SplitTiff(benchmark::State& state) {
  const std::string input = GetInputs().converting;
  const std::filesystem::path pages = GetInputs().folder / "pages";
  std::filesystem::create_directories(pages);
  ResetJobState();
  for (auto _ : state) {
    SplitTiff(input, (pages / "page_%d.tif").string());
    if (nExitCode != 0) state.SkipWithError("split failed");
  }
  std::filesystem::remove_all(pages);
}
BENCHMARK(BM_SplitTiff)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  InstallTiffHandlers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GetInputs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
