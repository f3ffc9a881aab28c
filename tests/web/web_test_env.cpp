// Shared set-up of the web tests.
#include "web/web_test_env.h"

#include "core/logging/log.h"
#include "core/startup/main_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {

// Sets up process-wide state for each web test and takes it down again. WebTest's constructor
// starts logging and then installs the CA bundle; its destructor drops the URL map before it ends
// logging. Between the two, a test calls make_urls and reads log_text.
const TestPki& pki()
{
    static const TestPki instance;
    return instance;
}

config::BuildSettings settings_with(const std::string& override_json)
{
    config::BuildSettings settings = config::parse_build_settings(config::embedded_build_settings_text());
    config::apply_build_settings_override(settings, override_json);
    return settings;
}

int closed_port()
{
    // Bound and released without listening: connections to it are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the kernel choose one; getsockname reads the choice back
    // before the close.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string closed_url()
{
    return "https://127.0.0.1:" + std::to_string(closed_port()) + "/";
}

size_t count(const std::string& text, const std::string& needle)
{
    size_t found = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, as its
    // length is the step forward.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++found;
    return found;
}

WebTest::WebTest() : m_log_path(m_dir / "launcher.log")
{
    logging::setup({m_log_path});
    main_utils::set_cacert(pki().ca_bundle());
}

WebTest::~WebTest()
{
    // Members outlive this body, so the map is dropped here, while logging still runs.
    m_urls.reset();
    logging::shutdown();
}

std::string WebTest::log_text() const
{
    return read_file(m_log_path);
}

url_manager::UrlManager& WebTest::make_urls(const std::string& override_json)
{
    m_urls = std::make_unique<url_manager::UrlManager>(settings_with(override_json));
    return *m_urls;
}

} // namespace tw::test
