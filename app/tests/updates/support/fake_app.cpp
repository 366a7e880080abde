/*
 * Implements the recording side of FakeApp. emit appends each event under the mutex and wakes any
 * waiter, and spawn starts each task on its own thread, which the destructor joins. The readers
 * return copies taken under the same lock, so a test can inspect events while updater threads are
 * still emitting.
 */
#include "support/fake_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qv::test {

FakeApp::~FakeApp() {
    for (auto& task : tasks) task.join();
}

bool FakeApp::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex);
        recorded.push_back({std::string(event), std::move(payload_json)});
    }
    changed.notify_all();
    return true;
}

std::expected<void, std::string> FakeApp::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex);
    tasks.emplace_back(std::move(task));
    return {};
}

// _Exit ends the process at once with no destructors or atexit handlers, which lets the install
// probe leave with exactly its code.
void FakeApp::exit(int code) { std::_Exit(code); }

void FakeApp::restart() {
    std::fputs("the updater must restart through its own exec, not App::restart\n", stderr);
    std::abort();
}

std::vector<Event> FakeApp::events() const {
    std::lock_guard lock(mutex);
    return recorded;
}

std::vector<Event> FakeApp::events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
        if (e.name == name) out.push_back(e);
    return out;
}

bool FakeApp::wait_for_events(std::string_view name, std::size_t count) const {
    std::unique_lock lock(mutex);
    // The predicate recounts the named events under the lock on each wake-up; the call returns
    // false if 30 s pass first.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
        std::size_t n = 0;
        for (auto& e : recorded) n += e.name == name;
        return n >= count;
    });
}

}  // namespace qv::test
