/*
 * Starts named threads and stops exceptions at their outermost call, where one that escaped would
 * end the whole process. spawn_thread stores the name inside the new thread, then runs the body
 * through run_contained.
 */
#include "core/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include "core/panic.hpp"

namespace parlow {
namespace {

thread_local std::string thread_name;

}  // namespace

std::string_view current_thread_name() {
    if (!thread_name.empty()) {
        return thread_name;
    }
    return gettid() == getpid() ? "main" : "unnamed";
}

void run_contained(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        report_panic(e.what());
    } catch (...) {
        report_panic("unknown exception");
    }
}

Result<std::jthread> spawn_thread(std::string name, std::function<void()> body) {
    try {
        return std::jthread([name = std::move(name), body = std::move(body)]() mutable {
            thread_name = name;
            // pthread_setname_np refuses more than 16 bytes with the terminating null, so the name
            // is cut here; thread_name keeps it whole.
            std::string kernel_name = name.substr(0, 15);
            pthread_setname_np(pthread_self(), kernel_name.c_str());
            run_contained(body);
        });
    } catch (const std::system_error& e) {
        return fail(std::string("failed to spawn thread: ") + e.code().message());
    }
}

}  // namespace parlow
