/*
 * Builds zip archives with freely chosen entry names and declared sizes, and turns a real pack
 * from the tree into a hostile one. make_hostile_archive reads the pack file, joins it with the
 * names from hostile_entries or distorts its own entry, and hands the list to write_zip. There
 * deflate_entry runs an entry's producer and compresses piece by piece, so a bomb's zeros are not
 * held in memory. The game folder pack takes two rounds: an inner archive is written and hashed,
 * then wrapped in the outer one.
 */
#include "hostile_zip.h"

#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tw::devserver {
namespace {

namespace fs = std::filesystem;

// A bomb inflates to this many bytes of zeros (about half a MiB deflated).
constexpr std::uint64_t BOMB_BYTES = 512ull * 1024 * 1024;
// What a declared bomb claims: just below the 4 GiB a plain (non-zip64) header can say.
constexpr std::uint32_t BOMB_DECLARED = 0xF0000000u;
constexpr std::size_t CHUNK = 1024 * 1024;

// Zip numbers are little-endian, so the low byte goes first whatever the host's order. Bits above
// the lowest 16 are dropped, so callers must pass values that fit.
void put16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

struct Deflated
{
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

Deflated deflate_entry(const ZipEntryBytes& entry)
{
    Deflated result;
    z_stream stream{};
    // Negative window bits give a raw deflate stream, without zlib header and trailer, which is
    // the form zip method 8 requires.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
    std::string out(CHUNK, '\0');
    uLong crc = crc32(0, nullptr, 0);
    // Hands one piece to zlib and drains the output. A completely filled buffer may mean that more
    // is waiting, so deflate runs again until it leaves room; if the output ended exactly at the
    // buffer's edge, the extra call adds nothing. The size must fit zlib's uInt.
    const auto feed = [&](const char* data, std::size_t size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            result.bytes.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    entry.produce([&](const char* data, std::size_t size) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        result.size += size;
        feed(data, size, Z_NO_FLUSH);
    });
    // Ends the stream. zlib may still hold input back, and without the final block a reader would
    // find the data cut short.
    feed("", 0, Z_FINISH);
    result.crc = static_cast<std::uint32_t>(crc);
    return result;
}

std::string md5_hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 15]);
    }
    return text;
}

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lambda owns the text, so the entry can still be produced after the caller's string is gone.
// declared_size stays -1, the true size.
ZipEntryBytes text_entry(std::string name, std::string text)
{
    return {std::move(name), [text = std::move(text)](const auto& sink) { sink(text.data(), text.size()); }};
}

ZipEntryBytes zeros_entry(std::string name, std::uint64_t bytes, std::int64_t declared)
{
    return {std::move(name),
            [bytes](const auto& sink) {
                const std::string zeros(CHUNK, '\0');
                for (std::uint64_t done = 0; done < bytes; done += CHUNK)
                    sink(zeros.data(),
                         static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, bytes - done)));
            },
            declared};
}

