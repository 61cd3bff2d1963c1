#include "cli/definition.hpp"

#include "version.hpp"

namespace vuk::cli {

const ArgDef* CommandDef::find_arg(const std::string& id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(const std::string& wanted) const {
  for (const auto& c : subcommands)
    if (c.name == wanted) return &c;
  return nullptr;
}

namespace {

ArgDef flag(std::string id, std::string help = {}) {
  ArgDef a;
  a.long_name = id;
  for (auto& ch : a.long_name)
    if (ch == '_') ch = '-';
  a.id = std::move(id);
  a.kind = ValueKind::Flag;
  a.help = std::move(help);
  return a;
}

ArgDef option(std::string id, ValueKind kind, std::string help = {}) {
  ArgDef a = flag(std::move(id), std::move(help));
  a.kind = kind;
  a.value_name = a.id;
  for (auto& ch : a.value_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return a;
}

ArgDef positional(std::string id, ValueKind kind, std::string help = {}) {
  ArgDef a = option(std::move(id), kind, std::move(help));
  a.long_name.clear();
  return a;
}

ArgDef with_value_name(ArgDef a, std::string name) {
  a.value_name = std::move(name);
  return a;
}

// new-surface: open a pane.
CommandDef new_surface_command() {
  CommandDef c;
  c.name = "new-surface";
  c.about = "Create a new surface (PTY session). Prints its surface ref";
  c.args.push_back(option("cwd", ValueKind::Text));
  c.args.push_back(option("cmd", ValueKind::Text));
  c.args.push_back(option("title", ValueKind::Text));
  c.args.push_back(
      option("role", ValueKind::Text, "Register this surface under a role (master/worker/cso/reviewer/...)"));
  ArgDef rows = option("rows", ValueKind::U16);
  rows.default_value = "35";
  c.args.push_back(rows);
  ArgDef cols = option("cols", ValueKind::U16);
  cols.default_value = "120";
  c.args.push_back(cols);
  return c;
}

// set-title: rename a pane's tab.
CommandDef set_title_command() {
  CommandDef c;
  c.name = "set-title";
  c.about =
      "Rename a surface's tab title (owner fix F1). The UI shows \"[<surface>] <title>\", and a role that "
      "has two or more live seats is marked \" (n)\" so two identical tabs can be told apart. An empty "
      "title restores the automatic \"{role}-{agent} · {folder}\" title. Control characters are dropped; a "
      "title longer than 120 characters is refused. You may rename your own surface; master may rename any "
      "surface of this daemon. With no --surface and no --to, renames the surface you are calling from "
      "(VUK_SURFACE_ID). ★--to <role> resolves to ONE surface, so when a role has two or more seats (the "
      "very case this fix is for) use --surface <n> to say which one. ★NOT persisted (0.14.53): the title "
      "is lost when the app or daemon restarts and the automatic title returns";
  c.args.push_back(option("surface", ValueKind::Text));
  c.args.push_back(option("to", ValueKind::Text));
  ArgDef title =
      positional("title", ValueKind::Text, "The new title (\"\" = back to the automatic one)");
  title.required = true;
  c.args.push_back(title);
  return c;
}

CommandDef list_command() {
  CommandDef c;
  c.name = "list";
  c.about = "List surfaces";
  return c;
}

CommandDef resize_command() {
  CommandDef c;
  c.name = "resize";
  c.about = "Resize a surface";
  c.args.push_back(option("surface", ValueKind::Text));
  ArgDef rows = option("rows", ValueKind::U16);
  rows.required = true;
  c.args.push_back(rows);
  ArgDef cols = option("cols", ValueKind::U16);
  cols.required = true;
  c.args.push_back(cols);
  return c;
}

ArgDef required_surface() {
  ArgDef surface = positional("surface", ValueKind::Text);
  surface.required = true;
  return surface;
}

CommandDef close_surface_command() {
  CommandDef c;
  c.name = "close-surface";
  c.about = "Close a surface and force-kill its entire descendant process tree";
  c.args.push_back(required_surface());
  c.args.push_back(flag(
      "reap",
      "★W2/C6: Reap 사유로 닫는다(묘비 미생성·부활 대상 유지) — 죽은 surface 잔재 회수용. "
      "기본(플래그 없음)=OwnerClose(묘비 생성·의도적 폐역)"));
  return c;
}

CommandDef reap_surface_command() {
  CommandDef c;
  c.name = "reap-surface";
  c.about = "★G4(W4-C): 죽은(exited) 좌석 수동 회수 — surface.reap RPC(권위 role 전용·7조건 게이트)";
  c.long_about =
      c.about +
      "\n\nA contract separate from close-surface (which may close only the caller's own surfaces and "
      "the ones it created): from a master or CSO pane it reclaims a dead seat of another node at once; "
      "an active surface is refused in every combination. Exit codes: 0 = reclaimed, 7 = refused by the "
      "gate (reason on stderr; the same family as claim-role exit 7), 1 = error. The request is "
      "surface.reap, allowed to the authoritative roles only and guarded by a gate of seven conditions.";
  c.args.push_back(required_surface());
  return c;
}

CommandDef reap_due_command() {
  CommandDef c;
  c.name = "reap-due";
  c.about =
      "Request automatic cleanup of one exited surface if its daemon grace has elapsed. Prints JSON: "
      "outcome=reaped, deferred (with reason), or gone. Errors exit 1";
  c.args.push_back(required_surface());
  return c;
}

CommandDef quiesce_command() {
  CommandDef c;
  c.name = "quiesce";
  c.about =
      "Mark a surface quiescing(=채널 inbox 주입 보류) or release it (§2.2 S5) — cycle-agent가 clear 전후 호출";
  c.args.push_back(option("surface", ValueKind::Text,
                          "대상 surface(role 주소는 --to 대신 surface ref). 미지정 시 자기 surface"));
  c.args.push_back(flag("off", "quiescing 해제(기본은 설정)"));
  return c;
}

// send: type text into one or more panes.
CommandDef send_command() {
  CommandDef c;
  c.name = "send";
  c.about = "Inject text into a surface's stdin (no trailing newline; follow with send-key Return)";
  c.long_about =
      c.about +
      "\n\nOn an agent seat a plain send types nothing yet: the text is held for up to 60 s until a "
      "`send-key Return` from the same caller (the same --socket), and the command prints HELD ... "
      "instead of OK. Press that Return, or send with --queued instead (one or the other). With "
      "neither, the text is NOT delivered; it is kept and shown by `vuk queue list --held --full`. "
      "A shell seat is typed into at once.";
  c.args.push_back(option("surface", ValueKind::Text));
  c.args.push_back(option(
      "to", ValueKind::Text,
      "Address by role name instead of surface ref (e.g. --to master, --to 'reviewer-*')"));
  c.args.push_back(flag(
      "queued",
      "Followup mode: deliver when the target goes quiet (daemon queues + auto-injects with Return)"));
  ArgDef clear = flag("clear_first",
                      "입력 버퍼 선정리(Ctrl-U) — launch-agent 등록 에이전트 pane 한정 (TUI별 의미 상이)");
  clear.long_help =
      clear.help +
      "\n\nWhen a human draft (or an on-screen draft that was not counted) is present, the send is "
      "refused by the typing guard or the draft gate (typing_guard, draft_gate). There is no "
      "--queued fallback: an atomic injection cannot be combined with the queue. Only machine "
      "leftovers are cleared. Clearing applies only to agent panes registered by launch-agent, and "
      "what Ctrl-U clears differs between the agents' terminal interfaces.";
  c.args.push_back(clear);
  ArgDef stdin_flag = flag(
      "stdin",
      "★B3 #4 본문을 표준입력 전문으로 받는다 — quoted heredoc(`<<'EOF'`)이면 발신 셸이 백틱·$( )·$VAR 를 "
      "치환하지 않는다(argv 채널의 구조적 우회로)");
  stdin_flag.conflicts_with = {"file"};
  c.args.push_back(stdin_flag);
  c.args.push_back(with_value_name(
      option("file", ValueKind::Path,
             "★B3 #4 본문을 UTF-8 파일 전문으로 받는다(표준입력을 쓸 수 없는 호출자용)"),
      "PATH"));
  ArgDef text = positional("text", ValueKind::Text,
                           "Text to inject (multiple args are joined with spaces)");
  text.multiple = true;
  text.required_unless_any = {"stdin", "file"};
  text.conflicts_with = {"stdin", "file"};
  c.args.push_back(text);
  c.args.push_back(with_value_name(
      option("class", ValueKind::Text,
             "★S1-QUIET: the SENDER's class key for a machine line to a head / CEO seat (table: "
             "vuk::seat_lines). A class that needs no ruling is written to the lane's seat-line ledger "
             "(`vuk lines`) instead of waking the seat; no class or an unknown class = delivered as "
             "before"),
      "KEY"));
  ArgDef rc = option(
      "rc", ValueKind::I64,
      "The sender's own exit code, for a class whose route depends on it (with --class)");
  rc.requires_ids = {"class"};
  rc.allow_hyphen_values = true;
  c.args.push_back(rc);
  ArgDef missing = option(
      "missing", ValueKind::U64,
      "The sender's own missing count, for a class whose route depends on it (with --class)");
  missing.requires_ids = {"class"};
  c.args.push_back(missing);
  return c;
}

// lines: the machine lines kept out of head / CEO seats, or one day of the decision ledger.
CommandDef lines_command() {
  CommandDef c;
  c.name = "lines";
  c.about =
      "★S1-QUIET: the lines that were NOT delivered to a head / CEO seat (the lane's seat-line "
      "ledger), on demand - or, with --decisions, one day of the CEO's decision ledger as one screen";
  c.built = false;
  c.args.push_back(with_value_name(option("class", ValueKind::Text, "Only this sender class"), "KEY"));
  c.args.push_back(with_value_name(
      option("since", ValueKind::Text, "Only the lines since this long ago (e.g. 30m, 6h, 2d)"),
      "DURATION"));
  c.args.push_back(flag("count", "Print the count per class only"));
  ArgDef last = option("last", ValueKind::Usize, "How many of the newest lines to print");
  last.default_value = "10";
  c.args.push_back(last);
  ArgDef decisions = with_value_name(
      option("decisions", ValueKind::Path,
             "Read this decision ledger (markdown rows `| A<n> | YYYY-MM-DD HH:MM | text |`) and "
             "print one day as one screen"),
      "PATH");
  decisions.conflicts_with = {"class", "count"};
  c.args.push_back(decisions);
  ArgDef date = option("date", ValueKind::Text,
                       "The day for --decisions (YYYY-MM-DD; default: yesterday, local time)");
  date.requires_ids = {"decisions"};
  c.args.push_back(date);
  return c;
}

// send-key: press named keys in one or more panes.
CommandDef send_key_command() {
  CommandDef c;
  c.name = "send-key";
  c.about = "Inject a named key (Return, Tab, C-c, Up, ...) into a surface's stdin";
  c.args.push_back(option("surface", ValueKind::Text));
  c.args.push_back(
      option("to", ValueKind::Text, "Role name; supports glob (e.g. --to 'reviewer-*')"));
  ArgDef queued =
      flag("queued", "Queue the key for quiet-time delivery (Return/Enter only) — typing-guard safe");
  c.args.push_back(queued);
  ArgDef gen = option(
      "expect_output_gen", ValueKind::U64,
      "Bind one modal key to output_gen from read-screen --composer; never queue a stale frame");
  gen.conflicts_with = {"queued"};
  c.args.push_back(gen);
  ArgDef keys = positional("keys", ValueKind::Text);
  keys.multiple = true;
  keys.required = true;
  c.args.push_back(keys);
  return c;
}

// watch: block until a scrollback line matches.
CommandDef watch_command() {
  CommandDef c;
  c.name = "watch";
  c.about = "T3-14 완료 대기: scrollback 라인이 regex에 매칭될 때까지 블로킹 (plain-line 마커 규약)";
  c.args.push_back(option("surface", ValueKind::Text));
  c.args.push_back(option("to", ValueKind::Text));
  ArgDef until = option("until", ValueKind::Text, "대기할 regex 패턴");
  until.required = true;
  c.args.push_back(until);
  ArgDef timeout = option("timeout", ValueKind::U64);
  timeout.default_value = "120";
  c.args.push_back(timeout);
  c.args.push_back(
      option("since", ValueKind::U64, "이 라인 커서 이후부터 감시 (기본: 호출 시점 이후)"));
  return c;
}

// read-screen: a pane's screen, its last lines, the new lines after a cursor, or one composer frame.
CommandDef read_screen_command() {
  CommandDef c;
  c.name = "read-screen";
  c.about = "Read a surface's screen (vt100-accurate) or last N scrollback lines";
  c.args.push_back(option("surface", ValueKind::Text));
  c.args.push_back(option("to", ValueKind::Text));
  c.args.push_back(option("lines", ValueKind::U64));
  c.args.push_back(option(
      "since", ValueKind::U64,
      "T3-14 델타 읽기: 이 라인 커서 이후의 새 라인만 (stderr에 next_cursor 출력)"));
  ArgDef max_lines = option("max_lines", ValueKind::U64);
  max_lines.default_value = "2000";
  c.args.push_back(max_lines);
  ArgDef composer = flag(
      "composer",
      "Print ONE JSON object {text, composer} (+ quiet_secs) from one daemon frame (the composer "
      "verdict is the daemon's)");
  composer.conflicts_with = {"lines", "since"};
  c.args.push_back(composer);
  return c;
}

// events: follow the daemon's event bus.
CommandDef events_command() {
  CommandDef c;
  c.name = "events";
  c.about = "Subscribe to the daemon event stream (push; no polling)";
  c.args.push_back(option("after_seq", ValueKind::U64));
  ArgDef names = with_value_name(option("names", ValueKind::Text), "NAMES");
  names.long_name = "name";
  names.multiple = true;
  c.args.push_back(names);
  ArgDef categories = with_value_name(option("categories", ValueKind::Text), "CATEGORIES");
  categories.long_name = "category";
  categories.multiple = true;
  c.args.push_back(categories);
  c.args.push_back(option(
      "filter", ValueKind::Text,
      "이름 접두 필터(클라이언트측 뷰 필터) — 예: `--filter channel.` 로 채널 이벤트만 표시. --name(정확 "
      "일치·서버측)과 달리 접두 매칭이라 `channel.outbound.*` 등 계열 구독에 쓴다"));
  c.args.push_back(flag("reconnect", "Auto-reconnect on connection loss"));
  c.args.push_back(option(
      "cursor_file", ValueKind::Text,
      "시작 커서를 이 파일에서 읽고(있으면), 매 이벤트마다 seq를 원자적으로 기록"));
  return c;
}

// attach: mirror a pane's raw output.
CommandDef attach_command() {
  CommandDef c;
  c.name = "attach";
  c.about = "Mirror a surface's raw output to stdout (read-only tail)";
  c.args.push_back(required_surface());
  return c;
}

}  // namespace

CommandDef cli_command() {
  CommandDef top;
  top.name = "vuk";
  top.version = vuk::program_version();
  top.about = "vuk — the VukZarku terminal CLI (bidirectional socket, multi-agent OS)";
  top.subcommand_required = true;
  top.help_when_bare = true;
  ArgDef socket =
      option("socket", ValueKind::Text, "Socket path override (default: PELTO_SOCKET or platform default)");
  socket.global = true;
  top.args.push_back(socket);
  // Definition order; the subcommands whose command lines are declared elsewhere join this list
  // in their places as they are built.
  top.subcommands.push_back(new_surface_command());
  top.subcommands.push_back(set_title_command());
  top.subcommands.push_back(list_command());
  top.subcommands.push_back(send_command());
  top.subcommands.push_back(lines_command());
  top.subcommands.push_back(send_key_command());
  top.subcommands.push_back(watch_command());
  top.subcommands.push_back(read_screen_command());
  top.subcommands.push_back(resize_command());
  top.subcommands.push_back(close_surface_command());
  top.subcommands.push_back(reap_surface_command());
  top.subcommands.push_back(reap_due_command());
  top.subcommands.push_back(events_command());
  top.subcommands.push_back(attach_command());
  top.subcommands.push_back(quiesce_command());
  return top;
}

}  // namespace vuk::cli
