#include "platform/x11/selection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/log.hpp"
#include "core/channel.hpp"
#include "core/fd.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/xlib_calls.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlow::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops taking the pieces of a long text is given up on.
constexpr auto kTransferStall = std::chrono::seconds(5);
// At most this many long texts are handed over at once; past it the oldest
// transfer that has stood still this long makes room, else the request is
// refused. Each transfer shares the one copy of the text.
constexpr size_t kMaxTransfers = 16;
constexpr auto kTransferIdle = std::chrono::seconds(1);
// Requests answered before our own requests are looked at again, so that a
// flood of requests never holds up our own clipboard changes; events taken
// from the connection at a time.
constexpr int kAnswerBatch = 256;
constexpr int kTakeBatch = 4096;
// Requests of one program waiting for their turn; past that, its next
// requests are refused at once.
constexpr size_t kMaxWaiting = 1024;
// How long set_text waits for the serving thread to hold the selection.
constexpr auto kOwnWait = std::chrono::seconds(1);
// How long the end of the program waits for a clipboard manager's copy.
constexpr auto kHandOverWait = std::chrono::seconds(2);

struct Atoms {
    XAtom clipboard, targets, utf8, text, incr, manager, save_targets, transfer;

    explicit Atoms(const XDisplay& display)
        : clipboard(display.atom("CLIPBOARD")),
          targets(display.atom("TARGETS")),
          utf8(display.atom("UTF8_STRING")),
          text(display.atom("TEXT")),
          incr(display.atom("INCR")),
          manager(display.atom("CLIPBOARD_MANAGER")),
          save_targets(display.atom("SAVE_TARGETS")),
          transfer(display.atom("PARLOW_CLIPBOARD")) {}
};

using Text = std::shared_ptr<const std::string>;

// What the main thread and the serving thread share.
struct Shared {
    std::mutex mutex;
    Text text;  // served while owned
    bool owned = false;
    // The primary selection, held only while a window pastes from it.
    Text primary_text;
    bool primary_owned = false;
    std::atomic<uint64_t> fetches{0};
    // The client base of the program whose fetches count; 0: anyone's.
    std::atomic<unsigned long> fetcher{0};
    std::atomic<bool> gone{false};
    UniqueFd wake;
    // The serving thread's window, which owns what we hold.
    XWindow owner = 0;
};

struct OwnRequest {
    // For the primary selection, no text lets it go.
    Text text;
    bool primary = false;
    // Asks the clipboard manager to copy what we hold (the text is unused).
    bool hand_over = false;
    // Why the selection could not be held; nothing when it is held.
    Sender<std::optional<std::string>> reply;
};

XWindow hidden_window(const XDisplay& display, long events) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = events;
    return xlib().XCreateWindow(display.get(), display.root(), -10, -10, 1, 1, 0, CopyFromParent,
                                InputOnly, CopyFromParent, CWEventMask, &attributes);
}

// STRING is Latin-1: what it cannot spell becomes "?".
std::string to_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t code_point = next_code_point(text, pos);
        out += code_point < 0x100 ? static_cast<char>(code_point) : '?';
    }
    return out;
}

std::string from_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char byte : text) {
        append_utf8(out, byte);
    }
    return out;
}

// The answer that gives the requestor nothing; naming a property gives it
// what that property holds.
XEvent refusal(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    return reply;
}

// Answers other programs' requests for our text on its own connection.
class Server {
  public:
    Server(std::unique_ptr<XDisplay> display, std::shared_ptr<Shared> shared,
           Receiver<OwnRequest> requests)
        : display_(std::move(display)),
          atoms_(*display_),
          window_(hidden_window(*display_, NoEventMask)),
          shared_(std::move(shared)),
          requests_(std::move(requests)),
          piece_(static_cast<size_t>(xlib().XMaxRequestSize(display_->get())) * 4 - 100) {
        shared_->owner = window_;
    }

    void run() {
        while (serve_once()) {
        }
        shared_->gone.store(!stopping_);
        std::lock_guard lock(shared_->mutex);
        shared_->owned = false;
    }

