#include "queue_files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>

#include "json_reader.hpp"
#include "params.hpp"
#include "platform/proc.hpp"
#include "quarantine.hpp"
#include "show.hpp"
#include "utf8.hpp"

namespace vukd {
namespace {

namespace js = vuk::json;
using Json = nlohmann::json;

void log_line(const std::string& line) { (void)!std::fwrite(line.data(), 1, line.size(), stderr); }

const std::string* text_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The later of `expired_at` and `revived_at`; minus infinity with neither.
double stamp(const Json& e) {
  double s = -std::numeric_limits<double>::infinity();
  for (const char* key : {"expired_at", "revived_at"}) {
    auto it = e.find(key);
    if (it != e.end() && it->is_number()) s = std::max(s, it->get<double>());
  }
  return s;
}

}  // namespace

QueueJournalLoad load_queue_journal(const std::filesystem::path& folder, const std::string& name, double now) {
  QueueJournalLoad out;
  auto unusable = [&](const std::string& line) {
    log_line(line);
    out.incomplete = out.failed = true;
    return out;
  };
  auto text = vuk::platform::read_small_file((folder / name).string());
  if (!text && errno == ENOENT) return out;
  if (!text)
    return unusable(fmt::format("[vukd] 큐 WAL '{}' 판독 실패({}) — 빈 큐로 읽지 않는다(복원 불완전 표시)\n", name,
                                vuk::show::os_error(errno)));
  if (!vuk::utf8::valid(*text))
    return unusable(fmt::format("[vukd] 큐 WAL '{}' 판독 실패(stream did not contain valid UTF-8) — 빈 큐로 읽지 "
                                "않는다(복원 불완전 표시)\n",
                                name));
  js::TextReader reader(*text);
  auto list = js::list_of(js::any()).from_text(reader);
  std::string error = list ? std::string() : list.error();
  if (list) {
    if (auto end = reader.end(); !end) error = end.error();
  }
  if (!error.empty())
    return unusable(
        fmt::format("[vukd] 큐 WAL '{}' 파싱 실패({}) — 빈 큐로 읽지 않는다(복원 불완전 표시)\n", name, error));

  std::set<std::string> seen;
  uint64_t number = 0;
  for (Json& element : *list) {
    ++number;
    const std::string* id = text_member(element, "id");
    const bool own_id = id != nullptr;
    if (!id) id = text_member(element, "mid");
    if (!id) {
      out.incomplete = true;
      continue;
    }
    if (!seen.insert(*id).second) continue;
    if (!own_id) element["id"] = *id;
    if (!element.contains("seq")) element["seq"] = number;
    if (!element.contains("enqueued_at")) element["enqueued_at"] = now;
    out.entries.push_back(std::move(element));
  }
  return out;
}

QueueRestore restore_queue_files(const std::filesystem::path& folder, double now) {
  QueueRestore r;
  auto live = load_queue_journal(folder, kQueueStateFile, now);
  auto expired = load_queue_journal(folder, kQueueExpiredFile, now);
  for (const auto& [load, name] : {std::pair{&live, kQueueStateFile}, std::pair{&expired, kQueueExpiredFile}}) {
    if (load->failed && !quarantine_corrupt_file(folder, name)) r.refused_files.insert(name);
  }

  // An id in both lists: the copy changed last stays.
  std::map<std::string, double> live_stamp;  // the last live entry of an id counts
  for (const auto& e : live.entries) live_stamp[*text_member(e, "id")] = stamp(e);
  std::set<std::string> drop_live, drop_expired;
  for (const auto& e : expired.entries) {
    const std::string& id = *text_member(e, "id");
    auto it = live_stamp.find(id);
    if (it == live_stamp.end()) continue;
    if (it->second < stamp(e)) drop_live.insert(id);
    else drop_expired.insert(id);
  }
  for (auto& e : live.entries)
    if (!drop_live.count(*text_member(e, "id"))) r.kept.push_back(std::move(e));
  for (auto& e : expired.entries) {
    const std::string& id = *text_member(e, "id");
    if (drop_expired.count(id)) continue;
    r.expired_ids.insert(id);
    r.expired.push_back(std::move(e));
  }

  uint64_t highest = 0;
  bool any = false;
  for (const auto* list : {&r.kept, &r.expired})
    for (const auto& e : *list)
      if (auto seq = json_u64_field(&e, "seq")) {
        highest = any ? std::max(highest, *seq) : *seq;
        any = true;
      }
  r.next_queue_seq = any ? (highest == std::numeric_limits<uint64_t>::max() ? highest : highest + 1) : 1;
  r.incomplete = live.incomplete || expired.incomplete;
  return r;
}

}  // namespace vukd
