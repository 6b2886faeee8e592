#include "tally/line_tally.h"

namespace quon {
// cut_files_ and lists_asked_ are worked out from the flags before them, so the order in which the
// members are declared matters.
LineTally::LineTally(const ScanRules& rules, SharedTable& table)
    : rules_(rules),
      names_on_(rules.names.state == ListState::on),
      files_on_(rules.files.state == ListState::on),
      cut_files_(files_on_ && rules.files.has_pattern),
      lists_asked_(names_on_ || cut_files_),
      limits_(rules.limits.earliest_limit, rules.limits.limit1, rules.limits.limit2,
              today_word(rules)),
      days_(today_word(rules)),
      table_(table),
      plain_counts_(table.plain()),
      maker_(table),
      cache_(table) {}

void LineTally::send_counts() {
  table_.settle(maker_);
  cache_.flush();
}

// Of a line's oddities, those of a line before the earliest limit: a date written YYYY-MM-DD
// read as the date it is.
unsigned LineTally::old_oddities(const LineVerdict& v) const {
  const unsigned year_first = odd_bit(Oddity::year_first_date);
  if (!(v.odd & year_first) || v.date.size() < 10) return 0;
  const std::string_view d = v.date;
  const char key[8] = {d[0], d[1], d[2], d[3], d[5], d[6], d[8], d[9]};
  return limits_.earliest.reached(key_word(key)) ? 0 : year_first;
}

// The line's verdict (judge_line), then the lists: the user, and the file as the table finds it.
bool LineTally::tally(std::string_view line, LinePlace place, int sign, std::uint64_t commas) {
  if (line.empty() || line[0] != '(') return false;
  LineVerdict v;
  const Judged judged = judge_line(line, limits_, days_, v, commas);
  if (judged != Judged::old) tally_judged(line, place, sign, judged, v);
  return true;
}
void LineTally::tally_judged(std::string_view line, LinePlace place, int sign, Judged judged,
                             const LineVerdict& v) {
  if (v.odd != 0 && sign > 0) counts_.add_odd(v.odd, line_of(place), line, old_oddities(v));
  if (judged == Judged::not_counted) {
    if (v.why != NotCounted::before_limits) not_counted(v.why, sign);
    return;
  }
  if (names_on_ && user_listed(v.user)) {
    not_counted(NotCounted::listed_user, sign);
    return;
  }
  if (sign > 0 && !cut_at_blank(v.file)) {
    count_file(v.file, place, v.in1, v.in2);
    return;
  }
  finish_lines();
  EntryId id;
  if (!entry_for_field(v.file, id)) {
    not_counted(NotCounted::left_out, sign);
    return;
  }
  if (sign < 0) {
    table_.uncount(id, v.in1, v.in2);
    add_to_digest(id, v.in1, v.in2);
  } else {
    count_entry(id, table_.entry(id), place, v.in1, v.in2);
  }
}
void LineTally::add_pending(std::string_view name, LinePlace place, bool in1, bool in2) {
  if (pending_.full()) finish_oldest();
  const std::uint64_t hash = table_.hash(name);
  pending_.push(name, hash, place, in1, in2);
  table_.prefetch_slot(hash);
  if (const PendingLine* due = pending_.entry_due()) table_.prefetch_entry(due->hash, !cache_.on());
}
// The oldest pending line into the table; it stays pending when that fails.
void LineTally::finish_oldest() {
  const PendingLine& p = pending_.oldest();
  const FoundName found = find(p.file(), p.hash);
  if (found.excluded()) {
    not_counted(NotCounted::left_out, +1);
  } else {
    count_entry(found.id(), *found.entry, p.place, p.in1, p.in2);
  }
  pending_.pop();
}
void LineTally::finish_lines() {
  while (!pending_.empty()) finish_oldest();
}
std::uint64_t LineTally::first_unfinished(std::uint64_t n) const {
  return pending_.empty() ? n : line_of(pending_.oldest().place);
}
void LineTally::forget_lines() {
  pending_.clear();
  digest_ = 0;
  counts_ = LineCounts{};
  counted_ = 0;
  cache_.begin_range();
}
LineCounts LineTally::counts_of(std::uint64_t lines) const {
  LineCounts counts = counts_;
  std::uint64_t others = counted_;
  for (const std::uint64_t n : counts.not_counted) others += n;
  counts.not_counted[static_cast<std::size_t>(NotCounted::before_limits)] =
      lines > others ? lines - others : 0;
  return counts;
}
// name_listed, asked once for each distinct user field this thread meets.
bool LineTally::user_listed(std::string_view user) {
  if (!rules_.names.may_list(user.size())) return false;
  const auto found = users_.find_or_insert(user, UserVerdict::unknown);
  if (*found.value == UserVerdict::unknown)
    *found.value = name_listed(user, rules_.names) ? UserVerdict::listed : UserVerdict::not_listed;
  return *found.value == UserVerdict::listed;
}
// A field with a blank, examined by a pattern entry: it is tallied under the name cut at the
// blank, and its verdict may differ from that name's own.
bool LineTally::entry_for_cut_field(std::string_view field, EntryId& id) {
  CutField& known = *cut_fields_.find_or_insert(field, CutField{}).value;
  if (!known.known) {
    const FileVerdict verdict = file_excluded(field, rules_.files);
    CutField made;
    made.excluded = verdict.excluded;
    if (!verdict.excluded) made.id = find(field.substr(0, verdict.tallied_length)).id();
    made.known = true;
    known = made;
  }
  id = known.id;
  return !known.excluded;
}
std::size_t LineTally::longest_user() const {
  return rules_.names.state == ListState::on ? rules_.names.longest : 0;
}

}  // namespace quon
