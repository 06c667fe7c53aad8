/*
 * Builds a demo cleanup plan from the first account's INBOX and drives the cleanup screen through
 * verification and release with timed pauses instead of server work. demoPlan reads the saved sync
 * state and the store's message records. runDemoCleanup hands that plan to the store's progressive
 * verify and waits for its callback. demoRelease expects a plan already on the cleanup model and
 * moves release progress forward in twelve ticks before finishing the cleanup.
 */
#include "DemoMode/DemoMode.h"

#include "Sheets/FreeUpText.h"
#include "Store/AppStore.h"
#include "Store/CleanupModel.h"
#include "Vault/SyncFolder.h"
#include "Vault/ArchiveLayout.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

namespace bx {

namespace {

// Accepts only a whole base-10 number that fills the string: "42" gives 42, while "42a", "" and
// values above the uint32 range give nullopt.
std::optional<std::uint32_t> parseUID(const std::string& s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

} // namespace

// Returns nullopt when there is no account, the sync state cannot be loaded, or it has no INBOX.
// An entry becomes an item only if its UID parses, it has a size, and its path matches a store
// record dated before the cutoff.
std::optional<CleanupPlan> DemoMode::demoPlan(AppStore& store, int years, Date now) {
  if (store.accounts().empty()) return std::nullopt;
  const MailAccount& account = store.accounts().front();
  SyncState sync;
  try {
    sync = store.layout().loadSync(account);
  } catch (...) {
    return std::nullopt;
  }
  const auto inbox = sync.folders.find("INBOX");
  if (inbox == sync.folders.end()) return std::nullopt;
  const SyncFolder& state = inbox->second;
  const Date cutoff = FreeUpText::yearsBefore(now, years);

  std::map<std::string, Date> dates;
  for (const MessageRecord& r : store.records()) dates.emplace(r.path, r.date);

  std::vector<CleanupItem> items;
  // A folder without sizes yields a plan with no items.
  if (state.hasSizes)
    state.entries.forEachFile([&](std::string_view uidText, std::string_view path, std::optional<std::int64_t> size) {
      const auto uid = parseUID(std::string(uidText));
      if (!uid || !size) return;
      const auto date = dates.find(std::string(path));
      if (date == dates.end()) return;
      if (date->second < cutoff)
        items.emplace_back(*uid, *size, date->second, std::string(path), CleanupItem::Status::pending());
    });
  std::sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) { return a.uid < b.uid; });
  // With more than 12 items, an item without a path is inserted at index 6, taking the UID after
  // index 5 and its date, and the item then at index 11 has its server size raised.
  if (items.size() > 12) {
    const CleanupItem& before = items[5];
    items.insert(items.begin() + 6,
                 CleanupItem(before.uid + 1, 18204, before.date, std::nullopt, CleanupItem::Status::pending()));
    items[11].serverSize += 2310;
  }
  CleanupPlan plan("INBOX", "INBOX", cutoff, state.uidValidity, std::move(items));
  plan.serverSupportsUIDPlus = true;
  return plan;
}

orrery::Task<> DemoMode::runDemoCleanup(AppStore& store) {
  auto plan = demoPlan(store, 5);
  if (!plan) co_return;
  store.resetCleanup();
  CleanupModel& cleanup = store.cleanup();
  cleanup.setStage(CleanupStage::verify);
  cleanup.setBusy(true);
  co_await orrery::pause(500, &store);
  cleanup.setPlan(*plan);
  // The store's walk calls back when it ends; the script waits for that.
  auto finished = std::make_shared<bool>(false);
  store.verifyProgressively(*plan, store.layout(), [finished] { *finished = true; });
  while (!*finished) co_await orrery::pause(50, &store);
  cleanup.setBusy(false);
}

orrery::Task<> DemoMode::demoRelease(AppStore& store, int stepMilliseconds) {
  CleanupModel& cleanup = store.cleanup();
  if (!cleanup.plan() || store.accounts().empty()) co_return;
  const CleanupPlan plan = *cleanup.plan();
  const MailAccount account = store.accounts().front();
  const int n = int(plan.verified().size());
  cleanup.setBusy(true);
  cleanup.setReleased(ReleaseProgress{0, n});
  // Progress is n*s/12 in integer division, so with 30 verified items it reads 2, 5, 7 and so on,
  // and ends at exactly 30.
  for (int s = 1; s <= 12; ++s) {
    co_await orrery::pause(stepMilliseconds, &store);
    cleanup.setReleased(ReleaseProgress{n * s / 12, n});
  }
  cleanup.setBusy(false);
  store.finishCleanup(n, plan, account, false);
}

} // namespace bx
