// Writing evidence packages: the archive's bytes and its peers (GNU tar and
// gzip), what goes into it, where it goes, and the capture-folder selection.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/captures.hpp"
#include "package/package.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"
#include "util/process.hpp"

namespace memwarden {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Ev;
using testing::read_file;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::tree;
using testing::write_file;

// The tests expect build_package to name both the archive and its top folder from this stamp, so
// kBase must stay equal to "memwarden-" followed by kStamp.
constexpr const char* kStamp = "20260102T030405Z";
constexpr const char* kBase = "memwarden-20260102T030405Z";

// Fixed live facts make the package name, the report and the manifest's "generated" field the same
// on every run. ManifestLayout expects now_rfc3339 to come back unchanged as "generated".
LiveFacts fixed_live() {
    LiveFacts live;
    live.memtotal_kb = 1048576;
    live.utc_stamp = kStamp;
    live.now_rfc3339 = "2026-01-02T04:04:05+01:00";
    live.kernel_release = "6.9.0";
    live.os_pretty_name = "Debian GNU/Linux 12 (bookworm)";
    return live;
}

// A program that cannot be started is recorded as a test failure with its error text. The caller
// then gets a default ProgramOutput instead of reading a value that is not there.
ProgramOutput run(const std::vector<std::string>& argv) {
    auto ran = run_program(argv);
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
    return ran.ok() ? ran.value() : ProgramOutput{};
}

// Inflates exactly one gzip member in 64 KiB chunks. Window bits 15 + 16 tell zlib to expect a
// gzip wrapper rather than a zlib one, and to check the member's trailer.
std::string gunzip(const std::string& member) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    std::string out;
    std::string chunk(1 << 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    zs.avail_in = static_cast<uInt>(member.size());
    int rc = Z_OK;
    // Each pass appends what inflate wrote, which is the chunk size minus the space left. The loop
    // ends on Z_STREAM_END at the member's end, or on any error code, which the check below then
    // fails.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    // Bytes left over after the end of the member, such as junk or a second member, leave avail_in
    // above zero.
    EXPECT_EQ(zs.avail_in, 0u) << "one member, nothing after it";
    inflateEnd(&zs);
    return out;
}

// Reads four bytes at `at` as a little-endian value, which is how the gzip trailer stores its
// CRC-32 and length. For the bytes 01 02 00 00 the loop goes from i = 3 down to 0 and builds (2 <<
// 8) | 1 = 513.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A state folder with three boots; the alert is in the second.
class PackageBuild : public ::testing::Test {
protected:
    // Members are built in declaration order, and tmp_ is declared first, so env_tmp_ can read it
    // here. TMPDIR points into tmp_/work so the tests can see that every staging folder is
    // removed. MEMWARDEN_SHARE is unset so no value from the outer environment reaches the code.
    PackageBuild() : env_tmp_("TMPDIR", tmp_ / "work"), env_share_("MEMWARDEN_SHARE", std::nullopt) {
        testing::make_dirs(tmp_ / "work");
        // The report fills in {{SPD_NOW}} and {{EVENT_COUNT}}. report_text() spells out the
        // expected result and must change with this template.
        write_file(share_ + "/templates/ticket.md.tmpl", "# Ticket\n\nSPD {{SPD_NOW}}, {{EVENT_COUNT}} events\n");
        // There are three boots, B0, B1 and B2, plus one suspend in B1. Only the B2 boot carries
        // alert:true, so selection should take B1's two captures and B2's capture.
        const std::vector<std::string> lines = {
            R"({"ts":"t1","event":"boot","boot_id":"B0","dir":"/var/log/memwarden/events/c1-boot"})",
            R"({"ts":"t2","event":"boot","boot_id":"B1","dir":"/var/log/memwarden/events/c2-boot"})",
            R"({"ts":"t3","event":"suspend-pre","boot_id":"B1","dir":"/var/log/memwarden/events/c3-suspend"})",
            R"({"ts":"t4","event":"boot","boot_id":"B2","alert":true,"dir":"/var/log/memwarden/events/c4-boot"})",
        };
        std::string timeline;
        for (const std::string& line : lines) timeline += line + "\n";
        write_file(state_ + "/timeline.jsonl", timeline);
        write_file(state_ + "/baseline.json", "{\"memtotal_kb\": 33554432}\n");
        // Every capture folder gets a meta.txt, so each copied folder holds a file whose name is
        // checked in the unpacked tree.
        for (const char* name : {"c1-boot", "c2-boot", "c3-suspend", "c4-boot"}) {
            write_file(state_ + "/events/" + name + "/meta.txt", std::string("name=") + name + "\n");
        }
        // A name longer than a tar header's name field.
        write_file(state_ + "/events/c4-boot/" + std::string(120, 'n') + ".txt", "long\n");
        // A nested subfolder checks that both the copy and the tar stream keep folders below a
        // capture.
        write_file(state_ + "/events/c4-boot/sub/deeper.txt", "deep\n");
        // The events and the analysis are computed once here and shared by build() and the direct
        // build_package calls in the tests.
        events_ = load_captures(state_);
        analysis_ = build_analysis(events_, state_, TextMap{});
    }

