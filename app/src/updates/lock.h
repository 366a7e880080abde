#pragma once
// Taking a lock of the update state. A lock that cannot be taken means the program's state is
// beyond repair: the process ends with the lock's message.

#include <mutex>
#include <system_error>

#include <qv/error.h>

namespace qv::app {

inline std::unique_lock<std::mutex> lock_update_state(std::mutex& mutex) {
    try {
        return std::unique_lock(mutex);
    } catch (const std::system_error&) {
        core::fatal("update lock");
    }
}

}  // namespace qv::app
