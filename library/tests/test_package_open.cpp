// Opening evidence packages: folders, archives made by GNU tar, and hostile
// or broken archives.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package/package.hpp"
#include "package/tar_gz.hpp"
#include "support/fixtures.hpp"
#include "util/process.hpp"

namespace memwarden {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::tree;
using testing::write_file;

// The type holds a libarchive AE_IF* file type. For a hard link it stays AE_IFREG, and write_tar
// then gives the entry no data.
struct TarEntry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string data;
    std::string hardlink;     // hard link target when not empty
    std::string symlink;      // symbolic link target when not empty
    std::uint64_t zeros = 0;  // a regular file of this many zero bytes instead of `data`
};

TarEntry file(std::string name, std::string data) {
    return {std::move(name), AE_IFREG, std::move(data), "", ""};
}
TarEntry dir(std::string name) {
    return {std::move(name), AE_IFDIR, "", "", ""};
}
TarEntry special(std::string name, mode_t type) {
    return {std::move(name), type, "", "", ""};
}
TarEntry symlink(std::string name, std::string target) {
    return {std::move(name), AE_IFLNK, "", "", std::move(target)};
}
TarEntry hardlink(std::string name, std::string target) {
    return {std::move(name), AE_IFREG, "", std::move(target), ""};
}
TarEntry zero_file(std::string name, std::uint64_t size) {
    return {std::move(name), AE_IFREG, "", "", "", size};
}

// Returning the full size tells libarchive every byte was taken.
la_ssize_t append_to_string(struct archive*, void* client, const void* data, size_t size) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// Writes a GNU tar stream holding exactly the given entries, names
// unchanged, through `write`.
void write_tar(const std::vector<TarEntry>& entries, archive_write_callback* write, void* client) {
    // Each call writes a fresh archive handle that is freed before it returns.
    struct archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    // With zero bytes per block the output is not padded to a record size, so the stream ends
    // right after its two zero blocks.
    archive_write_set_bytes_per_block(a, 0);
    archive_write_open2(a, client, nullptr, write, nullptr, nullptr);
    // One 1 MiB buffer of zeros is shared by every call, so large zero files never need their own
    // memory.
    static const std::string zero_chunk(1 << 20, '\0');
    for (const TarEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
        // Hard links and non-regular entries carry no data, so their size is written as 0.
        const bool has_data = e.type == AE_IFREG && e.hardlink.empty();
        // When `zeros` is set it wins over `data`.
        const std::uint64_t size = e.zeros > 0 ? e.zeros : e.data.size();
        archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(size) : 0);
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (has_data && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        // Zeros are written in pieces of at most 1 MiB. A 65 MiB entry takes 65 writes.
        for (std::uint64_t left = has_data ? e.zeros : 0; left > 0;) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, zero_chunk.size()));
            archive_write_data(a, zero_chunk.data(), chunk);
            left -= chunk;
        }
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string make_tar(const std::vector<TarEntry>& entries) {
    std::string out;
    write_tar(entries, append_to_string, &out);
    return out;
}

// gzwrite returns the count it compressed, which libarchive takes as the count written.
la_ssize_t append_to_gz(struct archive*, void* client, const void* data, size_t size) {
    return gzwrite(static_cast<gzFile>(client), data, static_cast<unsigned>(size));
}