    // data_ is the data folder. The tests show it serves as the packages fallback and as a staging
    // candidate.
    Result<std::string> build(const std::string& output) {
        return build_package(share_, state_, Config{}, events_, analysis_, output, fixed_live(), data_);
    }

    // EVENT_COUNT is 4 because the fixture's timeline has four lines. SPD_NOW comes from the
    // fixture's own analysis.
    std::string report_text() const { return "# Ticket\n\nSPD " + analysis_.spd_now + ", 4 events\n"; }

    // What build() into `output` said, run in a child after `prepare` (which
    // may set limits that must not hold for the test itself); the child must
    // end on its own, not by a signal.
    template <typename Prepare>
    std::string said_by_a_child(const std::string& output, Prepare prepare) {
        // After fork the child's memory is its own, so its answer comes back through this file.
        const std::string said = tmp_ / "said";
        const pid_t child = ::fork();
        // Only the child runs prepare, so any resource limit or alarm it sets never applies to the
        // test process.
        if (child == 0) {
            prepare();
            auto built = build(output);
            // Short enough to stay under any limit the child set.
            write_file(said, built.ok() ? "ok" : built.error());
            ::_exit(0);
        }
        // A failed fork returns -1, and this check turns that into a test failure.
        EXPECT_GT(child, 0);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // Death by a signal, such as SIGXFSZ or the alarm's SIGALRM, makes WIFEXITED false. An
        // _exit(3) from prepare fails this check too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by " << status;
        return read_file(said);
    }

