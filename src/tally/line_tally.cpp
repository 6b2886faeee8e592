#include "tally/line_tally.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstring>

namespace quon {
namespace {

// What the tally knows of a name: whether FILE.LST leaves it out, and its entry. Packed into
// the index's value: the low two bits the verdict, the rest the entry number + 1.
enum Verdict : std::int32_t { kUnknown = 0, kCounted = 1, kExcluded = 2 };

std::int32_t verdict_of(std::int32_t value) {
  return value & 3;
}
std::int32_t entry_of(std::int32_t value) {
  return (value >> 2) - 1;
}
std::int32_t pack(std::int32_t verdict, std::int64_t entry) {
  return static_cast<std::int32_t>(((entry + 1) << 2) | verdict);
}

bool is_upload(std::string_view marker) {
  return marker.size() == 3 && marker[0] == '(' && marker[1] == 'U' && marker[2] == ')';
}

// The marker, user and date of a line whose first 32 bytes hold them and no empty field before
// them, as in nearly every line: the commas of those bytes found at once. False, with nothing
// read, for any other line; the reader then goes on after the date when true.
inline bool first_three_fields(std::string_view line, std::string_view& marker,
                               std::string_view& user, std::string_view& date, FieldReader& rest) {
#if defined(__SSE2__)
  if (line.size() < 32) return false;
  const char* const p = line.data();
  const __m128i commas = _mm_set1_epi8(',');
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const std::uint32_t mask =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, commas))) |
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, commas))) << 16;
  const std::uint32_t after_first = mask & (mask - 1);
  const std::uint32_t after_second = after_first & (after_first - 1);
  if (after_second == 0) return false;  // fewer than three commas
  const unsigned first = static_cast<unsigned>(std::countr_zero(mask));
  const unsigned second = static_cast<unsigned>(std::countr_zero(after_first));
  const unsigned third = static_cast<unsigned>(std::countr_zero(after_second));
  if (second == first + 1 || third == second + 1) return false;  // an empty field
  marker = std::string_view(p, first);  // not empty: the line begins with "("
  user = std::string_view(p + first + 1, second - first - 1);
  date = std::string_view(p + second + 1, third - second - 1);
  rest = FieldReader(line.substr(third + 1));
  return true;
#else
  (void)line, (void)marker, (void)user, (void)date, (void)rest;
  return false;  // the plain walk reads every line
#endif
}

}  // namespace

std::uint64_t key_word(const char* key) {
  std::uint64_t w;
  std::memcpy(&w, key, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

KeyLimit::KeyLimit(std::string_view limit)
    : limit_(limit), word_(limit.size() == 8 ? key_word(limit.data()) : 0) {}

LineTally::LineTally(const ScanRules& rules)
    : rules_(rules),
      earliest_(rules.limits.earliest_limit),
      limit1_(rules.limits.limit1),
      limit2_(rules.limits.limit2) {}

// Whether a line counts does not depend on the order of its tests, so the cheap ones come first:
// most lines of a long log are older than the earliest limit.
bool LineTally::count_line(std::string_view line) {
  if (line.empty() || line[0] != '(') return false;
  std::string_view marker, user, date, unused, file;
  FieldReader reader(line);
  if (!first_three_fields(line, marker, user, date, reader)) {
    if (!reader.next(marker) || !reader.next(user) || !reader.next(date)) return true;
  }
  if (is_upload(marker)) return true;
  char key_bytes[8];
  if (!log_date_key(date, key_bytes)) return true;
  const std::uint64_t key = key_word(key_bytes);
  if (!earliest_.reached(key_bytes, key)) return true;
  if (!reader.next(unused) || !reader.next(file)) return true;
  if (rules_.names.state == ListState::on && user_listed(user)) return true;
  const std::int64_t entry = entry_for_field(file);
  if (entry < 0) return true;
  Counts& counts = counts_[static_cast<std::size_t>(entry)];
  counts.count1 += limit1_.reached(key_bytes, key);
  counts.count2 += limit2_.reached(key_bytes, key);
  return true;
}
// name_listed, asked once for each distinct user field of the range.
bool LineTally::user_listed(std::string_view user) {
  const NameIndex::Found found = users_.find_or_insert(user, -1);
  if (*found.value < 0) *found.value = name_listed(user, rules_.names) ? 1 : 0;
  return *found.value == 1;
}
// The entry a file field is tallied under, or -1 when FILE.LST leaves it out.
std::int64_t LineTally::entry_for_field(std::string_view field) {
  if (files_on() && rules_.files.has_pattern && field.find(' ') != std::string_view::npos)
    return entry_for_cut_field(field);
  const NameIndex::Found found = names_.find_or_insert(field, pack(kUnknown, -1));
  if (verdict_of(*found.value) == kUnknown) {
    const bool excluded = files_on() && file_excluded(field, rules_.files).excluded;
    *found.value = pack(excluded ? kExcluded : kCounted, entry_of(*found.value));
  }
  if (verdict_of(*found.value) == kExcluded) return -1;
  return ensure_entry(found);
}
// A field with a blank, examined by a pattern entry: it is tallied under the name cut at the
// blank, and its verdict may differ from that name's own.
std::int64_t LineTally::entry_for_cut_field(std::string_view field) {
  constexpr std::int32_t kNotYet = -2;
  const NameIndex::Found known = cut_fields_.find_or_insert(field, kNotYet);
  if (*known.value != kNotYet) return *known.value;
  const FileVerdict verdict = file_excluded(field, rules_.files);
  std::int64_t entry = -1;
  if (!verdict.excluded)
    entry = ensure_entry(
        names_.find_or_insert(field.substr(0, verdict.tallied_length), pack(kUnknown, -1)));
  *known.value = static_cast<std::int32_t>(entry);
  return entry;
}
std::int64_t LineTally::ensure_entry(const NameIndex::Found& found) {
  if (entry_of(*found.value) < 0) {
    counts_.push_back({static_cast<std::uint32_t>(found.item), hash_name(names_.key(found.item))});
    *found.value = pack(verdict_of(*found.value), static_cast<std::int64_t>(counts_.size()) - 1);
  }
  return entry_of(*found.value);
}
std::size_t LineTally::longest_user() const {
  return rules_.names.state == ListState::on ? rules_.names.longest : 0;
}

LongLine::LongLine(std::size_t longest_user)
    : caps_{0, 4, longest_user + 1, 10, 1, static_cast<std::size_t>(-1)} {}

void LongLine::clear() {
  kept_.clear();
  field_ = 0;
  in_field_ = 0;
  past_file_ = false;
}

void LongLine::add(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (p < end && !past_file_) {
    if (*p == ',') {
      if (in_field_ > 0) {
        if (field_ == 5) {
          past_file_ = true;
          break;
        }
        kept_.push_back(',');
        in_field_ = 0;
      }
      ++p;
      continue;
    }
    if (in_field_ == 0) ++field_;
    // The rest of the field up to the next comma, as much of it as its cap keeps.
    const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
    const char* const stop = comma ? static_cast<const char*>(comma) : end;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    const std::size_t cap = caps_[field_];
    if (in_field_ < cap) kept_.append(p, std::min(n, cap - in_field_));
    in_field_ += n;
    p = stop;
  }
}

}  // namespace quon
