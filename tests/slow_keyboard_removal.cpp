// Loaded with LD_PRELOAD: makes certain a race that is otherwise rare, Allegro's input thread
// handling the focus leaving the window while the keyboard is being removed. Allegro's removal
// clears the keyboard driver, then the keys; the input thread, on the focus leaving, releases
// every key still held, through that driver. Here the moment between the two steps is made long,
// and the focus leaving the closed window is handled only once the driver is cleared, as a slow
// input thread would handle it. Allegro calls both functions through their exported symbols, so
// these definitions come first; everything else is Allegro's own.
#include <allegro.h>
#include <xalleg.h>  // Required for: XLOCK(), XUNLOCK(), the lock Allegro handles X events under
#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace {

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void clear_keybuf()
{
    static const auto next = real<void (*)()>("clear_keybuf");
    if (keyboard_driver == nullptr)  // being removed (or not yet installed)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    next();
}

void _xwin_keyboard_focus_handler(XFocusChangeEvent *event)
{
    static const auto next = real<void (*)(XFocusChangeEvent *)>("_xwin_keyboard_focus_handler");
    // The window closed (no screen) and the keyboard still there: wait for its removal to clear
    // the driver, for a second at most, without the lock, which the removal takes too.
    if (event->type == FocusOut && screen == nullptr && keyboard_driver != nullptr) {
        XUNLOCK();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (keyboard_driver != nullptr && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        XLOCK();
    }
    next(event);
}

}  // extern "C"
