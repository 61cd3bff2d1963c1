#include "stream.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include "autostart.hpp"
#include "client.hpp"
#include "env.hpp"
#include "output.hpp"
#include "utf8.hpp"

namespace vuk::tool {

namespace {

constexpr std::size_t kChunk = 8192;
constexpr const char* kResetRefusal = "완전 초기화가 진행 중이라 데몬을 기동하지 않는다 — 끝난 뒤 다시 실행하라";
std::chrono::milliseconds g_reconnect_pause{1000};

std::optional<std::uint64_t> json_u64(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A line reader over the daemon connection: lines end at "\n" (a "\r" before it is dropped),
// with no length limit.
class LineReader {
 public:
  explicit LineReader(platform::LocalStream& s) : stream_(s) {}

  // A line; nothing at end of stream; or the failure text.
  std::expected<std::optional<std::string>, std::string> next() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return finish(std::move(line));
      }
      if (eof_) {
        if (buffer_.empty()) return std::optional<std::string>{};
        std::string line = std::move(buffer_);
        buffer_.clear();
        return finish(std::move(line));
      }
      std::array<char, kChunk> chunk{};
      auto n = stream_.read_some(chunk, std::nullopt);
      if (!n) {
        if (n.error().code == EINTR) continue;
        return std::unexpected(n.error().code ? os_text(n.error().code) : n.error().message);
      }
      if (*n == 0) eof_ = true;
      buffer_.append(chunk.data(), *n);
    }
  }

  std::string take_buffered() { return std::exchange(buffer_, {}); }

 private:
  std::expected<std::optional<std::string>, std::string> finish(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::valid(line)) return std::unexpected("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  }

  platform::LocalStream& stream_;
  std::string buffer_;
  bool eof_ = false;
};

struct LoopState {
  std::optional<std::uint64_t> cursor;
  std::optional<std::uint64_t> last_latest;
  bool reset_announced = false;
};

// One connection of the event loop; returns the failure text that ends it.
std::string stream_once(const cli::Events& opts, LoopState& st,
                        const std::optional<std::filesystem::path>& cursor_file) {
  auto stream = autostart_daemon();
  if (!stream) return stream.error();
  Json params = Json::object();
  params["after_seq"] = st.cursor ? Json(*st.cursor) : Json(nullptr);
  params["categories"] = opts.categories;
  params["names"] = opts.names;
  if (auto w = stream->write_all(request_line("events.stream", params), std::nullopt); !w)
    return w.error().code ? os_text(w.error().code) : w.error().message;
  LineReader reader(*stream);
  for (;;) {
    auto line = reader.next();
    if (!line) return line.error();
    if (!*line) return "event stream closed";
    const std::string& text = **line;
    std::optional<std::uint64_t> persist;
    std::optional<std::string> gap;
    bool hidden = false;
    std::optional<std::string> stream_error;
    Json frame = Json::parse(text, nullptr, false);
    std::string type;
    if (!frame.is_discarded() && frame.is_object()) {
      if (auto t = frame.find("type"); t != frame.end() && t->is_string()) type = t->get<std::string>();
    }
    if (type == "event") {
      if (auto seq = json_u64(frame, "seq")) {
        st.cursor = *seq;
        persist = *seq;
      }
      if (opts.filter) {
        std::string name;
        if (auto n = frame.find("name"); n != frame.end() && n->is_string()) name = n->get<std::string>();
        hidden = name.rfind(*opts.filter, 0) != 0;
      }
    } else if (type == "ack") {
      if (auto latest = json_u64(frame, "latest_seq")) {
        st.last_latest = *latest;
        if (!st.cursor) st.cursor = *latest;
      }
    } else if (type == "heartbeat") {
      if (auto latest = json_u64(frame, "latest_seq")) st.last_latest = *latest;
    } else if (type == "error") {
      auto ok = frame.find("ok");
      if (ok != frame.end() && ok->is_boolean() && !ok->get<bool>()) {
        std::string code = "stream_error";
        std::string message;
        if (auto e = frame.find("error"); e != frame.end() && e->is_object()) {
          if (auto c = e->find("code"); c != e->end() && c->is_string()) code = c->get<std::string>();
          if (auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
        }
        if (code == "replay_gap") {
          st.cursor = st.last_latest;
          if (st.last_latest) persist = *st.last_latest;
          gap = message;
        } else {
          stream_error = code;
        }
      }
    }
    if (persist && cursor_file) {
      if (auto w = write_cursor_file(*cursor_file, *persist); !w) return w.error();
    }
    if (gap) {
      if (st.cursor)
        err_line("[events] replay_gap: " + *gap + " — 커서를 서버 최신 seq " + std::to_string(*st.cursor) +
                 " 로 재설정하고 계속합니다");
      else
        err_line("[events] replay_gap: " + *gap + " — 재설정 재료가 없어 지금부터(무커서) 이어갑니다");
    }
    if (!hidden) out_line(text);
    if (stream_error) return *stream_error;
  }
}

}  // namespace

void set_reconnect_pause_for_tests(std::chrono::milliseconds pause) { g_reconnect_pause = pause; }

std::filesystem::path expand_home_path(const std::string& path) {
  if (path.rfind("~/", 0) == 0) return home_or_dot() / path.substr(2);
  return path;
}

std::optional<std::uint64_t> read_cursor_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_plus_u64(utf8::trim(text));
}

