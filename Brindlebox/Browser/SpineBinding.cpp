/*
 * Ties a timeline spine to the app store: the store's month groups, current month and probe are
 * pushed into the spine, and the spine's scrub requests go back as store scrubs.
 */
#include "Browser/SpineBinding.h"

#include "Browser/TimelineSpine.h"
#include "Store/AppStore.h"

namespace bx {

void bindSpine(TimelineSpine& spine, AppStore& store) {
  TimelineSpine* s = &spine;
  AppStore* st = &store;
  // Passes the groups in the store's order; setMonths takes the first pair as the newest month and
  // the last as the oldest.
  auto months = [s, st] {
    std::vector<std::pair<int, int>> counts;
    counts.reserve(st->groups().size());
    for (const auto& g : st->groups()) counts.emplace_back(g.key.index(), int(g.records.size()));
    s->setMonths(counts);
  };
  auto current = [s, st] {
    const auto m = st->timeline().currentMonth();
    s->setCurrentMonth(m ? std::optional<int>(m->index()) : std::nullopt);
  };
  auto probe = [s, st] {
    const auto m = st->timeline().probe();
    s->setProbe(m ? std::optional<int>(m->index()) : std::nullopt);
  };
  s->setTitleProvider([](int index) { return MonthKey::fromIndex(index).title(); });
  QObject::connect(st, &AppStore::visibleChanged, s, months);
  QObject::connect(&st->timeline(), &TimelineModel::currentMonthChanged, s, current);
  QObject::connect(&st->timeline(), &TimelineModel::probeChanged, s, probe);
  QObject::connect(s, &TimelineSpine::scrubRequested, st,
                   [st](int index) { st->scrub(MonthKey::fromIndex(index)); });
  // The connections fire only on later changes, so the spine gets the present state once here.
  months();
  current();
  probe();
}

} // namespace bx