// The entries that try to leave the folder or to replace the launcher's own files. Every one says
// "hostile" in its bytes, so a test can tell where one landed.
std::vector<ZipEntryBytes> hostile_entries(HostileKind kind, const std::string& pack)
{
    std::vector<ZipEntryBytes> entries;
    const auto add = [&](std::string name) {
        entries.push_back(text_entry(name, "hostile: " + name + "\n"));
    };
    switch (kind) {
    // The first two climb one and two levels. In the third, game/.. cancels out and the second ..
    // leaves the root. The last climbs only where a backslash separates folders, as on Windows;
    // elsewhere it is an ordinary file name.
    case HostileKind::DotDot:
        add("../escaped-dotdot.txt");
        add("../../escaped-dotdot-2.txt");
        add("game/../../escaped-dotdot-3.txt");
        add("..\\escaped-backslash.txt");
        break;
    case HostileKind::Absolute:
        add("/tarnwick-fault-absolute/escaped.txt");
        add("C:/tarnwick-fault-absolute/escaped.txt");
        add("C:\\tarnwick-fault-absolute\\escaped.txt");
        add("\\\\server\\share\\escaped.txt");
        break;
    case HostileKind::OwnFiles:
        for (const char* name : {"settings.ini", "launcher.log", "launcher_updater.log", "launcher.log.1",
                                 "Tarnwick Launcher", "Tarnwick Launcher.exe", "Tarnwick Launcher_temp",
                                 "Tarnwick Launcher_temp.exe", "packs/user_packs_info", "packs/x.tw",
                                 "temp/zip/x.zip", "temp/update.exe", "res/bg.png", "certs/cacert.pem"})
            add(name);
        add("packs/" + pack + ".tw");
        break;
    // Used for the game folder pack; other packs get their bombs in make_hostile_archive. The
    // entry declares 1024 bytes but inflates to 512 MiB, so a limit based on the header does not
    // stop it.
    case HostileKind::Bomb:
        entries.push_back(zeros_entry("game/bomb.bin", BOMB_BYTES, 1024));
        break;
    case HostileKind::BombDeclared:
        entries.push_back(zeros_entry("game/declared-bomb.bin", 1024, BOMB_DECLARED));
        break;
    // The list stays empty, so for the game folder pack these two kinds repack the real files and
    // add nothing.
    case HostileKind::Twice:
    case HostileKind::Split:
        break; // the pack file's own entries, made by make_hostile_archive
    case HostileKind::CodeBeside:
        // Qt reads qt.conf beside the executable and loads the plugin folder it names; Windows loads
        // DLLs and finds tools in the application folder first, and reads the name forms below as the
        // launcher's own files.
        entries.push_back(text_entry("qt.conf", "hostile: qt.conf\n[Paths]\nPlugins=game/p\n"));
        // Windows ignores case and drops trailing dots and spaces, so SETTINGS.INI and
        // "settings.ini." both reach settings.ini. TARNWI~1.EXE has the form of a short 8.3 name,
        // NUL and COM1 can count as devices even inside a folder or with an extension, and a colon
        // addresses an alternate data stream. Comparing plain strings would miss these.
        for (const char* name : {"game/p/platforms/libqxcb.so",
                                 "game/p/platforms/qwindows.dll",
                                 "p/platforms/libqxcb.so",
                                 "version.dll",
                                 "uxtheme.dll",
                                 "ping.exe",
                                 "tracert.exe",
                                 "cmd.exe",
                                 "SETTINGS.INI",
                                 "settings.ini.",
                                 "settings.ini ",
                                 "certs./cacert.pem",
                                 "TARNWI~1.EXE",
                                 "NUL",
                                 "COM1",
                                 "game/NUL",
                                 "game/com1.txt",
                                 "game/x64/start_protected_game.exe:payload",
                                 "game./client.exe",
                                 "Game/client.exe"})
            add(name);
        break;
    }
    return entries;
}

} // namespace

HostileKind parse_hostile_kind(const std::string& text)
{
    if (text == "dotdot")
        return HostileKind::DotDot;
    if (text == "absolute")
        return HostileKind::Absolute;
    if (text == "own-files")
        return HostileKind::OwnFiles;
    if (text == "bomb")
        return HostileKind::Bomb;
    if (text == "bomb-declared")
        return HostileKind::BombDeclared;
    if (text == "code-beside")
        return HostileKind::CodeBeside;
    if (text == "twice")
        return HostileKind::Twice;
    if (text == "split")
        return HostileKind::Split;
    throw std::invalid_argument(
        "unknown archive kind '" + text +
        "' (dotdot, absolute, own-files, bomb, bomb-declared, code-beside, twice, split)");
}

// Writes header and data entry by entry while gathering the central directory in memory, then
// appends that directory and the end record. Names go in as given: duplicates, .. and backslashes
// are not refused, and the hostile kinds depend on that. An existing file is overwritten.
void write_zip(const fs::path& path, const std::vector<ZipEntryBytes>& entries)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    std::string central;
    std::uint64_t offset = 0;
    // The date packs years since 1980, month and day: 46, 1 and 1 give 23552 + 32 + 1 = 0x5C21.
    // Being fixed, it does not make the archive's bytes, and so its MD5, differ between runs.
    constexpr std::uint32_t DOS_TIME = 0, DOS_DATE = (46u << 9) | (1u << 5) | 1u; // 2026-01-01
    for (const auto& entry : entries) {
        const Deflated data = deflate_entry(entry);
        const std::uint64_t declared =
            entry.declared_size >= 0 ? static_cast<std::uint64_t>(entry.declared_size) : data.size;
        // 0xFFFFFFFF in these fields announces zip64 values, so 0xFFFFFFFE is the largest a plain
        // header can state.
        if (declared > 0xFFFFFFFEull || data.bytes.size() > 0xFFFFFFFEull || offset > 0xFFFFFFFEull)
            throw std::runtime_error("hostile archive too large for plain zip headers");
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0x0800); // names in UTF-8
        put16(local, 8);
        put16(local, DOS_TIME);
        put16(local, DOS_DATE);
        // CRC and compressed size are true even for a bomb, so a reader can find where the data
        // ends; just the uncompressed size may be false.
        put32(local, data.crc);
        put32(local, static_cast<std::uint32_t>(data.bytes.size()));
        put32(local, static_cast<std::uint32_t>(declared));
        put16(local, static_cast<std::uint32_t>(entry.name.size()));
        put16(local, 0);
        local += entry.name;
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        out.write(data.bytes.data(), static_cast<std::streamsize>(data.bytes.size()));

        put32(central, 0x02014b50);
        put16(central, 0x031E); // made on Unix, zip 3.0
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, 8);
        put16(central, DOS_TIME);
        put16(central, DOS_DATE);
        put32(central, data.crc);
        put32(central, static_cast<std::uint32_t>(data.bytes.size()));
        put32(central, static_cast<std::uint32_t>(declared));
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0100644u << 16);
        put32(central, static_cast<std::uint32_t>(offset));
        central += entry.name;
        // A first entry named qt.conf with 20 compressed bytes takes 30 + 7 + 20 = 57 bytes, so
        // the second starts at 57. After the loop, offset is where the central directory begins,
        // which the end record must state.
        offset += local.size() + data.bytes.size();
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    out.write(central.data(), static_cast<std::streamsize>(central.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the check has to come
    // after it.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Keeps the archive's order and stored names. Each buffer is sized from the archive's own headers
// before reading, so this suits the tree's real packs and not a bomb. A short or failed read
// throws.
std::vector<std::pair<std::string, std::string>> read_zip(const fs::path& path)
{
    int error = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!archive)
        throw std::runtime_error("cannot open the archive " + path.string());
    std::vector<std::pair<std::string, std::string>> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0), zip_fclose);
        if (!file)
            throw std::runtime_error("cannot read " + std::string(stat.name) + " in " + path.string());
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        if (zip_fread(file.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            throw std::runtime_error("cannot read " + std::string(stat.name) + " in " + path.string());
        entries.emplace_back(stat.name, std::move(bytes));
    }
    return entries;
}

