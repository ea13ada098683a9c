#pragma once
// Capture folders read on other threads, ahead of the thread that builds
// their captures in order. The readers only fill byte buffers they reuse,
// each folder within the read-ahead allowance and within what the load has
// left to read, so every capture is built, and so allocated, on the building
// thread alone, and no reader holds memory of the load once it is done.
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "records/folder_bytes.hpp"

namespace memwarden {

// Folders read ahead of the parsing, per reading thread: enough to keep the
// readers busy, few enough that the buffers stay small.
inline constexpr std::size_t kSlotsPerReader = 8;

// A slot holds one folder at a time; its state is 2n while it waits for
// folder n to be read, 2n+1 once it is, and kStopped when the readers must
// leave.
class FolderReaders {
public:
    // Starts `readers` threads over `folders`, each folder read within the
    // read-ahead allowance and what `reads_left` says is left then.
    FolderReaders(const std::vector<FolderToLoad>& folders, int events_fd, std::size_t readers,
                  const std::atomic<std::size_t>& reads_left);
    ~FolderReaders();

    FolderReaders(const FolderReaders&) = delete;
    FolderReaders& operator=(const FolderReaders&) = delete;

    bool running() const { return !threads_.empty(); }

    // `use` of folder `n`'s lookup and bytes, once it is read; `n` counts up
    // from 0 by one. A reader's failure is raised here, in the folder's turn.
    template <typename Use>
    auto take(std::size_t n, Use use) {
        Slot& slot = slots_[n % slots_.size()];
        wait_for(slot.state, 2 * n + 1);
        if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
        auto result = use(slot.found, slot.bytes);
        slot.bytes.close_folder();
        slot.bytes.trim_room();
        slot.state.store(2 * (n + slots_.size()));
        slot.state.notify_all();
        return result;
    }

private:
    static constexpr std::size_t kStopped = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    struct Slot {
        std::atomic<std::size_t> state{0};
        Lookup found = Lookup::absent;
        FolderBytes bytes;
        std::exception_ptr failure;
    };

    // Waits until `state` is `target`; false when the readers must stop first.
    bool wait_for(std::atomic<std::size_t>& state, std::size_t target) const;

    void read_ahead();

    const std::vector<FolderToLoad>& folders_;
    const int events_fd_;
    const std::atomic<std::size_t>& reads_left_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace memwarden
