#pragma once
// Groups a list of records by calendar month, the way the message list and the timeline show it.

#include "Store/StoreTypes.h"

#include <functional>
#include <optional>
#include <vector>

namespace bx {

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records);
// The same, each month's rows gathered into what `take` hands out for
// that month (an empty vector, perhaps with room kept from earlier use).
// With `dates` (each record's date, in step with `records`) no record is
// read. `monthRuns`, when given, says whether the list came as one run per
// month, newest month first: then every list made of its records in the
// same order can be grouped by groupMonthRuns().
std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records,
                                     const std::function<std::vector<const MessageRecord*>(int month)>& take,
                                     const Date* dates = nullptr, bool* monthRuns = nullptr);
// The same for a list known to come as one run per month, newest month
// first (some of the records of such a list, in its order): each month's
// end is searched for rather than every record's date compared, so a list
// costs about its months, not its records. Nothing when a month is seen
// out of that order.
std::optional<std::vector<MonthGroup>> groupMonthRuns(
    const std::vector<const MessageRecord*>& records,
    const std::function<std::vector<const MessageRecord*>(int month)>& take, const Date* dates = nullptr);

}  // namespace bx
