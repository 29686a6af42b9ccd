#include "integrations/media_keys/x11_key_listener.h"

#include "integrations/media_keys/x11_keymap.h"

#include <xcb/record.h>
#include <xcb/xcb.h>

#include <sys/socket.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tavrin {

namespace {

// Categories of RECORD's replies.
constexpr std::uint8_t FROM_SERVER = 0;
constexpr std::uint8_t FROM_CLIENT = 1;
constexpr std::uint8_t START_OF_DATA = 4;
constexpr std::uint8_t END_OF_DATA = 5;

constexpr std::uint8_t CHANGE_KEYBOARD_MAPPING = 100;
constexpr std::size_t EVENT_SIZE = 32;

// How long a mapping change that no recorded request explains (an XKB layout change) waits for
// its request before the whole mapping is read again.
constexpr auto UNEXPLAINED_MAPPING_WAIT = std::chrono::milliseconds(250);
// How long stop() waits for the server to end the recording before it cuts the connection.
constexpr auto END_OF_DATA_WAIT = std::chrono::milliseconds(500);

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

} // namespace

struct X11KeyListener::State {
    xcb_connection_t* control = nullptr; // requests, and the server's MappingNotify events
    xcb_connection_t* data = nullptr;    // the recording, read by the thread alone
    xcb_record_context_t context = 0;
    xcb_record_enable_context_cookie_t cookie{};
    PressCallback on_press;
    X11Keymap keymap;
    std::thread thread;

    // Mapping changes seen as recorded requests but not yet as events, and the other way round.
    int recorded_changes_unmatched = 0;
    int notifies_unmatched = 0;
    std::chrono::steady_clock::time_point reload_due;

    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;

    ~State() { close(); }

    void close() {
        if (control && context) {
            xcb_record_free_context(control, context);
            xcb_flush(control);
        }
        context = 0;
        if (data) xcb_disconnect(data);
        if (control) xcb_disconnect(control);
        data = control = nullptr;
    }

    bool load_keymap() {
        const xcb_setup_t* setup = xcb_get_setup(control);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            control, xcb_get_keyboard_mapping(control, setup->min_keycode, std::uint8_t(count)), nullptr));
        if (!reply) return false;
        const int per = reply->keysyms_per_keycode;
        if (per <= 0 || xcb_get_keyboard_mapping_keysyms_length(reply.get()) < count * per) return false;
        keymap = X11Keymap();
        keymap.set(setup->min_keycode, count, per, xcb_get_keyboard_mapping_keysyms(reply.get()));
        return true;
    }

    // MappingNotify events of the control connection. A change that a recorded request already
    // brought is done; any other (XKB's) is read from the server once its request had time to
    // show up in the recording, where it would be applied in order with the key presses.
    void take_mapping_notifies() {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(control)) {
            Reply<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7f) != XCB_MAPPING_NOTIFY) continue;
            const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
            if (notify->request != XCB_MAPPING_KEYBOARD) continue;
            if (recorded_changes_unmatched > 0) {
                --recorded_changes_unmatched;
            } else {
                if (notifies_unmatched++ == 0)
                    reload_due = std::chrono::steady_clock::now() + UNEXPLAINED_MAPPING_WAIT;
            }
        }
        if (notifies_unmatched > 0 && std::chrono::steady_clock::now() >= reload_due) {
            notifies_unmatched = 0;
            load_keymap();
        }
    }

    void recorded_change(const std::uint8_t* bytes, std::size_t size, bool swapped) {
        if (!keymap.apply_change_request(bytes, size, swapped)) return;
        if (notifies_unmatched > 0)
            --notifies_unmatched;
        else
            ++recorded_changes_unmatched;
    }

    void handle(const xcb_record_enable_context_reply_t* reply) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(xcb_record_enable_context_data(reply));
        const std::size_t size = std::size_t(xcb_record_enable_context_data_length(reply));
        if (reply->category == FROM_CLIENT) {
            // Only ChangeKeyboardMapping requests are recorded.
            for (std::size_t at = 0; at < size;) {
                const std::size_t length = x11_request_size(bytes + at, size - at, reply->client_swapped);
                if (length == 0 || length > size - at) break;
                if (bytes[at] == CHANGE_KEYBOARD_MAPPING)
                    recorded_change(bytes + at, length, reply->client_swapped);
                at += length;
            }
            return;
        }
        if (reply->category != FROM_SERVER) return;
        for (std::size_t at = 0; at + EVENT_SIZE <= size; at += EVENT_SIZE) {
            if ((bytes[at] & 0x7f) != XCB_KEY_PRESS) continue;
            take_mapping_notifies();
            const MediaKey key = keymap.key(bytes[at + 1]);
            if (on_press) on_press(key);
        }
    }

    void run() {
        for (;;) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_record_enable_context_reply_t> reply(
                xcb_record_enable_context_reply(data, cookie, &error));
            std::free(error);
            if (!reply || reply->category == END_OF_DATA) break;
            handle(reply.get());
        }
        std::lock_guard lock(mutex);
        ended = true;
        ended_cv.notify_all();
    }
};

