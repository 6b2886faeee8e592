#include "tally/line_tally.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstring>

namespace quon {
namespace {

bool is_upload(std::string_view marker) {
  return marker.size() == 3 && marker[0] == '(' && marker[1] == 'U' && marker[2] == ')';
}

// The commas of a line's first bytes after its first three fields, 16 bytes more at a time as
// the fields need them, up to the first 64 bytes of the line. The fields they bound are read
// from the mask; a field that runs past those bytes, or an empty one, is left to the
// FieldReader.
class LeadCommas {
 public:
  // mask: the commas of the first `loaded` bytes past `next`, where the fourth field starts.
  LeadCommas(std::string_view line, std::uint64_t mask, unsigned loaded, unsigned next)
      : line_(line), mask_(mask), loaded_(loaded), next_(next) {}
  // The next field, when the first bytes hold the comma that ends it and it is not empty.
  bool take(std::string_view& field) {
    while (mask_ == 0) {
      if (!load()) return false;
    }
    const unsigned comma = static_cast<unsigned>(std::countr_zero(mask_));
    if (comma == next_) return false;
    field = std::string_view(line_.data() + next_, comma - next_);
    next_ = comma + 1;
    mask_ &= mask_ - 1;
    return true;
  }
  // Where the field after the last one taken starts.
  std::size_t next() const { return next_; }

 private:
#if defined(__SSE2__)
  std::uint64_t commas_at(unsigned at) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line_.data() + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
  }
#endif
  bool load() {
#if defined(__SSE2__)
    if (loaded_ == 64 || loaded_ + 16 > line_.size()) return false;
    mask_ |= commas_at(loaded_) << loaded_;
    loaded_ += 16;
    return true;
#else
    return false;  // the plain walk reads every line
#endif
  }

  std::string_view line_;
  std::uint64_t mask_;  // bit k: byte k is a comma not yet taken
  unsigned loaded_;     // bytes looked at
  unsigned next_;
};

// The marker, user and date of a line whose first 32 bytes hold them and no empty field before
// them, as in nearly every line: the commas of those bytes found at once. False, with nothing
// read, for any other line; when true, rest holds the commas after the date.
inline bool first_three_fields(std::string_view line, std::string_view& marker,
                               std::string_view& user, std::string_view& date, LeadCommas& rest) {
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
  rest = LeadCommas(line, after_second & (after_second - 1), 32, third + 1);
  return true;
#else
  (void)line, (void)marker, (void)user, (void)date, (void)rest;
  return false;  // the plain walk reads every line
#endif
}

// Whether s holds a blank: eight bytes at a time where the machine is little-endian, the last
// word overlapping the one before it.
inline bool has_blank(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  if (std::endian::native == std::endian::little && n >= 8) {
    const auto blank_in = [](std::uint64_t word) {
      const std::uint64_t x = word ^ 0x2020202020202020ull;
      return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    };
    for (; n > 8; p += 8, n -= 8) {
      if (blank_in(load64(p))) return true;
    }
    return blank_in(load64(p + n - 8));
  }
  for (; n > 0; ++p, --n) {
    if (*p == ' ') return true;
  }
  return false;
}

}  // namespace

KeyLimit::KeyLimit(std::string_view limit)
    : limit_(limit), word_(limit.size() == 8 ? key_word(limit.data()) : 0) {}

bool KeyLimit::reached_by_bytes(std::uint64_t key) const {
  char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>(key >> (56 - 8 * k));
  return std::string_view(bytes, 8).compare(limit_) >= 0;
}

LineTally::LineTally(const ScanRules& rules, SharedTable& table)
    : rules_(rules),
      earliest_(rules.limits.earliest_limit),
      limit1_(rules.limits.limit1),
      limit2_(rules.limits.limit2),
      table_(table),
      unsent_(table.shared() ? std::size_t{1} << kUnsentSetBits : 0),
      through_cache_(!unsent_.empty()) {
  unsent_sets_.reserve(unsent_.size());  // never grown while counting
}

void LineTally::send(Unsent& u) {
  if (u.id != kNoEntry) table_.add(EntryId{u.id}, u.count1, u.count2);
  u = Unsent{};
}

void LineTally::send_counts() {
  table_.settle(maker_);
  send_cached();
}

void LineTally::send_cached() {
  for (const std::uint32_t k : unsent_sets_) {
    for (Unsent& u : unsent_[k].ways) send(u);
  }
  unsent_sets_.clear();
}