// The entries as a .tar.gz file, streamed so that a large entry never sits in
// memory.
void write_tar_gz_file(const std::string& path, const std::vector<TarEntry>& entries) {
    // Level 1 keeps compressing the hundreds of MiB of zeros quick.
    gzFile gz = gzopen(path.c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    write_tar(entries, append_to_gz, gz);
    EXPECT_EQ(gzclose(gz), Z_OK);
}

std::string gzip(const std::string& data) {
    z_stream zs{};
    // Window bits 15 + 16 produce a gzip wrapper. The buffer is deflateBound plus slack, so one
    // Z_FINISH call finishes the member.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run. Only the low byte of each draw is kept.
    std::mt19937 engine(42);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(engine() & 0xff);
    return out;
}

// Work folders are made in TMPDIR; a sibling folder shows whether anything
// lands outside the extraction folder.
class OpenPackage : public ::testing::Test {
protected:
    // tmp_ is declared first, so work_ and outside_ can read it. TMPDIR points at work_, where
    // open_package is expected to place its extraction folders.
    OpenPackage() : work_(tmp_ / "work"), outside_(tmp_ / "outside"), env_("TMPDIR", tmp_ / "work") {
        testing::make_dirs(work_);
        testing::make_dirs(outside_);
    }

    std::string archive(const std::string& bytes) {
        // Every call overwrites the same path, so each case reads only its own bytes.
        const std::string path = tmp_ / "input.tar.gz";
        write_file(path, bytes);
        return path;
    }

    TempDir tmp_;
    std::string work_;
    std::string outside_;
    ScopedEnv env_;
    const std::string data_dir_ = tmp_ / "data";
};

TEST_F(OpenPackage, HostileEntriesStayInsideTheExtractionFolder) {
    const TarEntry timeline = file("timeline.jsonl", "{\"event\":\"boot\"}\n");
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string root;                    // relative to the extraction folder
        std::vector<std::string> extracted;  // everything unpacked
    };
    // Entries with a parent component are skipped, and an absolute path loses its leading slash.
    // `root` is the folder that holds timeline.jsonl. No link ever appears on disk, so a later
    // entry under a symlink's name lands in a real folder.
    const std::vector<Case> cases = {
        {"parent component", {timeline, file("../outside/x", "x"), file("../../x", "x")}, "", {"timeline.jsonl"}},
        {"parent inside a path", {timeline, file("a/../b", "x"), dir("a/b/../../../c")}, "", {"timeline.jsonl"}},
        {"absolute path", {file("/abs/timeline.jsonl", "{}\n")}, "abs", {"abs", "abs/timeline.jsonl"}},
        {"dot components", {dir("./"), file("./s/./timeline.jsonl", "{}\n"), dir(".")}, "s", {"s", "s/timeline.jsonl"}},
        {"file through a symlink",
         {timeline, symlink("link", "../outside"), file("link/planted", "x")},
         "",
         {"link", "link/planted", "timeline.jsonl"}},
        {"absolute symlink", {timeline, symlink("etc", "/etc")}, "", {"timeline.jsonl"}},
        {"hard link outside",
         {timeline, hardlink("h1", "/etc/passwd"), hardlink("h2", "../outside/secret")},
         "",
         {"timeline.jsonl"}},
        {"hard link to a later or missing file",
         {timeline, hardlink("h", "later"), file("later", "x")},
         "",
         {"later", "timeline.jsonl"}},
        {"hard link inside", {timeline, hardlink("copy", "timeline.jsonl")}, "", {"copy", "timeline.jsonl"}},
        {"fifo and devices",
         {timeline, special("fifo", AE_IFIFO), special("chr", AE_IFCHR), special("blk", AE_IFBLK)},
         "",
         {"timeline.jsonl"}},
    };
    // The secret is a file a hard link could pull in. The checks after each case show it was
    // neither copied in nor changed.
    write_file(outside_ + "/secret", "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = archive(gzip(make_tar(c.entries)));
        {
            auto opened = open_package(path, data_dir_);
            ASSERT_TRUE(opened.ok()) << opened.error();
            ASSERT_TRUE(opened.value().temp_dir.has_value());
            const std::string base = opened.value().temp_dir->path();
            // Extraction folders are named with this prefix and made directly in TMPDIR.
            EXPECT_THAT(fs::path(base).filename().string(), StartsWith("memwarden-from-"));
            EXPECT_EQ(fs::path(base).parent_path(), fs::path(work_));
            EXPECT_EQ(opened.value().root, c.root.empty() ? base : base + "/" + c.root);
            EXPECT_EQ(tree(base), c.extracted);
            // No symlink is made anywhere, whatever the archive holds.
            for (const auto& entry : fs::recursive_directory_iterator(base)) {
                EXPECT_FALSE(entry.is_symlink()) << entry.path();
            }
            if (c.what == std::string("hard link inside")) {
                EXPECT_EQ(read_file(base + "/copy"), timeline.data);
            }
        }
        EXPECT_EQ(tree(outside_), std::vector<std::string>{"secret"});
        EXPECT_EQ(read_file(outside_ + "/secret"), "secret");
        EXPECT_TRUE(tree(work_).empty()) << "the extraction folder goes with the record";
    }
}