X11KeyListener::X11KeyListener(QByteArray display) : _display(std::move(display)) {}

X11KeyListener::~X11KeyListener() {
    stop();
}

bool X11KeyListener::running() const {
    return _state && _state->thread.joinable();
}

bool X11KeyListener::start(PressCallback on_press, QString* error) {
    stop();
    auto fail = [&](const char* reason) {
        if (error) *error = QString::fromUtf8(reason);
        _state.reset();
        return false;
    };
    _state = std::make_shared<State>();
    State& s = *_state;
    s.on_press = std::move(on_press);
    const char* name = _display.isEmpty() ? nullptr : _display.constData();

    s.control = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(s.control)) return fail("cannot connect to the X display");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(s.control, &xcb_record_id);
    if (!extension || !extension->present) return fail("the X server has no RECORD extension");
    Reply<xcb_record_query_version_reply_t> version(
        xcb_record_query_version_reply(s.control, xcb_record_query_version(s.control, 1, 13), nullptr));
    if (!version) return fail("the X server's RECORD extension does not answer");
    if (!s.load_keymap()) return fail("cannot read the keyboard mapping");

    // Key presses of every device, and the keyboard-mapping changes of every client.
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_KEY_PRESS;
    range.core_requests.first = CHANGE_KEYBOARD_MAPPING;
    range.core_requests.last = CHANGE_KEYBOARD_MAPPING;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    s.context = xcb_generate_id(s.control);
    Reply<xcb_generic_error_t> create_error(xcb_request_check(
        s.control, xcb_record_create_context_checked(s.control, s.context, 0, 1, 1, &clients, &range)));
    if (create_error) {
        s.context = 0;
        return fail("the X server refused a recording context");
    }

    s.data = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(s.data)) return fail("cannot open the recording connection");
    s.cookie = xcb_record_enable_context(s.data, s.context);
    xcb_flush(s.data);
    // The first reply says the recording has started (or why it cannot).
    xcb_generic_error_t* enable_error = nullptr;
    Reply<xcb_record_enable_context_reply_t> first(
        xcb_record_enable_context_reply(s.data, s.cookie, &enable_error));
    const bool enabled = !enable_error && first && first->category == START_OF_DATA;
    std::free(enable_error);
    if (!enabled) return fail("the X server did not start the recording");

    // The thread holds the state too: stop() may give up on it, and it must never touch freed
    // connections.
    s.thread = std::thread([state = _state] {
        pthread_setname_np(pthread_self(), "media keys");
        state->run();
    });
    return true;
}

void X11KeyListener::stop() {
    if (!_state) return;
    State& s = *_state;
    if (s.thread.joinable()) {
        // The server ends the recording with a last reply, which ends the thread's loop.
        xcb_record_disable_context(s.control, s.context);
        xcb_flush(s.control);
        std::unique_lock lock(s.mutex);
        if (!s.ended_cv.wait_for(lock, END_OF_DATA_WAIT, [&] { return s.ended; })) {
            // A server that no longer answers: cut the recording connection, which wakes the
            // thread's read with an error.
            ::shutdown(xcb_get_file_descriptor(s.data), SHUT_RDWR);
        }
        lock.unlock();
        s.thread.join();
    }
    s.close();
    _state.reset();
}

} // namespace tavrin
