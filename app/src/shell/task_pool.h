#pragma once
// The pool for App::spawn. A task may block for minutes (the sign-in waits up to two), so a
// task never waits behind another: when no thread is idle the pool starts one, up to a bound.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::app::shell {

class TaskPool {
public:
    // Starts one thread of the pool with its body; throws std::system_error when it cannot, as
    // std::thread does. Tests give one that fails.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    explicit TaskPool(std::size_t max_threads = 32, ThreadStarter start_thread = {});
    // Lets the queued tasks finish, then joins the threads. The program itself never gets here:
    // it ends with the process.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues the task for an idle thread or a new one. When neither is there and no thread can
    // be started, the task is dropped and the error says why: waiting for a busy thread could
    // mean waiting for ever. Beyond the bound a task waits for the next free thread.
    std::expected<void, std::string> spawn(std::function<void()> task);

    std::size_t thread_count() const;

private:
    void work();

    const std::size_t max_threads;
    const ThreadStarter start_thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

}  // namespace qv::app::shell
