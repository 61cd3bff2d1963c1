#include "cli/parser.hpp"

#include "term/char_width.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>

namespace vuk::cli {

// ---------------------------------------------------------------------------------------------
// Matches

bool Matches::is_present(const std::string& id) const {
  return std::find(present.begin(), present.end(), id) != present.end();
}

std::optional<std::string> Matches::one(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> Matches::many(const std::string& id) const {
  auto it = values.find(id);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

// ---------------------------------------------------------------------------------------------
// Text widths

std::size_t display_width(const std::string& text) {
  std::size_t width = 0;
  utf8::for_each_scalar(text, [&](char32_t c) { width += static_cast<std::size_t>(term::char_width(c)); });
  return width;
}

namespace {

constexpr std::size_t kTermWidth = 100;
constexpr const char* kTab = "  ";
constexpr const char* kNextLineIndent = "        ";
constexpr int kLateOrder = 999;

// ---------------------------------------------------------------------------------------------
// The command as the parser sees one level: its own arguments, the global options of the levels
// above, the built-in help (and version on the top level), and the generated `help` subcommand.

struct LevelArg {
  ArgDef def;
  char short_name = 0;
  int order = kLateOrder;
  bool is_help = false;
  bool is_version = false;
};

struct Level {
  const CommandDef* cmd = nullptr;
  std::string usage_name;  // "vuk send"
  std::vector<LevelArg> args;
  std::vector<const CommandDef*> subcommands;  // including the generated help
  bool is_help_command = false;

  const LevelArg* by_long(const std::string& l) const {
    for (const auto& a : args)
      if (!a.def.positional() && a.def.long_name == l) return &a;
    return nullptr;
  }
  const LevelArg* by_short(char c) const {
    for (const auto& a : args)
      if (a.short_name == c) return &a;
    return nullptr;
  }
  const LevelArg* by_id(const std::string& id) const {
    for (const auto& a : args)
      if (a.def.id == id) return &a;
    return nullptr;
  }
  std::vector<const LevelArg*> positionals() const {
    std::vector<const LevelArg*> out;
    for (const auto& a : args)
      if (a.def.positional()) out.push_back(&a);
    return out;
  }
  bool long_help_exists() const {
    if (!cmd->long_about.empty()) return true;
    for (const auto& a : args)
      if (!a.def.hidden && !a.def.long_help.empty()) return true;
    return false;
  }
};

const CommandDef& help_command() {
  static const CommandDef def = [] {
    CommandDef c;
    c.name = "help";
    c.about = "Print this message or the help of the given subcommand(s)";
    ArgDef a;
    a.id = "subcommand";
    a.value_name = "COMMAND";
    a.multiple = true;
    a.help = "Print help for the subcommand(s)";
    c.args.push_back(a);
    return c;
  }();
  return def;
}

Level make_level(const std::vector<const CommandDef*>& chain) {
  Level lv;
  lv.cmd = chain.back();
  lv.is_help_command = lv.cmd == &help_command();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i) lv.usage_name += ' ';
    lv.usage_name += chain[i]->name;
  }
  // Own options are listed in definition order, then the global options of the levels above,
  // then help and version.
  for (std::size_t depth = 0; depth + 1 < chain.size(); ++depth) {
    for (const auto& a : chain[depth]->args)
      if (a.global) lv.args.push_back({a, 0, kLateOrder - 1, false, false});
  }
  int order = 0;
  for (const auto& a : lv.cmd->args) {
    LevelArg la{a, 0, kLateOrder, false, false};
    if (!a.positional()) la.order = order++;
    lv.args.push_back(la);
  }
  LevelArg help;
  help.def.id = "help";
  help.def.long_name = "help";
  help.def.kind = ValueKind::Flag;
  help.short_name = 'h';
  help.is_help = true;
  lv.args.push_back(help);
  if (!lv.cmd->version.empty()) {
    LevelArg version;
    version.def.id = "version";
    version.def.long_name = "version";
    version.def.kind = ValueKind::Flag;
    version.def.help = "Print version";
    version.short_name = 'V';
    version.is_version = true;
    lv.args.push_back(version);
  }
  bool long_help = lv.long_help_exists();
  for (auto& a : lv.args) {
    if (!a.is_help) continue;
    if (long_help) {
      a.def.help = "Print help (see more with '--help')";
      a.def.long_help = "Print help (see a summary with '-h')";
    } else {
      a.def.help = "Print help";
    }
  }
  for (const auto& s : lv.cmd->subcommands) lv.subcommands.push_back(&s);
  if (!lv.cmd->subcommands.empty()) lv.subcommands.push_back(&help_command());
  return lv;
}

// ---------------------------------------------------------------------------------------------
// How arguments are written in help lists and usage lines

std::string arg_display(const ArgDef& a, std::optional<bool> required = std::nullopt) {
  if (a.positional()) {
    bool req = required.value_or(a.required);
    std::string s = req ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    if (a.multiple) s += "...";
    return s;
  }
  std::string s = "--" + a.long_name;
  if (a.takes_value()) s += " <" + a.value_name + ">";
  return s;
}

std::string spec_vals(const ArgDef& a, bool use_long) {
  (void)use_long;
  if (a.takes_value() && a.default_value) {
    std::string v = *a.default_value;
    bool ws = std::any_of(v.begin(), v.end(), [](unsigned char c) { return std::isspace(c); });
    return "[default: " + (ws ? "\"" + v + "\"" : v) + "]";
  }
  return {};
}

void indent_following_lines(std::string& text, const std::string& indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  text = std::move(out);
}

std::string trim_trailing_blanks_per_line(const std::string& text) {
  std::string out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += '\n';
      line.clear();
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  return out;
}

bool shown(const LevelArg& a) { return !a.def.hidden; }

void write_args(std::string& w, const std::vector<const LevelArg*>& args, bool use_long) {
  std::size_t longest = 2;
  for (const auto* a : args) {
    if (a->def.takes_value() || !a->def.long_name.empty() || a->short_name == 0)
      longest = std::max(longest, display_width(arg_display(a->def)));
  }
  bool next_line = use_long;
  if (!next_line) {
    for (const auto* a : args) {
      std::string sv = spec_vals(a->def, false);
      std::string h = a->def.help.empty() ? a->def.long_help : a->def.help;
      std::size_t hw = display_width(h) + display_width(sv);
      std::size_t taken = a->def.positional() ? longest + 4 : longest + 8;
      if (kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
          hw > kTermWidth - taken) {
        next_line = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const LevelArg& a = *args[i];
    if (i) {
      w += "\n";
      if (next_line && use_long) w += "\n";
    }
    w += kTab;
    if (!a.def.positional()) {
      if (a.short_name) {
        w += '-';
        w += a.short_name;
        w += ", ";
      } else {
        w += "    ";
      }
      w += "--" + a.def.long_name;
      if (a.def.takes_value()) w += " <" + a.def.value_name + ">";
    } else {
      w += arg_display(a.def);
    }
    std::size_t self_len = display_width(arg_display(a.def));
    if (!next_line) w += std::string(longest + 2 - self_len, ' ');

    std::string help = use_long ? (a.def.long_help.empty() ? a.def.help : a.def.long_help)
                                : (a.def.help.empty() ? a.def.long_help : a.def.help);
    std::string sv = spec_vals(a.def, use_long);
    if (!sv.empty()) {
      if (!help.empty()) help += use_long ? "\n\n" : " ";
      help += sv;
    }
    std::size_t spaces = next_line ? 10 : (a.def.positional() ? longest + 4 : longest + 8);
    if (next_line) {
      if (help.empty()) continue;
      w += "\n";
      w += kTab;
      w += kNextLineIndent;
    }
    indent_following_lines(help, std::string(spaces, ' '));
    w += help;
  }
}

void write_subcommands(std::string& w, const Level& lv) {
  std::vector<const CommandDef*> visible;
  for (const auto* s : lv.subcommands)
    if (!s->hidden) visible.push_back(s);
  std::size_t longest = 2;
  for (const auto* s : visible) longest = std::max(longest, display_width(s->name));
  bool next_line = false;
  for (const auto* s : visible) {
    std::size_t taken = longest + 4;
    if (kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
        display_width(s->about) > kTermWidth - taken)
      next_line = true;
  }
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (i) w += "\n";
    w += kTab;
    w += visible[i]->name;
    if (next_line) {
      w += "\n";
      w += kTab;
      w += kNextLineIndent;
    } else {
      w += std::string(longest + 2 - display_width(visible[i]->name), ' ');
    }
    std::string about = visible[i]->about;
    indent_following_lines(about, std::string(next_line ? 10 : longest + 4, ' '));
    w += about;
  }
}

std::vector<const LevelArg*> sorted_options(const Level& lv) {
  std::vector<const LevelArg*> out;
  for (const auto& a : lv.args)
    if (!a.def.positional() && shown(a)) out.push_back(&a);
  auto key = [](const LevelArg* a) {
    std::string k;
    if (a->short_name) {
      k = static_cast<char>(std::tolower(static_cast<unsigned char>(a->short_name)));
      k += std::islower(static_cast<unsigned char>(a->short_name)) ? '0' : '1';
    } else {
      k = a->def.long_name;
    }
    return std::make_pair(a->order, k);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const LevelArg* x, const LevelArg* y) { return key(x) < key(y); });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Usage lines

bool needs_options_tag(const Level& lv) {
  for (const auto& a : lv.args) {
    if (a.def.positional() || a.is_help || a.is_version) continue;
    if (a.def.hidden || a.def.required) continue;
    return true;
  }
  return false;
}

bool has_visible_subcommands(const Level& lv) {
  return std::any_of(lv.subcommands.begin(), lv.subcommands.end(),
                     [](const CommandDef* c) { return !c->hidden; });
}

std::string help_usage(const Level& lv) {
  std::string s = lv.usage_name + " ";
  if (needs_options_tag(lv)) s += "[OPTIONS] ";
  for (const auto& a : lv.args)
    if (!a.def.positional() && a.def.required && !a.def.hidden) s += arg_display(a.def, true) + " ";
  for (const auto* p : lv.positionals())
    if (!p->def.hidden) s += arg_display(p->def) + " ";
  if (has_visible_subcommands(lv)) s += lv.cmd->subcommand_required ? "<COMMAND>" : "[COMMAND]";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return "Usage: " + s;
}

// The usage of an error that names what was used: the required arguments (including those that
// used arguments require), then the used ones, then every positional.
std::string smart_usage(const Level& lv, const std::vector<std::string>& required,
                        const std::vector<std::string>& used) {
  if (used.empty() && required.empty()) return help_usage(lv);
  std::string s = lv.usage_name + " ";
  std::vector<std::string> opts;
  std::map<std::size_t, std::string> pos_required;
  auto positions = lv.positionals();
  auto add = [&](const std::string& id) {
    const LevelArg* a = lv.by_id(id);
    if (!a) return;
    if (a->def.positional()) {
      for (std::size_t i = 0; i < positions.size(); ++i)
        if (positions[i] == a) pos_required[i] = arg_display(a->def, true);
      return;
    }
    std::string d = arg_display(a->def, true);
    if (std::find(opts.begin(), opts.end(), d) == opts.end()) opts.push_back(d);
  };
  for (const auto& id : required) add(id);
  for (const auto& id : used) add(id);
  for (const auto& o : opts) s += o + " ";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i]->def.hidden) continue;
    auto it = pos_required.find(i);
    s += (it != pos_required.end() ? it->second : arg_display(positions[i]->def, false)) + " ";
  }
  if (lv.cmd->subcommand_required && has_visible_subcommands(lv)) s += "<COMMAND>";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return "Usage: " + s;
}

