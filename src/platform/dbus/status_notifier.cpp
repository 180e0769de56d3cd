/*
 * Shows a tray icon by serving a StatusNotifierItem object on the session bus and registering its
 * name with the desktop's watcher. The thread that calls next_event drives everything: bus
 * handlers run inside process_all there, queue events and set the time of the next check, and
 * next_event hands the events out one by one. set_tip and stop only set a flag and wake that
 * thread, so they may be called from another. Registration is asynchronous: whether the watcher
 * took the icon arrives later as TrayShown or TrayRefused, and a watcher that appears anew is
 * registered with again.
 */
#include "platform/dbus/status_notifier.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/mark.hpp"
#include "platform/dbus/bus.hpp"
#include "platform/dbus/menu.hpp"

namespace parlow::platform::dbus {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// In microseconds, so 5 s; used for the registration and for the question whether the icon is
// listed.
constexpr uint64_t kRegisterTimeoutUs = 5'000'000;
constexpr const char* kRefused = "the shell refused the notification-area icon";
// A watcher may accept the icon and drop it again when its panel cannot read
// it (GNOME's AppIndicator extension, now and then, at a daemon start): it
// is asked whether it lists the icon 1, 2 and 4 s after each registration,
// and the icon registered again while it does not, this many times.
constexpr int kListChecks = 3;
constexpr std::chrono::seconds kFirstListCheck{1};

struct TextProperty {
    const char* name;
    const char* value;
};

// The names must match the properties in kVtable that use get_text, which looks them up here.
constexpr TextProperty kTexts[] = {
    {"Category", "ApplicationStatus"},
    {"Id", "parlow-voice"},
    {"Title", "Parlow Voice"},
    {"Status", "Active"},
    // Empty, so that panels draw the pixmaps rather than look for a themed icon.
    {"IconName", ""},
};

class StatusNotifierItem final : public TrayIcon {
  public:
    static Result<std::unique_ptr<TrayIcon>> add() {
        auto waker = PV_TRY(Waker::create());
        auto bus = PV_TRY(open_session_bus());
        // On the heap before serve(), because the bus handlers keep its address; it must not move
        // afterwards. If serve() fails, the item goes and takes its slots and connection with it.
        std::unique_ptr<StatusNotifierItem> item(
            new StatusNotifierItem(std::move(waker), std::move(bus)));
        PV_TRY(item->serve());
        return item;
    }

    // Blocks until there is an event. An empty result is final: stop was asked or the bus is lost,
    // and further calls give the same.
    std::optional<TrayEvent> next_event() override {
        while (!stopping_.load()) {
            // The flag is cleared before the signal goes out, so a tip set meanwhile raises it
            // again and gets a signal of its own.
            if (tip_changed_.exchange(false) && bus_) {
                // Panels read the tip again on this signal; one that cannot
                // hear it keeps the old tip until it asks again.
                (void)sd_bus_emit_signal(bus_.get(), kItemPath, kItemInterface, "NewToolTip", "");
            }
            // Looked at before the bus, so that several events queued by one round of processing
            // are handed out in order, one a call.
            if (!events_.empty()) {
                TrayEvent event = events_.front();
                events_.pop_front();
                return event;
            }
            if (!bus_ || !process_all(bus_.get())) {
                // The bus has gone, and the icon with it.
                close();
                return std::nullopt;
            }
            // The handlers just run may have queued something; sleeping now would hold it back
            // until the next wake.
            if (!events_.empty()) {
                continue;
            }
            if (check_at_ && std::chrono::steady_clock::now() >= *check_at_) {
                // Cleared first, so each accepted registration is checked once. Left in place, a
                // time already past would repeat the question in every round.
                check_at_.reset();
                check_listed();
                continue;
            }
            // Sleeps until the bus has work, the waker is used or the next check is due.
            if (!wait(bus_.get(), waker_, check_at_)) {
                close();
                return std::nullopt;
            }
            // Cleared before the flags are read again at the top of the loop. As set_tip and stop
            // set their flag before they wake, a request that comes in around this line is still
            // seen.
            waker_.clear();
        }
        return std::nullopt;
    }