TEST_F(OpenPackage, FailuresNameTheirCauseAndLeaveNoFolderBehind) {
    const std::string tar_with_timeline = make_tar({file("timeline.jsonl", std::string(4096, 'x'))});
    const std::string good = gzip(tar_with_timeline);
    struct Case {
        const char* what;
        std::string bytes;
        std::string prefix;  // of the error text
    };
    // Bytes that are not a readable gzip tar fail with a "tar: " prefix. A readable archive that
    // cannot be laid out fails with "extract: ".
    const std::vector<Case> cases = {
        {"plain tar", tar_with_timeline, "tar: "},
        {"empty file", "", "tar: "},
        {"truncated gzip", good.substr(0, 12), "tar: "},
        {"gzip of random bytes", gzip(random_bytes(8192)), "tar: "},
        {"random bytes behind the gzip magic", "\x1f\x8b" + random_bytes(8192), "tar: "},
        {"no timeline", gzip(make_tar({dir("events/"), file("events/x.txt", "x")})), "archive has no timeline.jsonl: "},
        {"file where a folder must go", gzip(make_tar({file("a", "x"), file("a/timeline.jsonl", "{}")})), "extract: "},
        {"folder where a file must go", gzip(make_tar({dir("a/"), file("a", "x")})), "extract: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = archive(c.bytes);
        auto opened = open_package(path, data_dir_);
        ASSERT_FALSE(opened.ok());
        EXPECT_THAT(opened.error(), StartsWith(c.prefix));
        // The no-timeline error ends with the archive's path.
        if (c.prefix == "archive has no timeline.jsonl: ") {
            EXPECT_EQ(opened.error(), c.prefix + path);
        }
        // work_ must be empty after each failure, so no work folder is left behind whatever the
        // cause.
        EXPECT_TRUE(tree(work_).empty());
        EXPECT_EQ(tree(outside_), std::vector<std::string>{});
    }
}

TEST_F(OpenPackage, CutInTheDataIsAnExtractError) {
    // The header reads, its file's data does not: the stream ends inside it.
    const std::string tar = make_tar({file("timeline.jsonl", random_bytes(200000))});
    const std::string path = archive(gzip(tar.substr(0, 100000)));
    auto opened = open_package(path, data_dir_);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), StartsWith("extract: "));
    EXPECT_TRUE(tree(work_).empty());
}

TEST_F(OpenPackage, PathsThatAreNotArchives) {
    const std::string missing = tmp_ / "missing.tar.gz";
    auto opened = open_package(missing, data_dir_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "package not found: " + missing);

    const std::string empty_folder = tmp_ / "empty";
    testing::make_dirs(empty_folder);
    opened = open_package(empty_folder, data_dir_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "no timeline.jsonl in " + empty_folder);

    const std::string fifo = tmp_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO must fail at once instead of waiting for a writer.
    opened = open_package(fifo, data_dir_);  // must not block
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), StartsWith("open " + fifo + ": "));
    EXPECT_TRUE(tree(work_).empty());
}

TEST_F(OpenPackage, NoWorkFolderGivesTheTempdirError) {
    // Every candidate is under a regular file, so none can be made.
    write_file(tmp_ / "file", "x");
    ScopedEnv tmpdir("TMPDIR", tmp_ / "file/sub");
    ScopedEnv cache("XDG_CACHE_HOME", tmp_ / "file/cache");
    ScopedEnv home("HOME", tmp_ / "file/home");
    // Every staging candidate lies under a regular file, so the error names the one under the data
    // folder.
    auto opened = open_package(archive(gzip(make_tar({file("timeline.jsonl", "{}")}))), tmp_ / "file/data");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "tempdir: not writable: " + (tmp_ / "file/data/tmp"));
}

TEST_F(OpenPackage, AFolderIsUsedInPlace) {
    const std::string state = tmp_ / "state";
    write_file(state + "/timeline.jsonl", "{}\n");
    // A folder is read in place: root is the folder itself and no temporary folder is made.
    auto opened = open_package(state, data_dir_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().root, state);
    EXPECT_FALSE(opened.value().temp_dir.has_value());

    const std::string outer = tmp_ / "outer";
    write_file(outer + "/memwarden-20260101T000000Z/timeline.jsonl", "{}\n");
    // A folder holding the timeline one level down, inside a memwarden-* subfolder, opens at that
    // subfolder and is left in place.
    opened = open_package(outer, data_dir_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().root, outer + "/memwarden-20260101T000000Z");
    EXPECT_TRUE(fs::exists(outer + "/memwarden-20260101T000000Z/timeline.jsonl"));
}

