#pragma once
// Groups a list of records by calendar month, the way the message list and the timeline show it.

#include "Store/StoreTypes.h"

#include <functional>
#include <vector>

namespace bx {

std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records);
// The same, each month's rows gathered into what `take` hands out for
// that month (an empty vector, perhaps with room kept from earlier use).
// With `dates` (each record's date, in step with `records`) no record is
// read.
std::vector<MonthGroup> groupByMonth(const std::vector<const MessageRecord*>& records,
                                     const std::function<std::vector<const MessageRecord*>(int month)>& take,
                                     const std::vector<Date>* dates = nullptr);

}  // namespace bx
