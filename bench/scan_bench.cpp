// The log scan alone, on a log file given in QUON_BENCH_LOG (the one `make bench` writes), with
// one thread and with several: the cost of a line without the rest of the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tally/tally.h"

namespace {

void scan(benchmark::State& state) {
  const char* path = std::getenv("QUON_BENCH_LOG");
  if (path == nullptr) {
    state.SkipWithError("QUON_BENCH_LOG names no log");
    return;
  }
  quon::NameList names = quon::make_name_list({"Caller 1", "CALLER 2", "caller 3"});
  quon::FileList files = quon::make_file_list({"*.GIF", "F000001.ZIP", "*.DOC"});
  const quon::DateLimits limits{"20000101", "20000601", "20000101"};
  quon::ScanOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  std::size_t lines = 0;
  for (auto _ : state) {
    const int fd = open(path, O_RDONLY);
    quon::FdSource source(fd);
    quon::ScanResult result = quon::scan_download_log(source, {names, files, limits}, options);
    benchmark::DoNotOptimize(result.table.size());
    lines = 0;
    for (const auto& e : result.table) lines += e.count1;
    close(fd);
  }
  state.counters["ns_per_counted_line"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(scan)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