std::expected<void, std::string> write_cursor_file(const std::filesystem::path& file, std::uint64_t seq) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::path tmp = file;
  if (tmp.has_extension()) tmp.replace_extension("tmp");
  else tmp += ".tmp";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wbe");
    if (!f) return std::unexpected(os_text(errno));
    std::string text = std::to_string(seq) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok) return std::unexpected(os_text(saved));
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) return std::unexpected(os_text(ec.value()));
  return {};
}

bool is_transient_stream_failure(const std::string& text) {
  if (text == kResetRefusal) return true;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const markers[] = {
      "no such file or directory", "connection refused", "connection reset", "broken pipe",
      "event stream closed",       "slow_consumer",      "cannot connect to vukd",
      "os error 32",               "os error 35",        "os error 54",
      "os error 57",               "os error 60",        "os error 61"};
  for (const char* m : markers)
    if (lower.find(m) != std::string::npos) return true;
  return false;
}

std::string run_events(const cli::Events& opts) {
  LoopState st;
  std::optional<std::filesystem::path> cursor_file;
  if (opts.cursor_file) cursor_file = expand_home_path(*opts.cursor_file);
  if (opts.after_seq) st.cursor = *opts.after_seq;
  else if (cursor_file) st.cursor = read_cursor_file(*cursor_file);
  for (;;) {
    if (!st.reset_announced && factory_reset_in_progress()) {
      err_line("[events] 완전 초기화가 진행 중 — 데몬이 없습니다. 끝나면 자동 재연결합니다.");
      st.reset_announced = true;
    }
    std::string failure = stream_once(opts, st, cursor_file);
    if (!opts.reconnect || !is_transient_stream_failure(failure)) return failure;
    err_line("[events] " + failure + "; reconnecting in 1s...");
    std::this_thread::sleep_for(g_reconnect_pause);
  }
}

std::expected<void, std::string> run_attach(std::uint64_t surface_id) {
  auto stream = autostart_daemon();
  if (!stream) return std::unexpected(stream.error());
  Json params = Json::object();
  params["surface_id"] = surface_id;
  if (auto w = stream->write_all(request_line("surface.attach", params), std::nullopt); !w)
    return std::unexpected(w.error().code ? os_text(w.error().code) : w.error().message);
  // The first line, up to and including its line feed.
  std::string first;
  std::string rest;
  std::array<char, kChunk> chunk{};
  for (;;) {
    auto n = stream->read_some(chunk, std::nullopt);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return std::unexpected(n.error().code ? os_text(n.error().code) : n.error().message);
    }
    if (*n == 0) break;
    std::string_view got(chunk.data(), *n);
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
      first.append(got.substr(0, nl + 1));
      rest.assign(got.substr(nl + 1));
      break;
    }
    first.append(got);
  }
  if (!utf8::valid(first)) return std::unexpected("stream did not contain valid UTF-8");
  std::string trimmed(utf8::trim(first));
  Json reply = Json::parse(trimmed, nullptr, false);
  bool ok = !reply.is_discarded() && reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
            reply["ok"].get<bool>();
  if (!ok) return std::unexpected("attach failed: " + trimmed);
  err_line("[attached surface:" + std::to_string(surface_id) + " — Ctrl-C to detach]");
  auto emit = [](std::string_view bytes) -> std::expected<void, std::string> {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
      return std::unexpected(os_text(errno));
    if (std::fflush(stdout) != 0) return std::unexpected(os_text(errno));
    return {};
  };
  if (auto e = emit(rest); !e) return e;
  for (;;) {
    auto n = stream->read_some(chunk, std::nullopt);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return std::unexpected(n.error().code ? os_text(n.error().code) : n.error().message);
    }
    if (*n == 0) return {};
    if (auto e = emit(std::string_view(chunk.data(), *n)); !e) return e;
  }
}

}  // namespace vuk::tool
