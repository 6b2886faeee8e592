#include "run/arguments.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/vocabulary.h"

namespace quon {
namespace {

Invocation usage_error(std::string lines) {
  Invocation invocation;
  invocation.action = Invocation::Action::usage_error;
  invocation.error = std::move(lines) + "Try 'quon --help' for more information.\n";
  return invocation;
}

Invocation unrecognized(std::string_view arg) {
  return usage_error("quon: unrecognized option " + quoted(arg) + "\n");
}

// The options that take no value: a long name, and a letter where they have one.
struct Switch {
  std::string_view name;
  char letter;
  void (*set)(Invocation& invocation, bool& help, bool& version);
};
constexpr Switch kSwitches[] = {
    {"help", 'h', [](Invocation&, bool& help, bool&) { help = true; }},
    {"version", 'V', [](Invocation&, bool&, bool& version) { version = true; }},
    {"quiet", 'q', [](Invocation& i, bool&, bool&) { i.quiet = true; }},
    {"strict", 0, [](Invocation& i, bool&, bool&) { i.strict = true; }},
    {"check", 'n', [](Invocation& i, bool&, bool&) { i.check = true; }},
    {"dry-run", 0, [](Invocation& i, bool&, bool&) { i.check = true; }},
    {"preview", 0, [](Invocation& i, bool&, bool&) { i.preview = true; }},
    {"rotated", 0, [](Invocation& i, bool&, bool&) { i.rotated = true; }},
    {"wide-counts", 0, [](Invocation& i, bool&, bool&) { i.wide_counts = true; }},
};

// The options that take a value, a file or a text: --NAME VALUE or --NAME=VALUE.
struct ValueOption {
  std::string_view name;
  std::string Invocation::*value;
  const char* what;  // as the message for a missing value names it
};
constexpr ValueOption kValueOptions[] = {
    {"utf8", &Invocation::utf8_path, "a file"},
    {"text", &Invocation::text_path, "a file"},
    {"html", &Invocation::html_path, "a file"},
    {"title", &Invocation::title, "a title"},
};
const Switch* switch_named(std::string_view name) {
  for (const Switch& s : kSwitches) {
    if (s.name == name) return &s;
  }
  return nullptr;
}
const Switch* switch_lettered(char letter) {
  for (const Switch& s : kSwitches) {
    if (s.letter != 0 && s.letter == letter) return &s;
  }
  return nullptr;
}

// The directory of -C or --directory: the rest of the word where there is one, else the next
// word; false when there is none, or it is empty.
bool take_directory(std::string_view rest, bool in_word, const std::vector<std::string_view>& args,
                    std::size_t& k, Invocation& invocation) {
  if (in_word)
    invocation.directory = std::string(rest);
  else if (k + 1 < args.size())
    invocation.directory = std::string(args[++k]);
  else
    return false;
  return !invocation.directory.empty();
}

// A long option (--NAME or --NAME=VALUE) at args[k]; k moves past a value it takes. The usage
// error where it is none, or wants a value it lacks.
std::optional<Invocation> take_long(std::string_view arg, const std::vector<std::string_view>& args,
                                    std::size_t& k, Invocation& invocation, bool& help,
                                    bool& version) {
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  const bool has_value = arg.find('=') != std::string_view::npos;
  if (name == "directory") {
    if (!take_directory(has_value ? arg.substr(arg.find('=') + 1) : std::string_view(), has_value,
                        args, k, invocation))
      return usage_error("quon: option '--directory' requires a directory\n");
    return std::nullopt;
  }
  for (const ValueOption& option : kValueOptions) {
    if (option.name != name) continue;
    std::string& value = invocation.*option.value;
    if (has_value)
      value = std::string(arg.substr(arg.find('=') + 1));
    else if (k + 1 < args.size())
      value = std::string(args[++k]);
    if (value.empty())
      return usage_error("quon: option '--" + std::string(name) + "' requires " + option.what +
                         "\n");
    return std::nullopt;
  }
  const Switch* const on = switch_named(name);
  if (has_value || on == nullptr) return unrecognized(arg);
  on->set(invocation, help, version);
  return std::nullopt;
}

// Short options, alone or together (-qh); -C takes the rest of its word or the next word.
std::optional<Invocation> take_short(std::string_view arg,
                                     const std::vector<std::string_view>& args, std::size_t& k,
                                     Invocation& invocation, bool& help, bool& version) {
  for (std::size_t i = 1; i < arg.size(); ++i) {
    if (arg[i] == 'C') {
      if (!take_directory(arg.substr(i + 1), i + 1 < arg.size(), args, k, invocation))
        return usage_error("quon: option requires an argument -- 'C'\n");
      break;
    }
    const Switch* const on = switch_lettered(arg[i]);
    if (on == nullptr) return unrecognized(arg);
    on->set(invocation, help, version);
  }
  return std::nullopt;
}

}  // namespace

Invocation parse_arguments(const std::vector<std::string_view>& args) {
  Invocation invocation;
  bool help = false;
  bool version = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    // A plain word, and everything after "--", is a name for --check.
    if (arg == "--") {
      for (++k; k < args.size(); ++k) invocation.names.emplace_back(args[k]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      invocation.names.emplace_back(arg);
      continue;
    }
    const std::optional<Invocation> error =
        arg.starts_with("--") ? take_long(arg, args, k, invocation, help, version)
                              : take_short(arg, args, k, invocation, help, version);
    if (error) return *error;
  }
  // Without --check a plain word means nothing (a scheduler may pass a node number).
  if (!invocation.check) invocation.names.clear();
  if (help)
    invocation.action = Invocation::Action::help;
  else if (version)
    invocation.action = Invocation::Action::version;
  return invocation;
}

}  // namespace quon
