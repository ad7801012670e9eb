#pragma once

#include <dlfcn.h>

/**
    Xvfb runs without a window manager, so the atoms a window manager would have made do not
    exist yet, and JUCE 7.0.5 then sets a window's WM_PROTOCOLS property under atom 0, which the
    X server answers with a fatal BadAtom error. Making the atoms before JUCE opens the display
    gives a bare server what every desktop already has. The connection stays open: a server
    that loses its last client resets, and forgets its atoms. Does nothing without an X server.

    Returns whether the X display of $DISPLAY opened.
*/
inline bool makeWindowManagerAtoms()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);

    const auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));

    if (open == nullptr || intern == nullptr)
        return false;

    // Held in a static for the process's life, so leak checkers see it kept on purpose.
    static void* display = nullptr;
    display = open (nullptr);

    if (display != nullptr)
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern (display, name, 0);

    return display != nullptr;
}
