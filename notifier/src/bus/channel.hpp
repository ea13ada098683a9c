#pragma once
// An unbounded channel between threads: any number of senders, one receiver.
// A send fails once the receiver is gone; a receive reports "closed" once
// every sender is gone and nothing is left to read. Senders are copied to
// clone them; each end releases its hold when destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace memwarden {

namespace channel_detail {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) { acquire(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone: the item is dropped.
    bool send(T item) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    void acquire() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

enum class RecvStatus { Item, Timeout, Closed };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Closed;
    std::optional<T> item;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits until an item is there, every sender is gone, or the deadline on
    // the monotonic clock passes. Items already queued are still handed out
    // after the last sender has gone.
    Received<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        if (!state_) return {};
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (!state_->items.empty()) {
                Received<T> out{RecvStatus::Item, std::move(state_->items.front())};
                state_->items.pop_front();
                return out;
            }
            if (state_->senders == 0) return {RecvStatus::Closed, std::nullopt};
            if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout && state_->items.empty() &&
                state_->senders != 0) {
                return {RecvStatus::Timeout, std::nullopt};
            }
        }
    }

    Received<T> receive_for(std::chrono::steady_clock::duration wait) {
        const auto now = std::chrono::steady_clock::now();
        // A day-long wait must not overflow the clock's range.
        const auto deadline = wait >= std::chrono::steady_clock::time_point::max() - now
                                  ? std::chrono::steady_clock::time_point::max()
                                  : now + wait;
        return receive_until(deadline);
    }

    // Drops the receiving end: every later send fails and queued items go.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_.reset();
    }

private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace memwarden
