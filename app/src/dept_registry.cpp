#include "dept_registry.hpp"
#include "lane.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "env.hpp"
#include "platform/error.hpp"
#include "utf8.hpp"

namespace vuk_app {

namespace {

std::mutex failure_log_mutex;
std::set<std::pair<std::string, std::string>>& failure_log() {
  static std::set<std::pair<std::string, std::string>> log;
  return log;
}

void log_read_failure(const std::string& label, const std::string& path, const std::string& error) {
  {
    std::lock_guard lock(failure_log_mutex);
    if (!failure_log().insert({path, error}).second) return;
  }
  std::cerr << "[vuk-app] " << label << " 판독 실패(" << path
            << ") — 호출측에 Err 로 전달(빈 값 대체 아님). UTF-8 로 저장됐는지 확인(BOM 은 허용): "
            << error << "\n";
}

void forget_failures(const std::string& path) {
  std::lock_guard lock(failure_log_mutex);
  auto& log = failure_log();
  for (auto it = log.begin(); it != log.end();) {
    it = it->first == path ? log.erase(it) : std::next(it);
  }
}

std::filesystem::path vuk_home_file(const char* name) { return vuk::home_or_dot() / ".vuk" / name; }

json default_registry() { return json{{"depts", json::object()}}; }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::string derive_failure(const std::string& socket) {
  return "부서명 파생 실패(비표준 소켓): " + socket;
}

}  // namespace

std::expected<json, std::string> read_json_file(const std::string& label,
                                                const std::filesystem::path& path,
                                                const json& fallback) {
  const std::string p = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT) return fallback;
    std::string text = vuk::platform::os_error_text(err);
    log_read_failure(label, p, text);
    return std::unexpected(label + " 판독 실패(" + p + "): " + text);
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  if (in.bad()) {
    std::string text = vuk::platform::os_error_text(EIO);
    log_read_failure(label, p, text);
    return std::unexpected(label + " 판독 실패(" + p + "): " + text);
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string text = vuk::platform::os_error_text(EISDIR);
    log_read_failure(label, p, text);
    return std::unexpected(label + " 판독 실패(" + p + "): " + text);
  }
  if (!vuk::utf8::valid(bytes)) {
    std::string text = "stream did not contain valid UTF-8";
    log_read_failure(label, p, text);
    return std::unexpected(label + " 판독 실패(" + p + "): " + text);
  }
  std::string_view body = vuk::strip_bom(bytes);
  json value;
  try {
    value = json::parse(body);
  } catch (const json::exception& e) {
    std::string text = e.what();
    log_read_failure(label, p, text);
    return std::unexpected(label + " JSON 형식 오류(" + p + "): " + text);
  }
  forget_failures(p);
  return value;
}

std::filesystem::path dept_registry_path() {
  if (auto v = vuk::env_os("VUK_DEPTS_JSON")) return *v;
  return vuk_home_file("depts.json");
}

std::filesystem::path dept_catalog_path() {
  if (auto v = vuk::env_os("VUK_DEPT_CATALOG")) return *v;
  return vuk_home_file("dept-catalog.json");
}

std::expected<json, std::string> read_dept_registry() {
  auto value = read_json_file("depts.json", dept_registry_path(), default_registry());
  if (!value) return value;
  if (value->is_object()) {
    auto depts = value->find("depts");
    if (depts != value->end() && depts->is_object()) {
      for (auto it = depts->begin(); it != depts->end(); ++it) {
        json& entry = it.value();
        if (!entry.is_object()) continue;
        auto s = entry.find("socket");
        if (s != entry.end() && s->is_string() && !blank(s->get<std::string>())) continue;
        entry["socket"] = dept_socket_path(it.key()).path;
      }
    }
  }
  return value;
}

