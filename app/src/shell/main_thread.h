#pragma once
// Carries work onto the GTK main thread, in the order it was asked for.

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace qv::app::shell {

class MainThread {
public:
    // `context` is the main loop's context; the thread that constructs this is the main thread.
    explicit MainThread(GMainContext* context);
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool on_main_thread() const;

    // Runs `work` on the main thread. On the main thread itself with nothing queued it runs at
    // once; otherwise it joins the queue, which the main loop drains in order, so the calls of any
    // one thread keep their order.
    void post(std::function<void()> work);

private:
    static gboolean drain(gpointer self);

    GMainContext* context;
    GThread* owner;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool scheduled = false;
};

}  // namespace qv::app::shell
