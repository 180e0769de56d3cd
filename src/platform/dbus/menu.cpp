/*
 * Serves a fixed tray menu on the session bus through the com.canonical.dbusmenu interface.
 * add_menu registers kVtable, and sd-bus then calls the handlers on the thread that processes the
 * connection, with the command callback as userdata. Layout and property calls turn kEntries into
 * properties and append them to a Reply; event calls answer first and then run the clicked entry's
 * command. Ids tie this together: 0 is the root and id n is kEntries[n - 1], so an id from the bus
 * must pass known before it serves as an index.
 */
#include "platform/dbus/menu.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlow::platform::dbus {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
// The layout never changes, so its revision never moves.
constexpr uint32_t kRevision = 1;

// One entry, numbered from 1 by its place; the menu's root is 0.
struct MenuEntry {
    std::string_view label;  // empty for a separator
    bool enabled = true;
    // Empty where a click does nothing, as for the title and the separators.
    std::optional<TrayCommand> command;

    bool separator() const { return label.empty(); }
};

// The order here sets the ids: "Open settings" stands third and so is id 3. Moving an entry
// renumbers those it passes.
constexpr std::array kEntries = {
    MenuEntry{"Parlow Voice", false, std::nullopt},
    MenuEntry{},
    MenuEntry{"Open settings\u2026", true, TrayCommand::OpenSettings},
    MenuEntry{"Recent transcripts", true, TrayCommand::RecentTranscripts},
    MenuEntry{"Toggle dictation", true, TrayCommand::ToggleDictation},
    MenuEntry{},
    MenuEntry{"Quit", true, TrayCommand::Quit},
};
// Seven entries, so entry ids run from 1 to 7. Signed, to compare directly with the signed ids
// that calls carry.
constexpr int kLastId = static_cast<int>(kEntries.size());
// The events dbusmenu names: clicked, hovered, opened and closed.
constexpr size_t kEventKinds = 4;

// userdata is the pointer given to add_menu, which dropped its const only to fit sd-bus's
// signature; the const is restored here.
const std::function<void(TrayCommand)>& handler(void* userdata) {
    return *static_cast<const std::function<void(TrayCommand)>*>(userdata);
}

// The root passes too, so code that indexes kEntries has to rule out 0 by itself.
bool known(int id) {
    return id >= 0 && id <= kLastId;
}

// Fills the error and returns a negative result; a handler that returns it makes sd-bus send the
// error as the answer.
int unknown_id(sd_bus_error* error, int id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// Items in the menu, its root included: no group call needs more ids than this.
constexpr size_t kItemCount = kEntries.size() + 1;

// The property names an item can have; a call's list of names is folded
// into these, so its length costs nothing later.
constexpr std::array<std::string_view, 4> kPropertyNames = {"children-display", "type", "label",
                                                            "enabled"};

// The properties a call asks for: every one when its list is empty.
struct Names {
    bool all = true;
    // One bit per place in kPropertyNames: "type" is bit 1 and "label" bit 2, so asking for both
    // gives 2 + 4 = 6.
    uint32_t mask = 0;

    bool wants(std::string_view name) const {
        if (all) {
            return true;
        }
        for (size_t i = 0; i < kPropertyNames.size(); ++i) {
            if (kPropertyNames[i] == name) {
                return (mask & (1u << i)) != 0;
            }
        }
        return false;
    }
};

int read_names(sd_bus_message* m, Names& names) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* name = nullptr;
    // Each string read gives a positive result and the array's end gives 0, so the loop leaves r
    // at 0 on success and negative on failure.
    while (r >= 0 && (r = sd_bus_message_read(m, "s", &name)) > 0) {
        // Cleared even by a name that is not in kPropertyNames, so a list of unknown names alone
        // selects no properties rather than all of them.
        names.all = false;
        for (size_t i = 0; i < kPropertyNames.size(); ++i) {
            if (kPropertyNames[i] == name) {
                names.mask |= 1u << i;
            }
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// The ids of a group call, each once in the order first named. More ids than
// the menu has items is refused unread, as an id outside it is when
// `refuse_unknown` is set; otherwise unknown ids go to `unknown`, once each.
int read_group_ids(sd_bus_message* m, bool refuse_unknown, std::vector<int32_t>& ids,
                   std::vector<int32_t>& unknown, sd_bus_error* error) {
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r < 0) {
        return r;
    }
    // The size comes in bytes, and data points into the message rather than to a copy: 12 bytes
    // are 3 ids.
    size_t count = size / sizeof(int32_t);
    // Counted before repeats are dropped, so nine ids are refused even when they are all the same.
    // This also keeps the linear searches below short.
    if (count > kItemCount) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "%zu ids asked for; the menu has %zu items", count, kItemCount);
    }
    for (size_t i = 0; i < count; ++i) {
        int32_t id = 0;
        // Copied out byte by byte, so that reading an id does not depend on how the message's data
        // is aligned.
        std::memcpy(&id, static_cast<const char*>(data) + i * sizeof id, sizeof id);
        if (!known(id) && refuse_unknown) {
            return unknown_id(error, id);
        }
        std::vector<int32_t>& into = known(id) ? ids : unknown;
        if (std::ranges::find(into, id) == into.end()) {
            into.push_back(id);
        }
    }
    return 0;
}

