// Scratch root folders with real pack archives and real patch archives for the update worker.
#include "worker_fixture.h"

#include "core/common/zip.h"
#include "core/patch/patch_file.h"
#include "patch/patch_test_support.h"

#include <zip.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace fs = std::filesystem;

WorkerRoot::WorkerRoot()
{
    // The writers below put their files straight into these two folders and create neither
    // themselves.
    fs::create_directories(root() / "packs");
    fs::create_directories(root() / "temp" / "zip");
}

fs::path WorkerRoot::pack_path(const std::string& pack) const
{
    return root() / "packs" / (pack + ".tw");
}

fs::path WorkerRoot::zip_path(const std::string& archive) const
{
    return root() / "temp" / "zip" / archive;
}

void WorkerRoot::write_pack(const std::string& pack, const std::string& content) const
{
    write_file(pack_path(pack), content);
}

void WorkerRoot::write_pack_archive(const std::string& pack, const std::string& content) const
{
    // The content is staged under its final file name because create_zip receives only paths, so
    // the entry's name has to come from the file.
    const auto stage = root() / "stage";
    fs::create_directories(stage);
    write_file(stage / (pack + ".tw"), content);
    if (!common::create_zip(zip_path(pack + ".zip"), {stage / (pack + ".tw")}))
        throw std::runtime_error("create_zip failed");
    fs::remove_all(stage);
}

void WorkerRoot::write_patch_archive(const std::string& pack, const std::string& label,
                                     const std::string& from, const std::string& to) const
{
    // The installed pack is neither read nor changed here, so a test calls write_pack with the
    // same `from` content itself. Pack alpha with label 0102 gives alpha_0102.patch inside
    // alpha_0102.patch.zip.
    const auto stage = root() / "stage";
    fs::create_directories(stage);
    const std::string patch_name = pack + "_" + label + ".patch";
    const auto bytes = make_patch_file(stage, from, to, patch::CHUNK_SIZE);
    write_file(stage / patch_name, std::string(bytes.begin(), bytes.end()));
    if (!common::create_zip(zip_path(patch_name + ".zip"), {stage / patch_name}))
        throw std::runtime_error("create_zip failed");
    fs::remove_all(stage);
}

// Goes to libzip directly, with no staged files, so that names such as ../x are stored exactly as
// given.
void WorkerRoot::write_archive(const std::string& archive,
                               const std::vector<std::pair<std::string, std::string>>& entries) const
{
    int error = 0;
    zip_t* zip = zip_open(zip_path(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : entries) {
        // The final 0 leaves the buffer owned by the caller. libzip reads it only in zip_close, so
        // the loop must bind entries by reference: a copy would be gone by then.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add failed: " + name);
    }
    if (zip_close(zip) != 0)
        throw std::runtime_error("zip_close failed");
}

// A numbered folder for each file lets equal names coexist on disk: alpha.tw given twice becomes
// stage/0/alpha.tw and stage/1/alpha.tw. write_archive can't build this, as zip_file_add refuses a
// duplicate name unless told to overwrite.
void WorkerRoot::write_flat_archive(const std::string& archive,
                                    const std::vector<std::pair<std::string, std::string>>& files) const
{
    const auto stage = root() / "stage";
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto folder = stage / std::to_string(i);
        fs::create_directories(folder);
        paths.push_back(folder / files[i].first);
        write_file(paths.back(), files[i].second);
    }
    if (!common::create_zip(zip_path(archive), paths))
        throw std::runtime_error("create_zip failed");
    fs::remove_all(stage);
}

std::string WorkerRoot::worker_log() const
{
    const auto path = root() / "launcher_updater.log";
    // Before the worker has created its log this yields empty text, so polling simply goes on.
    return fs::exists(path) ? read_file(path) : std::string();
}

// Searches the whole log, so a line left by an earlier run matches at once; remove the log between
// runs if that matters.
bool WorkerRoot::wait_for_log(const std::string& text, std::chrono::seconds timeout) const
{
    return wait_until([&] { return worker_log().find(text) != std::string::npos; }, timeout);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the deadline, so it is tested at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace tw::test