    // Must stay the first member, because the other members' initializers read it.
    TempDir tmp_;
    ScopedEnv env_tmp_;
    ScopedEnv env_share_;
    const std::string share_ = tmp_ / "share";
    const std::string state_ = tmp_ / "state";
    const std::string data_ = tmp_ / "data";
    EventList events_;
    Analysis analysis_;
};

TEST_F(PackageBuild, GnuTarAndGzipReadWhatWeWrite) {
    auto built = build(tmp_ / "out");
    ASSERT_TRUE(built.ok()) << built.error();
    const std::string archive = built.value();
    // Named `<output>/<kBase>.tar.gz`, with the folder taken as given.
    EXPECT_EQ(archive, tmp_ / "out" + "/" + kBase + ".tar.gz");
    // Staging happens under TMPDIR, which is tmp_/work, so an empty tree there means the staging
    // folder was removed.
    EXPECT_TRUE(tree(tmp_ / "work").empty()) << "the staging folder is gone";

    // gzip -t inflates the whole stream and checks its CRC and length.
    EXPECT_TRUE(run({"gzip", "-t", archive}).success());
    const ProgramOutput listing = run({"tar", "-tzf", archive});
    ASSERT_TRUE(listing.success()) << listing.err;
    const std::string top = std::string(kBase) + "/";
    EXPECT_THAT(listing.out, StartsWith(top + "\n")) << "the top folder comes first";
    // Each name must be a full listing line under the top folder. "events/" keeps its slash, as
    // tar lists folders that way.
    for (const char* name : {"report.md", "timeline.jsonl", "baseline.json", "manifest.json", "events/",
                             "events/c4-boot/sub/deeper.txt"}) {
        EXPECT_NE(listing.out.find(top + name + "\n"), std::string::npos) << name;
    }
    // The state folder holds neither file, so neither may appear in the package.
    EXPECT_EQ(listing.out.find("ALERTS.log"), std::string::npos);
    EXPECT_EQ(listing.out.find("baseline.txt"), std::string::npos);

    const std::string unpacked = tmp_ / "unpacked";
    testing::make_dirs(unpacked);
    ASSERT_TRUE(run({"tar", "-xzf", archive, "-C", unpacked}).success());
    const std::string root = unpacked + "/" + kBase;
    EXPECT_EQ(read_file(root + "/report.md"), report_text());
    EXPECT_EQ(read_file(root + "/timeline.jsonl"), read_file(state_ + "/timeline.jsonl"));
    EXPECT_EQ(read_file(root + "/baseline.json"), read_file(state_ + "/baseline.json"));
    // A 120-byte name does not fit the tar header's name field. GNU tar can only read it back
    // through the long-name entry checked in the next test.
    EXPECT_EQ(read_file(root + "/events/c4-boot/" + std::string(120, 'n') + ".txt"), "long\n");
    // The alert's boot and the one before it; not the first boot.
    EXPECT_EQ(tree(root + "/events"),
              (std::vector<std::string>{"c2-boot", "c2-boot/meta.txt", "c3-suspend", "c3-suspend/meta.txt", "c4-boot",
                                        "c4-boot/meta.txt", "c4-boot/" + std::string(120, 'n') + ".txt", "c4-boot/sub",
                                        "c4-boot/sub/deeper.txt"}));

    // Opening our own archive gives back the same files.
    auto opened = open_package(archive, data_);
    // open_package extracts the archive into its own work folder. Its tree and every regular file
    // must match what GNU tar unpacked.
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(fs::path(opened.value().root).filename(), kBase);
    EXPECT_EQ(tree(opened.value().root), tree(root));
    for (const std::string& name : tree(root)) {
        if (fs::is_regular_file(root + "/" + name)) {
            EXPECT_EQ(read_file(opened.value().root + "/" + name), read_file(root + "/" + name)) << name;
        }
    }
}

TEST_F(PackageBuild, GzipMemberAndTarStreamBytes) {
    auto built = build(tmp_ / "out");
    ASSERT_TRUE(built.ok()) << built.error();
    const std::string member = read_file(built.value());
    // 18 is the 10-byte header plus the 8-byte trailer, the least a member can hold around its
    // data.
    ASSERT_GT(member.size(), 18u);
    // The header is compared byte for byte, so it cannot vary from run to run or between machines.
    EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

    const std::string tar = gunzip(member);
    const std::size_t n = member.size();
    // The gzip trailer holds the CRC-32 of the uncompressed tar stream in its first four bytes.
    // The last four hold the stream's length modulo 2^32.
    EXPECT_EQ(le32(member, n - 8), static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tar.data()),
                                                                    static_cast<uInt>(tar.size()))));
    EXPECT_EQ(le32(member, n - 4), static_cast<std::uint32_t>(tar.size()));

    // Walk the headers: GNU magic on each, the top folder first, a long-name
    // entry for the long file, and the stream ends right after two zero blocks.
    std::size_t at = 0;
    std::vector<std::string> names;
    bool long_name_entry = false;
    // The walk stops at the first all-zero block, which marks the end of the archive, or when less
    // than one block is left.
    while (at + 512 <= tar.size() && tar.substr(at, 512) != std::string(512, '\0')) {
        // Offset 257 holds the magic. The GNU form is eight bytes, "ustar" plus two spaces and a
        // NUL, unlike the POSIX "ustar\0" followed by a version.
        EXPECT_EQ(tar.substr(at + 257, 8), std::string("ustar  \0", 8)) << "at " << at;
        // The type flag is at offset 156. 'L' marks a GNU long-name entry, whose data is the full
        // name of the entry after it.
        const char type = tar[at + 156];
        // The size field at offset 124 is twelve bytes of octal digits.
        const std::size_t size = std::stoul(tar.substr(at + 124, 12), nullptr, 8);
        if (type == 'L') long_name_entry = true;
        names.push_back(tar.substr(at, tar.find('\0', at) - at));
        // The walk skips the header and the data rounded up to whole blocks. Size 5 advances 512 +
        // 512 = 1024 bytes, and size 0 advances only the 512-byte header.
        at += 512 + (size + 511) / 512 * 512;
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), std::string(kBase) + "/");
    EXPECT_TRUE(long_name_entry);
    // `at` now sits on the first zero block. Exactly two zero blocks, 1024 bytes, must follow,
    // with no padding out to a larger record.
    EXPECT_EQ(tar.size(), at + 1024);
    EXPECT_EQ(tar.substr(at), std::string(1024, '\0'));
}