// An item's properties: what the panel needs to draw it; everything else
// keeps the protocol's default (visible, enabled, a standard entry).
struct Property {
    const char* name;
    // The alternative held picks the D-Bus type in append_value: a bool goes out as "b", text as
    // "s".
    std::variant<std::string_view, bool> value;
};

std::vector<Property> properties(int id) {
    // The root has no place in kEntries and must be handled before the lookup, where id 0 would
    // give index -1.
    if (id == 0) {
        return {{"children-display", std::string_view("submenu")}};
    }
    const MenuEntry& entry = kEntries[id - 1];
    if (entry.separator()) {
        return {{"type", std::string_view("separator")}};
    }
    std::vector<Property> out{{"label", entry.label}};
    if (!entry.enabled) {
        out.push_back({"enabled", false});
    }
    return out;
}

int append_value(sd_bus_message* reply, const Property& property) {
    if (const bool* flag = std::get_if<bool>(&property.value)) {
        // sd-bus takes a boolean as an int among its variable arguments, hence the 1 or 0.
        return sd_bus_message_append(reply, "v", "b", *flag ? 1 : 0);
    }
    // A string_view need not end in a zero byte, which sd-bus expects, so the text is copied into
    // a string first.
    std::string text(std::get<std::string_view>(property.value));
    return sd_bus_message_append(reply, "v", "s", text.c_str());
}

