#include "lane.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "env.hpp"
#include "json_reader.hpp"
#include "platform/socket_path.hpp"
#include "platform/unique_fd.hpp"
#include "utf8.hpp"

namespace vuk {

namespace {

using JsonValue = vuk::json::Value;

constexpr std::string_view kDeptPrefix = "vuk-dept-";
constexpr std::size_t kDeptsJsonReadLimit = 1'048'576;

std::vector<std::string_view> segments(std::string_view trimmed, std::string& storage) {
  storage.assign(trimmed);
  std::replace(storage.begin(), storage.end(), '\\', '/');
  std::vector<std::string_view> out;
  std::string_view rest = storage;
  for (;;) {
    auto cut = rest.find('/');
    out.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    rest.remove_prefix(cut + 1);
  }
}

bool is_base_leaf(std::string_view seg) { return seg == "vuk" || seg == "vuk.sock"; }

bool pipe_form(std::string_view t) {
  if (t.starts_with("\\\\")) return true;
  if (t.size() < 9) return false;
  std::string head(t.substr(0, 9));
  for (char& c : head) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head == "//./pipe/";
}

bool absolute_name(std::string_view t) {
  if (t.empty() || t.front() == '/') return true;
  if (t.find('/') != std::string_view::npos) return false;
  return t.size() > 9 && (t.starts_with("\\\\.\\pipe\\") || t.starts_with("\\\\?\\pipe\\"));
}

std::string sha1_hex_prefix16(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len && hex.size() < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex.substr(0, 16);
}

platform::Result<std::filesystem::path> ledger_file(const std::filesystem::path& folder, std::string_view socket,
                                                    std::string_view suffix) {
  std::string name = "delivery-" + lane_key(socket) + std::string(suffix);
  if (auto ok = platform::check_file_name(name, "delivery ledger file name"); !ok)
    return std::unexpected(ok.error());
  return folder / name;
}

// The department's socket when the value is an object holding a "socket" string that is
// not blank after trimming.
const std::string* dept_socket(const JsonValue& dept) {
  if (!dept.is_object()) return nullptr;
  auto it = dept.find("socket");
  if (it == dept.end() || !it->is_string()) return nullptr;
  const auto& s = it->get_ref<const std::string&>();
  if (utf8::trim(s).empty()) return nullptr;
  return &s;
}

// The "depts" object of a parsed registry, or nullptr.
const JsonValue* depts_object(const JsonValue& doc) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find("depts");
  if (it == doc.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

bool socket_is_base(std::string_view socket) {
  std::string_view t = utf8::trim(socket);
  if (t.empty()) return true;
  std::string storage;
  auto segs = segments(t, storage);
  if (pipe_form(t)) return is_base_leaf(segs.back());
  for (auto seg : segs) {
    if (seg.starts_with(kDeptPrefix)) return false;
  }
  return segs.size() >= 2 && is_base_leaf(segs.back()) && segs[segs.size() - 2] == "vuk";
}

std::optional<std::string> socket_dept(std::string_view socket) {
  std::string storage;
  for (auto seg : segments(utf8::trim(socket), storage)) {
    if (seg.starts_with(kDeptPrefix)) {
      auto rest = seg.substr(kDeptPrefix.size());
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
  }
  return std::nullopt;
}

bool socket_malformed_dept(std::string_view socket) {
  std::string storage;
  auto segs = segments(utf8::trim(socket), storage);
  return std::any_of(segs.begin(), segs.end(), [](auto seg) { return seg == kDeptPrefix; });
}

std::string sanitize_sock_key(std::string_view socket) {
  std::string key(utf8::trim(socket));
  if (key.empty()) return "base";
  for (char& c : key) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  auto first = key.find_first_not_of('_');
  if (first == std::string::npos) return "base";
  key = key.substr(first, key.find_last_not_of('_') - first + 1);
  if (utf8::scalar_count(key) > kMaxLaneKeyChars)
    return std::string(utf8::prefix_scalars(key, 120)) + "-" + sha1_hex_prefix16(key);
  return key;
}

std::string lane_key(std::string_view socket) {
  return socket_is_base(socket) ? std::string("base") : sanitize_sock_key(socket);
}

std::string repair_lane_key(std::string_view socket) { return lane_key(socket); }

platform::Result<std::filesystem::path> ledger_path(const std::filesystem::path& folder, std::string_view socket) {
  return ledger_file(folder, socket, ".jsonl");
}

platform::Result<std::filesystem::path> epoch_path(const std::filesystem::path& folder, std::string_view socket) {
  return ledger_file(folder, socket, ".epoch.json");
}

std::filesystem::path lane_state_dir() {
  if (auto v = env_var("VUK_STATE_DIR"); v && !utf8::trim(*v).empty()) return *v;
  return home_or_dot() / ".vuk" / "state";
}

std::filesystem::path depts_json_path() {
  if (auto v = env_os("VUK_DEPTS_JSON")) return *v;
  return home_or_dot() / ".vuk" / "depts.json";
}

std::optional<std::vector<std::string>> read_depts_json(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // Only a regular file is read: a folder or link reads as unknown, and so does a FIFO or
  // device, which could block start-up or never end.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string text;
  text.resize(kDeptsJsonReadLimit);
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (!utf8::valid(text)) return std::nullopt;
  auto doc = vuk::json::parse(strip_bom(text));
  if (!doc) return std::nullopt;
  const JsonValue* depts = depts_object(*doc);
  if (!depts) return std::nullopt;
  std::vector<std::string> sockets;
  for (const auto& [name, dept] : depts->items()) {
    if (const std::string* s = dept_socket(dept)) sockets.push_back(*s);
  }
  return sockets;
}

std::expected<std::vector<std::string>, std::string> lane_keys(const std::filesystem::path& path) {
  const std::string shown = path.string();
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::vector<std::string>{"base"};
    return std::unexpected(fmt::format("{}: {}", shown, platform::os_error_text(errno)));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("{}: {}", shown, platform::os_error_text(errno)));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  const std::string text = utf8::lossy(bytes);
  auto doc = vuk::json::parse(strip_bom(text));
  if (!doc) return std::unexpected(fmt::format("{}: {}", shown, doc.error()));
  const JsonValue* depts = depts_object(*doc);
  if (!depts) return std::unexpected(fmt::format("{}: no `depts` object", shown));
  std::vector<std::string> keys{"base"};
  for (const auto& [name, dept] : depts->items()) {
    const std::string* s = dept_socket(dept);
    if (!s) continue;
    std::string key = lane_key(*s);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

LaneClass classify(std::string_view socket, const std::optional<std::vector<std::string>>& registered) {
  const std::string_view t = utf8::trim(socket);
  LaneClass c;
  if (!registered) c.registered = "unknown";
  else if (std::find(registered->begin(), registered->end(), t) != registered->end()) c.registered = "yes";
  else c.registered = "no";
  c.absolute = absolute_name(t);

  if (t.empty()) {
    c.lane_class = "base";
    c.registered = "yes";
  } else if (socket_malformed_dept(t)) {
    c.lane_class = "dept_malformed";
  } else if (auto dept = socket_dept(t)) {
    c.lane_class = "dept:" + *dept;
  } else if (pipe_form(t)) {
    if (socket_is_base(t)) {
      c.lane_class = "base(win_pipe)";
      if (c.registered != "unknown") c.registered = "yes";
    } else {
      c.lane_class = "win_pipe_other";
    }
  } else if (socket_is_base(t)) {
    c.lane_class = "base";
    c.registered = "yes";
  } else if (!c.absolute) {
    c.lane_class = "not_absolute";
  } else {
    std::string storage;
    c.lane_class = is_base_leaf(segments(t, storage).back()) ? "lane_near_miss" : "isolated";
  }
  return c;
}

std::optional<std::string> lane_class_warning(std::string_view socket, std::string_view default_socket,
                                              bool socket_from_env, const LaneClass& lane) {
  const bool base_mirror = socket_from_env && socket_is_base(socket) && socket != default_socket;
  const bool plain = lane.lane_class.starts_with("base") || lane.lane_class.starts_with("dept:");
  if (plain && lane.registered != "no" && !base_mirror) return std::nullopt;
  return fmt::format("vukd: lane class={} registered={} absolute={} socket={} base_mirror={}", lane.lane_class,
                     lane.registered, lane.absolute, socket, base_mirror);
}

platform::Result<void> check_dept_name(std::string_view name) {
  if (auto ok = platform::check_file_name(name, "department name"); !ok) return ok;
  // The name must still fit a file name behind the longer of its two prefixes.
  constexpr std::size_t kRoom = platform::kMaxFileNameBytes - std::string_view("pack-dept-").size();
  if (name.size() > kRoom)
    return std::unexpected(platform::refusal(
        fmt::format("department name is {} bytes long; at most {} fit a folder name", name.size(), kRoom),
        ENAMETOOLONG));
  return {};
}

}  // namespace vuk
