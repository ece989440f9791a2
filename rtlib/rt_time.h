#pragma once
// A point in time: seconds since 1970-01-01 00:00 UTC, milliseconds as the
// fraction. Broken-down fields are local time; the C library decides whether
// daylight saving applies to each moment.
#include <ctime>
#include <string>

class RTTime {
public:
    RTTime();  // now
    RTTime(long seconds) : value_(static_cast<double>(seconds)) {}
    RTTime(double seconds) : value_(seconds) {}
    // "month/day/year hour:minute:second.millisecond" or the same with dots
    // (more than two fields; a year above 1900 is a full year, otherwise
    // years since 1900), local time; otherwise a decimal number of seconds.
    explicit RTTime(const char* text);

    int Day() const;
    int Month() const;  // 0 for January
    int Year() const;   // years since 1900
    int Hour() const;
    int Min() const;
    int Sec() const;
    int Msec() const;
    // "%02d/%02d/%02d %02d:%02d:%02d.%03d": month 1..12, day, years since
    // 1900, hour, minute, second, milliseconds.
    std::string Convert() const;

    RTTime& operator+=(double seconds) {
        value_ += seconds;
        return *this;
    }
    RTTime& operator-=(double seconds) {
        value_ -= seconds;
        return *this;
    }
    operator double() const { return value_; }
    explicit operator long() const { return static_cast<long>(value_); }

    static RTTime Now() { return RTTime(); }
    // Seconds west of UTC now, daylight saving included.
    static long TimeZone();
    // Shifts the system clock by the milliseconds (needs the right to set
    // the clock). Gives up, false, when the shift would carry the time of day
    // out of 0..23 hours.
    static bool CorrectTime(long milliseconds);
    // The carry arithmetic of CorrectTime on a UTC time of day.
    static bool ShiftTimeOfDay(std::tm& utc, long& milliseconds, long shift);

    // The local broken-down time at start-up.
    static std::tm _tm;
    static void Init();

private:
    std::tm Local() const;

    double value_;
};
