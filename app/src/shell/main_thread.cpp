/*
 * Moves closures onto the thread that built the MainThread and runs them there in first-in,
 * first-out order. post either runs work at once or appends it to a mutex-guarded queue. It
 * schedules an idle source whose drain callback empties the queue, and scheduled records that such
 * a drain is pending, so only one is attached at a time.
 */
#include "shell/main_thread.h"

namespace qv::app::shell {

MainThread::MainThread(GMainContext* main_context) : context(main_context), owner(g_thread_self()) {}

bool MainThread::on_main_thread() const { return g_thread_self() == owner; }

void MainThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        // Running inline only when nothing is queued or pending keeps the order: work posted from
        // inside a drained item, while scheduled is still true, waits behind the items already
        // queued.
        if (!on_main_thread() || !queue.empty() || scheduled) {
            queue.push_back(std::move(work));
            if (!scheduled) {
                scheduled = true;
                // An idle source of its own rather than g_main_context_invoke's direct call on
                // the owner thread: the queue, not the caller, decides the order.
                GSource* source = g_idle_source_new();
                g_source_set_priority(source, G_PRIORITY_DEFAULT);
                g_source_set_callback(source, &MainThread::drain, this, nullptr);
                g_source_attach(source, context);
                g_source_unref(source);
            }
            return;
        }
    }
    work();
}

gboolean MainThread::drain(gpointer data) {
    auto* self = static_cast<MainThread*>(data);
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(self->mutex);
            if (self->queue.empty()) {
                self->scheduled = false;
                return G_SOURCE_REMOVE;
            }
            work = std::move(self->queue.front());
            self->queue.pop_front();
        }
        // Run outside the lock so the work itself may post more.
        work();
    }
}

}  // namespace qv::app::shell
