#include "shell/task_pool.h"

#include <pthread.h>

#include <system_error>

#include <fmt/format.h>

#include <qv/log.h>

namespace qv::app::shell {

TaskPool::TaskPool(std::size_t max, ThreadStarter start)
    : max_threads(max == 0 ? 1 : max),
      start_thread(start ? std::move(start) : [](std::function<void()> body) { return std::thread(std::move(body)); }) {
    // Room for every thread up front: a growing vector could fail after the thread has started.
    threads.reserve(max_threads);
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads) thread.join();
}

std::expected<void, std::string> TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(mutex);
    tasks.push_back(std::move(task));
    // Each queued task beyond the idle threads gets a thread of its own while the bound allows.
    if (tasks.size() > idle && threads.size() < max_threads) {
        try {
            threads.push_back(start_thread([this] { work(); }));
        } catch (const std::system_error& error) {
            // The newest task is the one without a thread: the older ones have theirs.
            tasks.pop_back();
            const std::string text = fmt::format("couldn't start a thread for the task: {}", error.code().message());
            qv::log::target("quorvantile_shell").warn("{}", text);
            return std::unexpected(text);
        }
    }
    lock.unlock();
    wake.notify_one();
    return {};
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(mutex);
    return threads.size();
}

void TaskPool::work() {
    pthread_setname_np(pthread_self(), "task");
    std::unique_lock lock(mutex);
    while (true) {
        ++idle;
        wake.wait(lock, [this] { return stopping || !tasks.empty(); });
        --idle;
        if (tasks.empty()) return;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace qv::app::shell