namespace {
std::optional<std::string> dept_member(const std::string& dept, const char* member) {
  auto value = read_json_file("depts.json", dept_registry_path(), default_registry());
  if (!value || !value->is_object()) return std::nullopt;
  auto depts = value->find("depts");
  if (depts == value->end() || !depts->is_object()) return std::nullopt;
  auto entry = depts->find(dept);
  if (entry == depts->end() || !entry->is_object()) return std::nullopt;
  auto m = entry->find(member);
  if (m == entry->end() || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}
}  // namespace

std::optional<std::string> dept_display_name(const std::string& dept) {
  return dept_member(dept, "display_name");
}

std::optional<std::string> dept_team_proposal_id(const std::string& dept) {
  return dept_member(dept, "team_proposal_id");
}

std::vector<DeptEndpoint> list_dept_endpoints() {
  std::vector<DeptEndpoint> out;
  auto registry = read_dept_registry();
  if (!registry || !registry->is_object()) return out;
  auto depts = registry->find("depts");
  if (depts == registry->end() || !depts->is_object()) return out;
  for (auto it = depts->begin(); it != depts->end(); ++it) {
    DeptEndpoint ep{it.key(), dept_socket_path(it.key()).path, std::nullopt};
    const json& entry = it.value();
    if (entry.is_object()) {
      if (auto s = entry.find("socket"); s != entry.end() && s->is_string()) ep.socket = *s;
      if (auto d = entry.find("display_name"); d != entry.end() && d->is_string()) ep.display_name = d->get<std::string>();
    }
    out.push_back(std::move(ep));
  }
  // nlohmann's object keeps its keys in ascending byte order already.
  return out;
}

std::optional<std::string> dept_name_from_socket(std::string_view socket) {
  std::string s(socket);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  constexpr std::string_view prefix = "vuk-dept-";
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string_view comp(s.data() + start, end - start);
    if (comp.substr(0, prefix.size()) == prefix) {
      if (comp.size() == prefix.size()) return std::nullopt;
      return std::string(comp.substr(prefix.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::uint64_t dir_size_bytes(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    auto st = it->symlink_status(ec2);
    if (ec2) continue;
    if (fs::is_directory(st)) {
      total += dir_size_bytes(it->path());
    } else if (fs::is_regular_file(st)) {
      auto size = fs::file_size(it->path(), ec2);
      if (!ec2) total += size;
    } else if (fs::is_symlink(st)) {
      struct stat lst{};
      if (::lstat(it->path().c_str(), &lst) == 0) total += static_cast<std::uint64_t>(lst.st_size);
    }
  }
  return total;
}

std::expected<json, std::string> list_depts() {
  auto registry = read_dept_registry();
  if (!registry) return std::unexpected("vuk-dept 판독 실패: " + registry.error());
  return registry;
}

std::expected<json, std::string> read_dept_catalog() {
  return read_json_file("dept-catalog.json", dept_catalog_path(), json{{"departments", json::object()}});
}

std::expected<json, std::string> dept_purge_preview_by_socket(const std::string& socket) {
  auto name = dept_name_from_socket(socket);
  if (!name) return std::unexpected(derive_failure(socket));
  // The name becomes a folder name: one with separators, "..", NUL or too long never does.
  if (auto ok = vuk::check_dept_name(*name); !ok) return std::unexpected(ok.error().message);
  // The folder a purge would move away: the department daemon's data folder.
  std::filesystem::path state_dir = vuk::state_dir(dept_socket_path(*name).path);
  json out = json::object();
  out["name"] = *name;
  out["state_dir"] = state_dir.string();
  struct stat st{};
  bool exists = ::stat(state_dir.c_str(), &st) == 0;
  out["exists"] = exists;
  out["size_bytes"] = exists ? dir_size_bytes(state_dir) : 0;
  out["mtime_secs"] = exists && st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0;
  std::uint64_t count = 0;
  if (auto registry = read_dept_registry(); registry && registry->is_object()) {
    auto depts = registry->find("depts");
    if (depts != registry->end() && depts->is_object()) count = depts->size();
  }
  out["dept_count"] = count;
  out["is_last"] = count < 2;
  return out;
}

Awaitable<std::expected<json, std::string>> dept_tombstones() {
  auto result = co_await daemon_rpc_at(socket_name().path, std::string("dept_tombstone.list"), json::object());
  if (!result) co_return std::unexpected(result.error());
  json names = json::array();
  if (result->is_object()) {
    auto list = result->find("dept_tombstones");
    if (list != result->end() && list->is_array()) {
      for (const auto& item : *list) {
        if (item.is_string()) names.push_back(item);
      }
    }
  }
  co_return names;
}

namespace {
// The department a tombstone is for: the given name trimmed, else the one the socket names.
std::optional<std::string> tombstone_name(const std::string& socket, const std::optional<std::string>& name) {
  if (name) {
    auto b = name->find_first_not_of(" \t\r\n\f\v");
    if (b != std::string::npos) {
      auto e = name->find_last_not_of(" \t\r\n\f\v");
      return name->substr(b, e - b + 1);
    }
  }
  return dept_name_from_socket(socket);
}
}  // namespace

Awaitable<std::expected<json, std::string>> dept_tombstone_by_socket(std::string socket,
                                                                     std::optional<std::string> name) {
  auto dept = tombstone_name(socket, name);
  if (!dept) co_return std::unexpected(derive_failure(socket));
  json params = {{"name", *dept}};
  co_return co_await daemon_rpc_at(socket_name().path, std::string("dept_tombstone.set"), std::move(params));
}

}  // namespace vuk_app
