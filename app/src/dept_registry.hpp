#pragma once
// The application's reader of the department registry (depts.json) and the department
// catalogue (dept-catalog.json), and the department commands that read them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipe_client.hpp"

namespace vuk_app {

// The file's JSON value (one leading byte-order mark skipped), `fallback` when it does not
// exist, or "<label> 판독 실패(<path>): ..." / "<label> JSON 형식 오류(<path>): ...". A failure
// is logged once per (path, text) until the file reads well again.
std::expected<json, std::string> read_json_file(const std::string& label,
                                                const std::filesystem::path& path,
                                                const json& fallback);

std::filesystem::path dept_registry_path();  // VUK_DEPTS_JSON, else ~/.vuk/depts.json
std::filesystem::path dept_catalog_path();   // VUK_DEPT_CATALOG, else ~/.vuk/dept-catalog.json

// The registry with every department entry's missing or blank `socket` filled with its pipe.
std::expected<json, std::string> read_dept_registry();
std::optional<std::string> dept_display_name(const std::string& dept);
std::optional<std::string> dept_team_proposal_id(const std::string& dept);

struct DeptEndpoint {
  std::string name;
  std::string socket;
  std::optional<std::string> display_name;
};
// The registered departments sorted by name; empty when the registry cannot be read.
std::vector<DeptEndpoint> list_dept_endpoints();

// The department a pipe names: the rest of its first component that begins "vuk-dept-".
std::optional<std::string> dept_name_from_socket(std::string_view socket);

// Bytes under a folder (links are not followed; unreadable entries are skipped).
std::uint64_t dir_size_bytes(const std::filesystem::path& dir);

// Commands.
std::expected<json, std::string> list_depts();
std::expected<json, std::string> read_dept_catalog();
std::expected<json, std::string> dept_purge_preview_by_socket(const std::string& socket);
Awaitable<std::expected<json, std::string>> dept_tombstones();
Awaitable<std::expected<json, std::string>> dept_tombstone_by_socket(std::string socket,
                                                                     std::optional<std::string> name);

}  // namespace vuk_app