TEST_F(PackageBuild, ManifestLayout) {
    // Keys come in alphabetical order with a two-space indent and a final newline. This call
    // passes no include_all, and the expected text has it false.
    EXPECT_EQ(manifest_text(1, 3, "2026-01-02T04:04:05.123+01:00", "corrupted"),
              "{\n"
              "  \"alert_count\": 1,\n"
              "  \"event_count\": 3,\n"
              "  \"generated\": \"2026-01-02T04:04:05.123+01:00\",\n"
              "  \"include_all\": false,\n"
              "  \"report\": \"report.md\",\n"
              "  \"spd_now\": \"corrupted\"\n"
              "}\n");
    EXPECT_EQ(manifest_text(0, 0, "a\"b\\c\x01", "unknown").find(R"("generated": "a\"b\\c\u0001")"),
              std::size_t{std::string("{\n  \"alert_count\": 0,\n  \"event_count\": 0,\n  ").size()});

    auto built = build(tmp_ / "out");
    ASSERT_TRUE(built.ok()) << built.error();
    const std::string unpacked = tmp_ / "unpacked";
    testing::make_dirs(unpacked);
    ASSERT_TRUE(run({"tar", "-xzf", built.value(), "-C", unpacked}).success());
    // The package has one alert among four events, and its generated time comes unchanged from
    // fixed_live.
    EXPECT_EQ(read_file(unpacked + "/" + kBase + "/manifest.json"),
              manifest_text(1, 4, "2026-01-02T04:04:05+01:00", analysis_.spd_now));
}

