#pragma once
// Where a scan's end stands in the log: the bytes from the line that ended it, and the end mark
// that ended it. Asked of the source the scan read, after the scan.

#include <cstdint>

#include "tally/tally.h"
#include "text/byte_source.h"

namespace quon {

// The bytes of the log from the start of the line that ended the scan to the size the scan read
// to; 0 where no line ended it or the source cannot be read again (a FIFO).
std::uint64_t bytes_from_stop(ByteSource& source, const ScanResult& scan);
// Where the text of the log ends at an end mark: the offset of the first 1A byte that does not
// come right after a CR, and the bytes after it; false when there is none or the source cannot
// be read again.
bool end_mark_at(ByteSource& source, std::uint64_t& offset, std::uint64_t& after);

}  // namespace quon
