/*
 * Turns comma-separated rule texts into fault rules and decides for each request which of them, if
 * any, applies. Rules given at construction are fixed, while those of the control file are
 * reloaded when its text changes; both go through parse_fault_rule() and prepare(), which builds
 * the archive an "archive=" rule needs. take() then counts a use and hands out the rule, and
 * packs_info_override() keeps the announced checksums in step with the built archives. One mutex
 * guards the rule lists and counts, and the rule's text is the key for counts, checksums and
 * prepared rules.
 */
#include "faults.h"

#include "console.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

// stoll stops at the first character it cannot use, so "12abc" would pass as 12 without the length
// check. Text that is no number and values out of range end in the same message. Negative numbers
// are accepted.
long long parse_number(const std::string& key, const std::string& value)
{
    try {
        std::size_t used = 0;
        const long long number = std::stoll(value, &used);
        if (used == value.size())
            return number;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(key + " wants a number, not '" + value + "'");
}

// A file that cannot be opened reads as empty text. For the control file that means no rules; for
// packs_info.json it means a failed parse.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : "";
}

// An empty `on` or `method` matches everything. The path is a plain prefix, not a folder:
// "binaries/a" also matches "binaries/ab.zip", and an empty path matches every request.
bool matches(const FaultRule& rule, const std::string& server, const std::string& method,
             const std::string& relative_path)
{
    return (rule.on.empty() || rule.on == server) && (rule.method.empty() || rule.method == method) &&
           relative_path.starts_with(rule.path);
}

// "binaries/packs/<pack>.zip" -> "<pack>".
std::string pack_of_archive(const std::string& path)
{
    constexpr std::string_view prefix = "binaries/packs/";
    // The size test demands at least one character of pack name: the prefix has 15 and ".zip" 4,
    // so "binaries/packs/.zip" with 19 is refused, while "binaries/packs/ab.zip" yields "ab".
    if (!path.starts_with(prefix) || !path.ends_with(".zip") || path.size() <= prefix.size() + 4)
        throw std::invalid_argument("archive= needs path=binaries/packs/<pack>.zip, not '" + path + "'");
    return path.substr(prefix.size(), path.size() - prefix.size() - 4);
}

} // namespace

// For example "path=binaries/,drop=65536,times=2" gives path "binaries/", action Drop with value
// 65536, and two uses. Anything unknown or malformed throws std::invalid_argument.
FaultRule parse_fault_rule(const std::string& text)
{
    FaultRule rule;
    rule.text = text;
    int faults = 0;
    std::istringstream pairs(text);
    for (std::string pair; std::getline(pairs, pair, ',');) {
        const auto equals = pair.find('=');
        // Without an equals sign `equals` is npos and the whole pair becomes the key, which lets
        // "garbage" stand alone.
        const std::string key = pair.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        using A = FaultRule::Action;
        // Counts the faults named, so that a rule with none or with two is refused after the loop.
        const auto fault = [&](A action) {
            rule.action = action;
            ++faults;
        };
        if (key == "path") {
            // Requests are compared by their path relative to the tree, which has no leading
            // slash.
            rule.path = value.starts_with("/") ? value.substr(1) : value;
        } else if (key == "on") {
            if (value != "server" && value != "cdn")
                throw std::invalid_argument("on= is server or cdn, not '" + value + "'");
            rule.on = value;
        } else if (key == "method") {
            if (value != "GET" && value != "HEAD")
                throw std::invalid_argument("method= is GET or HEAD, not '" + value + "'");
            rule.method = value;
        } else if (key == "times") {
            // take() reads a negative number as no limit; 0 makes a rule that is never applied.
            rule.times = parse_number(key, value);
        } else if (key == "after") {
            rule.after = parse_number(key, value);
        } else if (key == "status") {
            fault(A::Status);
            rule.value = parse_number(key, value);
        } else if (key == "stall") {
            fault(A::Stall);
            rule.value = parse_number(key, value);
        } else if (key == "drop") {
            fault(A::Drop);
            rule.value = parse_number(key, value);
        } else if (key == "length") {
            fault(A::Length);
            rule.value = parse_number(key, value);
        } else if (key == "ranges" && (value == "ignore" || value == "wrong")) {
            // Any other value of "ranges" fails the condition above and ends up as an unknown
            // fault.
            fault(value == "ignore" ? A::RangesIgnore : A::RangesWrong);
        } else if (key == "redirect" && value == "http") {
            fault(A::RedirectHttp);
        } else if (key == "oversize") {
            fault(A::Oversize);
            rule.value = parse_number(key, value);
        } else if (key == "garbage" && value.empty()) {
            fault(A::Garbage);
        } else if (key == "nested") {
            fault(A::Nested);
            rule.value = parse_number(key, value);
            if (rule.value < 1 || rule.value > 10000000)
                throw std::invalid_argument("nested= wants 1 to 10000000 levels, not '" + value + "'");
        } else if (key == "archive") {
            fault(A::Archive);
            rule.kind = parse_hostile_kind(value);
        } else {
            throw std::invalid_argument("unknown fault '" + pair + "'");
        }
    }
    if (faults != 1)
        throw std::invalid_argument("a rule names exactly one fault: '" + text + "'");
    // Called only for its exception. It waits until after the loop because "path=" may follow
    // "archive=" in the text.
    if (rule.action == FaultRule::Action::Archive)
        (void)pack_of_archive(rule.path);
    return rule;
}