TEST_F(OpenPackage, OpensArchivesMadeByGnuTar) {
    const std::string parent = tmp_ / "parent";
    const std::string state = parent + "/memwarden-20260102T030405Z";
    write_file(state + "/timeline.jsonl", "{\"event\":\"boot\"}\n");
    write_file(state + "/events/20260102T030405Z-boot/hub.json", "{}");
    write_file(state + "/ALERTS.log", "");
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string root;  // below the extraction folder
    };
    // GNU tar can pack a top folder or a "." entry. Either way root must land where the timeline
    // is.
    const std::vector<Case> cases = {
        {"top folder",
         {"tar", "-czf", tmp_ / "a.tar.gz", "-C", parent, "memwarden-20260102T030405Z"},
         "/memwarden-20260102T030405Z"},
        {"dot entry", {"tar", "-czf", tmp_ / "b.tar.gz", "-C", state, "."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = run_program(c.argv);
        ASSERT_TRUE(ran.ok() && ran.value().success()) << (ran.ok() ? ran.value().err : ran.error());
        std::string opened_dir;
        {
            auto opened = open_package(c.argv[2], data_dir_);
            ASSERT_TRUE(opened.ok()) << opened.error();
            opened_dir = opened.value().temp_dir->path();
            EXPECT_EQ(opened.value().root, opened_dir + c.root);
            EXPECT_EQ(read_file(opened.value().root + "/timeline.jsonl"), "{\"event\":\"boot\"}\n");
            EXPECT_EQ(read_file(opened.value().root + "/events/20260102T030405Z-boot/hub.json"), "{}");
            struct stat st {};
            ASSERT_EQ(::stat(opened_dir.c_str(), &st), 0);
            // The extraction folder is made with mode 0700.
            EXPECT_EQ(st.st_mode & 0777, 0700u);

            // Moving the record hands the folder on; only the last owner removes it.
            OpenedPackage moved = std::move(opened.value());
            EXPECT_TRUE(fs::exists(opened_dir));
        }
        EXPECT_FALSE(fs::exists(opened_dir));
    }
}

TEST_F(OpenPackage, UnpackedBytesAreCapped) {
    // Every entry costs a 512-byte block besides its data, so empty files and
    // folders are not free; a hard link that is made costs the file it names
    // as well, and one that is skipped only its block.
    const std::string kern(1000, 'k');
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::uint64_t fits;                                      // the smallest cap that takes it
        std::vector<std::string> extracted;                      // everything unpacked within it
        std::vector<std::pair<std::string, std::string>> holds;  // files and what they hold
    };
    // Each case's `fits` works out as blocks plus bytes. "data" is 2 × 512 + 1200 = 2224. "empty
    // entries" is four blocks, the unwritten symlink included. Chained links each cost kern.log's
    // 1000 bytes again. Skipped links cost only their block. In the last case the replaced
    // kern.log costs 1000, its replacement 5, and the link to it another 5.
    const std::vector<Case> cases = {
        {"data",
         {file("timeline.jsonl", std::string(600, 'a')), file("big", std::string(600, 'b'))},
         1200 + 2 * 512,
         {"big", "timeline.jsonl"},
         {}},
        {"empty entries", {dir("a/"), dir("b/"), file("c", ""), symlink("d", "c")}, 4 * 512, {"a", "b", "c"}, {}},
        {"hard links, one to another",
         {file("kern.log", kern), hardlink("l1", "kern.log"), hardlink("d/l2", "l1")},
         3 * 512 + 3 * 1000,
         {"d", "d/l2", "kern.log", "l1"},
         {{"d/l2", kern}}},
        {"hard links that are skipped",
         {file("kern.log", kern), hardlink("early", "later"), hardlink("up", "../kern.log"), hardlink("self", "self"),
          hardlink("etc", "/etc/passwd"), file("later", "")},
         6 * 512 + 1000,
         {"kern.log", "later"},
         {}},
        {"a link to a file replaced before it",
         {file("kern.log", kern), file("kern.log", "short"), hardlink("l", "kern.log")},
         3 * 512 + 1000 + 5 + 5,
         {"kern.log", "l"},
         {{"l", "short"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = archive(gzip(make_tar(c.entries)));
        const std::string target = tmp_ / "target";
        testing::make_dirs(target);
        // At exactly `fits` every entry unpacks, and at one byte less the error names the cap.
        const auto fitting = extract_tar_gz(path, target, c.fits);
        EXPECT_TRUE(fitting.ok()) << fitting.error();
        EXPECT_EQ(tree(target), c.extracted);
        for (const auto& [name, data] : c.holds) EXPECT_EQ(read_file(target + "/" + name), data) << name;
        fs::remove_all(target);
        testing::make_dirs(target);
        auto capped = extract_tar_gz(path, target, c.fits - 1);
        ASSERT_FALSE(capped.ok());
        EXPECT_THAT(capped.error(), StartsWith("extract: "));
        EXPECT_THAT(capped.error(), HasSubstr(std::to_string(c.fits - 1)));
        fs::remove_all(target);
    }
}

// The load reads every name whole, so links to one large log must not let a
// small package unpack to more than the cap says.
TEST_F(OpenPackage, HardLinksPastTheCapAreRefused) {
    // The expected text for going over the cap, built from UNPACK_CAP.
    const std::string too_big = fmt::format("extract: archive unpacks to more than {} bytes", UNPACK_CAP);
    // Within the first look's reach, the headers alone refuse it: the target
    // folder does not exist, so a single write would fail with another error.
    {
        // A 60 MiB file with 200 links would come to over 12 GiB. All the headers lie within the
        // first look's 64 MiB, so it refuses before any write to the missing folder.
        std::vector<TarEntry> entries{zero_file("kern.log", std::uint64_t{60} << 20)};
        for (int i = 0; i < 200; ++i) entries.push_back(hardlink(fmt::format("c{}/kern.log", i), "kern.log"));
        const std::string path = tmp_ / "links.tar.gz";
        write_tar_gz_file(path, entries);
        const auto refused = extract_tar_gz(path, tmp_ / "missing");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), too_big);
    }
    // Past its reach, the unpacking counts them. 63 links to a 65 MiB file:
    // the file and 62 links come to 4095 MiB and 63 blocks, within 4 GiB;
    // the 63rd link would pass it.
    std::vector<TarEntry> entries{zero_file("kern.log", std::uint64_t{65} << 20)};
    for (int i = 0; i < 63; ++i) entries.push_back(hardlink(fmt::format("l{:02}", i), "kern.log"));
    const std::string path = tmp_ / "late-links.tar.gz";
    write_tar_gz_file(path, entries);
    const std::string target = tmp_ / "target";
    testing::make_dirs(target);
    const auto refused = extract_tar_gz(path, target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), too_big);
    const std::vector<std::string> made = tree(target);
    // The refusal leaves the file and links l00 through l61. The tree is sorted, so kern.log comes
    // first and l61 last.
    ASSERT_EQ(made.size(), 1u + 62u);
    EXPECT_EQ(made.front(), "kern.log");
    EXPECT_EQ(made.back(), "l61");
}

