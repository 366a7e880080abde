#pragma once
// Carrying work from any thread to the thread that runs GLib's default main context (the GTK
// main loop), where every tray and menu object lives.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv::app::tray {

// Runs the task in the default main context: at once when the caller already owns the context,
// else from the loop's next iteration. Tasks handed over from one thread run in the order given.
void run_on_main(std::function<void()> task);

// Runs the member on the main thread if the object still lives by then: a task may still be
// queued when its object goes.
template <typename T>
void run_on_main_while_alive(std::weak_ptr<T> target, void (T::*member)()) {
    run_on_main([target = std::move(target), member] {
        if (auto alive = target.lock()) (alive.get()->*member)();
    });
}

// A text that any thread may set and the main thread shows: only the latest matters, so every
// task that shows it takes whatever is latest when it runs.
class LatestText {
public:
    explicit LatestText(std::string initial) : text(std::move(initial)) {}
    // Gives whether the text changed: a caller that set the same text again has nothing to show.
    bool set(std::string latest) {
        std::lock_guard lock(mutex);
        if (latest == text) return false;
        text = std::move(latest);
        return true;
    }
    std::string get() const {
        std::lock_guard lock(mutex);
        return text;
    }

private:
    mutable std::mutex mutex;
    std::string text;
};

}  // namespace qv::app::tray
