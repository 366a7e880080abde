#include "shell/task_pool.h"

#include <pthread.h>

#include <qv/log.h>

namespace qv::app::shell {

TaskPool::TaskPool(std::size_t max) : max_threads(max == 0 ? 1 : max) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads) thread.join();
}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(mutex);
    tasks.push_back(std::move(task));
    // Each queued task beyond the idle threads gets a thread of its own while the bound allows.
    if (tasks.size() > idle && threads.size() < max_threads) {
        try {
            threads.emplace_back([this] { work(); });
        } catch (const std::system_error& error) {
            // The task still runs once a thread is free.
            qv::log::target("quorvantile_shell").warn("couldn't start a task thread: {}", error.what());
        }
    }
    lock.unlock();
    wake.notify_one();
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
