// Groups a list of records by calendar month, the way the message list and the timeline show it.
#include "Store/MonthGrouping.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace bx {

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records) {
  return groupByMonth(records, [](int) { return std::vector<const MessageRecord*>(); });
}

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records,
                                     const std::function<std::vector<const MessageRecord*>(int month)>& take,
                                     const Date* dates, bool* monthRuns) {
  std::vector<MonthGroup> groups;
  // Each month met once, newer than the next, and every record within the
  // bounds of its month.
  bool runs = true;
  std::unordered_set<int> keys;
  // The local month of the previous record and its bounds: a run of records
  // of one month needs one calendar lookup, not one per record.
  MonthKey key;
  Date monthStart = Date::max(), monthEnd = Date::min();
  const size_t n = records.size();
  const auto dateAt = [&](size_t i) { return dates ? dates[i] : records[i]->date; };
  for (size_t i = 0; i < n;) {
    const Date date = dateAt(i);
    if (date < monthStart || date >= monthEnd) {
      key = MonthKey(date);
      const auto bounds = MonthKey::bounds(key);
      monthStart = bounds.first;
      monthEnd = bounds.second;
      if (!(date >= monthStart && date < monthEnd)) {
        monthStart = Date::max(), monthEnd = Date::min();
        runs = false;
      }
    }
    // The run of records in this month from here on, taken in one piece:
    // a search's hits come newest first, so a month is one run.
    size_t end = i + 1;
    while (end < n) {
      const Date d = dateAt(end);
      if (d < monthStart || d >= monthEnd) break;
      ++end;
    }
    if (groups.empty() || groups.back().key != key) {
      if (!groups.empty() && !(key < groups.back().key)) runs = false;
      groups.push_back(MonthGroup{key, take(key.index())});
      keys.insert(key.index());
    }
    std::vector<const MessageRecord*>& rows = groups.back().records;
    rows.insert(rows.end(), records.begin() + std::ptrdiff_t(i), records.begin() + std::ptrdiff_t(end));
    i = end;
  }
  if (monthRuns) *monthRuns = runs && keys.size() == groups.size();
  if (keys.size() == groups.size()) return groups;
  // Months broken into several runs: merge each month's runs in walk order,
  // newest month first.
  std::map<int, MonthGroup, std::greater<int>> merged;
  for (MonthGroup& g : groups) {
    auto [it, fresh] = merged.try_emplace(g.key.index(), MonthGroup{g.key, {}});
    it->second.records.insert(it->second.records.end(), g.records.begin(), g.records.end());
  }
  std::vector<MonthGroup> out;
  out.reserve(merged.size());
  for (auto& [index, g] : merged) out.push_back(std::move(g));
  return out;
}

std::optional<std::vector<MonthGroup>> groupMonthRuns(
    const std::vector<const MessageRecord*>& records,
    const std::function<std::vector<const MessageRecord*>(int month)>& take, const Date* dates) {
  std::vector<MonthGroup> groups;
  const size_t n = records.size();
  const auto dateAt = [&](size_t i) { return dates ? dates[i] : records[i]->date; };
  for (size_t i = 0; i < n;) {
    const Date date = dateAt(i);
    const MonthKey key(date);
    const auto [monthStart, monthEnd] = MonthKey::bounds(key);
    if (!(date >= monthStart && date < monthEnd) || (!groups.empty() && !(key < groups.back().key)))
      return std::nullopt;
    // Every later record is of an older month, so the month's run ends at
    // the first record before its start: found by galloping from here,
    // which costs the log of the run's length, not the run.
    const auto older = [&](size_t j) { return dateAt(j) < monthStart; };
    size_t low = i, step = 1, high = i + 1;
    while (high < n && !older(high)) {
      low = high;
      step *= 2;
      high = std::min(n, high + step);
    }
    // The run's last record lies in [low, high).
    while (high - low > 1) {
      const size_t mid = low + (high - low) / 2;
      if (older(mid)) high = mid;
      else low = mid;
    }
    const size_t end = high;
    if (!(dateAt(end - 1) < monthEnd)) return std::nullopt;
    groups.push_back(MonthGroup{key, take(key.index())});
    std::vector<const MessageRecord*>& rows = groups.back().records;
    rows.insert(rows.end(), records.begin() + std::ptrdiff_t(i), records.begin() + std::ptrdiff_t(end));
    i = end;
  }
  return groups;
}

}  // namespace bx
