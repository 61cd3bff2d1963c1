#include "cli/record.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vuk::cli {

namespace {

using Failure = std::unexpected<CommandLineError>;

// Reads one level's fields by id. The parser has checked every value against the type the
// definition gives it, so a value that does not convert here is a fault of the program.
class FieldReader {
 public:
  FieldReader(const Matches& m, std::vector<std::string> path) : m_(m), path_(std::move(path)) {}

  std::optional<std::string> opt_text(const std::string& id) const { return m_.one(id); }

  std::vector<std::string> list(const std::string& id) const { return m_.many(id); }

  bool flag(const std::string& id) const { return m_.is_present(id); }

  template <typename T>
  std::optional<T> opt_number(const std::string& id) const {
    auto v = m_.one(id);
    if (!v) return std::nullopt;
    return convert<T>(id, *v);
  }

  std::expected<std::string, CommandLineError> text(const std::string& id) const {
    auto v = m_.one(id);
    if (!v) return missing(id);
    return *v;
  }

  template <typename T>
  std::expected<T, CommandLineError> number(const std::string& id) const {
    auto v = m_.one(id);
    if (!v) return missing(id);
    return convert<T>(id, *v);
  }

  Failure missing(const std::string& id) const {
    return Failure(CommandLineError{CommandLineErrorKind::MissingRequiredArgument,
                                    "the following required argument was not provided: " + id,
                                    path_});
  }

 private:
  template <typename T>
  T convert(const std::string& id, const std::string& raw) const {
    std::string_view s = raw;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    T out{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || p != s.data() + s.size()) {
      std::fprintf(stderr, "internal error: argument '%s' does not hold the type the definition gives it\n",
                   id.c_str());
      std::abort();
    }
    return out;
  }

  const Matches& m_;
  std::vector<std::string> path_;
};

// The --rows and --cols pair of new-surface and resize.
template <typename C>
std::expected<void, CommandLineError> read_size(const FieldReader& r, C& c) {
  auto rows = r.number<std::uint16_t>("rows");
  if (!rows) return Failure(rows.error());
  auto cols = r.number<std::uint16_t>("cols");
  if (!cols) return Failure(cols.error());
  c.rows = *rows;
  c.cols = *cols;
  return {};
}

std::expected<CliCommand, CommandLineError> extract_command(const Matches& top) {
  if (!top.sub) {
    return Failure(CommandLineError{CommandLineErrorKind::MissingSubcommand,
                                    "a subcommand is required but one was not provided", {}});
  }
  const Matches& m = *top.sub;
  FieldReader r(m, {m.name});
  if (m.name == "new-surface") {
    NewSurface c;
    c.cwd = r.opt_text("cwd");
    c.cmd = r.opt_text("cmd");
    c.title = r.opt_text("title");
    c.role = r.opt_text("role");
    if (auto size = read_size(r, c); !size) return Failure(size.error());
    return c;
  }
  if (m.name == "set-title") {
    SetTitle c;
    c.surface = r.opt_text("surface");
    c.to = r.opt_text("to");
    auto title = r.text("title");
    if (!title) return Failure(title.error());
    c.title = *title;
    return c;
  }
  if (m.name == "list") return List{};
  if (m.name == "send") {
    Send c;
    c.surface = r.opt_text("surface");
    c.to = r.opt_text("to");
    c.queued = r.flag("queued");
    c.clear_first = r.flag("clear_first");
    c.stdin_body = r.flag("stdin");
    c.file = r.opt_text("file");
    c.text = r.list("text");
    c.class_key = r.opt_text("class");
    c.rc = r.opt_number<std::int64_t>("rc");
    c.missing = r.opt_number<std::uint64_t>("missing");
    return c;
  }
  if (m.name == "lines") {
    Lines c;
    c.class_key = r.opt_text("class");
    c.since = r.opt_text("since");
    c.count = r.flag("count");
    auto last = r.number<std::size_t>("last");
    if (!last) return Failure(last.error());
    c.last = *last;
    c.decisions = r.opt_text("decisions");
    c.date = r.opt_text("date");
    return c;
  }
  if (m.name == "send-key") {
    SendKey c;
    c.surface = r.opt_text("surface");
    c.to = r.opt_text("to");
    c.queued = r.flag("queued");
    c.expect_output_gen = r.opt_number<std::uint64_t>("expect_output_gen");
    c.keys = r.list("keys");
    if (c.keys.empty()) return r.missing("keys");
    return c;
  }
  if (m.name == "watch") {
    Watch c;
    c.surface = r.opt_text("surface");
    c.to = r.opt_text("to");
    auto until = r.text("until");
    if (!until) return Failure(until.error());
    c.until = *until;
    auto timeout = r.number<std::uint64_t>("timeout");
    if (!timeout) return Failure(timeout.error());
    c.timeout = *timeout;
    c.since = r.opt_number<std::uint64_t>("since");
    return c;
  }
  if (m.name == "read-screen") {
    ReadScreen c;
    c.surface = r.opt_text("surface");
    c.to = r.opt_text("to");
    c.lines = r.opt_number<std::uint64_t>("lines");
    c.since = r.opt_number<std::uint64_t>("since");
    auto max_lines = r.number<std::uint64_t>("max_lines");
    if (!max_lines) return Failure(max_lines.error());
    c.max_lines = *max_lines;
    c.composer = r.flag("composer");
    return c;
  }
  if (m.name == "resize") {
    Resize c;
    c.surface = r.opt_text("surface");
    if (auto size = read_size(r, c); !size) return Failure(size.error());
    return c;
  }
  if (m.name == "close-surface") {
    CloseSurface c;
    auto surface = r.text("surface");
    if (!surface) return Failure(surface.error());
    c.surface = *surface;
    c.reap = r.flag("reap");
    return c;
  }
  if (m.name == "reap-surface" || m.name == "reap-due") {
    auto surface = r.text("surface");
    if (!surface) return Failure(surface.error());
    if (m.name == "reap-surface") return ReapSurface{*surface};
    return ReapDue{*surface};
  }
  if (m.name == "events") {
    Events c;
    c.after_seq = r.opt_number<std::uint64_t>("after_seq");
    c.names = r.list("names");
    c.categories = r.list("categories");
    c.filter = r.opt_text("filter");
    c.reconnect = r.flag("reconnect");
    c.cursor_file = r.opt_text("cursor_file");
    return c;
  }
  if (m.name == "attach") {
    auto surface = r.text("surface");
    if (!surface) return Failure(surface.error());
    return Attach{*surface};
  }
  if (m.name == "quiesce") {
    Quiesce c;
    c.surface = r.opt_text("surface");
    c.off = r.flag("off");
    return c;
  }
  return Failure(CommandLineError{CommandLineErrorKind::InvalidSubcommand,
                                  "the subcommand '" + m.name + "' wasn't recognized", {}});
}

}  // namespace

std::expected<Cli, CommandLineError> extract_cli(const Matches& top) {
  Cli cli{top.one("socket"), Send{}};
  auto command = extract_command(top);
  if (!command) return std::unexpected(command.error());
  cli.command = std::move(*command);
  return cli;
}

std::string command_name(const CliCommand& command) {
  static const char* const names[] = {"new-surface", "set-title",     "list",         "send",     "lines",
                                      "send-key",    "watch",         "read-screen",  "resize",   "close-surface",
                                      "reap-surface", "reap-due",     "events",       "attach",   "quiesce"};
  static_assert(std::size(names) == std::variant_size_v<CliCommand>);
  return names[command.index()];
}

}  // namespace vuk::cli
