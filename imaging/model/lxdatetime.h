// Dates as the file formats' date fields keep them: a double counting days since
// 30 December 1899, the fraction being the time of day.
#pragma once

// Days of the date y-m-d (no range check beyond what the calendar gives).
double LXEncodeDate(int year, int month, int day);
// Today's local date, no time of day.
double LXDateToday();
