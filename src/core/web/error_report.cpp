// send_log and post_request: the report's description, the log upload and the information report.
#include "core/web/error_report.h"

#include "core/common/comp_id.h"
#include "core/common/system_info.h"
#include "core/config/config.h"
#include "core/http/curl_support.h"
#include "core/http/web_log.h"
#include "core/url_manager/url_manager.h"
#include "core/web/external_ip.h"
#include "platform/c_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>

namespace tw::web_utils {
namespace {

// Reports a failure to the server by uploading the log file, or a short JSON text when that file
// cannot be opened. send_log builds the description, writes it to the log and chooses the form;
// post_request guards the transfer, which upload carries out with libcurl and ends by throwing on
// failure. The flag is_log_sent, kept in the URL manager, links the calls: it is set after a
// successful upload and makes later send_log calls return early.
size_t append_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    // Any other count would make libcurl abort the transfer as a write error.
    return size * count;
}

// The log as far as its declared size: records written while it uploads (this thread's own, or another
// thread's) would make the body longer than the length the request announced.
struct DeclaredFile
{
    std::FILE* file;
    std::int64_t remaining;
};

size_t read_file(char* buffer, size_t size, size_t count, void* user)
{
    auto* source = static_cast<DeclaredFile*>(user);
    // With 10000 bytes declared and a buffer of 4096, the calls deliver 4096, 4096 and 1808 bytes
    // and then 0, even if the file has grown meanwhile.
    const auto wanted = std::min<std::int64_t>(static_cast<std::int64_t>(size * count), source->remaining);
    if (wanted <= 0)
        return 0;
    const size_t read = std::fread(buffer, 1, static_cast<size_t>(wanted), source->file);
    source->remaining -= static_cast<std::int64_t>(read);
    return read;
}

// The text of the failure being handled, or "None" outside a handler.
std::string current_failure_text()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return "None";
    try {
        // An exception_ptr gives no access to its object, so it is thrown again to reach the
        // message.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

std::int64_t file_size(std::FILE* file)
{
    return platform::c_file_size(file);
}

void upload(const std::string& url, std::FILE* data, const std::string& comp_id,
            const nlohmann::json& json_data)
{
    // The handle stores pointers to the JSON text, the source, the header list, the body and the
    // error buffer, not copies. All of them must therefore live until curl_easy_perform returns.
    auto easy = detail::make_easy();
    CURL* handle = easy.get();
    std::string target = url;
    std::string json_text;
    DeclaredFile source{nullptr, 0};
    // A header name with nothing after the colon removes that header. Without Expect, libcurl does
    // not pause for the server's go-ahead before sending a larger body.
    detail::HeaderList headers(curl_slist_append(nullptr, "Expect:"));
    if (data) {
        // Escaped because the id becomes part of the query; it is joined with & when the URL
        // already has a question mark.
        char* escaped = curl_easy_escape(handle, comp_id.c_str(), static_cast<int>(comp_id.size()));
        target += std::string(url.find('?') == std::string::npos ? "?" : "&") +
                  "comp_id=" + (escaped ? escaped : "");
        curl_free(escaped);
        const std::int64_t size = file_size(data);
        if (size < 0)
            throw std::runtime_error("Cannot read the log file's size");
        // The same size limits read_file and is announced as the body's length below, so the two
        // must stay equal.
        source = DeclaredFile{data, size};
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_file);
        curl_easy_setopt(handle, CURLOPT_READDATA, &source);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        // Removes the form content type that libcurl adds to a POST by itself; the body is a raw
        // file.
        headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    } else {
        json_text = json_data.dump();
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_text.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text.size()));
        headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
    }
    std::string body;
    char error[CURL_ERROR_SIZE] = {};
    detail::setup_transfer(handle, target,
                           {.connect_timeout = REPORT_IDLE_TIMEOUT,
                            .idle_timeout = REPORT_IDLE_TIMEOUT,
                            .total_timeout = REPORT_TOTAL_TIMEOUT});
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        throw std::runtime_error(detail::describe(code, error));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw std::runtime_error(fmt::format("Error status_code: {} {}", url, status));
    // Status 200 alone does not prove delivery, since a page from some other responder could carry
    // it too.
    if (body != "saved")
        throw std::runtime_error(fmt::format("Invalid content: '{}'", body));
}

} // namespace

void post_request(const std::string& url, std::FILE* data, const std::string& comp_id,
                  const nlohmann::json& json_data) noexcept
{
    try {
        upload(url, data, comp_id, json_data);
        // Reached only when upload did not throw, so after a failed report a later send_log may
        // try again.
        if (auto* urls = url_manager::UrlManager::current())
            urls->is_log_sent = true;
    } catch (const std::exception& error) {
        // Logging can throw as well, and an exception leaving a noexcept function would end the
        // process.
        try {
            detail::log()->error("Failed post_request: {}", error.what());
        } catch (...) {
        }
    }
}

void send_log(const std::string& exc_type, bool critical) noexcept
{
    try {
        // Looking up the path happens inside the try, so a failure there is also kept from the
        // caller.
        send_log(exc_type, critical, config::PATH().LOG_PATH);
    } catch (...) {
    }
}

void send_log(const std::string& exc_type, bool critical, const std::filesystem::path& log_path) noexcept
{
    try {
        // The report addresses come from this object, so without it there is nowhere to send to.
        auto* urls = url_manager::UrlManager::current();
        if (!urls) {
            detail::log()->error("Failed send_log: no URL map in this process: {}", exc_type);
            return;
        }
        check_request_access();
        if (urls->is_log_sent)
            return;
        const std::string comp_id = common::get_comp_id();
        // The non-critical form takes its text from the exception being handled; outside a handler
        // it would end in "traceback: None".
        const std::string exc_msg = critical
                                        ? common::get_exc_msg(exc_type)
                                        : fmt::format("{}\ntraceback: {}", exc_type, current_failure_text());
        // Logged before the file is opened and measured, so that the upload can include the
        // description.
        if (critical)
            detail::log()->critical("log_info: {}\n{}", comp_id, exc_msg);
        else
            detail::log()->warn("log_info: {}\n{}", comp_id, exc_msg);

        std::FILE* file = platform::open_c_file(log_path, "rb");
        if (file) {
            // The JSON argument is ignored when a file is given. As post_request does not throw,
            // the file is closed on failure too.
            post_request(urls->NOTIFIER_SAVE_LOG_URL, file, comp_id, nullptr);
            std::fclose(file);
            return;
        }
        // Carries the description itself, because here no log goes along that could contain it.
        const std::string info =
            fmt::format("ip: {}\nEXE_PATH: {}\nLAUNCHER_VERSION: {}\n{}\n{}", urls->ip.load(),
                        config::PATH().EXE_PATH.string(), config::LAUNCHER_VERSION,
                        common::get_additional_info(), exc_msg);
        // An object with a single entry, whose key is the id's value and whose value is the text.
        post_request(urls->NOTIFIER_SAVE_URL, nullptr, comp_id, nlohmann::json{{comp_id, info}});
    } catch (const std::exception& error) {
        try {
            detail::log()->error("Failed send_log: {}", error.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace tw::web_utils
