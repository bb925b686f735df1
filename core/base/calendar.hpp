#pragma once
// The civil calendar of Unix seconds, in UTC: the years and months the
// organize styles and the AI sort's groups file things under.
#include <cstdint>

namespace sk {

// The calendar year and month (1-12) of Unix seconds, in UTC.
struct YearMonth {
  int64_t year = 1970;
  unsigned month = 1;
};
YearMonth utc_year_month(uint64_t unix_seconds);

}  // namespace sk
