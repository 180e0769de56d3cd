/*
 * Cuts notices to length and shows them through one process-wide notifier, which publish_notifier
 * sets and show_notification reads under the same mutex.
 */
#include "daemon/notices.hpp"

#include <mutex>

#include "config/log.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

struct NotifierSlot {
    std::mutex mutex;
    std::shared_ptr<platform::Notifier> notifier;
};

// Immortal: notices may be raised while the process ends.
NotifierSlot& notifier_slot() {
    static auto* slot = new NotifierSlot;
    return *slot;
}

}  // namespace

void publish_notifier(std::shared_ptr<platform::Notifier> notifier) {
    std::lock_guard lock(notifier_slot().mutex);
    notifier_slot().notifier = std::move(notifier);
}

std::string cut_to_utf16_units(std::string_view text, size_t units) {
    size_t used = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Where this character begins, and so where to cut if it does not fit: with 2 units, a
        // letter and an emoji need 1 + 2 = 3, and only the letter stays.
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        used += cp >= 0x10000 ? 2 : 1;
        if (used > units) {
            return std::string(text.substr(0, start));
        }
    }
    return std::string(text);
}

void show_notification(std::string_view title, std::string_view body) {
    std::shared_ptr<platform::Notifier> notifier;
    {
        std::lock_guard lock(notifier_slot().mutex);
        // Copied under the lock but used outside it, so a slow show blocks nobody and the notifier
        // stays alive meanwhile.
        notifier = notifier_slot().notifier;
    }
    if (notifier) {
        notifier->show(cut_to_utf16_units(title, kNoticeTitleUnits),
                       cut_to_utf16_units(body, kNoticeBodyUnits));
    }
}

void log_and_notify(std::string_view title, std::string_view body) {
    std::string line(title);
    line += ": ";
    line.append(body);
    log_line(line);
    show_notification(title, body);
}

}  // namespace parlow
