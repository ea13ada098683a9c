#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "records/captures.hpp"
#include "support/fixtures.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// A listening socket's name: it exists, but no open() gets through to it.
void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0);
}

class OpenFolder {
public:
    explicit OpenFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(ReadTextFile, OneBadByteAnywhereAfterPlainAscii) {
    // Plain ASCII is skipped in words of eight bytes: a bad or a multi-byte
    // sequence must be seen at any offset, also across a word's end.
    TempDir tmp;
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
        const std::string ascii(at, 'a');
        write_file(tmp / "bad", ascii + "\xFF" + "tail");
        write_file(tmp / "cut", ascii + "\xE2\x82");
        write_file(tmp / "good", ascii + "\xE2\x82\xAC" + std::string(9, 'b'));
        EXPECT_FALSE(read_text_file(tmp / "bad")) << at;
        EXPECT_FALSE(read_text_file(tmp / "cut")) << at;
        EXPECT_EQ(read_text_file(tmp / "good"), ascii + "\xE2\x82\xAC" + std::string(9, 'b')) << at;
    }
}

TEST(ReadAt, NamesInsideAnOpenFolder) {
    TempDir tmp;
    write_file(tmp / "text", "hello\n");
    write_file(tmp / "latin1", "caf\xE9");
    write_file(tmp / "big", std::string(65, 'x'));
    write_file(tmp / "exact", std::string(64, 'x'));
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("text", (tmp / "link").c_str()), 0);
    make_socket(tmp / "socket");
    const OpenFolder folder(tmp.path());
    ASSERT_GE(folder.fd(), 0);

    struct Case {
        const char* name;
        bool opened;
        std::optional<std::string> text;
    } cases[] = {
        {"text", true, "hello\n"},
        {"link", true, "hello\n"},
        {"latin1", true, std::nullopt},  // opened, not UTF-8
        {"big", true, std::nullopt},     // over the cap of 64 bytes below
        {"exact", true, std::string(64, 'x')},
        {"folder", true, std::nullopt},  // opened, not a regular file
        {"fifo", true, std::nullopt},    // never waits for a writer
        {"missing", false, std::nullopt},
        {"dangling", false, std::nullopt},
        {"socket", false, std::nullopt},  // there, but cannot be opened
    };
    for (const Case& c : cases) {
        bool opened = !c.opened;
        EXPECT_EQ(read_text_file_at(folder.fd(), c.name, 64, &opened), c.text) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(read_text_or_empty_at(folder.fd(), c.name, 64), c.text.value_or("")) << c.name;

        // Into a buffer: its old contents never survive a failed read.
        std::string buffer = "stale contents";
        opened = !c.opened;
        EXPECT_EQ(read_text_into_at(folder.fd(), c.name, buffer, 64, &opened), c.text.has_value()) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(buffer, c.text.value_or("")) << c.name;
    }
    EXPECT_EQ(read_file_bytes_at(folder.fd(), "latin1"), "caf\xE9");

    EXPECT_TRUE(path_exists_at(folder.fd(), "text"));
    EXPECT_TRUE(path_exists_at(folder.fd(), "folder"));
    EXPECT_TRUE(path_exists_at(folder.fd(), "socket"));
    EXPECT_FALSE(path_exists_at(folder.fd(), "dangling"));
    EXPECT_FALSE(path_exists_at(folder.fd(), "missing"));
    EXPECT_FALSE(path_exists_at(folder.fd(), ""));
}

TEST(ReadAt, ABufferKeepsItsRoomAcrossReads) {
    TempDir tmp;
    write_file(tmp / "long", std::string(5000, 'l'));
    write_file(tmp / "short", "s");
    const OpenFolder folder(tmp.path());
    std::string buffer;
    ASSERT_TRUE(read_text_into_at(folder.fd(), "long", buffer));
    const std::size_t room = buffer.capacity();
    ASSERT_TRUE(read_text_into_at(folder.fd(), "short", buffer));
    EXPECT_EQ(buffer, "s");
    EXPECT_EQ(buffer.capacity(), room);
}

std::string line(const std::string& dir) {
    return R"({"ts":"t","event":"boot","dir":")" + dir + "\"}\n";
}

