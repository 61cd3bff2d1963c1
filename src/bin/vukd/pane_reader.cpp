#include "pane_reader.hpp"

#include <thread>

#include <fmt/format.h>

#include "utf8.hpp"

namespace vukd {

namespace {


std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::optional<OscNotification> parse_osc(std::string_view seq) {
  std::string_view s = seq.substr(2);  // without ESC "]"
  while (!s.empty() && (s.back() == '\x07' || s.back() == '\\' || s.back() == '\x1b'))
    s.remove_suffix(1);
  std::string_view code = s, args;
  bool has_args = false;
  if (auto p = s.find(';'); p != std::string_view::npos) {
    code = s.substr(0, p);
    args = s.substr(p + 1);
    has_args = true;
  }
  if (code == "777") {
    if (!has_args) return std::nullopt;
    auto fields = split(args, ';');
    if (fields.empty() || fields[0] != "notify") return std::nullopt;
    std::string_view title = fields.size() > 1 ? fields[1] : std::string_view{};
    std::string_view body;
    if (fields.size() > 2) body = args.substr(fields[0].size() + 1 + fields[1].size() + 1);
    if (title.empty() && body.empty()) return std::nullopt;
    return OscNotification{std::string(title), std::string(body)};
  }
  if (code == "99") {
    auto p = args.rfind(';');
    std::string_view body = p == std::string_view::npos ? args : args.substr(p + 1);
    if (body.empty()) return std::nullopt;
    return OscNotification{"", std::string(body)};
  }
  if (code == "9") {
    if (args.empty() || args == "4" || args.starts_with("4;")) return std::nullopt;
    return OscNotification{"", std::string(args)};
  }
  return std::nullopt;
}

}  // namespace

std::size_t count_dsr_queries(std::string& carry, std::string_view chunk) {
  std::string joined = carry;
  joined.append(chunk);
  std::size_t n = 0;
  for (std::size_t p = joined.find("\x1b[6n"); p != std::string::npos; p = joined.find("\x1b[6n", p + 1))
    ++n;
  carry = joined.size() <= 3 ? joined : joined.substr(joined.size() - 3);
  return n;
}

std::vector<OscNotification> take_osc_notifications(std::string& buf) {
  std::vector<OscNotification> out;
  std::size_t pos = 0;
  std::size_t keep_from = std::string::npos;  // npos: everything consumed
  for (;;) {
    auto start = buf.find("\x1b]", pos);
    if (start == std::string::npos) {
      if (!buf.empty() && buf.back() == '\x1b' && buf.size() - 1 >= pos) keep_from = buf.size() - 1;
      break;
    }
    if (buf.size() - start < 3) {
      keep_from = start;
      break;
    }
    std::size_t term = std::string::npos, term_len = 0;
    for (std::size_t i = start + 2; i < buf.size(); ++i) {
      if (buf[i] == '\x07') {
        term = i;
        term_len = 1;
        break;
      }
      if (buf[i] == '\x1b' && i + 1 < buf.size() && buf[i + 1] == '\\') {
        term = i;
        term_len = 2;
        break;
      }
    }
    if (term == std::string::npos) {
      keep_from = start;
      break;
    }
    std::string_view seq(buf.data() + start, term + term_len - start);
    if (vuk::utf8::valid(seq))
      if (auto n = parse_osc(seq)) out.push_back(std::move(*n));
    pos = term + term_len;
  }
  if (keep_from == std::string::npos)
    buf.clear();
  else
    buf.erase(0, keep_from);
  return out;
}

void reader_process_chunk(Pane& pane, const PaneReaderHooks& hooks, std::string_view chunk,
                          std::string& carry, bool debug) {
  if (debug) fmt::print(stderr, "[debug] surface {} read {} bytes\n", pane.id, chunk.size());
  pane.output_gen.fetch_add(1);
  {
    std::lock_guard lk(pane.activity_mu);
    pane.last_output = MonoClock::now();
  }
  pane.output_chunks.fetch_add(1);
  const std::size_t queries = count_dsr_queries(carry, chunk);
  std::string reply;
  bool failed = false;
  {
    std::lock_guard lk(pane.screen_mu);
    const auto rows = pane.screen.rows();
    const auto cols = pane.screen.cols();
    try {
      (void)pane.screen.feed(chunk);
      (void)pane.screen.take_notifications();  // the reader cuts notifications itself
    } catch (...) {
      failed = true;
    }
    if (!failed && queries > 0) {
      auto c = pane.screen.cursor();
      std::string one = fmt::format("\x1b[{};{}R", c.row + 1, c.col + 1);
      for (std::size_t i = 0; i < queries; ++i) reply += one;
    }
    if (failed) {
      pane.screen = vuk::term::Terminal(rows, cols, kScreenScrollback);
      pane.parser_panics.fetch_add(1);
      pane.parser_panics_recent.fetch_add(1);
      {
        std::lock_guard pk(pane.panic_time_mu);
        pane.last_parser_panic = epoch_secs_now();
      }
      if (hooks.on_parser_panic) hooks.on_parser_panic();
      fmt::print(stderr,
                 "[vukd] surface {} vt100 파서 패닉 격리 — 청크 {} 바이트 파싱 포기, 파서 재초기화(화면 "
                 "스냅샷 소실). PTY 배수는 계속.\n",
                 pane.id, chunk.size());
    }
    pane.alt_screen.store(pane.screen.alternate_screen());
    pane.bracketed_paste.store(pane.screen.bracketed_paste());
    pane.output.send(std::make_shared<const std::string>(chunk));
  }
  if (!reply.empty()) {
    if (pane.writer->send_within({std::move(reply)}, kCursorReplyWait)) {
      if (debug) fmt::print(stderr, "[debug] surface {} answered DSR x{}\n", pane.id, queries);
    } else {
      auto n = pane.dropped_cursor_replies.fetch_add(1) + 1;
      fmt::print(stderr,
                 "[vukd] surface {} DSR 응답 드롭 — write 채널 포화 {}ms 지속 (누적 {}회). PTY 배수는 "
                 "계속.\n",
                 pane.id, kCursorReplyWait.count(), n);
    }
  }
  pane.idle_notice.store(false);
  std::vector<OscNotification> notes;
  {
    std::lock_guard lk(pane.osc_mu);
    pane.osc_buffer.append(chunk);
    if (pane.osc_buffer.size() > kOscBufferLimit) pane.osc_buffer.clear();
    notes = take_osc_notifications(pane.osc_buffer);
  }
  for (auto& n : notes) {
    if (n.title.empty()) n.title = pane.title_copy();
    std::optional<MonoTime> injected;
    {
      std::lock_guard lk(pane.inject_mu);
      injected = pane.last_injection;
    }
    if (injected && MonoClock::now() - *injected < kNotifyMuteAfterInjection) continue;
    if (hooks.on_notify) hooks.on_notify(n);
  }
  auto processed = pane.lines.process(chunk, MonoClock::now());
  if (hooks.on_lines && !processed.lines.empty()) hooks.on_lines(processed.lines, processed.repaint);
  pane.output_gen.fetch_add(1);
}

void start_pane_reader(std::shared_ptr<Pane> pane, PaneReaderHooks hooks, bool debug) {
  std::thread([pane = std::move(pane), hooks = std::move(hooks), debug] {
    if (debug)
      fmt::print(stderr, "[debug] reader thread started for surface {} (pid {})\n", pane->id, pane->pid);
    auto buf = std::make_unique<char[]>(kReadBufferSize);
    std::string carry;
    for (;;) {
      auto r = pane->pty->read(std::span<char>(buf.get(), kReadBufferSize));
      if (r.err != 0) {
        if (debug) fmt::print(stderr, "[debug] surface {} reader error: {}\n", pane->id, std::strerror(r.err));
        break;
      }
      if (r.count == 0) {
        if (debug) fmt::print(stderr, "[debug] surface {} reader EOF\n", pane->id);
        break;
      }
      try {
        reader_process_chunk(*pane, hooks, std::string_view(buf.get(), r.count), carry, debug);
      } catch (const std::exception& e) {
        // A fault in the hooks costs this chunk only; the pane keeps draining.
        fmt::print(stderr, "[vukd] surface {} reader: {}\n", pane->id, e.what());
      }
    }
    pane->exited.store(true);
    {
      std::lock_guard lk(pane->exit_mu);
      pane->exit_instant = MonoClock::now();
    }
    pane->closed->store(true);
    std::shared_ptr<vuk::platform::ChildProcess> child;
    {
      std::lock_guard lk(pane->child_mu);
      child = pane->child;
    }
    // Give a program that closed its terminal a moment to finish; its status is not used.
    if (child && !child->try_wait()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      (void)child->try_wait();
    }
    try {
      if (hooks.on_end) hooks.on_end();
    } catch (const std::exception& e) {
      fmt::print(stderr, "[vukd] surface {} reader end: {}\n", pane->id, e.what());
    }
    pane->output.close();
  }).detach();
}

}  // namespace vukd