// The gzip member `good` with its trailer's CRC-32 (or length) changed.
std::string with_trailer_byte_flipped(std::string good, std::size_t from_end) {
    good[good.size() - from_end] = static_cast<char>(good[good.size() - from_end] ^ 0x01);
    return good;
}

TEST_F(OpenPackage, DamagedOrOversizedArchivesAreExtractErrors) {
    const std::string tar = make_tar({file("timeline.jsonl", "{\"event\":\"boot\"}\n"), file("x", "data")});
    const std::string good = gzip(tar);
    // Entries that make nothing on disk still count, and keep this quick.
    std::vector<TarEntry> many_entries;
    // 100001 symlinks are written, none of which is made on disk.
    for (int i = 0; i <= 100'000; ++i) many_entries.push_back(symlink(fmt::format("l{}", i), "x"));
    std::string deep_chain;
    for (int i = 0; i < 1030; ++i) deep_chain += "a/";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;  // a part of the error text; empty for success
    };
    // Zero padding after the member is accepted, but junk or a second member is refused as data
    // after the end.
    const std::vector<Case> cases = {
        {"CRC-32 changed", with_trailer_byte_flipped(good, 8), "incorrect data check"},
        {"length changed", with_trailer_byte_flipped(good, 1), "incorrect length check"},
        {"trailer cut short", good.substr(0, good.size() - 3), "extract: "},
        {"garbage after the member", good + "junk", "after the end"},
        {"a second member", good + gzip(tar), "after the end"},
        {"zero padding after the member", good + std::string(10240, '\0'), ""},
        {"more than 100000 entries", gzip(make_tar(many_entries)), "100000 entries"},
        {"a 1030-level chain of folders", gzip(make_tar({dir(deep_chain), file("timeline.jsonl", "{}")})), "deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_package(archive(c.bytes), data_dir_);
        // The one success case checks that a second file in the archive was unpacked intact.
        if (c.error.empty()) {
            ASSERT_TRUE(opened.ok()) << opened.error();
            EXPECT_EQ(read_file(opened.value().root + "/x"), "data");
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_THAT(opened.error(), StartsWith("extract: "));
        EXPECT_THAT(opened.error(), HasSubstr(c.error));
        EXPECT_TRUE(tree(work_).empty());
    }
}

// A first look at the headers refuses an archive over the entry or depth cap
// before anything is written: the target folder does not even exist, so a
// single write would fail with another error.
TEST_F(OpenPackage, OverCapArchivesAreRefusedBeforeAnythingIsWritten) {
    std::vector<TarEntry> many_files;
    for (int i = 0; i <= 100'000; ++i) many_files.push_back(file(fmt::format("f{}", i), ""));
    std::string deep_path;
    // A path 70 folders deep is past the 64-folder limit.
    for (int i = 0; i < 70; ++i) deep_path += "d/";
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"100001 empty files", many_files, "extract: archive holds more than 100000 entries"},
        {"a deep path after a good file",
         {file("timeline.jsonl", "{}\n"), file(deep_path + "x", "x")},
         "extract: archive has paths deeper than 64 folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target folder is missing, so only a refusal from the first look can give exactly
        // this text.
        const auto refused = extract_tar_gz(archive(gzip(make_tar(c.entries))), tmp_ / "missing");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), c.error);
    }
    // The first look stops after the first 64 MiB of tar data, so that a
    // large package is not inflated twice; a cap broken past that is still
    // found while unpacking, with the folder removed by the caller as on
    // any error.
    const std::string target = tmp_ / "target";
    testing::make_dirs(target);
    // The 65 MiB file carries the first look past its reach before the deep path, so `big` is
    // written and the deep path fails during unpacking.
    const auto late = extract_tar_gz(
        archive(gzip(make_tar({file("big", std::string(65 << 20, '\0')), file(deep_path + "x", "x")}))), target);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "extract: archive has paths deeper than 64 folders");
    EXPECT_TRUE(fs::exists(fs::path(target) / "big")) << "the first look went past its reach";
}

