#include "integrations/media_keys/win_key_listener.h"

#include <windows.h>

#include <future>
#include <thread>

namespace tavrin {

namespace {

// The hook procedure has no context argument: it finds its listener through its thread.
thread_local KeyboardListener::PressCallback* t_on_press = nullptr;

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && t_on_press) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        (*t_on_press)(media_key_from_virtual_key(std::uint32_t(info->vkCode)));
    }
    return CallNextHookEx(nullptr, code, message, data);
}

} // namespace

struct WinKeyListener::State {
    PressCallback on_press;
    std::thread thread;
    DWORD thread_id = 0;
};

WinKeyListener::WinKeyListener() = default;

WinKeyListener::~WinKeyListener() {
    stop();
}

bool WinKeyListener::running() const {
    return _state && _state->thread.joinable();
}

bool WinKeyListener::start(PressCallback on_press, QString* error) {
    stop();
    _state = std::make_unique<State>();
    _state->on_press = std::move(on_press);
    std::promise<DWORD> started; // the thread's id, or 0 when the hook could not be set
    std::future<DWORD> result = started.get_future();
    State* state = _state.get();
    state->thread = std::thread([state, &started] {
        t_on_press = &state->on_press;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // the thread's queue exists
        started.set_value(hook ? GetCurrentThreadId() : 0);
        if (!hook) return;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        UnhookWindowsHookEx(hook);
        t_on_press = nullptr;
    });
    state->thread_id = result.get();
    if (state->thread_id == 0) {
        state->thread.join();
        _state.reset();
        if (error) *error = QStringLiteral("SetWindowsHookEx failed");
        return false;
    }
    return true;
}

void WinKeyListener::stop() {
    if (!_state) return;
    if (_state->thread.joinable()) {
        PostThreadMessageW(_state->thread_id, WM_QUIT, 0, 0);
        _state->thread.join();
    }
    _state.reset();
}

} // namespace tavrin
