#pragma once
// Start-up work run on a thread of its own while GTK starts on this one.
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace memwarden {

// The answer of `work`, run on a thread of its own; when no thread can be
// had, run here and now instead, so the answer is ready all the same.
template <typename Work>
std::future<std::invoke_result_t<Work&>> run_beside(Work work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
        auto answer = task.get_future();
        task();
        return answer;
    }
}

}  // namespace memwarden
