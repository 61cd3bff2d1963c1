#include "send_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "env.hpp"
#include "keys.hpp"
#include "output.hpp"
#include "pipe_names.hpp"
#include "surface_target.hpp"
#include "utf8.hpp"
#include "wire.hpp"

namespace vuk::tool {

namespace {

bool is_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

bool is_false(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && !it->get<bool>();
}

std::optional<std::string> str(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An integer member as decimal text.
std::optional<std::string> integer(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->dump();
}

// A member as JSON text, "null" when missing.
std::string json_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return "null";
  auto it = obj.find(key);
  return it == obj.end() ? "null" : wire::dump_compact(*it);
}

std::string durable_mark(const Json& reply) { return is_false(reply, "durable") ? " · durable=false" : ""; }

std::string target_suffix(std::size_t targets, std::uint64_t id) {
  return targets >= 2 ? " → " + surface_label(id) : "";
}

bool is_return_key(const std::string& key) { return key == "Return" || key == "Enter"; }

std::optional<std::uint64_t> own_surface() {
  if (auto v = env_compat("VUK_SURFACE_ID")) return parse_surface_ref(*v);
  return std::nullopt;
}

// Letters, digits, "-", "." and "_" only, at most 32 of them.
std::string sanitize_label(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (out.size() >= 32) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    if (keep) out += c;
  }
  return out;
}

std::string cli_sender(const std::string& default_label) {
  std::string label;
  if (auto v = env_var("VUK_SENDER_LABEL")) label = sanitize_label(*v);
  if (label.empty()) label = sanitize_label(default_label);
  return label.empty() ? "cli" : "cli:" + label;
}

std::string reflex_secs(std::int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string absorb_note(const Json& reply, bool modal_printed) {
  std::string a = integer(reply, "return_absorb_secs").value_or("0");
  auto reflex = reply.is_object() && reply.contains("return_absorb_reflex_ms") &&
                        reply["return_absorb_reflex_ms"].is_number_integer()
                    ? std::optional<std::string>(reflex_secs(reply["return_absorb_reflex_ms"].get<std::int64_t>()))
                    : std::nullopt;
  if (!modal_printed && !reflex) return "[send] 뒤따르는 send-key Return 은 불필요 — " + a + "초 안 첫 1회는 흡수된다";
  if (!modal_printed)
    return "[send] 뒤따르는 send-key Return 은 불필요 — " + a +
           "초 안 첫 1회는 흡수된다(대상에 승인·선택 창이 떠 있으면 " + *reflex +
           "초 안의 반사 Return 만 흡수되고, 그 뒤 Return 은 창을 누른다 · 첫기동 관문 창 제외)";
  if (!reflex)
    return "[send] (보조 안전망: 데몬이 " + a + "초 안의 첫 Return 1회를 흡수한다 — 그래도 보내지 마라. 그 뒤 Return 은 창을 누른다)";
  return "[send] (보조 안전망: 창이 떠 있는 동안 데몬은 " + *reflex +
         "초 안의 반사 Return 1회만 흡수한다 — 그래도 보내지 마라. 그보다 늦은 Return 은 흡수되지 않고 창을 누른다(승인하려던 "
         "것이면 `vuk read-screen` 으로 창을 확인한 뒤 보내라). 단 첫기동 관문 창(폴더신뢰·면책·신기능 안내)은 맨 Return 이 `No, "
         "exit` 등 기본 선택지를 누르므로 " +
         a + "초 안 첫 Return 을 늦어도 흡수한다)";
}

void print_send_reply(const Json& reply, bool queued_flag, const std::string& suffix) {
  if (is_true(reply, "ledgered")) {
    out_line("LEDGERED (" + str(reply, "class").value_or("?") + ")" + suffix +
             " - not delivered; kept in the lane's seat-line ledger (vuk lines)");
    return;
  }
  if (str(reply, "held") == std::optional<std::string>("awaiting_submit")) {
    std::string rid = str(reply, "request_id").value_or("?");
    std::string surface = "?";
    if (reply.contains("surface_id") && reply["surface_id"].is_number_unsigned())
      surface = surface_label(reply["surface_id"].get<std::uint64_t>());
    std::string secs = "0";
    if (reply.contains("window_ms") && reply["window_ms"].is_number_integer())
      secs = std::to_string(reply["window_ms"].get<std::int64_t>() / 1000);
    std::string kept = is_true(reply, "keeps_undelivered")
                           ? "the text is kept: vuk queue list --held --full"
                           : "this daemon (older than this vuk) discards the text, so keep your own copy";
    std::string replaced;
    if (auto s = str(reply, "superseded")) replaced = " It replaced your held request " + *s + ", which is kept.";
    out_line("HELD (not typed, not delivered yet) request " + rid + " on " + surface + ": press Return from the same caller within " +
             secs + " s - vuk send-key --surface " + surface +
             " Return - or send it again with --queued instead (one or the other). With neither it is NOT delivered; " + kept +
             "." + replaced + suffix);
    return;
  }
  if (!queued_flag && !is_true(reply, "queued")) {
    out_line("OK" + suffix);
    return;
  }
  if (str(reply, "converted") == std::optional<std::string>("one_job") && is_true(reply, "return_absorb"))
    err_line("[send] 뒤따르는 send-key Return 은 불필요 — " + integer(reply, "return_absorb_secs").value_or("0") +
             "초 안 첫 1회는 흡수된다");
  out_line("QUEUED (depth " + json_text(reply, "depth") + ")" + durable_mark(reply) + suffix);
}

void print_absorb_report(const Json& reply, const std::string& suffix) {
  std::string state;
  auto body = str(reply, "body_state");
  if (body == std::optional<std::string>("submitted")) state = "본문은 이미 다른 발신자의 Return 으로 제출됨";
  else if (body == std::optional<std::string>("queued"))
    state = "본문은 큐에서 CR 포함 자동 제출 대기(" + str(reply, "queue_entry_id").value_or("?") + ")";
  else state = "본문은 큐를 떠났다(배달은 CR 포함)";
  out_line("ABSORBED (Return 미전송 · " + state + " · 표 나이 " + integer(reply, "ticket_age_ms").value_or("0") + "ms)" +
           suffix);
  err_line(
      "[send-key] ⚠ Return 을 보내지 않았다(흡수) — 방금 `vuk send` 본문의 짝 Return 이었다면 다시 보내지 마라(본문은 큐 배달이 CR 까지 "
      "제출한다). 승인·선택 창을 누르려던 것이면 `vuk read-screen` 으로 창을 확인한 뒤 한 번 더 보내라 · 다음 Return 은 흡수되지 "
      "않는다(사이에 새 큐 전환이 없으면). 단 첫기동 관문 창(폴더신뢰·면책·신기능 안내)이면 맨 Return 을 다시 보내지 마라 — 기본 "
      "선택지가 `No, exit`(노드 종료)· `Yes, try it` 이다(라벨로 확인하고 방향키로 통과 선택지에 옮긴 뒤 Return)");
}

void print_key_only_report(const Json& reply, std::uint64_t target, const std::string& suffix) {
  const Json& held = reply["held_unbound"];
  std::string what = is_true(reply, "queued")
                         ? "a bare Return is waiting in the queue (queue depth " + json_text(reply, "depth") + ")"
                         : "Return typed";
  std::string whose = is_true(held, "own_caller") ? "your" : "another caller's";
  std::string rid = str(held, "request_id").value_or("?");
  auto state = str(held, "state");
  std::string fate;
  if (state == std::optional<std::string>("waiting")) fate = "it is still held for its own caller's Return";
  else if (state == std::optional<std::string>("expired"))
    fate = "its window had closed; it was not delivered, and pressing Return again will not send it";
  else fate = "it was not delivered (" + state.value_or("?") + "), and pressing Return again will not send it";
  out_line("KEY-ONLY " + what + " on " + surface_label(target) + ": " + whose + " held text, request " + rid +
           ", was NOT submitted by it - " + fate + ". See: vuk queue list --held --full" + suffix);
}

bool has_held_unbound(const Json& reply) {
  return reply.is_object() && reply.contains("held_unbound") && reply["held_unbound"].is_object();
}

}  // namespace

bool is_typing_refusal(const std::string& text) {
  return text.find("human is typing in this pane; retry later or use --queued") != std::string::npos ||
         text.find("typing_guard") != std::string::npos;
}

Json sender_from_value() {
  if (auto id = own_surface()) return Json(*id);
  return Json(cli_sender("send"));
}

Json sender_label(Json params, const std::string& default_label) {
  if (own_surface()) return params;
  params["from"] = cli_sender(default_label);
  return params;
}

std::expected<void, std::string> send_return_on_socket(const std::string& socket, std::optional<Seconds> timeout,
                                                       std::uint64_t surface_id) {
  Json params = Json::object();
  params["surface_id"] = surface_id;
  params["key"] = "Return";
  params["authoritative"] = true;
  auto reply = rpc_call_on_socket(socket, "surface.send_key", params, timeout);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::string recover_refusal_text(const std::string& text) {
  const std::string prefix = "recover-refused:";
  bool prefixed = text.compare(0, prefix.size(), prefix) == 0;
  if (is_typing_refusal(text) && !prefixed)
    return prefix +
           " 좌석 입력줄에 사람 활동(초안·타이핑) 관측 — 선정리·재기동 보류 (회수·파괴 0 · 사람이 그 pane 에서 줄을 비운 뒤(Ctrl-U) "
           "재부트): " +
           text;
  if (!prefixed && text.find("journal_unavailable: ") != std::string::npos)
    return prefix +
           " writer journal refused the recovery write (zero bytes) — no reclaim, no kill; make the daemon's writer journal "
           "writable, then boot again: " +
           text;
  if (!prefixed && text.find("composer_key_denied: ") != std::string::npos)
    return prefix +
           " the master/CEO composer refused this relauncher's key (zero bytes) — no reclaim, no kill; the agent is waiting "
           "at a boot gate (e.g. folder trust): answer it on that seat (a person, or the head/CEO after a screen read), then "
           "boot again: " +
           text;
  return text;
}

std::expected<std::string, std::string> read_send_body(const cli::Send& args) {
  std::string raw;
  if (args.stdin_body) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("표준입력 읽기 실패: " + os_text(errno));
      if (n == 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  } else if (args.file) {
    std::ifstream in(*args.file, std::ios::binary);
    if (!in) return std::unexpected("본문 파일 읽기 실패 " + *args.file + ": " + os_text(errno ? errno : ENOENT));
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("본문 파일 읽기 실패 " + *args.file + ": " + os_text(errno ? errno : EIO));
  } else {
    std::string joined;
    for (std::size_t i = 0; i < args.text.size(); ++i) {
      if (i) joined += ' ';
      joined += args.text[i];
    }
    return joined;
  }
  if (!utf8::valid(raw)) return std::unexpected("본문이 UTF-8 이 아니다 — UTF-8 파이프/파일로 보내라");
  if (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0) raw.resize(raw.size() - 2);
  else if (!raw.empty() && raw.back() == '\n') raw.pop_back();
  if (utf8::trim(raw).empty()) return std::unexpected("빈 본문 — 표준입력/파일에 보낼 내용이 없다");
  return raw;
}

std::expected<void, std::string> run_send(const cli::Send& args) {
  Json from = sender_from_value();
  auto body = read_send_body(args);
  if (!body) return std::unexpected(body.error());
  auto targets = resolve_target_surfaces(args.surface, args.to);
  if (!targets) return std::unexpected(targets.error());
  for (std::uint64_t target : *targets) {
    std::string suffix = target_suffix(targets->size(), target);
    Json params = Json::object();
    params["surface_id"] = target;
    params["text"] = *body;
    params["from"] = from;
    params["queued"] = args.queued;
    params["clear_first"] = args.clear_first;
    if (args.class_key) {
      params["class"] = *args.class_key;
      if (args.rc) params["rc"] = *args.rc;
      if (args.missing) params["missing"] = *args.missing;
    }
    auto reply = rpc_call_and_print("surface.send_text", params);
    if (reply) {
      print_send_reply(*reply, args.queued, suffix);
      continue;
    }
    const std::string refusal = reply.error();
    if (args.queued || args.clear_first || !is_typing_refusal(refusal)) return std::unexpected(refusal);
    Json retry = Json::object();
    retry["surface_id"] = target;
    retry["text"] = *body;
    retry["from"] = from;
    retry["queued"] = true;
    retry["absorb_return"] = true;
    auto again = rpc_call_and_print("surface.send_text", retry);
    if (!again) return std::unexpected(again.error());
    std::string depth = integer(*again, "depth").value_or("0");
    std::string label = surface_label(target);
    err_line("[send] 사람 입력 감지 — 본문을 큐로 전환(QUEUED depth " + depth + ") surface=" + label);
    bool modal = refusal.find("[draft_gate:modal]") != std::string::npos;
    if (modal)
      err_line("[send] ⚠ 모달 전경([draft_gate:modal]) — 뒤따르는 `vuk send-key " + label +
               " Return` 을 보내지 마라. 그 Return 은 빈 프롬프트의 Enter 가 아니라 이 화면의 질문·선택 창의 **기본 선택지를 그대로 "
               "누른다**(SubmitKey 는 모달 축 밖 · 설계상 무변경). 큐 배달이 이미 CR 을 포함하므로 모달이 닫힌 뒤 자동 제출된다 — 추가 "
               "Return 은 불필요하다.");
    if (is_true(*again, "return_absorb")) err_line(absorb_note(*again, modal));
    out_line("QUEUED (depth " + depth + ")" + durable_mark(*again) + suffix);
  }
  return {};
}

std::expected<void, std::string> run_send_key(const cli::SendKey& args) {
  const char* frame_bound =
      "a frame-bound modal key requires exactly one key and one target; read a new frame before the next key";
  if (args.expect_output_gen && args.keys.size() != 1) return std::unexpected(frame_bound);
  for (const auto& key : args.keys) {
    if (!key_to_bytes(key)) return std::unexpected("unknown key: " + key);
    if (args.queued && !is_return_key(key))
      return std::unexpected("--queued supports only Return/Enter (got: " + key +
                             ") — 다른 키는 quiet-time 텍스트 큐에 실을 수 없다");
  }
  auto targets = resolve_target_surfaces(args.surface, args.to);
  if (!targets) return std::unexpected(targets.error());
  if (args.expect_output_gen && targets->size() != 1) return std::unexpected(frame_bound);
  bool pair_return = args.keys.size() == 1 && is_return_key(args.keys[0]);
  auto own = own_surface();
  bool reported_any = false;
  for (std::uint64_t target : *targets) {
    std::string suffix = target_suffix(targets->size(), target);
    bool reported = false;
    for (const auto& key : args.keys) {
      Json params = Json::object();
      params["surface_id"] = target;
      params["key"] = key;
      params["queued"] = args.queued;
      params["pair_return"] = pair_return;
      if (!args.queued && own) params["from"] = *own;
      if (args.expect_output_gen) params["expect_output_gen"] = *args.expect_output_gen;
      auto reply = rpc_call_and_print("surface.send_key", params);
      if (reply) {
        if (is_true(*reply, "absorbed")) {
          print_absorb_report(*reply, suffix);
          reported = true;
        } else if (has_held_unbound(*reply)) {
          print_key_only_report(*reply, target, suffix);
          reported = true;
        } else if (args.queued) {
          if (auto depth = integer(*reply, "depth")) out_line("QUEUED (depth " + *depth + ")" + durable_mark(*reply));
        }
        continue;
      }
      const std::string refusal = reply.error();
      if (args.expect_output_gen || args.queued || !is_return_key(key) || !is_typing_refusal(refusal))
        return std::unexpected(refusal);
      Json retry = Json::object();
      retry["surface_id"] = target;
      retry["key"] = key;
      retry["queued"] = true;
      retry["pair_return"] = pair_return;
      if (own) retry["from"] = *own;
      auto again = rpc_call_and_print("surface.send_key", retry);
      if (!again) return std::unexpected(again.error());
      reported = true;
      if (is_true(*again, "absorbed")) {
        print_absorb_report(*again, suffix);
        continue;
      }
      std::string depth = integer(*again, "depth").value_or("0");
      err_line("[send-key] 사람 입력 감지 — Return 을 큐로 전환(QUEUED depth " + depth + ") surface=" + surface_label(target));
      if (has_held_unbound(*again)) print_key_only_report(*again, target, suffix);
      else out_line("QUEUED (depth " + depth + ")" + durable_mark(*again));
    }
    reported_any = reported_any || reported;
    if (targets->size() >= 2 && !reported) out_line("OK → " + surface_label(target));
  }
  if (targets->size() == 1 && !args.queued && !reported_any) out_line("OK");
  return {};
}

}  // namespace vuk::tool