std::string render_level_help(const Level& lv, bool use_long) {
  bool long_mode = use_long && lv.long_help_exists();
  std::string w;
  std::string about = long_mode && !lv.cmd->long_about.empty() ? lv.cmd->long_about : lv.cmd->about;
  if (!about.empty()) w += about + "\n";
  w += "\n" + help_usage(lv);
  std::vector<const LevelArg*> pos;
  for (const auto* p : lv.positionals())
    if (shown(*p)) pos.push_back(p);
  auto opts = sorted_options(lv);
  bool first = true;
  if (!pos.empty() || !opts.empty() || has_visible_subcommands(lv)) {
    w += "\n\n";
    if (has_visible_subcommands(lv)) {
      first = false;
      w += "Commands:\n";
      write_subcommands(w, lv);
    }
    if (!pos.empty()) {
      if (!first) w += "\n\n";
      first = false;
      w += "Arguments:\n";
      write_args(w, pos, long_mode);
    }
    if (!opts.empty()) {
      if (!first) w += "\n\n";
      w += "Options:\n";
      write_args(w, opts, long_mode);
    }
  }
  w = trim_trailing_blanks_per_line(w);
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  while (!w.empty() && w.front() == '\n') w.erase(w.begin());
  return w + "\n";
}

// ---------------------------------------------------------------------------------------------
// Error texts

