#pragma once
// Whether a block of DOS text needs decoding: a block whose every CR stands right before an LF
// and that holds no 1A is handed out in place, its lines' CR LF dropped as they go. The test
// runs on every block of a log: it uses the widest vectors the processor has (AVX2, else
// SSE2, else a plain walk), chosen once at run time.

#include <cstddef>

namespace quon::detail {

bool only_plain_line_ends(const char* data, std::size_t n);

// The forms of the test, for a test of each: the one above is the widest that runs here.
// avx2 is chosen where the processor has the bit instructions that came with AVX2 as well (BMI1
// and BMI2, which nearly every processor with AVX2 has): the code of that form may use them.
enum class Vectors { none, sse2, avx2 };
#define QUON_AVX2_TARGET "avx2,bmi,bmi2"

Vectors widest_vectors();
bool only_plain_line_ends(const char* data, std::size_t n, Vectors vectors);

}  // namespace quon::detail