TEST_F(PackageBuild, OutputFolderAndItsFallback) {
    // A regular file makes every path below it impossible to create.
    write_file(tmp_ / "file", "x");
    const std::string fallback = data_ + "/packages";
    struct Case {
        const char* what;
        std::string output;
        std::string data_dir;
        std::string expected;  // archive folder, or the error text
        bool ok;
    };
    // On failure the error names the asked folder and then the fallback. In the last case the two
    // differ only by a trailing slash, and both are still named.
    const std::vector<Case> cases = {
        {"writable, created with parents", tmp_ / "new/out", data_, tmp_ / "new/out", true},
        {"unwritable: the fallback", tmp_ / "file/out", data_, fallback, true},
        {"both unwritable", tmp_ / "file/out", tmp_ / "file/data",
         "cannot write to " + (tmp_ / "file/out") + " or " + (tmp_ / "file/data/packages"), false},
        {"the fallback itself, unwritable", tmp_ / "file/data/packages/", tmp_ / "file/data",
         "cannot write to " + (tmp_ / "file/data/packages/") + " or " + (tmp_ / "file/data/packages"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = build_package(share_, state_, Config{}, events_, analysis_, c.output, fixed_live(), c.data_dir);
        if (c.ok) {
            ASSERT_TRUE(built.ok()) << built.error();
            EXPECT_EQ(built.value(), c.expected + "/" + kBase + ".tar.gz");
            EXPECT_TRUE(fs::is_regular_file(built.value()));
        } else {
            ASSERT_FALSE(built.ok());
            EXPECT_EQ(built.error(), c.expected);
        }
        // The staging folder is removed whether the build succeeds or fails.
        EXPECT_TRUE(tree(tmp_ / "work").empty());
    }
}

TEST(PackageOutputDir, TheEnvironmentOverridesTheStateFolder) {
    {
        const ScopedEnv unset("MEMWARDEN_PACKAGE_DIR", std::nullopt);
        // With the variable unset, packages go to the `packages` folder under the given state
        // folder.
        EXPECT_EQ(package_output_dir("/var/log/memwarden"), "/var/log/memwarden/packages");
    }
    {
        // Set but empty is still the caller's choice: build_package then falls back.
        const ScopedEnv empty("MEMWARDEN_PACKAGE_DIR", "");
        EXPECT_EQ(package_output_dir("/var/log/memwarden"), "");
    }
    const ScopedEnv set("MEMWARDEN_PACKAGE_DIR", "/tmp/out");
    EXPECT_EQ(package_output_dir("/var/log/memwarden"), "/tmp/out");
}

TEST_F(PackageBuild, NoStagingFolderGivesTheTempdirErrorAndNoArchive) {
    // Every work-folder candidate lies under a regular file; the output
    // folder itself is fine.
    write_file(tmp_ / "file", "x");
    // TMPDIR, XDG_CACHE_HOME and HOME all lie under a regular file. The expected error names the
    // candidate under the data folder, which lies under that file too.
    ScopedEnv tmpdir("TMPDIR", tmp_ / "file/sub");
    ScopedEnv cache("XDG_CACHE_HOME", tmp_ / "file/cache");
    ScopedEnv home("HOME", tmp_ / "file/home");
    auto built =
        build_package(share_, state_, Config{}, events_, analysis_, tmp_ / "out", fixed_live(), tmp_ / "file/data");
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "tempdir: not writable: " + (tmp_ / "file/data/tmp"));
    // Staging fails before anything reaches the output folder.
    EXPECT_TRUE(tree(tmp_ / "out").empty());
}

// A full disk, as a file-size limit gives it (SIGXFSZ ignored, so write()
// fails with EFBIG): the tar stream's error names the archive, what was
// written of it stays, and the staging folder goes. In a child, as the limit
// holds for the whole process.
TEST_F(PackageBuild, AFullDiskFailsTheTarStreamAndKeepsWhatWasWritten) {
    // The file-size limit is 1 MiB. The capture gets 2 MiB of pseudo-random bytes from a fixed
    // seed, which gzip cannot shrink below the limit, so writing the archive must hit it.
    constexpr rlim_t kLimit = rlim_t{1} << 20;
    std::mt19937_64 engine{7};
    std::string noise(2 * kLimit, '\0');
    for (char& c : noise) c = static_cast<char>(engine());
    write_file(state_ + "/events/c4-boot/noise.bin", noise);
    const std::string out = tmp_ / "out";
    const std::string archive = out + "/" + kBase + ".tar.gz";
    // The limit is set only in the child, since RLIMIT_FSIZE would otherwise also cap every file
    // the test itself writes.
    const std::string said = said_by_a_child(out, [] {
        const struct rlimit limit { kLimit, kLimit };
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Exit code 3 makes said_by_a_child report a failure rather than testing without the
        // limit.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    });
    // The text is "tar", the archive path, and the strerror text for EFBIG.
    EXPECT_EQ(said, "tar " + archive + ": File too large");
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0) << "the archive written so far stays";
    EXPECT_GT(st.st_size, 0);
    // The partial archive can never pass the limit, and gzip -t must find it incomplete.
    EXPECT_LE(static_cast<rlim_t>(st.st_size), kLimit);
    EXPECT_FALSE(run({"gzip", "-t", archive}).success());
    EXPECT_TRUE(tree(tmp_ / "work").empty()) << "the staging folder is gone";
}

// Anything at the archive's path but a regular file is refused with the
// create error and left as it was, and the staging folder goes: a symlink is
// never followed, and a FIFO is neither waited on for a reader nor written
// into when it has one. Each case runs in a child that an alarm ends, so a
// writer that waits fails the case instead of hanging the test.
TEST_F(PackageBuild, OnlyARegularFileIsEverWrittenAtTheArchivesPath) {
    const std::string out = tmp_ / "out";
    const std::string archive = out + "/" + kBase + ".tar.gz";
    const std::string victim = tmp_ / "victim";
    testing::make_dirs(out);
    // Each case puts a different non-regular thing at the archive's path before the build.
    enum class At { Symlink, Folder, Fifo, FifoWithAReader };
    const struct {
        At at;
        const char* name;
        const char* why;
    } cases[] = {
        {At::Symlink, "a symlink", "Too many levels of symbolic links"},
        {At::Folder, "a folder", "Is a directory"},
        {At::Fifo, "a FIFO", "No such device or address"},
        {At::FifoWithAReader, "a FIFO with a reader", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim file is rewritten for each case. A followed symlink would change its
        // contents.
        write_file(victim, "keep");
        int reader = -1;
        switch (c.at) {
            case At::Symlink:
                // The expected text is strerror(ELOOP).
                ASSERT_EQ(::symlink(victim.c_str(), archive.c_str()), 0);
                break;
            case At::Folder:
                testing::make_dirs(archive);
                break;
            case At::Fifo:
            case At::FifoWithAReader:
                // A nonblocking open for writing on a FIFO with no reader fails with ENXIO, the
                // third case's text. In the fourth case a reader exists, so the refusal must come
                // from the type check instead.
                ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
                if (c.at == At::FifoWithAReader) {
                    // O_NONBLOCK keeps this read-only open from waiting for a writer.
                    reader = ::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                }
                break;
        }
        // The alarm ends a child that waits on the FIFO, and fails the test.
        const std::string said = said_by_a_child(out, [] { ::alarm(10); });
        EXPECT_EQ(said, fmt::format("create {}: {}", archive, c.why));
        EXPECT_EQ(read_file(victim), "keep");
        struct stat st {};
        // lstat looks at the path itself, so a symlink is seen as a link and not as the victim.
        ASSERT_EQ(::lstat(archive.c_str(), &st), 0) << "what was at the path was removed";
        EXPECT_EQ(st.st_mode & S_IFMT, c.at == At::Symlink ? S_IFLNK : c.at == At::Folder ? S_IFDIR : S_IFIFO);
        if (reader >= 0) {
            char byte = 0;
            // Without a writer the read returns 0. With a writer but no data it returns -1
            // (EAGAIN). Only a byte actually written gives more than 0.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written into";
            ::close(reader);
        }
        EXPECT_TRUE(tree(tmp_ / "work").empty()) << "the staging folder is gone";
        // Whatever was placed is removed, so the next case starts with the path free.
        if (c.at == At::Folder) {
            ASSERT_EQ(::rmdir(archive.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(archive.c_str()), 0);
        }
    }
}

TEST_F(PackageBuild, ReportFallsBackToTheDataFolder) {
    // tmp_/file/report.md cannot be created, so the report goes to a reports folder under the data
    // folder.
    write_file(tmp_ / "file", "x");
    const std::string written =
        write_report_file(share_, Config{}, events_, analysis_, tmp_ / "file/report.md", fixed_live(), data_);
    EXPECT_THAT(written, StartsWith(data_ + "/reports/report-"));
    EXPECT_EQ(read_file(written), report_text());

    // The missing parents new/dir are created, and the given path is returned unchanged.
    const std::string target = tmp_ / "new/dir/report.md";
    EXPECT_EQ(write_report_file(share_, Config{}, events_, analysis_, target, fixed_live(), data_), target);
    EXPECT_EQ(read_file(target), report_text());
}

TEST(CopyTree, CopiesFilesAndFoldersFollowingLinksWithoutLooping) {
    TempDir tmp;
    const std::string src = tmp / "src";
    write_file(src + "/a.txt", "a");
    write_file(src + "/sub/b.txt", "b");
    write_file(tmp / "elsewhere/c.txt", "c");
    // Three kinds of link are set up: one to a file elsewhere, one to a folder elsewhere, and one
    // from sub back to src, which would recurse without end if followed blindly.
    ASSERT_EQ(::symlink((tmp / "elsewhere/c.txt").c_str(), (src + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (src + "/linked-dir").c_str()), 0);
    ASSERT_EQ(::symlink(src.c_str(), (src + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0600), 0);

    copy_tree(src, tmp / "deep/dst");  // parents are made; the FIFO must not block
    // Links to a file or a folder come out as real copies. The loop, the dangling link and the
    // FIFO are left out.
    EXPECT_EQ(tree(tmp / "deep/dst"),
              (std::vector<std::string>{"a.txt", "link.txt", "linked-dir", "linked-dir/c.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(read_file(tmp / "deep/dst/link.txt"), "c");
    EXPECT_FALSE(fs::is_symlink(tmp / "deep/dst/link.txt"));

    // A missing source still leaves an empty destination folder.
    copy_tree(tmp / "missing", tmp / "dst2");  // nothing to copy, no failure
    EXPECT_TRUE(fs::is_directory(tmp / "dst2"));
}

// Events whose capture folders exist under `root`, named after their index.
class Selection : public ::testing::Test {
protected:
    // Creates a real folder under tmp_ and returns its path, because selection drops events whose
    // folder does not exist.
    std::string folder(const std::string& name) {
        const std::string path = tmp_ / name;
        testing::make_dirs(path);
        return path;
    }
    TempDir tmp_;
};

TEST_F(Selection, FallbackTakesTheNewestTwelve) {
    std::vector<Ev> evs;
    // The zero-padded names e00…e13 sort in index order.
    for (int i = 0; i < 14; ++i) evs.push_back(Ev("suspend-pre", "B").dir(folder(fmt::format("e{:02}", i))));
    const EventList events = testing::timeline(evs);
    Analysis analysis;
    // An empty analysis has no boots or alerts, so selection falls back to the newest folders,
    // kept in timeline order.
    auto selected = select_capture_dirs(events, analysis);
    ASSERT_EQ(selected.size(), 12u);
    EXPECT_EQ(selected.front(), tmp_ / "e02");
    EXPECT_EQ(selected.back(), tmp_ / "e13");

    // With fewer than twelve events, every folder is taken.
    const EventList few(events.begin(), events.begin() + 3);
    EXPECT_EQ(select_capture_dirs(few, analysis), (std::vector<std::string>{tmp_ / "e00", tmp_ / "e01", tmp_ / "e02"}));
}

TEST_F(Selection, AlertsTransitionsAndBoots) {
    const std::string b0 = folder("b0"), b1 = folder("b1"), b1s = folder("b1s"), b2 = folder("b2");
    const std::string lone = folder("lone");
    struct Case {
        const char* what;
        std::vector<Ev> events;
        bool with_transition;  // a transition whose sequence holds `lone` in boot B1
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"alert in B2: B1 and B2",
         {Ev("boot", "B0").dir(b0), Ev("boot", "B1").dir(b1), Ev("suspend-pre", "B1").dir(b1s),
          Ev("boot", "B2").dir(b2).alert()},
         false,
         {b1, b1s, b2}},
        {"alert without a folder: no fallback, the boot before still counts",
         {Ev("boot", "B0").dir(b0), Ev("boot", "B1").dir(b1), Ev("manual", "B2").alert()},
         false,
         {b1}},
        {"alert without folder or boot id: nothing", {Ev("boot", "B0").dir(b0), Ev("manual", "").alert()}, false, {}},
        {"alert in the first boot", {Ev("boot", "B0").dir(b0).alert(), Ev("boot", "B1").dir(b1)}, false, {b0}},
        {"missing folders are dropped",
         {Ev("boot", "B0").dir(tmp_ / "gone"), Ev("boot", "B0").dir(b0).alert()},
         false,
         {b0}},
        {"transition sequences count", {Ev("boot", "B0").dir(b0), Ev("boot", "B1").dir(b1)}, true, {b1, lone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EventList events = testing::timeline(c.events);
        Analysis analysis;
        // Grouping by boot is what lets an alert pull in its own boot and the boot before it.
        analysis.boots = group_by_boot(events);
        if (c.with_transition) {
            Transition transition;
            // The sequence's second event has no folder and is left out, so only `lone` is added
            // after the boot folders.
            transition.sequence = testing::timeline({Ev("boot", "B1").dir(lone), Ev("x", "").dir("")});
            analysis.transitions.push_back(transition);
        }
        EXPECT_EQ(select_capture_dirs(events, analysis), c.expected);
    }
}

TEST(PathOrder, ComparesComponentByComponent) {
    std::vector<std::string> paths = {"/x/a-b", "/x/a/c", "/x/a", "/x/B", "/x/a/"};
    // Components are compared one by one, so "/x/a/c" (component "a") sorts before "/x/a-b"
    // (component "a-b"). A whole-string compare would reverse them, since '-' sorts before '/'.
    // "/x/B" comes first because 'B' sorts before 'a'. The stable sort keeps "/x/a" before
    // "/x/a/", as in the input.
    std::stable_sort(paths.begin(), paths.end(), path_order_less);
    EXPECT_THAT(paths, ElementsAre("/x/B", "/x/a", "/x/a/", "/x/a/c", "/x/a-b"));
    // Doubled and trailing slashes are ignored, but a relative path never equals an absolute one.
    EXPECT_TRUE(same_path("/a/b/", "/a//b"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
}

TEST_F(PackageBuild, FoldersWithTheSameNameKeepTheFirst) {
    // Two capture folders named alike in different places: the first in path
    // order is packed, the second finds its place taken.
    write_file(tmp_ / "x1/cap/which.txt", "first");
    write_file(tmp_ / "x2/cap/which.txt", "second");
    // The timeline lists x2 first, yet x1 comes first in path order, and the expected file shows
    // that x1 wins.
    const EventList events =
        testing::timeline({Ev("boot", "B").dir(tmp_ / "x2/cap"), Ev("boot", "B").dir(tmp_ / "x1/cap")});
    Analysis analysis;
    auto built = build_package(share_, state_, Config{}, events, analysis, tmp_ / "out", fixed_live(), data_);
    ASSERT_TRUE(built.ok()) << built.error();
    const std::string unpacked = tmp_ / "unpacked";
    testing::make_dirs(unpacked);
    ASSERT_TRUE(run({"tar", "-xzf", built.value(), "-C", unpacked}).success());
    EXPECT_EQ(read_file(unpacked + "/" + kBase + "/events/cap/which.txt"), "first");
    EXPECT_EQ(tree(unpacked + "/" + kBase + "/events"), (std::vector<std::string>{"cap", "cap/which.txt"}));
}

}  // namespace
}  // namespace memwarden
