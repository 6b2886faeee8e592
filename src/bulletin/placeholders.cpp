#include "bulletin/bulletin.h"

namespace quon {

std::string& replace_all(std::string& line, std::string_view token, std::string_view replacement) {
  // An empty token would be found at every position, and the loops below would never end.
  if (token.empty()) return line;
  std::size_t at = line.find(token);
  if (at == std::string::npos) return line;
  if (replacement.size() == token.size()) {
    // Every replacement of the program keeps the length: write it in place.
    while (at != std::string::npos) {
      line.replace(at, token.size(), replacement);
      at = line.find(token, at + token.size());
    }
    return line;
  }
  std::string result;
  std::size_t from = 0;
  while (at != std::string::npos) {
    result.append(line, from, at - from);
    result.append(replacement);
    // The search goes on in the old text behind the token, so a replacement that holds the token
    // is not expanded again.
    from = at + token.size();
    at = line.find(token, from);
  }
  result.append(line, from, std::string::npos);
  line.swap(result);
  return line;
}

void fill_credit(std::string& line, bool& credit_seen) {
  if (line.find(kCreditToken) == std::string::npos) return;
  replace_all(line, kCreditToken, kCreditHandle);
  credit_seen = true;
}

std::string with_stand_ins(std::string text) {
  for (char& c : text) {
    if (c == '\x1b') c = kEscapeStandIn;
  }
  return text;
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t kWidth = 12;
  // A name comes from the log, not from the art: no byte of it may begin a sequence that a
  // caller's terminal obeys.
  std::string shown =
      with_stand_ins(std::string(name.substr(0, name.size() > kWidth ? kWidth - 1 : name.size())));
  if (name.size() > kWidth) return shown + "~";
  shown.resize(kWidth, ' ');
  return shown;
}

namespace {

// A count of 99 or more over each count token of line and as many of the blanks right before it
// as its digits need; "+" and nines over the token and all those blanks where they do not fit;
// the token as it is where no blank stands before it. shown: what the first token became.
std::string with_wide_count(const std::string& line, std::string_view token, std::uint64_t count,
                            std::string& shown) {
  const std::string digits = std::to_string(count);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = line.find(token); at != std::string::npos; at = line.find(token, from)) {
    std::size_t blanks = 0;
    while (at - blanks > from && line[at - blanks - 1] == ' ') ++blanks;
    std::string text(token);
    std::size_t taken = 0;  // of the blanks
    if (blanks > 0 && digits.size() <= blanks + token.size()) {
      taken = digits.size() - std::min(digits.size(), token.size());
      text = digits;
    } else if (blanks > 0) {
      taken = blanks;
      text = "+" + std::string(blanks + token.size() - 1, '9');
    }
    out.append(line, from, at - taken - from).append(text);
    if (from == 0 && shown.empty()) shown = text;
    from = at + token.size();
  }
  out.append(line, from, std::string::npos);
  return out;
}

}  // namespace

void fill_column(std::string& line, const ColumnTokens& tokens, const EntryTable& table,
                 std::size_t& cursor, SortKey key, std::vector<ShownPlace>* shown,
                 CountStyle style) {
  if (line.find(tokens.count) == std::string::npos) return;
  const DownloadEntry* entry = cursor < table.size() ? &table[cursor] : nullptr;
  const std::uint64_t count =
      entry == nullptr ? 0 : (key == SortKey::count1 ? entry->count1 : entry->count2);
  std::string count_text;
  std::string name_text;
  if (count == 0) {
    count_text = kCountFiller;
    name_text = kNameFiller;
  } else if (count >= 99) {
    // "+99" takes the blank before the token too; a token with none stays as it is.
    count_text = line.find(tokens.wide_count) != std::string::npos ? "+99" : tokens.count;
    name_text = shown_name(entry->name());
  } else {
    const std::string digits = render_decimal(static_cast<std::int64_t>(count));
    count_text = count < 10 ? "0" + digits : digits;
    name_text = shown_name(entry->name());
  }
  if (count >= 99 && style == CountStyle::wide) {
    count_text.clear();
    line = with_wide_count(line, tokens.count, count, count_text);
  } else {
    replace_all(line, count >= 99 ? tokens.wide_count : tokens.count, count_text);
  }
  // The count's digits may complete a name token: the name is looked for after them.
  const bool has_name = line.find(tokens.name) != std::string::npos;
  replace_all(line, tokens.name, name_text);
  if (shown != nullptr) {
    if (!has_name) name_text.clear();
    shown->push_back({cursor, std::move(count_text), std::move(name_text), entry, count});
  }
  ++cursor;
}

}  // namespace quon
