#pragma once
// The D-Bus session bus as the windowing library looks for it when it starts. Where the
// environment names no bus and the user has no bus socket, the D-Bus library "autolaunches": it
// forks the whole program to run dbus-launch, which finds or starts a bus for the X display (a
// display of its own, such as Xvfb, comes without one). Where no dbus-launch is installed that
// fork can only fail, and the start pays for a copy of its page tables and a fault on each page
// it writes afterwards.
namespace platform {

// True when the D-Bus library would autolaunch and cannot succeed: no address in the
// environment, no user bus socket in XDG_RUNTIME_DIR, and no dbus-launch in the library's own
// folder or on PATH.
bool sessionBusAutolaunchCannotSucceed();

// While it lives, and only where an autolaunch cannot succeed, the environment names a bus
// address no transport accepts, so the D-Bus library answers "no bus" at once instead of
// forking; when it goes, the environment is as it was (programs started later see no change).
class SessionBusWithoutAutolaunch {
public:
    SessionBusWithoutAutolaunch();
    ~SessionBusWithoutAutolaunch();
    SessionBusWithoutAutolaunch(const SessionBusWithoutAutolaunch&) = delete;
    SessionBusWithoutAutolaunch& operator=(const SessionBusWithoutAutolaunch&) = delete;

private:
    bool named_ = false;
};

}  // namespace platform
