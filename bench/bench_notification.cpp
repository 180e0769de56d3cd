// How long show_notification holds up its caller when the notification
// server takes 2 s to answer each notice, on a private session bus; beside
// it, the cheapest send there is: an asynchronous Notify written straight
// from the caller's own connection, not waiting for its answer either.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>

#include "daemon/notices.hpp"
#include "platform/dbus/bus.hpp"
#include "platform/dbus/notifications.hpp"
#include "support/bus_stubs.hpp"
#include "support/desktop_servers.hpp"

namespace {

using namespace parlow;
using namespace parlow::platform::dbus;

constexpr const char* kTitle = "Transcript copied";
constexpr const char* kBody = "No paste tool available";

// The bus and the slow server, for the whole run.
struct SlowServer {
    SlowServer() : bus(test::DbusSession::start()) {
        if (!bus) {
            std::fprintf(stderr, "bench_notification: no session bus\n");
            std::exit(1);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        stub = test::BusStub::start(bus->address(), {.notifications = true,
                                                     .capabilities = {"body"},
                                                     .notify_delay = std::chrono::seconds(2)});
        if (!stub) {
            std::exit(1);
        }
    }
    std::unique_ptr<test::DbusSession> bus;
    std::unique_ptr<test::BusStub> stub;
};

SlowServer& server() {
    static SlowServer* slow = new SlowServer;
    return *slow;
}

void BM_ShowNotification(benchmark::State& state) {
    server();
    static bool published = [] {
        publish_notifier(start_notifications());
        return true;
    }();
    benchmark::DoNotOptimize(published);
    for (auto _ : state) {
        show_notification(kTitle, kBody);
    }
}
BENCHMARK(BM_ShowNotification)
    ->Iterations(2000)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_AsyncNotifyOnOwnConnection(benchmark::State& state) {
    server();
    auto bus = open_session_bus();
    if (!bus) {
        state.SkipWithError("no session bus");
        return;
    }
    for (auto _ : state) {
        auto call = method_call(bus->get(), kNotificationsName.data(), kNotificationsPath.data(),
                                "org.freedesktop.Notifications", "Notify");
        sd_bus_message_append(call->get(), "susssasa{sv}i", "Parlow Voice", uint32_t{0},
                              "dialog-warning", kTitle, kBody, 0, 0, int32_t{-1});
        sd_bus_call_async(bus->get(), nullptr, call->get(), nullptr, nullptr, 5'000'000);
        sd_bus_flush(bus->get());
    }
}
BENCHMARK(BM_AsyncNotifyOnOwnConnection)
    ->Iterations(2000)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
