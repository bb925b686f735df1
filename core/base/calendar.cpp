/*
 * Works out the UTC year and month of a moment by integer arithmetic alone, without the C
 * library's calendar calls.
 */
#include "core/base/calendar.hpp"

namespace sk {

YearMonth utc_year_month(uint64_t unix_seconds) {
  // Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years).
  const uint64_t z = unix_seconds / 86400 + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here: doy 306 gives 1532 / 153 = 10, which is January.
  const uint64_t mp = (5 * doy + 2) / 153;
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = static_cast<int64_t>(yoe + era * 400) + (month <= 2 ? 1 : 0);
  return {year, month};
}

}  // namespace sk
