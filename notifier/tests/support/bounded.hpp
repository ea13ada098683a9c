#pragma once
// Runs a blocking call on a thread of its own and waits for it a bounded
// time, so a call that hangs fails the test instead of hanging it.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace memwarden::testing {

template <class F>
class Bounded {
public:
    using Value = decltype(std::declval<F&>()());

    explicit Bounded(F body) {
        auto promise = std::make_shared<std::promise<Value>>();
        future_ = promise->get_future();
        std::thread([promise, body = std::move(body)]() mutable { promise->set_value(body()); }).detach();
    }

    // The value, or nothing when the call is still running after `limit`.
    std::optional<Value> get(std::chrono::milliseconds limit) {
        if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return future_.get();
    }

    bool done() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

private:
    std::future<Value> future_;
};

}  // namespace memwarden::testing