// Whether a line counts does not depend on the order of its tests, so the cheap ones come first:
// most lines of a long log are older than the earliest limit.
bool LineTally::tally(std::string_view line, LinePlace place, int sign) {
  if (line.empty() || line[0] != '(') return false;
  std::string_view marker, user, date, unused, file;
  FieldReader reader(line);
  LeadCommas rest(line, 0, 64, 0);
  const bool three = first_three_fields(line, marker, user, date, rest);
  if (!three) {
    if (!reader.next(marker) || !reader.next(user) || !reader.next(date)) return true;
  }
  if (is_upload(marker)) return true;
  std::uint64_t key;
  if (!log_date_word(date, key) || !earliest_.reached(key)) return true;
  // The next two fields from the commas of the first bytes where they hold them.
  if (three) {
    if (!rest.take(unused)) {
      reader = FieldReader(line.substr(rest.next()));
      if (!reader.next(unused) || !reader.next(file)) return true;
    } else if (!rest.take(file)) {
      reader = FieldReader(line.substr(rest.next()));
      if (!reader.next(file)) return true;
    }
  } else if (!reader.next(unused) || !reader.next(file)) {
    return true;
  }
  if (rules_.names.state == ListState::on && user_listed(user)) return true;
  const bool in1 = limit1_.reached(key);
  const bool in2 = limit2_.reached(key);
  if (sign > 0 && table_.size() > kPendingFrom && file.size() <= sizeof(Pending::name) &&
      !cut_at_blank(file)) {
    add_pending(file, place, in1, in2);
    return true;
  }
  finish_lines();
  EntryId id;
  if (!entry_for_field(file, id)) return true;
  if (sign < 0) {
    table_.uncount(id, in1, in2);
    add_to_digest(id, in1, in2);
  } else {
    count_entry(id, place, in1, in2);
  }
  return true;
}
void LineTally::add_pending(std::string_view name, LinePlace place, bool in1, bool in2) {
  if (pending_count_ == kPending) finish_oldest();
  Pending& p = pending_[(pending_first_ + pending_count_++) % kPending];
  p.hash = table_.hash(name);
  p.place = place;
  copy_short(p.name, name.data(), name.size());
  p.length = static_cast<std::uint8_t>(name.size());
  p.in1 = in1;
  p.in2 = in2;
  table_.prefetch_slot(p.hash);
  if (pending_count_ > kEntryAhead)
    table_.prefetch_entry(
        pending_[(pending_first_ + pending_count_ - 1 - kEntryAhead) % kPending].hash,
        !through_cache_);
}
// The oldest pending line into the table; it stays pending when that fails.
void LineTally::finish_oldest() {
  const Pending& p = pending_[pending_first_];
  const std::string_view name(p.name, p.length);
  const FoundName found = find(name, p.hash);
  if (!found.excluded) count_entry(found.id, p.place, p.in1, p.in2);
  pending_first_ = (pending_first_ + 1) % kPending;
  --pending_count_;
}
void LineTally::finish_lines() {
  while (pending_count_ > 0) finish_oldest();
}
std::uint64_t LineTally::first_unfinished(std::uint64_t n) const {
  if (pending_count_ == 0) return n;
  return pending_[pending_first_].place & ((LinePlace{1} << 40) - 1);
}
void LineTally::forget_lines() {
  pending_count_ = 0;
  digest_ = 0;
  through_cache_ = !unsent_.empty();
  tried_ = missed_ = 0;
}
void LineTally::count_entry(EntryId id, LinePlace place, bool in1, bool in2) {
  add_to_digest(id, in1, in2);
  table_.note_first(id, place);
  if (through_cache_)
    add_through_cache(id, in1, in2);
  else
    table_.add(id, in1, in2);
}
void LineTally::add_through_cache(EntryId id, bool in1, bool in2) {
  const std::uint32_t n = static_cast<std::uint32_t>(id);
  const std::uint32_t k = (n * 0x9E3779B1u) >> (32 - kUnsentSetBits);
  UnsentSet& set = unsent_[k];
  if (set.ways[0].id == kNoEntry) unsent_sets_.push_back(k);
  Unsent* u = nullptr;
  for (Unsent& way : set.ways) {
    if (way.id == n) u = &way;
  }
  if (u == nullptr) {
    u = &set.ways[0];
    for (Unsent& way : set.ways) {
      if (way.count1 + way.count2 < u->count1 + u->count2) u = &way;
    }
    send(*u);
    u->id = n;
    ++missed_;
  }
  // A count that would leave 32 bits goes to the table first.
  if (u->count1 >= (1u << 31) || u->count2 >= (1u << 31)) {
    send(*u);
    u->id = n;
  }
  u->count1 += in1;
  u->count2 += in2;
  if (++tried_ == kUnsentTrial && missed_ > kUnsentTrial / 2) {
    send_cached();
    through_cache_ = false;
  }
}
// name_listed, asked once for each distinct user field this thread meets.
bool LineTally::user_listed(std::string_view user) {
  if (!rules_.names.may_list(user.size())) return false;
  const auto found = users_.find_or_insert(user, UserVerdict::unknown);
  if (*found.value == UserVerdict::unknown)
    *found.value = name_listed(user, rules_.names) ? UserVerdict::listed : UserVerdict::not_listed;
  return *found.value == UserVerdict::listed;
}
FoundName LineTally::find(std::string_view name, std::uint64_t hash) {
  return table_.find_or_add(
      maker_, name, hash, [&] { return files_on() && file_excluded(name, rules_.files).excluded; });
}
bool LineTally::cut_at_blank(std::string_view field) const {
  return files_on() && rules_.files.has_pattern && has_blank(field);
}
bool LineTally::entry_for_field(std::string_view field, EntryId& id) {
  if (cut_at_blank(field)) return entry_for_cut_field(field, id);
  const FoundName found = find(field);
  id = found.id;
  return !found.excluded;
}
// A field with a blank, examined by a pattern entry: it is tallied under the name cut at the
// blank, and its verdict may differ from that name's own.
bool LineTally::entry_for_cut_field(std::string_view field, EntryId& id) {
  CutField& known = *cut_fields_.find_or_insert(field, CutField{}).value;
  if (!known.known) {
    const FileVerdict verdict = file_excluded(field, rules_.files);
    CutField made;
    made.excluded = verdict.excluded;
    if (!verdict.excluded) made.id = find(field.substr(0, verdict.tallied_length)).id;
    made.known = true;
    known = made;
  }
  id = known.id;
  return !known.excluded;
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
