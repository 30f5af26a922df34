// Keeping the computer awake, suspending it and powering it off, through logind on the system bus
// (org.freedesktop.login1).
//
// `KeepAwake(true)` takes a "sleep:idle" block inhibitor and holds its descriptor until
// `KeepAwake(false)`. `Suspend` and `PowerOff` go through the installed `PowerHook`; the default
// hook asks logind (not interactive) and, only when logind does not answer and the system bus is
// the machine's own (DBUS_SYSTEM_BUS_ADDRESS unset), runs `systemctl suspend` or
// `systemctl poweroff`. A redirected system bus is never bypassed: systemctl would act on the real
// machine rather than on the bus the program was pointed at.
//
// Threads: `KeepAwake` on the UI thread (its D-Bus calls are asynchronous). `Suspend` and
// `PowerOff` may run on any thread and block until logind has answered (at most a few seconds).
#pragma once

#include <functional>
#include <string>

namespace win {

enum class PowerAction { Suspend, PowerOff };

// Runs a power action; "" on success, else what went wrong.
using PowerHook = std::function<std::string(PowerAction)>;

// Replaces the hook (nullptr restores the default). Tests install their own before anything can
// reach the real one.
void SetPowerHook(PowerHook hook);

std::string Suspend();
std::string PowerOff();

// Keeps the system from sleeping while on.
void KeepAwake(bool on);
// Whether an inhibitor is held now (for tests and diagnostics).
bool KeptAwake();

// The default hook (logind, then systemctl on the machine's own bus).
std::string systemPowerAction(PowerAction action);

}  // namespace win