  private:
    // False once the thread is asked to stop or the server went away.
    bool serve_once() {
        if (!take_own_requests()) {
            return false;
        }
        Display* display = display_->get();
        // Everything that came is taken in, so that a request from one
        // program never waits behind another's in the connection.
        for (int taken = 0; taken < kTakeBatch && !display_->lost() &&
                            xlib().XEventsQueued(display, QueuedAfterReading) > 0;
             ++taken) {
            XEvent event;
            xlib().XNextEvent(display, &event);
            handle(event);
        }
        answer_in_turn();
        // The answers of the whole batch go out together.
        xlib().XFlush(display);
        if (display_->lost()) {
            return false;
        }
        drop_stalled();
        if (handing_over_ && Clock::now() >= handing_over_->deadline) {
            handed_over("the clipboard manager did not answer");
        }
        if (!waiting_.empty() || xlib().XEventsQueued(display, QueuedAlready) > 0) {
            return true;
        }
        pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {shared_->wake.get(), POLLIN, 0}};
        if (poll(fds, 2, poll_timeout()) < 0) {
            return errno == EINTR;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            xlib().XPending(display);
            return false;
        }
        return true;
    }

    // False once the clipboard is closed.
    bool take_own_requests() {
        uint64_t count;
        (void)!read(shared_->wake.get(), &count, sizeof count);
        std::optional<OwnRequest> request;
        for (;;) {
            RecvStatus status = requests_.recv_for(std::chrono::milliseconds(0), request);
            if (status == RecvStatus::Closed) {
                stopping_ = true;
                return false;
            }
            if (status == RecvStatus::Timeout) {
                return true;
            }
            own(std::move(*request));
        }
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                wait_for_turn(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == atoms_.clipboard) {
                    std::lock_guard lock(shared_->mutex);
                    shared_->owned = false;
                    shared_->text.reset();
                } else if (event.xselectionclear.selection == XA_PRIMARY) {
                    std::lock_guard lock(shared_->mutex);
                    shared_->primary_owned = false;
                    shared_->primary_text.reset();
                }
                break;
            case SelectionNotify:
                if (event.xselection.selection == atoms_.manager) {
                    handed_over(event.xselection.property == None
                                    ? std::optional<std::string>("the clipboard manager refused")
                                    : std::nullopt);
                }
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) {
                    next_piece(event.xproperty.window, event.xproperty.atom);
                }
                break;
            default:
                break;
        }
    }

    void own(OwnRequest request) {
        if (request.hand_over) {
            hand_over(std::move(request));
            return;
        }
        if (request.primary) {
            own_primary(std::move(request));
            return;
        }
        Display* display = display_->get();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->text = request.text;
            shared_->owned = true;
        }
        shared_->fetches.store(0);
        ErrorTrap trap(*display_);
        xlib().XSetSelectionOwner(display, atoms_.clipboard, window_, CurrentTime);
        bool held = xlib().XGetSelectionOwner(display, atoms_.clipboard) == window_;
        Result<void> checked = trap.answered();
        if (checked && !held) {
            checked = fail("another program holds the clipboard");
        }
        if (!checked) {
            std::lock_guard lock(shared_->mutex);
            shared_->owned = false;
            request.reply.send(checked.error().format_line());
            return;
        }
        request.reply.send(std::nullopt);
    }

    // The freedesktop convention: SAVE_TARGETS asked of CLIPBOARD_MANAGER's
    // owner, which then fetches our text and answers when it has it.
    void hand_over(OwnRequest request) {
        Display* display = display_->get();
        bool owned = false;
        {
            std::lock_guard lock(shared_->mutex);
            owned = shared_->owned && shared_->text;
        }
        if (!owned || xlib().XGetSelectionOwner(display, atoms_.manager) == None ||
            xlib().XGetSelectionOwner(display, atoms_.clipboard) != window_) {
            request.reply.send(std::string("no clipboard manager takes the text"));
            return;
        }
        xlib().XConvertSelection(display, atoms_.manager, atoms_.save_targets, atoms_.transfer,
                                 window_, CurrentTime);
        xlib().XFlush(display);
        handing_over_ = HandOver{std::move(request.reply), Clock::now() + kHandOverWait};
    }

    void handed_over(std::optional<std::string> refused) {
        if (handing_over_) {
            handing_over_->reply.send(std::move(refused));
            handing_over_.reset();
        }
    }

    void own_primary(OwnRequest request) {
        Display* display = display_->get();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->primary_text = request.text;
            shared_->primary_owned = request.text != nullptr;
        }
        ErrorTrap trap(*display_);
        if (request.text) {
            xlib().XSetSelectionOwner(display, XA_PRIMARY, window_, CurrentTime);
        } else if (xlib().XGetSelectionOwner(display, XA_PRIMARY) == window_) {
            xlib().XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
        }
        bool held = xlib().XGetSelectionOwner(display, XA_PRIMARY) == window_;
        Result<void> checked = trap.check();
        if (checked && request.text && !held) {
            checked = fail("another program holds the primary selection");
        }
        if (!checked) {
            std::lock_guard lock(shared_->mutex);
            shared_->primary_owned = false;
            request.reply.send(checked.error().format_line());
            return;
        }
        request.reply.send(std::nullopt);
    }

    // Each program's requests in the order it made them, and the programs in
    // turn, one request each: a program that floods us waits for its own.
    void wait_for_turn(const XSelectionRequestEvent& request) {
        unsigned long client = client_base(*display_, request.requestor);
        auto asker = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Asker& a) { return a.client == client; });
        if (asker == waiting_.end()) {
            waiting_.push_back({client, {}});
            asker = waiting_.end() - 1;
        }
        if (asker->requests.size() >= kMaxWaiting) {
            refuse(request);
            return;
        }
        asker->requests.push_back(request);
    }

    void answer_in_turn() {
        for (int answered = 0; answered < kAnswerBatch && !waiting_.empty();) {
            for (size_t i = 0; i < waiting_.size() && answered < kAnswerBatch; ++answered) {
                Asker& asker = waiting_[i];
                XSelectionRequestEvent request = asker.requests.front();
                asker.requests.pop_front();
                if (asker.requests.empty()) {
                    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
                answer(request);
            }
        }
    }

    void refuse(const XSelectionRequestEvent& request) {
        XEvent reply = refusal(request);
        xlib().XSendEvent(display_->get(), request.requestor, False, NoEventMask, &reply);
    }

    void answer(const XSelectionRequestEvent& request) {
        Text text;
        {
            std::lock_guard lock(shared_->mutex);
            if (request.selection == atoms_.clipboard && shared_->owned) {
                text = shared_->text;
            } else if (request.selection == XA_PRIMARY && shared_->primary_owned) {
                text = shared_->primary_text;
            }
        }
        // Old clients name no property: the target is used as its name.
        XAtom property = request.property == None ? request.target : request.property;
        XEvent reply = refusal(request);
        bool answer = true;
        if (text) {
            if (request.target == atoms_.targets) {
                long targets[] = {static_cast<long>(atoms_.targets), static_cast<long>(atoms_.utf8),
                                  static_cast<long>(XA_STRING), static_cast<long>(atoms_.text)};
                xlib().XChangeProperty(display_->get(), request.requestor, property, XA_ATOM, 32,
                                       PropModeReplace, reinterpret_cast<unsigned char*>(targets),
                                       4);
                reply.xselection.property = property;
            } else if (request.target == atoms_.utf8 || request.target == atoms_.text) {
                answer = send(request.requestor, property, atoms_.utf8, text, reply);
            } else if (request.target == XA_STRING) {
                answer = send(request.requestor, property, XA_STRING, latin1(text), reply);
            }
        }
        // A short answer is not waited for: one to a window that is gone
        // costs nothing (its error is dropped), and the next request is
        // served without a round trip.
        if (answer) {
            xlib().XSendEvent(display_->get(), request.requestor, False, NoEventMask, &reply);
        }
    }

    void count_fetch(XWindow requestor) {
        unsigned long fetcher = shared_->fetcher.load();
        if (fetcher == 0 || client_base(*display_, requestor) == fetcher) {
            shared_->fetches.fetch_add(1);
        }
    }

    // One Latin-1 copy of the text for every STRING requestor.
    Text latin1(const Text& text) {
        if (latin1_source_ != text) {
            latin1_source_ = text;
            latin1_ = std::make_shared<const std::string>(to_latin1(*text));
        }
        return latin1_;
    }

    // Writes the text into the requestor's property, or starts handing it
    // over in pieces when one request cannot carry it, within the budget of
    // transfers; a request past it is refused. False when the requestor went
    // away before a transfer could start: it gets nothing more.
    bool send(XWindow requestor, XAtom property, XAtom type, Text text, XEvent& reply) {
        Display* display = display_->get();
        if (text->size() <= piece_) {
            count_fetch(requestor);
            xlib().XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                                   reinterpret_cast<const unsigned char*>(text->data()),
                                   static_cast<int>(text->size()));
            reply.xselection.property = property;
            return true;
        }
        if (transfers_.size() >= kMaxTransfers && !drop_oldest_idle()) {
            return true;
        }
        // Only a transfer in pieces waits for the server's word, since its
        // requestor's window is watched from now on.
        ErrorTrap trap(*display_);
        xlib().XSelectInput(display, requestor, PropertyChangeMask);
        long size = static_cast<long>(text->size());
        xlib().XChangeProperty(display, requestor, property, atoms_.incr, 32, PropModeReplace,
                               reinterpret_cast<unsigned char*>(&size), 1);
        if (trap.sync() != Success) {
            drop_transfers(requestor);
            return false;
        }
        count_fetch(requestor);
        reply.xselection.property = property;
        transfers_.push_back({requestor, property, type, std::move(text), 0, Clock::now()});
        return true;
    }

    bool drop_oldest_idle() {
        auto oldest = std::min_element(
            transfers_.begin(), transfers_.end(),
            [](const Transfer& a, const Transfer& b) { return a.last_step < b.last_step; });
        if (oldest == transfers_.end() || Clock::now() - oldest->last_step < kTransferIdle) {
            return false;
        }
        XWindow requestor = oldest->requestor;
        transfers_.erase(oldest);
        finish_with(requestor);
        return true;
    }

    // The requestor deleted the last piece: the next one, and an empty one
    // at the end.
    void next_piece(XWindow requestor, XAtom property) {
        auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (transfer == transfers_.end()) {
            return;
        }
        size_t size = std::min(piece_, transfer->text->size() - transfer->offset);
        ErrorTrap trap(*display_);
        xlib().XChangeProperty(
            display_->get(), requestor, property, transfer->type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(transfer->text->data()) + transfer->offset,
            static_cast<int>(size));
        transfer->offset += size;
        transfer->last_step = Clock::now();
        if (trap.sync() != Success || size == 0) {
            transfers_.erase(transfer);
            finish_with(requestor);
        }
    }

    void drop_transfers(XWindow requestor) {
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor; });
        finish_with(requestor);
    }

    void finish_with(XWindow requestor) {
        bool busy = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
        if (!busy) {
            ErrorTrap trap(*display_);
            xlib().XSelectInput(display_->get(), requestor, NoEventMask);
        }
    }

    void drop_stalled() {
        auto now = Clock::now();
        std::vector<XWindow> stalled;
        for (const Transfer& t : transfers_) {
            if (now - t.last_step >= kTransferStall) {
                stalled.push_back(t.requestor);
            }
        }
        for (XWindow requestor : stalled) {
            drop_transfers(requestor);
        }
    }

    int poll_timeout() const {
        std::optional<Clock::time_point> wake;
        if (!transfers_.empty()) {
            auto next = std::min_element(
                transfers_.begin(), transfers_.end(),
                [](const Transfer& a, const Transfer& b) { return a.last_step < b.last_step; });
            wake = next->last_step + kTransferStall;
        }
        if (handing_over_ && (!wake || handing_over_->deadline < *wake)) {
            wake = handing_over_->deadline;
        }
        if (!wake) {
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - Clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
    }

    struct Transfer {
        XWindow requestor;
        XAtom property;
        XAtom type;
        Text text;
        size_t offset;
        Clock::time_point last_step;
    };

    struct Asker {
        unsigned long client;
        std::deque<XSelectionRequestEvent> requests;
    };

    struct HandOver {
        Sender<std::optional<std::string>> reply;
        Clock::time_point deadline;
    };

    std::unique_ptr<XDisplay> display_;
    Atoms atoms_;
    XWindow window_;
    std::shared_ptr<Shared> shared_;
    Receiver<OwnRequest> requests_;
    std::optional<HandOver> handing_over_;
    Text latin1_source_;
    Text latin1_;
    size_t piece_;
    std::vector<Transfer> transfers_;
    std::vector<Asker> waiting_;
    bool stopping_ = false;
};

