/*
 * Keeps one process-wide hook behind a mutex and hands it a failed thread's name and description.
 * An empty slot stands for the default hook, so reporting still works after the installed hook has
 * been taken.
 */
#include "core/panic.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/thread.hpp"

namespace parlow {
namespace {

void default_hook(std::string_view thread, std::string_view description) {
    std::string line =
        "thread '" + std::string(thread) + "' panicked: " + std::string(description) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

struct HookSlot {
    std::mutex mutex;
    PanicHook hook;
};

// Immortal: threads may still report while the process is ending.
HookSlot& slot() {
    static auto* s = new HookSlot;
    return *s;
}

}  // namespace

PanicHook take_panic_hook() {
    std::lock_guard lock(slot().mutex);
    PanicHook hook = std::move(slot().hook);
    // A moved-from std::function may hold anything, so the slot is emptied explicitly.
    slot().hook = nullptr;
    return hook ? hook : PanicHook(default_hook);
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(slot().mutex);
    slot().hook = std::move(hook);
}

void report_panic(std::string_view description) {
    PanicHook hook;
    {
        std::lock_guard lock(slot().mutex);
        // Copied so that the hook runs with the mutex released; a hook that takes or sets the hook
        // would otherwise deadlock.
        hook = slot().hook;
    }
    if (hook) {
        hook(current_thread_name(), description);
    } else {
        default_hook(current_thread_name(), description);
    }
}

}  // namespace parlow
