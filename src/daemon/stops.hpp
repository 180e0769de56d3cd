#pragma once

#include <functional>
#include <list>
#include <mutex>

// The stop switches of the sources that the daemon's threads block on, kept
// where run_daemon can reach them although each thread makes its own source.
namespace parlow {

class StopHandles {
  public:
    // Keeps a source's stop while it lives; dropped before the source goes.
    class Entry {
      public:
        Entry(StopHandles& owner, std::list<std::function<void()>>::iterator it)
            : owner_(&owner), it_(it) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

      private:
        StopHandles* owner_;
        std::list<std::function<void()>>::iterator it_;
    };

    // Runs `stop` at once when stop_all has run already.
    [[nodiscard]] Entry add(std::function<void()> stop);

    // Stops every source kept now or added later.
    void stop_all();

  private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::list<std::function<void()>> stops_;
};

}  // namespace parlow