// The first look inflates no data that would carry it past its 64 MiB mark:
// it stops at the header of an entry whose data runs past it, so that data
// is inflated once, by the unpacking. The target folder does not exist, so
// an archive the first look lets through fails at its first write.
TEST_F(OpenPackage, TheFirstLookStopsBeforeDataPastItsReach) {
    constexpr std::uint64_t mark = std::uint64_t{64} << 20;
    constexpr std::uint64_t big = std::uint64_t{200} << 20;
    constexpr std::uint64_t lead = std::uint64_t{60} << 20;
    // Reading a header may inflate somewhat past it, never a whole entry.
    constexpr std::uint64_t read_slack = std::uint64_t{1} << 20;
    std::string deep_path;
    for (int i = 0; i < 70; ++i) deep_path += "d/";
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string error;
        std::uint64_t reach;  // the end of the last header the first look must read
    };
    // `reach` is the end of the last header the first look must read. Case 1 is the first header,
    // 512. Case 2 is the lead's header and data plus big's header. Case 3 is mark + 512, because
    // lead's data ends exactly at the mark. Case 4 is the small file's header and data block plus
    // the deep header, 3 × 512. The error in the first three cases comes from the first write,
    // since the target is missing.
    const std::vector<Case> cases = {
        {"a large entry first",
         {zero_file("big", big), file(deep_path + "x", "x")},
         "extract: big: No such file or directory",
         512},
        {"a large entry after 60 MiB",
         {zero_file("lead", lead), zero_file("big", big), file(deep_path + "x", "x")},
         "extract: lead: No such file or directory",
         512 + lead + 512},
        {"a large entry whose header starts at the mark",
         {zero_file("lead", mark - 512), zero_file("big", big)},
         "extract: lead: No such file or directory",
         mark + 512},
        {"a large entry whose own path is too deep",
         {file("small", "x"), zero_file(deep_path + "big", big)},
         "extract: archive has paths deeper than 64 folders",
         3 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp_ / "large.tar.gz";
        write_tar_gz_file(path, c.entries);
        ExtractStats stats;
        const auto result = extract_tar_gz(path, tmp_ / "missing", UNPACK_CAP, {}, &stats);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_GE(stats.first_look_bytes, c.reach);
        // The first look never reads past mark + 512, whatever the entry sizes.
        EXPECT_LE(stats.first_look_bytes, std::min(c.reach + read_slack, mark + 512));
    }
}

