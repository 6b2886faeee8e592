#pragma once
// One scan of a log's files on threads: the ranges of every file handed out in order, counted
// into one table, the ranges past a stop taken back, the entries put in first order.

#include <cstddef>
#include <vector>

#include "tally/tally.h"

namespace quon::detail {

// How a scan on threads went, besides its result.
struct Attempt {
  bool out_of_memory = false;  // a thread ran short of memory: the table is not made
  bool first_unknown = false;  // see SharedTable::collect: the table is not made
  std::size_t entries = 0;     // entries made by then
  std::size_t threads = 0;     // threads that scanned
};

// One scan of the files as they are, on up to options.threads threads.
LogsScan scan_with_threads(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                           const ScanOptions& options, Attempt& attempt);

}  // namespace quon::detail
