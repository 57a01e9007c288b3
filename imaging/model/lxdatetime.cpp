/*
 * Turns a calendar date into its day count from 30 December 1899 by chrono day subtraction.
 */
#include "imaging/model/lxdatetime.h"

#include <chrono>
#include <ctime>

double LXEncodeDate(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days epoch{std::chrono::year{1899} / December / 30};
  const sys_days date{std::chrono::year{year} / static_cast<unsigned>(month) /
                      static_cast<unsigned>(day)};
  // Example: 1 January 1900 gives 2.0, and earlier dates give negative counts.
  return static_cast<double>((date - epoch).count());
}

double LXDateToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return LXEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}
