// A loopback HTTPS file server for the HTTP download tests and benchmark: a CA and certificate made at
// run time, ranges, HEAD, missing files, per-file gates that hold an answer back, request counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

// A throw-away CA and a certificate for 127.0.0.1 signed by it, made with the openssl tool.
struct TestCertificates
{
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

class FileServer
{
public:
    explicit FileServer(const TestCertificates& certificates);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // "https://127.0.0.1:<port>/"
    std::string base_url() const;

    // Serves `content` at "/<path>".
    void put(const std::string& path, std::string content);
    // A file announced by HEAD with this "Content-Length" instead of its own size (GET is unchanged).
    void set_head_length(const std::string& path, std::string content_length);
    // On (the default): answers carry their length and honour ranges. Off: chunked answers without
    // length or ranges (held files are not held then).
    void set_ranges(bool ranges);
    // A held file sends its first 256 KiB, then the rest only after open_gate (or open_all_gates).
    void hold(const std::string& path);
    void open_gate(const std::string& path);
    void open_all_gates();

    // GET requests seen for a path, and the paths in the order of their first GET.
    int get_count(const std::string& path) const;
    std::vector<std::string> get_order() const;
    // Blocks until `count` different paths have been asked for with GET; false after 30 s.
    bool wait_for_gets(std::size_t count) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tw::test
