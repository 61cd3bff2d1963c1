// The command line of the tool: what parses into which record, and the exact refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/definition.hpp"
#include "cli/parser.hpp"
#include "cli/record.hpp"

namespace vuk::cli {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

ParseResult parse(const std::string& line) { return parse_command_line(cli_command(), words(line)); }

Cli record_of(const std::vector<std::string>& args) {
  auto r = parse_command_line(cli_command(), args);
  std::string shown;
  for (const auto& a : args) shown += "[" + a + "]";
  EXPECT_EQ(r.status, ParseStatus::Ok) << shown << "\n" << r.text;
  auto cli = extract_cli(r.matches);
  EXPECT_TRUE(cli.has_value()) << shown;
  return *cli;
}

Cli record(const std::string& line) { return record_of(words(line)); }

const char* const kTry = "\n\nFor more information, try '--help'.\n";

struct Refusal {
  std::string line;
  std::string text;  // the whole standard-error text
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto r = parse(c.line);
    EXPECT_EQ(r.status, ParseStatus::Error) << c.line;
    EXPECT_EQ(r.exit_code, 2) << c.line;
    EXPECT_TRUE(r.to_stderr) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
}

TEST(CliParser, RefusalsCarryTheParserWordingAndStatusTwo) {
  const std::vector<Refusal> cases = {
      {"send --surface 3",
       std::string("error: the following required arguments were not provided:\n  <TEXT>...\n\n"
                   "Usage: vuk send --surface <SURFACE> <TEXT>...") + kTry},
      {"send --stdin hello",
       std::string("error: the argument '--stdin' cannot be used with '[TEXT]...'\n\n"
                   "Usage: vuk send --stdin [TEXT]...") + kTry},
      {"send --file m.txt hello",
       std::string("error: the argument '--file <PATH>' cannot be used with '[TEXT]...'\n\n"
                   "Usage: vuk send --file <PATH> [TEXT]...") + kTry},
      {"send --stdin --file m.txt",
       std::string("error: the argument '--stdin' cannot be used with '--file <PATH>'\n\n"
                   "Usage: vuk send --stdin [TEXT]...") + kTry},
      {"send --rc 1 done",
       std::string("error: the following required arguments were not provided:\n  --class <KEY>\n\n"
                   "Usage: vuk send --class <KEY> --rc <RC> <TEXT>...") + kTry},
      {"send --class k --missing -1 done",
       std::string("error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use "
                   "'-- -1'\n\nUsage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"send --surface 3 -x",
       std::string("error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use "
                   "'-- -x'\n\nUsage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"send --class k --rc abc done",
       std::string("error: invalid value 'abc' for '--rc <RC>': invalid digit found in string") + kTry},
      {"send --surfce 3 x",
       std::string("error: unexpected argument '--surfce' found\n\n  tip: a similar argument exists: "
                   "'--surface'\n\nUsage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"send --queued=1 x",
       std::string("error: unexpected value '1' for '--queued' found; no more were expected\n\n"
                   "Usage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"send --socket A --socket B x",
       std::string("error: the argument '--socket <SOCKET>' cannot be used multiple times\n\n"
                   "Usage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"send --queued --queued x",
       std::string("error: the argument '--queued' cannot be used multiple times\n\n"
                   "Usage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"lines --decisions d.md --count",
       std::string("error: the argument '--decisions <PATH>' cannot be used with '--count'\n\n"
                   "Usage: vuk lines --decisions <PATH>") + kTry},
      {"lines --decisions d.md --class k --count",
       std::string("error: the argument '--decisions <PATH>' cannot be used with:\n  --class <KEY>\n"
                   "  --count\n\nUsage: vuk lines --decisions <PATH>") + kTry},
      {"lines --date 2025-01-31",
       std::string("error: the following required arguments were not provided:\n  --decisions <PATH>\n\n"
                   "Usage: vuk lines --decisions <PATH> --date <DATE>") + kTry},
      {"lines --last -3",
       std::string("error: unexpected argument '-3' found\n\nUsage: vuk lines [OPTIONS]") + kTry},
      {"lines --last 3x",
       std::string("error: invalid value '3x' for '--last <LAST>': invalid digit found in string") + kTry},
      {"send-key",
       std::string("error: the following required arguments were not provided:\n  <KEYS>...\n\n"
                   "Usage: vuk send-key <KEYS>...") + kTry},
      {"send-key --queued --expect-output-gen 7 Return",
       std::string("error: the argument '--queued' cannot be used with '--expect-output-gen "
                   "<EXPECT_OUTPUT_GEN>'\n\nUsage: vuk send-key --queued <KEYS>...") + kTry},
      {"send-key --expect-output-gen -7 Return",
       std::string("error: unexpected argument '-7' found\n\n  tip: to pass '-7' as a value, use "
                   "'-- -7'\n\nUsage: vuk send-key [OPTIONS] <KEYS>...") + kTry},
      {"watch --surface 3 DONE",
       std::string("error: unexpected argument 'DONE' found\n\nUsage: vuk watch [OPTIONS] --until <UNTIL>") +
           kTry},
      {"watch --surface 3",
       std::string("error: the following required arguments were not provided:\n  --until <UNTIL>\n\n"
                   "Usage: vuk watch --until <UNTIL> --surface <SURFACE>") + kTry},
      {"watch --until",
       std::string("error: a value is required for '--until <UNTIL>' but none was supplied") + kTry},
      {"watch --until x --timeout -1",
       std::string("error: unexpected argument '-1' found\n\nUsage: vuk watch [OPTIONS] --until <UNTIL>") +
           kTry},
      {"read-screen --surface 3 --composer --lines 5",
       std::string("error: the argument '--composer' cannot be used with '--lines <LINES>'\n\n"
                   "Usage: vuk read-screen --surface <SURFACE> --composer") + kTry},
      {"read-screen --since 10 --composer",
       std::string("error: the argument '--since <SINCE>' cannot be used with '--composer'\n\n"
                   "Usage: vuk read-screen --since <SINCE>") + kTry},
      {"read-screen --max-lines 1e3",
       std::string("error: invalid value '1e3' for '--max-lines <MAX_LINES>': invalid digit found in "
                   "string") + kTry},
      {"events --after-seq -1",
       std::string("error: unexpected argument '-1' found\n\nUsage: vuk events [OPTIONS]") + kTry},
      {"events --after-seq 18446744073709551616",
       std::string("error: invalid value '18446744073709551616' for '--after-seq <AFTER_SEQ>': number "
                   "too large to fit in target type") + kTry},
      {"attach",
       std::string("error: the following required arguments were not provided:\n  <SURFACE>\n\n"
                   "Usage: vuk attach <SURFACE>") + kTry},
      {"attach 3 4",
       std::string("error: unexpected argument '4' found\n\nUsage: vuk attach [OPTIONS] <SURFACE>") + kTry},
      {"bogus",
       std::string("error: unrecognized subcommand 'bogus'\n\nUsage: vuk [OPTIONS] <COMMAND>") + kTry},
      {"attatch 3",
       std::string("error: unrecognized subcommand 'attatch'\n\n  tip: some similar subcommands exist: "
                   "'watch', 'attach'\n\nUsage: vuk [OPTIONS] <COMMAND>") + kTry},
      {"read-scren",
       std::string("error: unrecognized subcommand 'read-scren'\n\n  tip: some similar subcommands exist: "
                   "'reap-due', 'reap-surface', 'read-screen'\n\nUsage: vuk [OPTIONS] <COMMAND>") + kTry},
      {"--socket X",
       std::string("error: 'vuk' requires a subcommand but one was not provided\n  [subcommands: "
                   "new-surface, set-title, list, send, lines, send-key, watch, read-screen, resize, "
                   "close-surface, reap-surface, reap-due, events, attach, quiesce, help]\n\n"
                   "Usage: vuk [OPTIONS] <COMMAND>") + kTry},
      {"send --version x",
       std::string("error: unexpected argument '--version' found\n\n  tip: to pass '--version' as a "
                   "value, use '-- --version'\n\nUsage: vuk send [OPTIONS] [TEXT]...") + kTry},
      {"help nope",
       std::string("error: unrecognized subcommand 'nope'\n\nUsage: vuk [OPTIONS] <COMMAND>") + kTry},
  };
  expect_refusals(cases);
}

TEST(CliParser, SurfaceLifecycleRefusals) {
  const std::vector<Refusal> cases = {
      {"new-surface --rows 70000",
       std::string("error: invalid value '70000' for '--rows <ROWS>': 70000 is not in 0..=65535") + kTry},
      {"new-surface --rows -1",
       std::string("error: unexpected argument '-1' found\n\nUsage: vuk new-surface [OPTIONS]") + kTry},
      {"new-surface --cols 12x",
       std::string("error: invalid value '12x' for '--cols <COLS>': invalid digit found in string") + kTry},
      {"new-surface --cwd",
       std::string("error: a value is required for '--cwd <CWD>' but none was supplied") + kTry},
      {"new-surface extra",
       std::string("error: unexpected argument 'extra' found\n\nUsage: vuk new-surface [OPTIONS]") + kTry},
      {"set-title",
       std::string("error: the following required arguments were not provided:\n  <TITLE>\n\n"
                   "Usage: vuk set-title <TITLE>") + kTry},
      {"set-title a b",
       std::string("error: unexpected argument 'b' found\n\nUsage: vuk set-title [OPTIONS] <TITLE>") + kTry},
      {"resize --surface 3 --rows 40",
       std::string("error: the following required arguments were not provided:\n  --cols <COLS>\n\n"
                   "Usage: vuk resize --rows <ROWS> --cols <COLS> --surface <SURFACE>") + kTry},
      {"resize --rows 40 --cols",
       std::string("error: a value is required for '--cols <COLS>' but none was supplied") + kTry},
      {"resize --rows 1 --cols 65536",
       std::string("error: invalid value '65536' for '--cols <COLS>': 65536 is not in 0..=65535") + kTry},
      {"resize --rows 4o --cols 80",
       std::string("error: invalid value '4o' for '--rows <ROWS>': invalid digit found in string") + kTry},
      {"resize 40 80",
       std::string("error: unexpected argument '40' found\n\n"
                   "Usage: vuk resize [OPTIONS] --rows <ROWS> --cols <COLS>") + kTry},
      {"close-surface --surface 3",
       std::string("error: unexpected argument '--surface' found\n\n  tip: to pass '--surface' as a value, "
                   "use '-- --surface'\n\nUsage: vuk close-surface [OPTIONS] <SURFACE>") + kTry},
      {"close-surface 3 4",
       std::string("error: unexpected argument '4' found\n\nUsage: vuk close-surface [OPTIONS] <SURFACE>") + kTry},
      {"close-surface 3 --reap --reap",
       std::string("error: the argument '--reap' cannot be used multiple times\n\n"
                   "Usage: vuk close-surface [OPTIONS] <SURFACE>") + kTry},
      {"reap-surface",
       std::string("error: the following required arguments were not provided:\n  <SURFACE>\n\n"
                   "Usage: vuk reap-surface <SURFACE>") + kTry},
      {"reap-due",
       std::string("error: the following required arguments were not provided:\n  <SURFACE>\n\n"
                   "Usage: vuk reap-due <SURFACE>") + kTry},
      {"list --surface 3",
       std::string("error: unexpected argument '--surface' found\n\nUsage: vuk list [OPTIONS]") + kTry},
      {"quiesce --to master",
       std::string("error: unexpected argument '--to' found\n\nUsage: vuk quiesce [OPTIONS]") + kTry},
      {"quiesce 3",
       std::string("error: unexpected argument '3' found\n\nUsage: vuk quiesce [OPTIONS]") + kTry},
  };
  expect_refusals(cases);
}

TEST(CliParser, SurfaceLifecycleRecords) {
  auto bare = std::get<NewSurface>(record("new-surface").command);
  EXPECT_EQ(bare.rows, 35);
  EXPECT_EQ(bare.cols, 120);
  EXPECT_FALSE(bare.cwd || bare.cmd || bare.title || bare.role);
  auto full = std::get<NewSurface>(
      record("new-surface --cwd /tmp --cmd sh --title t --role worker --rows 0 --cols +65535").command);
  EXPECT_EQ(full.cwd, "/tmp");
  EXPECT_EQ(full.cmd, "sh");
  EXPECT_EQ(full.title, "t");
  EXPECT_EQ(full.role, "worker");
  EXPECT_EQ(full.rows, 0);
  EXPECT_EQ(full.cols, 65535);

  auto empty = std::get<SetTitle>(record_of({"set-title", ""}).command);
  EXPECT_EQ(empty.title, "");
  EXPECT_FALSE(empty.surface || empty.to);
  auto named = std::get<SetTitle>(record_of({"set-title", "--to", "reviewer", "빌드 담당"}).command);
  EXPECT_EQ(named.to, "reviewer");
  EXPECT_EQ(named.title, "빌드 담당");

  EXPECT_TRUE(std::holds_alternative<List>(record("list").command));

  auto resize = std::get<Resize>(record("resize --cols 80 --rows 24").command);
  EXPECT_FALSE(resize.surface);
  EXPECT_EQ(resize.rows, 24);
  EXPECT_EQ(resize.cols, 80);
  EXPECT_EQ(std::get<Resize>(record("resize --surface surface:2 --rows 1 --cols 2").command).surface, "surface:2");

  auto reap = std::get<CloseSurface>(record("close-surface 3 --reap").command);
  EXPECT_EQ(reap.surface, "3");
  EXPECT_TRUE(reap.reap);
  EXPECT_FALSE(std::get<CloseSurface>(record("close-surface surface:4").command).reap);

  EXPECT_EQ(std::get<ReapSurface>(record("reap-surface surface:9").command).surface, "surface:9");
  EXPECT_EQ(std::get<ReapDue>(record("reap-due 9").command).surface, "9");

  auto off = std::get<Quiesce>(record("quiesce --off").command);
  EXPECT_FALSE(off.surface);
  EXPECT_TRUE(off.off);
  auto on = std::get<Quiesce>(record("quiesce --surface 5").command);
  EXPECT_EQ(on.surface, "5");
  EXPECT_FALSE(on.off);

  for (const char* line : {"new-surface", "set-title x", "list", "resize --rows 1 --cols 1", "close-surface 1",
                           "reap-surface 1", "reap-due 1", "quiesce"}) {
    EXPECT_EQ(command_name(record(line).command), words(line)[0]);
  }
}

TEST(CliParser, SurfaceLifecycleHelp) {
  auto top = parse("--help").text;
  std::size_t at = 0;
  for (const char* name : {"\n  new-surface    Create a new surface (PTY session). Prints its surface ref\n",
                           "\n  set-title      Rename a surface's tab title (owner fix F1).", "\n  list           List surfaces\n",
                           "\n  send ", "\n  read-screen ", "\n  resize         Resize a surface\n",
                           "\n  close-surface  ", "\n  reap-surface   ", "\n  reap-due       ", "\n  events ",
                           "\n  attach ", "\n  quiesce        Mark a surface quiescing", "\n  help "}) {
    auto found = top.find(name, at);
    EXPECT_NE(found, std::string::npos) << name << "\n" << top;
    if (found != std::string::npos) at = found;
  }

  EXPECT_EQ(parse("new-surface -h").text,
            "Create a new surface (PTY session). Prints its surface ref\n\n"
            "Usage: vuk new-surface [OPTIONS]\n\nOptions:\n"
            "      --cwd <CWD>\n      --cmd <CMD>\n      --title <TITLE>\n"
            "      --role <ROLE>      Register this surface under a role (master/worker/cso/reviewer/...)\n"
            "      --rows <ROWS>      [default: 35]\n      --cols <COLS>      [default: 120]\n"
            "      --socket <SOCKET>  Socket path override (default: PELTO_SOCKET or platform default)\n"
            "  -h, --help             Print help\n");
  EXPECT_EQ(parse("help close-surface").text,
            "Close a surface and force-kill its entire descendant process tree\n\n"
            "Usage: vuk close-surface [OPTIONS] <SURFACE>\n\nArguments:\n  <SURFACE>\n\nOptions:\n"
            "      --reap             ★W2/C6: Reap 사유로 닫는다(묘비 미생성·부활 대상 유지) — 죽은 surface 잔재 "
            "회수용. 기본(플래그 없음)=OwnerClose(묘비 생성·의도적 폐역)\n"
            "      --socket <SOCKET>  Socket path override (default: PELTO_SOCKET or platform default)\n"
            "  -h, --help             Print help\n");
  EXPECT_EQ(parse("quiesce --help").text,
            "Mark a surface quiescing(=채널 inbox 주입 보류) or release it (§2.2 S5) — cycle-agent가 clear 전후 "
            "호출\n\nUsage: vuk quiesce [OPTIONS]\n\nOptions:\n"
            "      --surface <SURFACE>  대상 surface(role 주소는 --to 대신 surface ref). 미지정 시 자기 surface\n"
            "      --off                quiescing 해제(기본은 설정)\n"
            "      --socket <SOCKET>    Socket path override (default: PELTO_SOCKET or platform default)\n"
            "  -h, --help               Print help\n");
  auto set_title = parse("set-title -h").text;
  EXPECT_NE(set_title.find("\nUsage: vuk set-title [OPTIONS] <TITLE>\n\nArguments:\n"
                           "  <TITLE>  The new title (\"\" = back to the automatic one)\n"),
            std::string::npos)
      << set_title;
  EXPECT_EQ(set_title.rfind("Rename a surface's tab title (owner fix F1). The UI shows \"[<surface>] <title>\"", 0), 0u);
  EXPECT_NE(set_title.find("★NOT persisted (0.14.53): the title is lost when the app or daemon restarts and the "
                           "automatic title returns\n\nUsage:"),
            std::string::npos);
  EXPECT_EQ(parse("resize -h").text.find("Resize a surface\n\nUsage: vuk resize [OPTIONS] --rows <ROWS> --cols <COLS>\n"),
            0u);

  // reap-surface alone carries a long about: its exit codes are only in the --help form.
  auto reap_short = parse("reap-surface -h").text;
  auto reap_long = parse("reap-surface --help").text;
  EXPECT_EQ(reap_short.rfind("★G4(W4-C): 죽은(exited) 좌석 수동 회수 — surface.reap RPC(권위 role 전용·7조건 게이트)\n\n"
                             "Usage: vuk reap-surface [OPTIONS] <SURFACE>\n", 0),
            0u)
      << reap_short;
  EXPECT_NE(reap_short.find("Print help (see more with '--help')"), std::string::npos);
  EXPECT_EQ(reap_short.find("7 = refused"), std::string::npos);
  EXPECT_NE(reap_long.find("Exit codes: 0 = reclaimed, 7 = refused by the gate"), std::string::npos) << reap_long;
  EXPECT_EQ(reap_long, parse("help reap-surface").text);
  for (const char* cmd : {"list", "new-surface", "set-title", "resize", "close-surface", "reap-due", "quiesce"})
    EXPECT_EQ(parse(std::string(cmd) + " -h").text, parse(std::string(cmd) + " --help").text) << cmd;
}

TEST(CliParser, SendRecords) {
  auto send = std::get<Send>(record("send --surface 3 hello world").command);
  EXPECT_EQ(send.surface, "3");
  EXPECT_EQ(send.text, (std::vector<std::string>{"hello", "world"}));
  EXPECT_FALSE(send.queued || send.clear_first || send.stdin_body);
  EXPECT_FALSE(send.file || send.class_key || send.rc || send.missing || send.to);

  auto rc = std::get<Send>(record("send --class k --rc -1 done").command);
  EXPECT_EQ(rc.rc, -1);
  EXPECT_EQ(rc.class_key, "k");

  auto dashed = std::get<Send>(record("send --surface 3 -- -x").command);
  EXPECT_EQ(dashed.text, std::vector<std::string>{"-x"});

  auto both = std::get<Send>(record("send --surface 3 --to master hi").command);
  EXPECT_EQ(both.to, "master");

  auto body = std::get<Send>(record("send --stdin --surface=7").command);
  EXPECT_TRUE(body.stdin_body);
  EXPECT_EQ(body.surface, "7");
  EXPECT_TRUE(body.text.empty());

  auto plus = std::get<Send>(record("send --class k --missing +4 x").command);
  EXPECT_EQ(plus.missing, 4u);
}

TEST(CliParser, DefaultsAndLists) {
  auto lines = std::get<Lines>(record("lines").command);
  EXPECT_EQ(lines.last, 10u);
  EXPECT_FALSE(lines.count || lines.class_key || lines.since || lines.decisions || lines.date);

  auto watch = std::get<Watch>(record("watch --surface 3 --until DONE").command);
  EXPECT_EQ(watch.timeout, 120u);
  EXPECT_FALSE(watch.since);
  EXPECT_EQ(watch.until, "DONE");

  auto rs = std::get<ReadScreen>(record("read-screen --surface 3").command);
  EXPECT_EQ(rs.max_lines, 2000u);
  EXPECT_FALSE(rs.lines || rs.since || rs.composer);
  auto both = std::get<ReadScreen>(record("read-screen --surface 3 --lines 5 --since 10").command);
  EXPECT_EQ(both.lines, 5u);
  EXPECT_EQ(both.since, 10u);

  auto ev = std::get<Events>(record("events --name surface.created --name daemon.started").command);
  EXPECT_EQ(ev.names, (std::vector<std::string>{"surface.created", "daemon.started"}));
  EXPECT_TRUE(ev.categories.empty());
  auto comma = std::get<Events>(record("events --category a,b --after-seq 0").command);
  EXPECT_EQ(comma.categories, std::vector<std::string>{"a,b"});
  EXPECT_EQ(comma.after_seq, 0u);

  auto keys = std::get<SendKey>(record("send-key Return").command);
  EXPECT_EQ(keys.keys, std::vector<std::string>{"Return"});

  EXPECT_EQ(std::get<Attach>(record("attach surface:3").command).surface, "surface:3");
}

TEST(CliParser, GlobalSocketAnywhere) {
  for (const char* line : {"--socket X send-key Return", "send-key --socket X Return",
                           "send-key Return --socket X"}) {
    EXPECT_EQ(record(line).socket, "X") << line;
  }
  EXPECT_FALSE(record("attach 1").socket);
}

TEST(CliParser, HelpAndVersion) {
  auto bare = parse("");
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_TRUE(bare.to_stderr);
  EXPECT_EQ(bare.text, render_help(cli_command(), {}, false));

  auto top = parse("--help");
  EXPECT_EQ(top.status, ParseStatus::Help);
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_FALSE(top.to_stderr);
  EXPECT_EQ(top.text.rfind("vuk — the VukZarku terminal CLI (bidirectional socket, multi-agent OS)\n\n"
                           "Usage: vuk [OPTIONS] <COMMAND>\n\nCommands:\n  new-surface    Create a new surface",
                           0),
            0u)
      << top.text;
  EXPECT_NE(top.text.find("\n  help           Print this message or the help of the given subcommand(s)\n"),
            std::string::npos);
  EXPECT_NE(top.text.find("\nOptions:\n      --socket <SOCKET>  Socket path override (default: "
                          "PELTO_SOCKET or platform default)\n  -h, --help             Print help\n"
                          "  -V, --version          Print version\n"),
            std::string::npos)
      << top.text;

  for (const char* v : {"--version", "-V"}) {
    auto r = parse(v);
    EXPECT_EQ(r.status, ParseStatus::Version);
    EXPECT_EQ(r.text, "vuk 0.15.5\n");
  }
  // A command with a long about: -h shows the summary, --help and `help send` the whole text.
  auto short_help = parse("send -h");
  auto long_help = parse("send --help");
  auto help_cmd = parse("help send");
  EXPECT_EQ(long_help.text, help_cmd.text);
  EXPECT_NE(short_help.text, long_help.text);
  EXPECT_NE(short_help.text.find("  -h, --help               Print help (see more with '--help')\n"),
            std::string::npos)
      << short_help.text;
  EXPECT_NE(long_help.text.find("  -h, --help\n          Print help (see a summary with '-h')\n"),
            std::string::npos);
  EXPECT_NE(long_help.text.find("A shell seat is typed into at once.\n\nUsage: vuk send [OPTIONS] [TEXT]..."),
            std::string::npos);
  // Without long texts -h and --help agree.
  EXPECT_EQ(parse("attach -h").text, parse("attach --help").text);
  EXPECT_EQ(parse("attach -h").text,
            "Mirror a surface's raw output to stdout (read-only tail)\n\n"
            "Usage: vuk attach [OPTIONS] <SURFACE>\n\nArguments:\n  <SURFACE>\n\nOptions:\n"
            "      --socket <SOCKET>  Socket path override (default: PELTO_SOCKET or platform default)\n"
            "  -h, --help             Print help\n");
  auto watch = parse("watch --help").text;
  EXPECT_NE(watch.find("      --timeout <TIMEOUT>  [default: 120]\n"), std::string::npos) << watch;
}

TEST(CliParser, ExtractionErrorsUseTheirOwnTexts) {
  Matches none;
  none.name = "vuk";
  auto e = extract_cli(none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "a subcommand is required but one was not provided");
  Matches top;
  top.name = "vuk";
  top.sub = std::make_unique<Matches>();
  top.sub->name = "watch";
  auto w = extract_cli(top);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "the following required argument was not provided: until");
  top.sub->name = "frobnicate";
  EXPECT_EQ(extract_cli(top).error().message, "the subcommand 'frobnicate' wasn't recognized");
  EXPECT_EQ(render_error(cli_command(), {"watch"}, "the following required argument was not provided: until"),
            std::string("error: the following required argument was not provided: until\n\n"
                        "Usage: vuk watch [OPTIONS] --until <UNTIL>") + kTry);
}

}  // namespace
}  // namespace vuk::cli