    // The text is in place before the flag and the wake, so the signal does not go out ahead of
    // the tip it announces.
    void set_tip(std::string tip) override {
        {
            std::lock_guard lock(tip_mutex_);
            tip_ = std::move(tip);
        }
        tip_changed_.store(true);
        waker_.wake();
    }

    void stop() override {
        stopping_.store(true);
        waker_.wake();
    }

  private:
    StatusNotifierItem(Waker waker, Bus bus) : waker_(std::move(waker)), bus_(std::move(bus)) {
        for (int size : kIconSizes) {
            // Rendered once for each size, since the property is declared constant and panels may
            // read it repeatedly.
            pixmaps_.push_back({size, icon_pixmap(size)});
        }
        // Set before serve(), which gives the menu the address of this member.
        on_command_ = [this](TrayCommand command) { push_command(command); };
    }

    // The order matters: the object and its menu are served before the name is taken and
    // registered, so a watcher that looks at once finds them. The same `slot` variable is reused,
    // each value being handed to its owner before the next call.
    Result<void> serve() {
        sd_bus* bus = bus_.get();
        sd_bus_slot* slot = nullptr;
        if (int r = sd_bus_add_object_vtable(bus, &slot, kItemPath, kItemInterface, kVtable, this);
            r < 0) {
            return fail_bus(r, "serve the icon");
        }
        item_slot_.reset(slot);
        menu_slot_ = PV_TRY(add_menu(bus, &on_command_));
        // Watched before the first registration, so that a watcher coming in
        // between is not missed.
        std::string rule = std::string(
                               "type='signal',sender='org.freedesktop.DBus',"
                               "interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='") +
                           kWatcherName + "'";
        if (int r = sd_bus_add_match(bus, &slot, rule.c_str(), on_watcher_owner, this); r < 0) {
            return fail_bus(r, "watch for the notification area");
        }
        watch_slot_.reset(slot);
        std::string name = item_bus_name();
        // With no flags, a name that another connection owns is an error; the call neither queues
        // for it nor takes it over.
        if (int r = sd_bus_request_name(bus, name.c_str(), 0); r < 0) {
            return fail_bus(r, "take the bus name " + name);
        }
        // Success means only that the registration was sent. The watcher's answer reaches
        // on_registered once next_event processes the bus.
        return register_item();
    }

    Result<void> register_item() {
        // The watcher's bus name is its interface name too, hence kWatcherName twice.
        auto call = PV_TRY(method_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                                       "RegisterStatusNotifierItem"));
        std::string name = item_bus_name();
        if (int r = sd_bus_message_append(call.get(), "s", name.c_str()); r < 0) {
            return fail_bus(r, "register the icon");
        }
        sd_bus_slot* slot = nullptr;
        if (int r = sd_bus_call_async(bus_.get(), &slot, call.get(), on_registered, this,
                                      kRegisterTimeoutUs);
            r < 0) {
            return fail_bus(r, "register the icon");
        }
        // Replacing the slot drops a registration still pending, so its answer cannot be taken for
        // this one's.
        register_slot_.reset(slot);
        return {};
    }

    // Asks for the watcher's list without waiting; on_listed judges the reply. If the question
    // cannot be sent, the icon is left as it stands.
    void check_listed() {
        auto call = method_call(bus_.get(), kWatcherName, kWatcherPath,
                                "org.freedesktop.DBus.Properties", "Get");
        sd_bus_slot* slot = nullptr;
        if (call &&
            sd_bus_message_append(call->get(), "ss", kWatcherName,
                                  "RegisteredStatusNotifierItems") >= 0 &&
            sd_bus_call_async(bus_.get(), &slot, call->get(), on_listed, this,
                              kRegisterTimeoutUs) >= 0) {
            check_slot_.reset(slot);
        }
    }

    // Whether the watcher's list names this icon, by its bus name or its
    // connection's unique name.
    bool listed_in(sd_bus_message* reply) {
        const char* unique = "";
        sd_bus_get_unique_name(bus_.get(), &unique);
        std::string name = item_bus_name();
        bool found = false;
        if (sd_bus_message_enter_container(reply, 'v', "as") <= 0 ||
            sd_bus_message_enter_container(reply, 'a', "s") <= 0) {
            return true;  // an answer we cannot read says nothing against it
        }
        const char* entry = nullptr;
        while (sd_bus_message_read(reply, "s", &entry) > 0) {
            std::string_view text(entry);
            // Compared by prefix, since an entry may carry the object path after the name, as in
            // ":1.42/StatusNotifierItem". An empty unique name is ruled out first, because every
            // text starts with the empty one.
            found = found || text.starts_with(name) || (*unique && text.starts_with(unique));
        }
        return found;
    }