constexpr const char* kTryHelp = "\n\nFor more information, try '--help'.\n";

std::string error_text(const std::string& message, const std::vector<std::string>& tips,
                       const std::optional<std::string>& usage) {
  std::string s = "error: " + message;
  if (!tips.empty()) {
    s += "\n";
    for (const auto& t : tips) s += "\n  tip: " + t;
  }
  if (usage) s += "\n\n" + *usage;
  return s + kTryHelp;
}

double jaro(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> am(a.size()), bm(b.size());
  double matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(i + range + 1, b.size());
    for (std::size_t j = lo; j < hi; ++j) {
      if (!bm[j] && a[i] == b[j]) {
        am[i] = bm[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  double transpositions = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!am[i]) continue;
    while (!bm[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  transpositions /= 2;
  return (matches / a.size() + matches / b.size() + (matches - transpositions) / matches) / 3.0;
}

// Candidates above the similarity threshold, least similar first.
std::vector<std::string> similar(const std::string& v, const std::vector<std::string>& pool) {
  std::vector<std::pair<double, std::string>> c;
  for (const auto& p : pool) {
    double conf = jaro(v, p);
    if (conf > 0.7) c.emplace_back(conf, p);
  }
  std::stable_sort(c.begin(), c.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& [_, p] : c) out.push_back(p);
  return out;
}

std::string quote_list(const std::vector<std::string>& xs) {
  std::string s;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) s += ", ";
    s += "'" + xs[i] + "'";
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Values

std::optional<std::string> check_integer(const std::string& v, bool is_signed, long double lo,
                                         long double hi, bool ranged_via_signed) {
  std::string_view s = v;
  if (s.empty()) return "cannot parse integer from empty string";
  bool neg = false;
  std::size_t i = 0;
  bool parse_signed = is_signed || ranged_via_signed;
  if (s[0] == '+' || (s[0] == '-' && parse_signed)) {
    neg = s[0] == '-';
    i = 1;
    if (s.size() == 1) return "invalid digit found in string";
  }
  long double acc = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return "invalid digit found in string";
    acc = acc * 10 + (s[i] - '0');
  }
  // Exact bounds for 64-bit values: parse again with from_chars.
  std::string_view digits = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
  if (parse_signed) {
    long long out = 0;
    std::string with_sign = (neg ? "-" : "") + std::string(digits);
    auto [p, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), out);
    (void)p;
    if (ec == std::errc::result_out_of_range)
      return neg ? "number too small to fit in target type" : "number too large to fit in target type";
    if (ranged_via_signed && (out < lo || out > hi))
      return v.substr(v[0] == '+' ? 1 : 0) + " is not in " +
             std::to_string(static_cast<long long>(lo)) + "..=" +
             std::to_string(static_cast<long long>(hi));
    return std::nullopt;
  }
  unsigned long long out = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  (void)p;
  (void)acc;
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  return std::nullopt;
}

// The parser's refusal of a value, or nothing when the value fits its kind.
std::optional<std::string> check_value(const ArgDef& a, const std::string& v) {
  switch (a.kind) {
    case ValueKind::Flag:
    case ValueKind::Text:
    case ValueKind::Path:
      return std::nullopt;
    case ValueKind::U8:
      return check_integer(v, false, 0, 255, true);
    case ValueKind::U16:
      return check_integer(v, false, 0, 65535, true);
    case ValueKind::U32:
      return check_integer(v, false, 0, 4294967295.0L, true);
    case ValueKind::U64:
    case ValueKind::Usize:
      return check_integer(v, false, 0, 0, false);
    case ValueKind::I64:
      return check_integer(v, true, 0, 0, false);
    case ValueKind::F64: {
      if (v.empty()) return "cannot parse float from empty string";
      char* end = nullptr;
      std::strtod(v.c_str(), &end);
      if (end != v.c_str() + v.size()) return "invalid float literal";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The parse itself

struct Failure {
  std::string text;
  int code = 2;
  bool to_stderr = true;
  ParseStatus status = ParseStatus::Error;
};

struct LevelState {
  std::vector<const CommandDef*> chain;
  Level level;
  Matches* m = nullptr;
  std::size_t next_positional = 0;
  std::size_t tokens_seen = 0;
};

std::vector<std::string> all_longs(const Level& lv) {
  std::vector<std::string> out;
  for (const auto& a : lv.args)
    if (!a.def.positional()) out.push_back(a.def.long_name);
  return out;
}

std::vector<std::string> used_ids(const LevelState& st) {
  std::vector<std::string> out;
  for (const auto& id : st.m->present) {
    const LevelArg* a = st.level.by_id(id);
    if (a && !a->def.hidden && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

Failure unknown_argument(const LevelState& st, const std::string& shown_arg, bool is_long,
                         const std::string& long_name, bool trailing) {
  std::vector<std::string> tips;
  std::optional<std::string> suggestion;
  if (is_long) {
    auto c = similar(long_name, all_longs(st.level));
    if (!c.empty()) suggestion = "--" + c.back();
  }
  bool has_pos = !st.level.positionals().empty();
  bool trailing_tip = !trailing && has_pos && (!is_long || !suggestion);
  std::string msg = "unexpected argument '" + shown_arg + "' found";
  std::string usage =
      is_long ? smart_usage(st.level, {}, used_ids(st)) : help_usage(st.level);
  std::string s = "error: " + msg;
  bool any_tip = false;
  if (suggestion) {
    s += "\n\n  tip: a similar argument exists: '" + *suggestion + "'";
    any_tip = true;
  }
  if (trailing_tip) {
    s += any_tip ? "\n" : "\n\n";
    s += "  tip: to pass '" + shown_arg + "' as a value, use '-- " + shown_arg + "'";
  }
  s += "\n\n" + usage + kTryHelp;
  (void)tips;
  return {s};
}

Failure help_failure(const Level& lv, bool use_long) {
  return {render_level_help(lv, use_long), 0, false, ParseStatus::Help};
}

void store_value(LevelState& st, const LevelArg& a, const std::string& v) {
  auto& vals = st.m->values[a.def.id];
  if (!st.m->is_present(a.def.id)) {
    vals.clear();
    st.m->present.push_back(a.def.id);
  }
  vals.push_back(v);
}

std::optional<Failure> validate(LevelState& st, bool descending) {
  const Level& lv = st.level;
  Matches& m = *st.m;
  // A level with subcommands needs one.
  if (lv.cmd->subcommand_required && !descending && !m.sub && !lv.is_help_command) {
    if (lv.cmd->help_when_bare && st.tokens_seen == 0)
      return Failure{render_level_help(lv, false), 2, true, ParseStatus::Error};
    std::vector<std::string> names;
    for (const auto* s : lv.subcommands) names.push_back(s->name);
    std::string s = "error: '" + lv.usage_name + "' requires a subcommand but one was not provided";
    s += "\n  [subcommands: ";
    for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
    s += "]\n\n" + help_usage(lv) + kTryHelp;
    return Failure{s};
  }
  // Conflicts, named in command-line order.
  for (const auto& id : m.present) {
    const LevelArg* a = lv.by_id(id);
    if (!a) continue;
    std::vector<std::string> clashing;
    for (const auto& other : m.present) {
      if (other == id) continue;
      const LevelArg* o = lv.by_id(other);
      if (!o) continue;
      bool declared = std::find(a->def.conflicts_with.begin(), a->def.conflicts_with.end(), other) !=
                          a->def.conflicts_with.end() ||
                      std::find(o->def.conflicts_with.begin(), o->def.conflicts_with.end(), id) !=
                          o->def.conflicts_with.end();
      if (declared) clashing.push_back(other);
    }
    if (clashing.empty()) continue;
    std::string s = "error: the argument '" + arg_display(a->def) + "' cannot be used with";
    if (clashing.size() == 1) {
      s += " '" + arg_display(lv.by_id(clashing[0])->def) + "'";
    } else {
      s += ":";
      for (const auto& c : clashing) s += "\n  " + arg_display(lv.by_id(c)->def);
    }
    std::vector<std::string> used;
    for (const auto& u : used_ids(st))
      if (std::find(clashing.begin(), clashing.end(), u) == clashing.end()) used.push_back(u);
    std::vector<std::string> req;
    for (const auto& u : used)
      for (const auto& r : lv.by_id(u)->def.requires_ids)
        if (std::find(used.begin(), used.end(), r) == used.end() &&
            std::find(clashing.begin(), clashing.end(), r) == clashing.end())
          req.push_back(r);
    req.insert(req.end(), used.begin(), used.end());
    s += "\n\n" + smart_usage(lv, {}, req) + kTryHelp;
    return Failure{s};
  }
  // Required arguments, and the partners that present arguments require.
  std::vector<std::string> required_graph;
  for (const auto& a : lv.args)
    if (a.def.required) required_graph.push_back(a.def.id);
  for (const auto& id : m.present) {
    const LevelArg* a = lv.by_id(id);
    if (!a) continue;
    for (const auto& r : a->def.requires_ids)
      if (std::find(required_graph.begin(), required_graph.end(), r) == required_graph.end())
        required_graph.push_back(r);
  }
  std::vector<std::string> missing;
  for (const auto& id : required_graph)
    if (!m.is_present(id)) missing.push_back(id);
  for (const auto& a : lv.args) {
    if (a.def.required_unless_any.empty() || m.is_present(a.def.id)) continue;
    bool any = std::any_of(a.def.required_unless_any.begin(), a.def.required_unless_any.end(),
                           [&](const std::string& o) { return m.is_present(o); });
    if (!any && std::find(missing.begin(), missing.end(), a.def.id) == missing.end())
      missing.push_back(a.def.id);
  }
  if (!missing.empty()) {
    // Options first in definition order, then positionals by position.
    std::vector<std::string> listed;
    for (const auto& a : lv.args)
      if (!a.def.positional() && std::find(missing.begin(), missing.end(), a.def.id) != missing.end())
        listed.push_back(arg_display(a.def, true));
    for (const auto* p : lv.positionals())
      if (std::find(missing.begin(), missing.end(), p->def.id) != missing.end())
        listed.push_back(arg_display(p->def, true));
    std::string s = "error: the following required arguments were not provided:";
    for (const auto& l : listed) s += "\n  " + l;
    std::vector<std::string> used = used_ids(st);
    for (const auto& id : missing)
      if (std::find(used.begin(), used.end(), id) == used.end()) used.push_back(id);
    std::vector<std::string> req;
    for (const auto& a : lv.args)
      if (a.def.required) req.push_back(a.def.id);
    for (const auto& id : required_graph)
      if (std::find(req.begin(), req.end(), id) == req.end()) req.push_back(id);
    s += "\n\n" + smart_usage(lv, req, used) + kTryHelp;
    return Failure{s};
  }
  // Defaults for what was left out.
  for (const auto& a : lv.args)
    if (a.def.default_value && !m.is_present(a.def.id)) m.values[a.def.id] = {*a.def.default_value};
  return std::nullopt;
}

// `help <names>...`: the long help of the named command.
Failure run_help_command(const CommandDef& top, const std::vector<std::string>& names) {
  std::vector<const CommandDef*> chain{&top};
  for (const auto& n : names) {
    Level lv = make_level(chain);
    const CommandDef* next = nullptr;
    for (const auto* s : lv.subcommands)
      if (s->name == n) next = s;
    if (!next) {
      return {"error: unrecognized subcommand '" + n + "'\n\n" + help_usage(lv) + kTryHelp};
    }
    chain.push_back(next);
  }
  return help_failure(make_level(chain), true);
}

}  // namespace

std::string render_help(const CommandDef& top, const std::vector<std::string>& path, bool use_long) {
  std::vector<const CommandDef*> chain{&top};
  for (const auto& n : path) {
    Level lv = make_level(chain);
    for (const auto* s : lv.subcommands)
      if (s->name == n) {
        chain.push_back(s);
        break;
      }
  }
  return render_level_help(make_level(chain), use_long);
}

std::string render_error(const CommandDef& top, const std::vector<std::string>& path,
                         const std::string& message) {
  std::vector<const CommandDef*> chain{&top};
  for (const auto& n : path) {
    if (const auto* s = chain.back()->find_subcommand(n)) chain.push_back(s);
  }
  return error_text(message, {}, help_usage(make_level(chain)));
}

ParseResult parse_command_line(const CommandDef& top, const std::vector<std::string>& args) {
  ParseResult result;
  result.matches.name = top.name;
  std::vector<LevelState> levels;
  levels.push_back({{&top}, make_level({&top}), &result.matches, 0, 0});
  bool trailing = false;

  auto fail = [&](Failure f) {
    ParseResult r;
    r.status = f.status;
    r.text = std::move(f.text);
    r.exit_code = f.code;
    r.to_stderr = f.to_stderr;
    return r;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    LevelState& st = levels.back();
    const std::string& tok = args[i];
    ++st.tokens_seen;

    if (!trailing && tok == "--") {
      trailing = true;
      continue;
    }
    if (!trailing && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
      std::string body = tok.substr(2);
      std::optional<std::string> attached;
      if (auto eq = body.find('='); eq != std::string::npos) {
        attached = body.substr(eq + 1);
        body = body.substr(0, eq);
      }
      const LevelArg* a = st.level.by_long(body);
      if (!a) return fail(unknown_argument(st, "--" + body, true, body, trailing));
      if (a->is_help) return fail(help_failure(st.level, true));
      if (a->is_version) {
        return fail({top.name + " " + top.version + "\n", 0, false, ParseStatus::Version});
      }
      if (st.m->is_present(a->def.id) && !a->def.multiple) {
        std::string s = "error: the argument '" + arg_display(a->def, true) +
                        "' cannot be used multiple times\n\n" + help_usage(st.level) + kTryHelp;
        return fail({s});
      }
      if (!a->def.takes_value()) {
        if (attached) {
          return fail({"error: unexpected value '" + *attached + "' for '" + arg_display(a->def) +
                       "' found; no more were expected\n\n" + help_usage(st.level) + kTryHelp});
        }
        store_value(st, *a, "true");
        continue;
      }
      std::string value;
      if (attached) {
        value = *attached;
      } else {
        bool have_next = i + 1 < args.size();
        const std::string next = have_next ? args[i + 1] : std::string();
        bool looks_like_flag = have_next && next.size() > 1 && next[0] == '-' &&
                               !a->def.allow_hyphen_values;
        if (!have_next || looks_like_flag) {
          if (looks_like_flag) {
            // The following word is read as an argument of its own; an unknown one is reported
            // as such, a known one leaves this option without its value.
            bool known = false;
            if (next.size() > 2 && next[1] == '-') {
              std::string nb = next.substr(2);
              if (auto eq = nb.find('='); eq != std::string::npos) nb = nb.substr(0, eq);
              known = st.level.by_long(nb) != nullptr;
              if (!known) return fail(unknown_argument(st, "--" + nb, true, nb, trailing));
            } else if (next != "--") {
              known = st.level.by_short(next[1]) != nullptr;
              if (!known)
                return fail(unknown_argument(st, next.substr(0, std::min<std::size_t>(2, next.size())),
                                             false, {}, trailing));
            }
          }
          return fail({"error: a value is required for '" + arg_display(a->def) +
                       "' but none was supplied" + kTryHelp});
        }
        value = next;
        ++i;
      }
      if (auto why = check_value(a->def, value))
        return fail({"error: invalid value '" + value + "' for '" + arg_display(a->def) + "': " +
                     *why + kTryHelp});
      store_value(st, *a, value);
      continue;
    }
    if (!trailing && tok.size() > 1 && tok[0] == '-') {
      const LevelArg* a = st.level.by_short(tok[1]);
      if (!a) return fail(unknown_argument(st, tok.substr(0, 2), false, {}, trailing));
      if (a->is_help) return fail(help_failure(st.level, false));
      if (a->is_version)
        return fail({top.name + " " + top.version + "\n", 0, false, ParseStatus::Version});
      return fail(unknown_argument(st, tok.substr(0, 2), false, {}, trailing));
    }
    // A plain word: a subcommand name where one is expected, else the next positional.
    if (!st.level.subcommands.empty() && !st.m->sub) {
      const CommandDef* next = nullptr;
      for (const auto* s : st.level.subcommands)
        if (s->name == tok) next = s;
      if (!next) {
        std::vector<std::string> names;
        for (const auto* s : st.level.subcommands) names.push_back(s->name);
        auto c = similar(tok, names);
        std::string s = "error: unrecognized subcommand '" + tok + "'";
        if (!c.empty()) {
          s += c.size() == 1 ? "\n\n  tip: a similar subcommand exists: "
                             : "\n\n  tip: some similar subcommands exist: ";
          s += quote_list(c);
        }
        s += "\n\n" + help_usage(st.level) + kTryHelp;
        return fail({s});
      }
      if (next == &help_command()) {
        std::vector<std::string> names;
        for (std::size_t j = i + 1; j < args.size(); ++j) {
          if (args[j] == "-h" || args[j] == "--help") {
            auto chain = st.chain;
            chain.push_back(next);
            return fail(help_failure(make_level(chain), args[j] == "--help"));
          }
          names.push_back(args[j]);
        }
        return fail(run_help_command(top, names));
      }
      if (auto f = validate(st, true)) return fail(*f);
      st.m->sub = std::make_unique<Matches>();
      st.m->sub->name = next->name;
      std::vector<const CommandDef*> chain = st.chain;
      chain.push_back(next);
      Matches* sub = st.m->sub.get();
      levels.push_back({chain, make_level(chain), sub, 0, 0});
      continue;
    }
    auto pos = st.level.positionals();
    if (st.next_positional >= pos.size()) {
      return fail({"error: unexpected argument '" + tok + "' found\n\n" + help_usage(st.level) +
                   kTryHelp});
    }
    const LevelArg* p = pos[st.next_positional];
    if (auto why = check_value(p->def, tok))
      return fail({"error: invalid value '" + tok + "' for '" + arg_display(p->def) + "': " + *why +
                   kTryHelp});
    store_value(st, *p, tok);
    if (!p->def.multiple) ++st.next_positional;
  }
  // Validate the innermost level; the outer ones were checked when their subcommand was met.
  if (auto f = validate(levels.back(), false)) return fail(*f);
  // The global option, wherever it stood, is read on the top level; the innermost occurrence wins.
  for (std::size_t d = 1; d < levels.size(); ++d) {
    for (const auto& a : levels[d].level.args) {
      if (!a.def.global || !levels[d].m->is_present(a.def.id)) continue;
      result.matches.values[a.def.id] = levels[d].m->values[a.def.id];
      if (!result.matches.is_present(a.def.id)) result.matches.present.push_back(a.def.id);
    }
  }
  result.status = ParseStatus::Ok;
  return result;
}

}  // namespace vuk::cli
