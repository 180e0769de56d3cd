#include "daemon/stops.hpp"

namespace parlow {

StopHandles::Entry::~Entry() {
    // Under the lock, so that a stop_all running now never reaches a source
    // that is being destroyed.
    std::lock_guard lock(owner_->mutex_);
    owner_->stops_.erase(it_);
}

StopHandles::Entry StopHandles::add(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        stop();
    }
    stops_.push_back(std::move(stop));
    return Entry(*this, std::prev(stops_.end()));
}

void StopHandles::stop_all() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& stop : stops_) {
        stop();
    }
}

}  // namespace parlow