class X11Clipboard : public Clipboard {
  public:
    X11Clipboard(std::unique_ptr<XDisplay> reader, std::shared_ptr<Shared> shared,
                 Sender<OwnRequest> requests, std::jthread serving, ClipboardLimits limits)
        : reader_(std::move(reader)),
          atoms_(*reader_),
          window_(hidden_window(*reader_, PropertyChangeMask)),
          shared_(std::move(shared)),
          requests_(std::move(requests)),
          serving_(std::move(serving)),
          limits_(limits) {}

    ~X11Clipboard() override {
        requests_.reset();
        wake();
        serving_.join();
    }

    Result<std::optional<std::string>> text() override {
        if (gone()) {
            return memory_;
        }
        Text ours;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->owned) {
                ours = shared_->text;
            }
        }
        // Another program may have taken the clipboard a moment ago, before
        // the serving thread heard of it: the server knows.
        if (ours && xlib().XGetSelectionOwner(reader_->get(), atoms_.clipboard) == shared_->owner) {
            return std::optional(*ours);
        }
        auto read = read_other_owner(atoms_.clipboard);
        if (!read && gone()) {
            return memory_;
        }
        return read;
    }

    Result<void> set_text(std::string_view text) override { return begin_set_text(text)(); }

    std::move_only_function<Result<void>()> begin_set_text(std::string_view text) override {
        memory_ = std::string(text);
        shared_->fetcher.store(0);
        if (gone()) {
            return [] { return Result<void>{}; };
        }
        return [this, answer = send_own(std::make_shared<const std::string>(text),
                                        false)]() mutable { return await_own(answer); };
    }

    Result<void> take_primary() override {
        if (gone() || !memory_) {
            return {};
        }
        if (!primary_taken_) {
            // The user's selection, to give back; one we cannot read is lost
            // to the paste, as with any other selection.
            std::optional<std::string> old;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->primary_owned && shared_->primary_text) {
                    old = *shared_->primary_text;
                }
            }
            if (!old) {
                old = read_other_owner(XA_PRIMARY).value_or(std::nullopt);
            }
            primary_saved_ = std::move(old);
        }
        primary_taken_ = true;
        return ask_server(std::make_shared<const std::string>(*memory_), true);
    }

    void hand_over() override {
        if (gone()) {
            return;
        }
        auto [reply, answer] = make_channel<std::optional<std::string>>();
        requests_->send(OwnRequest{nullptr, false, true, std::move(reply)});
        wake();
        std::optional<std::optional<std::string>> refused;
        if (answer.recv_for(kHandOverWait + kOwnWait, refused) != RecvStatus::Value) {
            log_line("clipboard: the clipboard thread did not answer; the clipboard goes with us");
        } else if (*refused) {
            log_line("clipboard: " + **refused + "; the clipboard goes with us");
        } else {
            log_line("clipboard: handed to the clipboard manager");
        }
    }

    Result<void> give_back_primary() override {
        if (!std::exchange(primary_taken_, false) || gone()) {
            return {};
        }
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->primary_owned) {
                primary_saved_.reset();
                return {};
            }
        }
        std::optional<std::string> saved = std::exchange(primary_saved_, std::nullopt);
        (void)ask_server(saved ? std::make_shared<const std::string>(std::move(*saved)) : nullptr,
                         true);
        return {};
    }

    void count_fetches_by(WindowId window) override {
        shared_->fetcher.store(client_base(*reader_, window.value));
    }

    std::optional<uint64_t> fetches() override {
        if (gone()) {
            return std::nullopt;
        }
        return shared_->fetches.load();
    }

  private:
    Result<void> ask_server(Text text, bool primary) {
        auto answer = send_own(std::move(text), primary);
        return await_own(answer);
    }

    Receiver<std::optional<std::string>> send_own(Text text, bool primary) {
        auto [reply, answer] = make_channel<std::optional<std::string>>();
        requests_->send(OwnRequest{std::move(text), primary, false, std::move(reply)});
        wake();
        return std::move(answer);
    }

    Result<void> await_own(Receiver<std::optional<std::string>>& answer) {
        std::optional<std::optional<std::string>> refused;
        if (answer.recv_for(kOwnWait, refused) == RecvStatus::Value) {
            if (*refused) {
                return fail(**refused);
            }
            return {};
        }
        if (gone()) {
            return {};
        }
        return fail("the clipboard thread did not answer");
    }

    void wake() {
        uint64_t one = 1;
        (void)!write(shared_->wake.get(), &one, sizeof one);
    }

    // Once the server went away the text lives here only, as in a session
    // without a display.
    bool gone() {
        if (!shared_->gone.load() && !reader_->lost()) {
            return false;
        }
        if (!said_gone_) {
            said_gone_ = true;
            log_line("clipboard: the X server went away; the clipboard is kept in memory");
        }
        return true;
    }

    Result<std::optional<std::string>> read_other_owner(XAtom selection) {
        Display* display = reader_->get();
        XEvent stale;
        while (xlib().XCheckTypedWindowEvent(display, window_, SelectionNotify, &stale) ||
               xlib().XCheckTypedWindowEvent(display, window_, PropertyNotify, &stale)) {
        }
        xlib().XDeleteProperty(display, window_, atoms_.transfer);
        xlib().XConvertSelection(display, selection, atoms_.utf8, atoms_.transfer, window_,
                                 CurrentTime);
        // One deadline for the whole text: an owner that trickles it in
        // small pieces must not hold up the recording start.
        auto deadline = Clock::now() + limits_.answer_wait;
        XEvent event = PV_TRY(wait_for(SelectionNotify, deadline));
        if (event.xselection.property == None) {
            return std::nullopt;
        }
        Piece first = PV_TRY(take_property());
        if (first.type != atoms_.incr) {
            return as_text(first);
        }
        Piece whole;
        std::string& text = whole.bytes;
        for (;;) {
            PV_TRY(wait_for(PropertyNotify, deadline));
            Piece piece = PV_TRY(take_property());
            // The notice of the INCR property itself, read already.
            if (piece.type == None) {
                continue;
            }
            if (whole.type == None) {
                whole.type = piece.type;
            }
            if (piece.bytes.empty()) {
                return as_text(whole);
            }
            if (text.size() + piece.bytes.size() > limits_.max_text) {
                return too_large();
            }
            text += piece.bytes;
        }
    }

    struct Piece {
        XAtom type = None;
        std::string bytes;
    };

    // Some owners answer any request with what they hold (xclip gives its
    // image for UTF8_STRING): only a text type counts as text.
    std::optional<std::string> as_text(Piece& piece) const {
        if (piece.type == XA_STRING) {
            return from_latin1(piece.bytes);
        }
        if (piece.type == atoms_.utf8 || piece.type == atoms_.text) {
            return std::move(piece.bytes);
        }
        return std::nullopt;
    }

    std::unexpected<Error> too_large() const {
        return fail("the clipboard's text is larger than " +
                    std::to_string(limits_.max_text >> 20) + " MiB");
    }

    // Reads our transfer property and deletes it, which asks an owner that
    // hands over in pieces for the next one.
    Result<Piece> take_property() {
        long longs = static_cast<long>(limits_.max_text / 4 + 1);
        auto read =
            PV_TRY(read_property(*reader_, window_, atoms_.transfer, AnyPropertyType, longs, true));
        if (!read) {
            return fail("the clipboard's answer could not be read");
        }
        if (read->left > 0) {
            xlib().XDeleteProperty(reader_->get(), window_, atoms_.transfer);
            return too_large();
        }
        Piece piece{read->type, std::move(read->bytes)};
        if (piece.bytes.size() > limits_.max_text) {
            return too_large();
        }
        return piece;
    }

    // The next event of that type for our window, if the owner sends it
    // before the deadline.
    Result<XEvent> wait_for(int type, Clock::time_point deadline) {
        Display* display = reader_->get();
        for (;;) {
            XEvent event;
            if (xlib().XCheckTypedWindowEvent(display, window_, type, &event)) {
                bool wanted = type != PropertyNotify || (event.xproperty.atom == atoms_.transfer &&
                                                         event.xproperty.state == PropertyNewValue);
                if (wanted) {
                    return event;
                }
                continue;
            }
            if (reader_->lost()) {
                return fail("the X server went away");
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return fail("the clipboard's owner did not answer within " +
                            std::to_string(limits_.answer_wait.count()) + " ms");
            }
            pollfd fd{reader_->fd(), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0 &&
                (fd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                xlib().XPending(display);
                return fail("the X server went away");
            }
        }
    }

    std::unique_ptr<XDisplay> reader_;
    Atoms atoms_;
    XWindow window_;
    std::shared_ptr<Shared> shared_;
    std::optional<Sender<OwnRequest>> requests_;
    std::jthread serving_;
    ClipboardLimits limits_;
    std::optional<std::string> memory_;
    bool primary_taken_ = false;
    std::optional<std::string> primary_saved_;
    bool said_gone_ = false;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_clipboard(ClipboardLimits limits) {
    auto reader = PV_TRY(open_display());
    auto owner = PV_TRY(open_display());
    auto shared = std::make_shared<Shared>();
    shared->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->wake) {
        return fail_errno("make the clipboard thread's wake-up");
    }
    auto [requests, incoming] = make_channel<OwnRequest>();
    auto server = std::make_shared<Server>(std::move(owner), shared, std::move(incoming));
    std::jthread serving = PV_TRY(spawn_thread("x11-clipboard", [server] { server->run(); }));
    return std::make_unique<X11Clipboard>(std::move(reader), std::move(shared), std::move(requests),
                                          std::move(serving), limits);
}

}  // namespace parlow::platform::x11
