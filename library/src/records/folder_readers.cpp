/*
 * Reader threads claim folder numbers one by one through `next_`, and each folder goes to slot n
 * modulo the slot count. A reader waits until the slot's state is 2n, meaning the builder took the
 * folder one round earlier, then reads and publishes 2n+1. take, on the building thread, waits for
 * 2n+1 and hands the slot on as 2(n+slots).
 */
#include "records/folder_readers.hpp"

#include <algorithm>

namespace memwarden {

FolderReaders::FolderReaders(const std::vector<FolderToLoad>& folders, int events_fd, std::size_t readers,
                             const std::atomic<std::size_t>& reads_left)
    : folders_(folders), events_fd_(events_fd), reads_left_(reads_left), slots_(readers * kSlotsPerReader) {
    // Slot i first waits for folder i.
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].state.store(2 * i);
    for (std::size_t t = 0; t < readers; ++t) {
        try {
            threads_.emplace_back([this] { read_ahead(); });
        } catch (...) {
            // When no thread could start, running() answers false.
            break;  // fewer readers still read every folder
        }
    }
}

FolderReaders::~FolderReaders() {
    stop_.store(true);
    for (Slot& slot : slots_) {
        // The high bit makes the state match no target a waiter expects, and stop_, already set,
        // lets every woken waiter leave.
        slot.state.fetch_or(kStopped);
        slot.state.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
}

bool FolderReaders::wait_for(std::atomic<std::size_t>& state, std::size_t target) const {
    while (true) {
        const std::size_t now = state.load();
        if (now == target) return true;
        // A slot already at its target still answers true after stopping.
        if (stop_.load()) return false;
        state.wait(now);
    }
}

void FolderReaders::read_ahead() {
    while (true) {
        const std::size_t n = next_.fetch_add(1);
        if (n >= folders_.size()) return;
        Slot& slot = slots_[n % slots_.size()];
        if (!wait_for(slot.state, 2 * n)) return;
        try {
            // What is left only shrinks: a folder past it now is past it in
            // its turn too, and is read no further than the allowance.
            const std::size_t allowance = std::min(kReadAheadAllowance, reads_left_.load(std::memory_order_relaxed));
            slot.found = look_up(folders_[n], events_fd_, allowance, slot.bytes);
        } catch (...) {
            // Kept for take to raise in this folder's turn; the slot is still published.
            slot.failure = std::current_exception();
        }
        slot.state.store(2 * n + 1);
        slot.state.notify_all();
    }
}

}  // namespace memwarden