int append_properties(sd_bus_message* reply, int id, const Names& names) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    for (const Property& property : properties(id)) {
        // r holds the first failure: once it is negative the remaining properties are passed over,
        // and the failure is returned without closing the array.
        if (r < 0 || !names.wants(property.name)) {
            continue;
        }
        r = sd_bus_message_open_container(reply, 'e', "sv");
        if (r >= 0) {
            r = sd_bus_message_append(reply, "s", property.name);
        }
        if (r >= 0) {
            r = append_value(reply, property);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// One item as (id, properties, children); `depth` levels of children below
// it, every level when negative.
int append_item(sd_bus_message* reply, int id, int depth, const Names& names) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(reply, "i", id);
    }
    if (r >= 0) {
        r = append_properties(reply, id, names);
    }
    if (r >= 0) {
        // Opened even for an item without children, because the item's signature always includes
        // the array, empty or not.
        r = sd_bus_message_open_container(reply, 'a', "v");
    }
    // Only the root has children, so the recursion goes one level down at most. Depth 0 stops at
    // the root and 1 adds the entries; -1 becomes -2 for the children and does not reach 0, which
    // is how a negative depth means no limit.
    if (id == 0 && depth != 0) {
        for (int child = 1; r >= 0 && child <= kLastId; ++child) {
            // The children's array is of type "av", so each child's structure has to be wrapped in
            // a variant of its own.
            r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            if (r >= 0) {
                r = append_item(reply, child, depth - 1, names);
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    return r;
}

// Replies to a message, or gives the failure to return from the handler.
struct Reply {
    Message message;
    int r = 0;

    // When the reply cannot be made, r is negative and message is null, so callers append only
    // while r is at least 0.
    explicit Reply(sd_bus_message* call) {
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(call, &raw);
        message.reset(raw);
    }
    int send() {
        if (r < 0) {
            return r;
        }
        // With a null bus, sd-bus sends on the connection the message was made for.
        r = sd_bus_send(nullptr, message.get(), nullptr);
        // A positive result tells sd-bus that the call has been handled.
        return r < 0 ? r : 1;
    }
};

int get_layout(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t parent = 0;
    int32_t depth = 0;
    Names names;
    // A message is read front to back, so the parent and depth must be taken before the list of
    // names.
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) {
        r = read_names(m, names);
    }
    if (r < 0) {
        return r;
    }
    // Any known item may be the parent, not only the root: asking for id 3 returns that entry
    // alone, with an empty list of children.
    if (!known(parent)) {
        return unknown_id(error, parent);
    }
    Reply reply(m);
    if (reply.r >= 0) {
        reply.r = sd_bus_message_append(reply.message.get(), "u", kRevision);
    }
    if (reply.r >= 0) {
        reply.r = append_item(reply.message.get(), parent, depth, names);
    }
    return reply.send();
}

int get_group_properties(sd_bus_message* m, void*, sd_bus_error* error) {
    std::vector<int32_t> ids;
    std::vector<int32_t> unknown;
    Names names;
    int r = read_group_ids(m, true, ids, unknown, error);
    // Here 0 is the only success; anything else is the failure to hand back to sd-bus.
    if (r != 0) {
        return r;
    }
    if ((r = read_names(m, names)) < 0) {
        return r;
    }
    // An empty list asks for the whole menu: the root and seven entries, eight ids in all.
    if (ids.empty()) {
        for (int id = 0; id <= kLastId; ++id) {
            ids.push_back(id);
        }
    }
    Reply reply(m);
    sd_bus_message* out = reply.message.get();
    if (reply.r >= 0) {
        reply.r = sd_bus_message_open_container(out, 'a', "(ia{sv})");
    }
    for (int32_t id : ids) {
        if (reply.r < 0) {
            break;
        }
        reply.r = sd_bus_message_open_container(out, 'r', "ia{sv}");
        if (reply.r >= 0) {
            reply.r = sd_bus_message_append(out, "i", id);
        }
        if (reply.r >= 0) {
            reply.r = append_properties(out, id, names);
        }
        if (reply.r >= 0) {
            reply.r = sd_bus_message_close_container(out);
        }
    }
    if (reply.r >= 0) {
        reply.r = sd_bus_message_close_container(out);
    }
    return reply.send();
}

int get_property(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) {
        return r;
    }
    if (!known(id)) {
        return unknown_id(error, id);
    }
    for (const Property& property : properties(id)) {
        if (std::string_view(property.name) == name) {
            // Built only once the property is found, so that a miss can still be answered with the
            // error after the loop.
            Reply reply(m);
            if (reply.r >= 0) {
                reply.r = append_value(reply.message.get(), property);
            }
            return reply.send();
        }
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s", id, name);
}

// Callers have checked the id with known; the root is turned away here because it has no entry.
// Hovering, opening and closing are ignored, and the command runs on the calling thread before
// this returns.
void clicked(void* userdata, int id, std::string_view event) {
    if (event != "clicked" || id < 1) {
        return;
    }
    const MenuEntry& entry = kEntries[id - 1];
    if (entry.enabled && entry.command) {
        handler(userdata)(*entry.command);
    }
}

int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) {
        return r;
    }
    if (!known(id)) {
        return unknown_id(error, id);
    }
    // The reply goes first: a Quit ends the icon, and the caller should not
    // be left waiting for an answer.
    r = sd_bus_reply_method_return(m, "");
    // The command runs even if sending the reply failed; r still carries that failure back. The
    // name points into m, which stays alive until the handler returns.
    clicked(userdata, id, name);
    return r;
}

