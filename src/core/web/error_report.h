// Error reports to the statistics server: the launcher's log, or a short information text when the
// log cannot be read. At most one delivered report per run.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tw::web_utils {

// Seconds of silence, and seconds in all, that end one upload.
inline constexpr int REPORT_IDLE_TIMEOUT = 15;
inline constexpr int REPORT_TOTAL_TIMEOUT = 120;

// Describes the failure being handled (call it inside the handler), writes the description to the
// log and uploads the log file PATH().LOG_PATH. Never fails to its caller.
void send_log(const std::string& exc_type = "RuntimeError", bool critical = true) noexcept;
// The same with the log file named.
void send_log(const std::string& exc_type, bool critical, const std::filesystem::path& log_path) noexcept;

// One upload: with `data` the file's bytes as the body and "comp_id" in the query, otherwise
// `json_data` as a JSON body. Sets `is_log_sent` on status 200 with the body "saved"; any failure is
// logged and swallowed.
void post_request(const std::string& url, std::FILE* data, const std::string& comp_id,
                  const nlohmann::json& json_data) noexcept;

} // namespace tw::web_utils