TEST(LoadCaptures, WhatARecordedFolderNameLeadsTo) {
    TempDir tmp;
    const std::string state = tmp.path();
    const std::string ev = state + "/events/";
    const std::string nul_name("real\0tail", 9);
    write_file(state + "/timeline.jsonl",
               line("/elsewhere/events/real") +  // 0: a capture folder
                   line("file-cap") +            // 1: a file, not a folder
                   line("linked-cap") +          // 2: a symlink to a capture folder
                   line("dangling-cap") +        // 3: a symlink to nothing
                   line("real\\u0000tail") +     // 4: a name holding a NUL byte
                   line("socket-cap") +          // 5: "e820.txt" there but not to be opened
                   line("dangling-e820-cap") +   // 6: "e820.txt" a symlink to nothing
                   line("folder-e820-cap") +     // 7: "e820.txt" a folder
                   line("stale-cap"));           // 8: files that fail after others were read
    write_file(ev + "real/hub.json", R"({"a":1})");
    write_file(ev + "real/e820.txt", "e820\n");
    write_file(ev + "real/spd-page0-1.txt", "page\n");
    write_file(ev + "file-cap", "not a folder");
    ASSERT_EQ(::symlink("real", (ev + "linked-cap").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (ev + "dangling-cap").c_str()), 0);
    make_dirs(ev + "socket-cap");
    make_socket(ev + "socket-cap/e820.txt");
    write_file(ev + "socket-cap/e820-system-ram.txt", "not read\n");
    make_dirs(ev + "dangling-e820-cap");
    ASSERT_EQ(::symlink("nowhere", (ev + "dangling-e820-cap/e820.txt").c_str()), 0);
    write_file(ev + "dangling-e820-cap/e820-system-ram.txt", "System RAM\n");
    make_dirs(ev + "folder-e820-cap/e820.txt");
    write_file(ev + "folder-e820-cap/e820-system-ram.txt", "not read\n");
    // A dmidecode text without a module but with a "=" in it: were it left
    // in a reused buffer, the missing summary would be read from it.
    write_file(ev + "stale-cap/dmidecode-memory.txt",
               "Handle 0x1, DMI type 17, 92 bytes\n\tSize: none\nlocator=X|size=8 GB\n");
    write_file(ev + "stale-cap/hub.json", R"({"b":2})");
    write_file(ev + "stale-cap/recover.json", R"({"b":)");

    const EventList events = load_captures(state);
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0]->hub(), Json::parse(R"({"a":1})"));
    EXPECT_EQ(events[0]->e820_text(), "e820\n");
    for (std::size_t i : {1, 3}) {
        EXPECT_TRUE(events[i]->hub().is_null() && events[i]->system().is_null()) << i;
        EXPECT_EQ(events[i]->e820_text(), "") << i;
    }
    EXPECT_EQ(events[1]->dir, ev + "file-cap");
    EXPECT_EQ(events[2]->dir, ev + "linked-cap");
    EXPECT_EQ(events[2]->hub(), Json::parse(R"({"a":1})"));
    ASSERT_EQ(events[2]->spd_page0().size(), 1u);
    EXPECT_EQ(events[2]->spd_page0()[0].second, "page\n");

    // No real folder has a NUL in its name: not "real", where every system
    // call would cut it.
    const TimelineEvent& cut = *events[4];
    EXPECT_EQ(cut.dir, ev + nul_name);
    EXPECT_TRUE(cut.hub().is_null() && cut.recover().is_null() && cut.system().is_null());
    EXPECT_EQ(cut.e820_text(), "");
    EXPECT_TRUE(cut.spd_page0().empty());

    EXPECT_EQ(events[5]->e820_text(), "");  // it exists, so the second file is not tried
    EXPECT_EQ(events[6]->e820_text(), "System RAM\n");
    EXPECT_EQ(events[7]->e820_text(), "");
    EXPECT_EQ(events[5]->hub(), Json::object());

    const TimelineEvent& stale = *events[8];
    EXPECT_TRUE(stale.dimms().empty());
    EXPECT_EQ(stale.hub(), Json::parse(R"({"b":2})"));
    EXPECT_EQ(stale.recover(), Json::object());
    EXPECT_EQ(stale.system(), Json::object());
}

TEST(LoadCaptures, WithoutAnEventsFolderNoCaptureIsFound) {
    TempDir tmp;
    write_file(tmp / "timeline.jsonl", line("cap") + line("/"));
    const EventList events = load_captures(tmp.path());
    ASSERT_EQ(events.size(), 2u);
    for (const EventPtr& event : events) EXPECT_TRUE(event->hub().is_null()) << event->dir;
}

TEST(LoadCaptureFiles, ByTheRecordedPath) {
    TempDir tmp;
    write_file(tmp / "cap/hub.json", R"({"a":1})");
    write_file(tmp / "cap/meta.txt", "boot_kind=cold\n");
    write_file(tmp / "file", "x");
    struct Case {
        std::string dir;
        bool loaded;
    } cases[] = {
        {tmp / "cap", true}, {tmp / "cap/", true}, {tmp / "file", false}, {tmp / "missing", false}, {"", false},
    };
    for (const Case& c : cases) {
        TimelineEvent event;
        event.dir = c.dir;
        load_capture_files(event);
        EXPECT_EQ(event.hub().is_null(), !c.loaded) << c.dir;
        EXPECT_EQ(event.boot_kind, c.loaded ? "cold" : "") << c.dir;
    }
}

// Files are read a piece at a time: sizes around a piece's edge come back
// whole, byte for byte, and the cap still holds to the byte.
TEST(ReadFileBytes, SizesAroundAPieceReadWhole) {
    TempDir tmp;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{131073}, std::size_t{300001}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
        const std::string path = tmp.path() + "/f" + std::to_string(size);
        write_file(path, bytes);
        const auto read = read_file_bytes(path);
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == bytes);
        EXPECT_TRUE(read_file_bytes(path, size));
        if (size > 0) {
            EXPECT_FALSE(read_file_bytes(path, size - 1));
        }
    }
}

}  // namespace
}  // namespace memwarden