// A stop is asked before every block, in the first look and while unpacking;
// once it answers true the unpacking ends where it is.
TEST_F(OpenPackage, AStopEndsTheUnpackingBetweenBlocks) {
    std::vector<TarEntry> entries{file("timeline.jsonl", "{}\n")};
    for (int i = 0; i < 40; ++i) entries.push_back(file(fmt::format("f{}", i), random_bytes(100'000)));
    const std::string path = archive(gzip(make_tar(entries)));
    const std::string target = tmp_ / "target";
    testing::make_dirs(target);
    int asked = 0;
    // This stop never answers true, so `asked` counts the asks in a full run of the first look and
    // the unpacking.
    ASSERT_TRUE(extract_tar_gz(path, target, UNPACK_CAP, [&] { return ++asked < 0; }).ok());
    ASSERT_EQ(tree(target).size(), entries.size());
    const int whole = asked;
    // A stop at the first ask ends the first look, so nothing is written. A stop three quarters of
    // the way through lands during unpacking, after some files are on disk.
    for (const int stop_at : {1, whole * 3 / 4}) {
        SCOPED_TRACE(stop_at);
        fs::remove_all(target);
        testing::make_dirs(target);
        asked = 0;
        const auto stopped = extract_tar_gz(path, target, UNPACK_CAP, [&] { return ++asked >= stop_at; });
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error(), "extract: stopped before the end");
        // Once the stop answers true it must not be asked again.
        EXPECT_EQ(asked, stop_at) << "asked again after it answered true";
        const std::size_t written = tree(target).size();
        if (stop_at == 1) {
            EXPECT_EQ(written, 0u);
        } else {
            EXPECT_GT(written, 0u) << "stopped before the unpacking began";
        }
        EXPECT_LT(written, entries.size());
    }
}

TEST_F(OpenPackage, NoSingleBitFlipOpensWithChangedEvidence) {
    std::string timeline;
    for (int i = 0; i < 20; ++i) timeline += "{\"event\":\"boot\",\"boot_id\":\"b" + std::to_string(i) + "\"}\n";
    const std::string good =
        gzip(make_tar({dir("memwarden-x/"), file("memwarden-x/timeline.jsonl", timeline),
                       file("memwarden-x/dmidecode-memory.txt", "Size: 16 GB\nPart Number: SV5U16G6000C30A\n")}));
    std::size_t opened_count = 0;
    // Every single bit of the member is flipped in turn. Any archive that still opens must give
    // back exactly the same files.
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        std::string bytes = good;
        // Bit `bit` is flipped as bit `bit % 8` of byte `bit / 8`.
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        auto opened = open_package(archive(bytes), data_dir_);
        if (!opened.ok()) continue;
        ++opened_count;
        SCOPED_TRACE("bit " + std::to_string(bit));
        EXPECT_EQ(read_file(opened.value().root + "/timeline.jsonl"), timeline);
        EXPECT_EQ(read_file(opened.value().root + "/dmidecode-memory.txt"),
                  "Size: 16 GB\nPart Number: SV5U16G6000C30A\n");
    }
    // Flips in the header's time, extra flags and system bytes change nothing read.
    EXPECT_GT(opened_count, 0u);
    EXPECT_LT(opened_count, 100u);
    EXPECT_TRUE(tree(work_).empty());
}

TEST(EntryRelativePath, DropsRootAndDotsAndRefusesParents) {
    // Leading slashes, "." and repeated slashes are dropped. Any ".." component refuses the whole
    // name, while names like "..." or "..b" are kept. An empty name and a bare "/" or "./" all
    // give "".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a/b", "a/b"},
        {"/a/b", "a/b"},
        {"./a/./b/", "a/b"},
        {"//a//b", "a/b"},
        {"./", ""},
        {"/", ""},
        {"..", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"...", "..."},
        {"a/..b", "a/..b"},
        {"", ""},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(entry_relative_path(raw), expected) << raw;
    }
}

}  // namespace
}  // namespace memwarden
