#pragma once
// Whether a block of DOS text needs decoding: a block whose every CR stands right before an LF
// and that holds no 1A is handed out in place, its lines' CR LF dropped as they go. The test
// runs on every block of a log: it uses the widest vectors the processor has (AVX2, else
// SSE2, else a plain walk), chosen once at run time.

#include <cstddef>

namespace quon::detail {

bool only_plain_line_ends(const char* data, std::size_t n);

// The forms of the test, for a test of each: the one above is the widest that runs here.
enum class Vectors { none, sse2, avx2 };
Vectors widest_vectors();
bool only_plain_line_ends(const char* data, std::size_t n, Vectors vectors);

}  // namespace quon::detail