// md5 picks the pack's version in the history and is returned as it is unless the game folder pack
// is rebuilt. The file name ends in the kind's number: pack world with Split gives world-7.zip,
// and a repeated call overwrites it.
HostileArchive make_hostile_archive(const fs::path& tree, const std::string& pack, const std::string& md5,
                                    HostileKind kind, const fs::path& out_dir)
{
    fs::create_directories(out_dir);
    const fs::path pack_file = tree / "history" / "packs" / pack / (md5 + ".tw");
    const std::string pack_name = pack + ".tw";
    HostileArchive result{out_dir / (pack + "-" + std::to_string(static_cast<int>(kind)) + ".zip"), md5};
    std::vector<ZipEntryBytes> outer;
    std::string bytes; // the pack file, alive until the archive is written
    if (pack == "gamedir") {
        // The game folder pack is an archive itself, extracted into the root folder: the hostile
        // entries go inside it, after the real game files.
        std::vector<ZipEntryBytes> inner;
        for (auto& [name, bytes] : read_zip(pack_file))
            inner.push_back(text_entry(name, std::move(bytes)));
        for (auto& entry : hostile_entries(kind, pack))
            inner.push_back(std::move(entry));
        const fs::path inner_file = out_dir / ("gamedir-" + std::to_string(static_cast<int>(kind)) + ".tw");
        write_zip(inner_file, inner);
        const std::string inner_bytes = read_whole(inner_file);
        // The added entries change the pack's hash, so it is taken anew from the file just
        // written; the MD5 passed in would no longer match.
        result.pack_md5 = md5_hex(inner_bytes);
        outer.push_back(text_entry(pack_name, inner_bytes));
    } else if (kind == HostileKind::Bomb || kind == HostileKind::BombDeclared) {
        // The pack file itself: its true bytes, then far more than it declares (or far less).
        bytes = read_whole(pack_file);
        if (kind == HostileKind::Bomb) {
            // The declared size is that of the true pack: 1000 real bytes are announced as 1000
            // and followed by 536870912 zeros. The lambda holds bytes by reference, so write_zip
            // must run before this function returns.
            outer.push_back({pack_name,
                             [&bytes](const auto& sink) {
                                 sink(bytes.data(), bytes.size());
                                 zeros_entry("", BOMB_BYTES, -1).produce(sink);
                             },
                             static_cast<std::int64_t>(bytes.size())});
        } else {
            outer.push_back(text_entry(pack_name, bytes));
            outer.back().declared_size = BOMB_DECLARED;
        }
    } else if (kind == HostileKind::Twice || kind == HostileKind::Split) {
        // The pack's name twice: its true bytes then none, or its bytes cut in two.
        bytes = read_whole(pack_file);
        // Twice cuts at the very end, where substr is still allowed and gives the empty second
        // entry. Split rounds down: 7 bytes become 3 and 4.
        const std::size_t cut = kind == HostileKind::Twice ? bytes.size() : bytes.size() / 2;
        outer.push_back(text_entry(pack_name, bytes.substr(0, cut)));
        outer.push_back(text_entry(pack_name, bytes.substr(cut)));
    } else {
        outer.push_back(text_entry(pack_name, read_whole(pack_file)));
        for (auto& entry : hostile_entries(kind, pack))
            outer.push_back(std::move(entry));
    }
    write_zip(result.archive, outer);
    return result;
}

} // namespace tw::devserver