// The paths are set before the loop since prepare() uses them. A bad rule throws out of the
// constructor.
FaultTable::FaultTable(fs::path tree, fs::path work_dir, const std::vector<std::string>& rules,
                       fs::path control_file)
    : m_tree(std::move(tree)), m_work_dir(std::move(work_dir)), m_control_file(std::move(control_file))
{
    for (const auto& text : rules) {
        m_fixed.push_back(prepare(parse_fault_rule(text)));
        print_line("fault          " + text);
    }
    if (!m_control_file.empty())
        print_line("fault rules    " + m_control_file.string() + " (read on every request)");
}

bool FaultTable::empty()
{
    std::lock_guard lock(m_mutex);
    return m_fixed.empty() && m_control_file.empty();
}

// Other actions need no preparation. An archive is built once per rule text and then reused, so
// reloading the control file does not build it again. A rule that throws here is not remembered.
FaultRule FaultTable::prepare(FaultRule rule)
{
    if (rule.action != FaultRule::Action::Archive)
        return rule;
    if (const auto known = m_prepared.find(rule.text); known != m_prepared.end())
        return known->second;
    const std::string pack = pack_of_archive(rule.path);
    const auto packs_info = nlohmann::json::parse(read_text(m_tree / "packs_info.json"));
    if (!packs_info.contains(pack))
        throw std::invalid_argument("no pack '" + pack + "' in the tree's packs_info.json");
    const auto hostile = make_hostile_archive(
        m_tree, pack, packs_info.at(pack).at("pack_md5").get<std::string>(), rule.kind, m_work_dir);
    rule.archive = hostile.archive;
    // packs_info_override() looks the checksum up by the same text.
    m_pack_md5[rule.text] = hostile.pack_md5;
    m_prepared[rule.text] = rule;
    return rule;
}

// The caller holds m_mutex.
void FaultTable::refresh()
{
    if (m_control_file.empty())
        return;
    const std::string text = read_text(m_control_file);
    // Unchanged text keeps the parsed rules, so an ignored line is reported once per edit and not
    // on every request. Deleting the file reads as empty text and drops its rules.
    if (text == m_control_text)
        return;
    m_control_text = text;
    // The use counts stay: a "times=2" rule already spent remains spent after another line is
    // added to the file.
    m_controlled.clear();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.starts_with("#"))
            continue;
        try {
            m_controlled.push_back(prepare(parse_fault_rule(line)));
        } catch (const std::exception& error) {
            print_line("fault rule ignored: " + line + ": " + error.what());
        }
    }
}

// The first matching rule with uses left wins, fixed ones before those of the control file. The
// result is a copy, so the caller can use it after the lock is released.
std::optional<FaultRule> FaultTable::take(const std::string& server, const std::string& method,
                                          const std::string& relative_path)
{
    std::lock_guard lock(m_mutex);
    refresh();
    for (const auto* rules : {&m_fixed, &m_controlled}) {
        for (const auto& rule : *rules) {
            if (!matches(rule, server, method, relative_path))
                continue;
            // A rule not seen before starts at 0. With "times=2" the first two matching requests
            // get the fault and the third moves on to the next rule.
            auto& used = m_used[rule.text];
            if (rule.times >= 0 && used >= rule.times)
                continue;
            ++used;
            print_line("[" + server + "] fault " + rule.text + " on " + method + " /" + relative_path);
            return rule;
        }
    }
    return std::nullopt;
}

std::optional<std::string> FaultTable::packs_info_override()
{
    std::lock_guard lock(m_mutex);
    refresh();
    // Parsed without exceptions: a missing or broken file means no override instead of an error in
    // the middle of a request.
    auto packs_info = nlohmann::json::parse(read_text(m_tree / "packs_info.json"), nullptr, false);
    if (packs_info.is_discarded())
        return std::nullopt;
    bool changed = false;
    for (const auto* rules : {&m_fixed, &m_controlled}) {
        for (const auto& rule : *rules) {
            if (rule.action != FaultRule::Action::Archive)
                continue;
            const std::string pack = pack_of_archive(rule.path);
            const std::string& md5 = m_pack_md5[rule.text];
            // Packs the file does not list are left alone, and a checksum that already agrees does
            // not count as a change.
            if (packs_info.contains(pack) && packs_info[pack].value("pack_md5", "") != md5) {
                packs_info[pack]["pack_md5"] = md5;
                changed = true;
            }
        }
    }
    // Without a change the caller gets nothing, rather than a reformatted copy of the same data.
    if (!changed)
        return std::nullopt;
    return packs_info.dump(2);
}

} // namespace tw::devserver
