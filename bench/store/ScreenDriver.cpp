#include "ScreenDriver.h"

#include "common/Clocks.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <algorithm>
#include <poll.h>

#include <optional>

namespace bx::bench {

namespace {

// The parts of the XTEST and DAMAGE client libraries the driver calls, as
// their headers declare them.
using XID_ = unsigned long;
using TestQueryExtension = Bool (*)(Display*, int*, int*, int*, int*);
using TestFakeKeyEvent = int (*)(Display*, unsigned int, Bool, unsigned long);
using DamageQueryExtension = Bool (*)(Display*, int*, int*);
using DamageCreate = XID_ (*)(Display*, Drawable, int);
using DamageDestroy = void (*)(Display*, XID_);

constexpr int kDamageNotify = 0;
constexpr int kReportRawRectangles = 0;

struct DamageNotifyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  Drawable drawable;
  XID_ damage;
  int level;
  Bool more;
  Time timestamp;
  XRectangle area;
  XRectangle geometry;
};

template <class F>
F symbol(void* library, const char* name) {
  return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

}  // namespace

struct ScreenDriver::Impl {
  Display* display = nullptr;
  Window window = 0;
  void* xtst = nullptr;
  void* xdamage = nullptr;
  TestFakeKeyEvent fakeKey = nullptr;
  DamageDestroy destroyDamage = nullptr;
  XID_ damage = 0;
  int damageEventBase = 0;
  std::optional<clockid_t> cpuClock;

  ~Impl() {
    if (display) {
      if (damage && destroyDamage) destroyDamage(display, damage);
      XCloseDisplay(display);
    }
    if (xtst) ::dlclose(xtst);
    if (xdamage) ::dlclose(xdamage);
  }

  // Reads the events the server sent so far; damage goes to `out`.
  void drain(std::vector<Damage>* out) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type != damageEventBase + kDamageNotify || !out) continue;
      const auto& n = reinterpret_cast<const DamageNotifyEvent&>(e);
      qint64 cpu = 0;
      if (cpuClock) {
        timespec ts{};
        clock_gettime(*cpuClock, &ts);
        cpu = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
      }
      out->push_back({monotonicNs(), n.area.x, n.area.y, n.area.width, n.area.height, cpu});
    }
  }
};

ScreenDriver::ScreenDriver(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
ScreenDriver::~ScreenDriver() = default;

std::unique_ptr<ScreenDriver> ScreenDriver::open(unsigned long window, std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) {
    *why = "no X display";
    return nullptr;
  }
  impl->window = window;
  impl->xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  impl->xdamage = ::dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
  const auto testQuery = symbol<TestQueryExtension>(impl->xtst, "XTestQueryExtension");
  impl->fakeKey = symbol<TestFakeKeyEvent>(impl->xtst, "XTestFakeKeyEvent");
  const auto damageQuery = symbol<DamageQueryExtension>(impl->xdamage, "XDamageQueryExtension");
  const auto createDamage = symbol<DamageCreate>(impl->xdamage, "XDamageCreate");
  impl->destroyDamage = symbol<DamageDestroy>(impl->xdamage, "XDamageDestroy");
  if (!testQuery || !impl->fakeKey || !damageQuery || !createDamage || !impl->destroyDamage) {
    *why = "libXtst.so.6 or libXdamage.so.1 cannot be loaded";
    return nullptr;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!testQuery(impl->display, &eventBase, &errorBase, &major, &minor)) {
    *why = "the X server has no XTEST";
    return nullptr;
  }
  if (!damageQuery(impl->display, &impl->damageEventBase, &errorBase)) {
    *why = "the X server has no DAMAGE";
    return nullptr;
  }
  // The server takes this driver's keys from a keyboard device of their
  // own (XTEST's) and, at the first of them, announces a new keyboard:
  // every client reads the keyboard map again, Qt with a round trip to the
  // server for the name of each of the map's atoms. A person's keyboard was
  // announced long before the first search. So the switch happens here,
  // with the input focus on no window: the Shift reaches no client, and the
  // first timed key finds the map read. focus() gives the window the focus.
  if (const KeyCode shift = XKeysymToKeycode(impl->display, XK_Shift_L)) {
    XSetInputFocus(impl->display, None, RevertToNone, CurrentTime);
    impl->fakeKey(impl->display, shift, True, CurrentTime);
    impl->fakeKey(impl->display, shift, False, CurrentTime);
    XSync(impl->display, False);
  }
  impl->damage = createDamage(impl->display, window, kReportRawRectangles);
  XSync(impl->display, False);
  return std::unique_ptr<ScreenDriver>(new ScreenDriver(std::move(impl)));
}

void ScreenDriver::watchCpu(clockid_t clock) { d->cpuClock = clock; }

void ScreenDriver::focus() {
  XSetInputFocus(d->display, d->window, RevertToParent, CurrentTime);
  XSync(d->display, False);
}

void ScreenDriver::discard() {
  XSync(d->display, False);
  d->drain(nullptr);
}

qint64 ScreenDriver::type(const char* keysym) {
  const KeySym sym = XStringToKeysym(keysym);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d->display, sym);
  if (code == 0) return -1;
  const qint64 at = monotonicNs();
  d->fakeKey(d->display, code, True, CurrentTime);
  d->fakeKey(d->display, code, False, CurrentTime);
  XFlush(d->display);
  return at;
}

std::vector<ScreenDriver::Damage> ScreenDriver::settle(int quietMs, int timeoutMs) {
  std::vector<Damage> out;
  const qint64 start = monotonicNs();
  qint64 last = start;
  for (;;) {
    d->drain(&out);
    if (!out.empty()) last = out.back().atNs;
    const qint64 now = monotonicNs();
    // Before any damage the wait is for the first; after it, for the quiet.
    const qint64 until = out.empty() ? start + qint64(timeoutMs) * 1'000'000
                                     : std::min(last + qint64(quietMs) * 1'000'000,
                                                start + qint64(timeoutMs) * 1'000'000);
    if (now >= until) return out;
    pollfd p{ConnectionNumber(d->display), POLLIN, 0};
    ::poll(&p, 1, int((until - now + 999'999) / 1'000'000));
  }
}

}  // namespace bx::bench
