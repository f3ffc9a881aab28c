// Test equipment: faults the update server and its CDN can be told to commit, for tests of the launcher
// under a broken or hostile server; without a rule the server answers truthfully. A rule is a
// comma-separated list of key=value pairs:
//
//   path=PREFIX     tree path prefix the rule applies to (empty or absent: every path)
//   on=server|cdn   which of the two answers so (absent: both)
//   method=GET|HEAD only requests of this method (absent: both)
//   times=N         only the first N matching requests (absent: every one)
//
// and exactly one fault:
//
//   status=CODE           answer CODE with a short text body
//   stall=SECONDS         send the headers (and `after=BYTES` bytes of the body), then hold the
//                         connection for SECONDS and close it
//   drop=BYTES            close the connection after BYTES bytes of the body
//   length=DELTA          announce a Content-Length DELTA bytes off the truth (either sign); the body
//                         ends with the file
//   ranges=ignore         answer a ranged request with the whole file and status 200
//   ranges=wrong          answer a ranged request with 206 and bytes of another range, named so in
//                         Content-Range
//   redirect=http         redirect to the same path over plain http
//   oversize=BYTES        answer BYTES bytes of filler instead of the file
//   garbage               answer a few bytes that are no file of the kind asked for
//   nested=LEVELS         answer a JSON document nested LEVELS deep ({"x": [[[...]]]})
//   archive=KIND          for "binaries/packs/<pack>.zip": answer a hostile archive of the pack (KIND:
//                         dotdot, absolute, own-files, bomb, bomb-declared, code-beside, twice,
//                         split; see
//                         hostile_zip.h); the
//                         served packs_info.json then names the MD5 of the game folder pack it carries
//
// Rules come from the command line and from a control file re-read on every request, so a test can
// change them while the server runs. The first matching rule wins; a rule whose `times` is used up
// no longer matches.
#pragma once

#include "hostile_zip.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::devserver {

struct FaultRule
{
    enum class Action
    {
        Status,
        Stall,
        Drop,
        Length,
        RangesIgnore,
        RangesWrong,
        RedirectHttp,
        Oversize,
        Garbage,
        Nested,
        Archive
    };

    std::string text; // as written
    std::string path;
    std::string on;     // "server", "cdn" or empty
    std::string method; // "GET", "HEAD" or empty
    long long times = -1;
    Action action = Action::Status;
    long long value = 0; // status code, seconds, bytes or delta
    long long after = 0; // stall: body bytes sent before the hold
    HostileKind kind = HostileKind::DotDot;
    std::filesystem::path archive; // archive=: the file served instead
};

// Throws std::invalid_argument with the reason when `text` is no rule.
FaultRule parse_fault_rule(const std::string& text);

class FaultTable
{
public:
    // `work_dir` receives the hostile archives. Throws std::invalid_argument for a bad rule given here.
    FaultTable(std::filesystem::path tree, std::filesystem::path work_dir,
               const std::vector<std::string>& rules, std::filesystem::path control_file);

    // The rule that applies to this request, counted as used.
    std::optional<FaultRule> take(const std::string& server, const std::string& method,
                                  const std::string& relative_path);
    // The pack list to serve instead of the tree's, while hostile archives change a pack's MD5.
    std::optional<std::string> packs_info_override();
    bool empty();

private:
    void refresh();
    FaultRule prepare(FaultRule rule);

    std::filesystem::path m_tree;
    std::filesystem::path m_work_dir;
    std::filesystem::path m_control_file;
    std::mutex m_mutex;
    std::vector<FaultRule> m_fixed;
    std::vector<FaultRule> m_controlled;
    std::string m_control_text;
    std::map<std::string, long long> m_used; // by rule text
    std::map<std::string, FaultRule> m_prepared;
    std::map<std::string, std::string> m_pack_md5; // pack -> MD5 of the hostile pack file
};

} // namespace tw::devserver
