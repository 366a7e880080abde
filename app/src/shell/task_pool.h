#pragma once
// The pool for App::spawn. A task may block for minutes (the sign-in waits up to two), so a
// task never waits behind another: when no thread is idle the pool starts one, up to a bound.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::app::shell {

class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = 32);
    // Lets the queued tasks finish, then joins the threads. The program itself never gets here:
    // it ends with the process.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);

    std::size_t thread_count() const;

private:
    void work();

    const std::size_t max_threads;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

}  // namespace qv::app::shell
