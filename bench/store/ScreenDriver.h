#pragma once
// Drives a window of the X server as a person at the keyboard would and
// watches its pixels change: keys go in through the server's XTEST
// extension (so they reach the application as any typed key, through its
// socket and its own input handling) and the window's drawing comes back as
// DAMAGE events, which the server sends once it has put the pixels on the
// screen. It has a connection of its own, so it runs on a thread of its own
// while the application's event loop goes on.
//
// The two extensions' client libraries are loaded when the driver opens:
// only their run-time parts need to be on the machine.
#include <QtGlobal>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace bx::bench {

class ScreenDriver {
public:
  // A rectangle the window drew, in its coordinates, and when (CLOCK_MONOTONIC
  // ns) the driver read the server's word of it.
  struct Damage {
    qint64 atNs = 0;
    int x = 0, y = 0, width = 0, height = 0;
    // The CPU clock given to watchCpu() as the word was read (0 without).
    qint64 cpuNs = 0;
  };

  // A driver for the window with this X id on $DISPLAY; null with the reason
  // when there is no display or the server lacks either extension.
  static std::unique_ptr<ScreenDriver> open(unsigned long window, std::string* why);
  ~ScreenDriver();
  ScreenDriver(const ScreenDriver&) = delete;
  ScreenDriver& operator=(const ScreenDriver&) = delete;

  // Reads this CPU clock (a thread's, say) with each damage reported.
  void watchCpu(clockid_t clock);
  // Gives the window the keyboard focus, as a click on it would.
  void focus();
  // Throws away the damage reported so far.
  void discard();
  // Presses and releases the key of an X keysym name ("m", "space",
  // "BackSpace"); returns the time (CLOCK_MONOTONIC ns) just before the
  // press went out, or -1 for a keysym the keyboard lacks.
  qint64 type(const char* keysym);
  // The damage reported from now until none came for `quietMs` (or
  // `timeoutMs` passed), in the order reported.
  std::vector<Damage> settle(int quietMs, int timeoutMs);

private:
  struct Impl;
  explicit ScreenDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d;
};

}  // namespace bx::bench
