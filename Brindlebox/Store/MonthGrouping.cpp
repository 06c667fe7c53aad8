// Groups a list of records by calendar month, the way the message list and the timeline show it.
#include "Store/MonthGrouping.h"

#include <map>
#include <unordered_set>

namespace bx {

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records) {
  return groupByMonth(records, [](int) { return std::vector<const MessageRecord*>(); });
}

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records,
                                     const std::function<std::vector<const MessageRecord*>(int month)>& take,
                                     const std::vector<Date>* dates) {
  std::vector<MonthGroup> groups;
  std::unordered_set<int> keys;
  // The local month of the previous record and its bounds: a run of records
  // of one month needs one calendar lookup, not one per record.
  MonthKey key;
  Date monthStart = Date::max(), monthEnd = Date::min();
  for (size_t i = 0; i < records.size(); ++i) {
    const MessageRecord* r = records[i];
    const Date date = dates ? (*dates)[i] : r->date;
    if (date < monthStart || date >= monthEnd) {
      key = MonthKey(date);
      const auto bounds = MonthKey::bounds(key);
      monthStart = bounds.first;
      monthEnd = bounds.second;
      if (!(date >= monthStart && date < monthEnd)) monthStart = Date::max(), monthEnd = Date::min();
    }
    if (groups.empty() || groups.back().key != key) {
      groups.push_back(MonthGroup{key, take(key.index())});
      keys.insert(key.index());
    }
    groups.back().records.push_back(r);
  }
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

}  // namespace bx