    // A command already waiting to be taken is not queued again: a flood of
    // clicks is one click, and the queue stays as small as the menu.
    void push_command(TrayCommand command) {
        for (const TrayEvent& queued : events_) {
            if (const auto* waiting = std::get_if<TrayCommand>(&queued);
                waiting && *waiting == command) {
                return;
            }
        }
        events_.push_back(command);
    }

    // Called from next_event once the connection is of no more use. The slots go before the bus,
    // and an empty bus_ is what makes the next call return at once.
    void close() {
        check_slot_.reset();
        register_slot_.reset();
        watch_slot_.reset();
        menu_slot_.reset();
        item_slot_.reset();
        bus_.reset();
    }

    static StatusNotifierItem& self(void* userdata) {
        return *static_cast<StatusNotifierItem*>(userdata);
    }

    static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        StatusNotifierItem& item = self(userdata);
        // A connection that is closing fails every pending call; that is no answer.
        if (!sd_bus_is_open(item.bus_.get())) {
            return 0;
        }
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            // No check is scheduled after a refusal, so the icon is not registered again until a
            // new watcher appears.
            item.shown_ = false;
            item.events_.push_back(TrayRefused{});
            return 0;
        }
        // Told once for each watcher: registering again because the icon was missing from the list
        // adds no second TrayShown.
        if (!item.shown_) {
            item.shown_ = true;
            item.events_.push_back(TrayShown{});
        }
        // The wait doubles with each repeat: rechecks_ of 0, 1 and 2 give 1, 2 and 4 s, counted
        // from the watcher's answer.
        item.check_at_ = std::chrono::steady_clock::now() + kFirstListCheck * (1 << item.rechecks_);
        return 0;
    }

    static int on_listed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        StatusNotifierItem& item = self(userdata);
        // A watcher without the list (or a closing connection) is taken at its word.
        if (!sd_bus_is_open(item.bus_.get()) || sd_bus_message_is_method_error(reply, nullptr) ||
            item.listed_in(reply) || item.rechecks_ >= kListChecks) {
            return 0;
        }
        // Raised before registering again, so that on_registered works out the longer wait from
        // the new count.
        ++item.rechecks_;
        // This failure means the call could not be sent; a refusal by the watcher itself comes
        // through on_registered.
        if (!item.register_item()) {
            item.shown_ = false;
            item.events_.push_back(TrayRefused{});
        }
        return 0;
    }

    static int on_watcher_owner(sd_bus_message* signal, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        // An empty new owner means the watcher has left. Nothing is done then, as the match stays
        // and reports the next one.
        if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0 || !*new_owner) {
            return 0;
        }
        StatusNotifierItem& item = self(userdata);
        // A new watcher shows the icon anew.
        item.shown_ = false;
        // The new watcher gets the full number of repeats, and a check meant for the old one is
        // called off.
        item.rechecks_ = 0;
        item.check_at_.reset();
        if (!item.register_item()) {
            item.events_.push_back(TrayRefused{});
        }
        return 0;
    }

    // One getter for all the fixed texts: the bus passes the property's name, which picks the row.
    static int get_text(sd_bus*, const char*, const char*, const char* property,
                        sd_bus_message* reply, void*, sd_bus_error*) {
        for (const TextProperty& text : kTexts) {
            if (std::string_view(text.name) == property) {
                return sd_bus_message_append(reply, "s", text.value);
            }
        }
        return -ENOENT;
    }

    // Writes an array of (width, height, bytes). After the first error every later step is skipped
    // and the error returned, so no half-built structure is closed as if it were whole.
    static int append_pixmaps(sd_bus_message* reply,
                              const std::vector<std::pair<int, std::vector<uint8_t>>>& pixmaps) {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (const auto& [size, bytes] : pixmaps) {
            if (r >= 0) {
                r = sd_bus_message_open_container(reply, 'r', "iiay");
            }
            if (r >= 0) {
                // The icons are square, so the size serves as width and height.
                r = sd_bus_message_append(reply, "ii", size, size);
            }
            if (r >= 0) {
                r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int get_icon_pixmap(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return append_pixmaps(reply, self(userdata).pixmaps_);
    }

    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
        StatusNotifierItem& item = self(userdata);
        std::string tip;
        {
            std::lock_guard lock(item.tip_mutex_);
            // Copied under the lock, so that set_tip does not wait while the reply is built.
            tip = item.tip_;
        }
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) {
            // The 0 is the length of the pixmap array, which takes no further arguments; the tip
            // itself goes in the title field.
            r = sd_bus_message_append(reply, "sa(iiay)ss", "", 0, tip.c_str(), "");
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int get_item_is_menu(sd_bus*, const char*, const char*, const char*,
                                sd_bus_message* reply, void*, sd_bus_error*) {
        // False, so that a left click reaches Activate instead of opening the menu.
        return sd_bus_message_append(reply, "b", 0);
    }

    static int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "o", kMenuPath);
    }

    // A left click opens the settings; the panel shows the menu itself.
    static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        self(userdata).push_command(TrayCommand::OpenSettings);
        // Answered once the command is queued; next_event hands it out after this round of
        // processing.
        return sd_bus_reply_method_return(m, "");
    }

    // For clicks and scrolling without a meaning here: an empty reply, where a missing method
    // would give the panel an error.
    static int ignore(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    // The offset of 0 gives each property getter the item itself as `userdata`. ToolTip is the one
    // property not marked constant, because set_tip changes it; NewToolTip tells panels to read it
    // again.
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", activate, 0),
        SD_BUS_METHOD("ContextMenu", "ii", "", ignore, 0),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, 0),
        SD_BUS_METHOD("Scroll", "is", "", ignore, 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_VTABLE_END,
    };

    Waker waker_;
    std::atomic<bool> stopping_{false};
    std::vector<std::pair<int, std::vector<uint8_t>>> pixmaps_;
    // Filled by the handlers and emptied by next_event on the same thread, so it has no lock,
    // unlike tip_.
    std::deque<TrayEvent> events_;
    std::mutex tip_mutex_;
    // What panels read until set_tip is first called.
    std::string tip_ = "Parlow Voice";
    std::atomic<bool> tip_changed_{false};
    std::function<void(TrayCommand)> on_command_;
    // The slots go before the connection they belong to.
    Bus bus_;
    Slot item_slot_;
    Slot menu_slot_;
    Slot watch_slot_;
    Slot register_slot_;
    Slot check_slot_;
    // Whether TrayShown was told for the current watcher.
    bool shown_ = false;
    // Empty while no check is due; next_event then sleeps without a deadline.
    std::optional<std::chrono::steady_clock::time_point> check_at_;
    // How often the icon was registered again with the current watcher because its list lacked it.
    int rechecks_ = 0;
};

}  // namespace

// Process 4321 gets "org.kde.StatusNotifierItem-4321-1". The final number is fixed, so one process
// can hold one such item at a time.
std::string item_bus_name() {
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
}

// Moves alpha from the last byte of each pixel to the first, the order the IconPixmap property
// uses: 10 20 30 ff becomes ff 10 20 30.
std::vector<uint8_t> icon_pixmap(int size) {
    MarkImage mark = render_mark(size);
    std::vector<uint8_t> argb(mark.rgba.size());
    for (size_t i = 0; i + 3 < mark.rgba.size(); i += 4) {
        argb[i] = mark.rgba[i + 3];
        argb[i + 1] = mark.rgba[i];
        argb[i + 2] = mark.rgba[i + 1];
        argb[i + 3] = mark.rgba[i + 2];
    }
    return argb;
}

Result<std::unique_ptr<TrayIcon>> add_status_notifier_item() {
    // Covers only failures up to sending the registration; a watcher that says no later is
    // reported by next_event.
    return with_context(StatusNotifierItem::add(), kRefused);
}

}  // namespace parlow::platform::dbus