int event_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    struct Click {
        int32_t id;
        std::string event;
    };
    std::vector<Click> clicks;
    std::vector<int32_t> unknown;
    size_t count = 0;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    // Clicks are only gathered in this loop. The commands run after the whole group has been read,
    // so a malformed or oversized group triggers none of them.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t id = 0;
        const char* name = nullptr;
        // The event's data and timestamp are not used, but they have to be skipped before the
        // structure can be left for the next one.
        if ((r = sd_bus_message_read(m, "is", &id, &name)) < 0 ||
            (r = sd_bus_message_skip(m, "vu")) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            break;
        }
        // A group may name each item once for each kind of event, no more.
        if (++count > kItemCount * kEventKinds) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                     "more events than the menu has items");
        }
        // The same event twice in one group is one event.
        if (!known(id)) {
            if (std::ranges::find(unknown, id) == unknown.end()) {
                unknown.push_back(id);
            }
        } else if (std::ranges::none_of(
                       clicks, [&](const Click& c) { return c.id == id && c.event == name; })) {
            clicks.push_back({id, name});
        }
    }
    if (r < 0) {
        return r;
    }
    // The call fails only when not one id was known. A mixed group succeeds and lists its unknown
    // ids in the reply, and an empty group succeeds with an empty list.
    if (count > 0 && clicks.empty() && !unknown.empty()) {
        return unknown_id(error, unknown.front());
    }
    Reply reply(m);
    if (reply.r >= 0) {
        reply.r = sd_bus_message_append_array(reply.message.get(), 'i', unknown.data(),
                                              unknown.size() * sizeof(int32_t));
    }
    // Sent before the commands run, for the same reason as in event; its result is kept and
    // returned after them.
    r = reply.send();
    for (const Click& click : clicks) {
        clicked(userdata, click.id, click.event);
    }
    return r;
}

int about_to_show(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) {
        return r;
    }
    if (!known(id)) {
        return unknown_id(error, id);
    }
    // False tells the caller that nothing needs refreshing before the menu is shown, as the
    // entries are constant.
    return sd_bus_reply_method_return(m, "b", 0);
}

int about_to_show_group(sd_bus_message* m, void*, sd_bus_error* error) {
    std::vector<int32_t> ids;
    std::vector<int32_t> unknown;
    if (int r = read_group_ids(m, false, ids, unknown, error); r != 0) {
        return r;
    }
    Reply reply(m);
    if (reply.r >= 0) {
        // The reply is two arrays in fixed order: the items that need an update, always empty
        // here, then the ids that were not known.
        reply.r = sd_bus_message_append_array(reply.message.get(), 'i', nullptr, 0);
    }
    if (reply.r >= 0) {
        reply.r = sd_bus_message_append_array(reply.message.get(), 'i', unknown.data(),
                                              unknown.size() * sizeof(int32_t));
    }
    return reply.send();
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    // The type is spelled out because the value passes through variable arguments, where it has to
    // match "u" exactly.
    return sd_bus_message_append(reply, "u", uint32_t{3});
}

int get_text_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "ltr");
}

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "normal");
}

int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    // The 0 is the number of strings that follow, which makes this an empty array.
    return sd_bus_message_append(reply, "as", 0);
}

// The signatures must agree with what the handlers read and append, in the same order. sd-bus
// compares a call's arguments with them before it runs the handler. The properties are marked
// constant, so no change signals are promised for them.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The callback is not copied: on_command itself becomes the userdata, so it has to outlive the
// returned Slot. Releasing the Slot takes the menu off the connection.
Result<Slot> add_menu(sd_bus* bus, const std::function<void(TrayCommand)>* on_command) {
    sd_bus_slot* slot = nullptr;
    if (int r = sd_bus_add_object_vtable(bus, &slot, kMenuPath, kInterface, kVtable,
                                         const_cast<std::function<void(TrayCommand)>*>(on_command));
        r < 0) {
        return fail_bus(r, "serve the menu");
    }
    return Slot(slot);
}

}  // namespace parlow::platform::dbus
