/*
 * Holds a double count of seconds since the epoch and works out local broken-down fields from it
 * with localtime_r on each call, so objects cache no fields. Text is tried as a slash or dot date
 * first and as a plain number last. CorrectTime reads the real-time clock, shifts its UTC time of
 * day through ShiftTimeOfDay and writes it back. The static _tm keeps a local snapshot from static
 * initialization, renewed by Init.
 */
#include "rtlib/rt_time.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>

#include "rtlib/rt_number_text.h"

namespace {

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields;
}

}  // namespace

std::tm RTTime::_tm = LocalNow();

void RTTime::Init() { _tm = LocalNow(); }

RTTime::RTTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut to whole milliseconds before the division, so the value holds at most
    // millisecond precision, as Msec reports it.
    value_ = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000000) / 1000.0;
}

RTTime::RTTime(const char* text) : value_(0) {
    if (!text) return;
    for (const char* format : {"%d/%d/%d %d:%d:%d.%d", "%d.%d.%d %d:%d:%d.%d"}) {
        int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, msec = 0;
        // "12.5" stops after one field in the slash form and gives two in the dot form, so it
        // falls through to ParseDouble as 12.5 seconds; later fields that are missing stay 0.
        if (std::sscanf(text, format, &month, &day, &year, &hour, &minute, &second, &msec) <= 2) continue;
        std::tm fields{};
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        // A year of 2024 is stored as 124, while a year of 24 stays 24, which means 1924.
        fields.tm_year = year > 1900 ? year - 1900 : year;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;  // the C library knows whether DST applies then
        value_ = static_cast<double>(std::mktime(&fields)) + msec / 1000.0;
        return;
    }
    value_ = rt::ParseDouble(text);
}

std::tm RTTime::Local() const {
    const std::time_t whole = static_cast<std::time_t>(std::floor(value_));
    std::tm fields{};
    localtime_r(&whole, &fields);
    return fields;
}

int RTTime::Day() const { return Local().tm_mday; }
int RTTime::Month() const { return Local().tm_mon; }
int RTTime::Year() const { return Local().tm_year; }
int RTTime::Hour() const { return Local().tm_hour; }
int RTTime::Min() const { return Local().tm_min; }
int RTTime::Sec() const { return Local().tm_sec; }

int RTTime::Msec() const {
    const long ms = std::lround((value_ - std::floor(value_)) * 1000.0);
    // A fraction such as 0.9996 rounds to 1000, so the result is capped at 999 instead of carrying
    // into the seconds.
    return static_cast<int>(ms > 999 ? 999 : ms);
}

std::string RTTime::Convert() const {
    const std::tm t = Local();
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d.%03d", t.tm_mon + 1, t.tm_mday, t.tm_year,
                  t.tm_hour, t.tm_min, t.tm_sec, Msec());
    return buffer;
}

// tm_gmtoff counts seconds east of UTC, so at UTC+1 the result is -3600.
long RTTime::TimeZone() { return -LocalNow().tm_gmtoff; }

bool RTTime::ShiftTimeOfDay(std::tm& utc, long& milliseconds, long shift) {
    // Carries go from milliseconds to seconds, minutes and hours (negative
    // ones borrow); the date is never changed.
    const auto floorDiv = [](long a, long b) { return a >= 0 ? a / b : -((b - 1 - a) / b); };
    // At 10:00:00 with 200 ms, a shift of -300 gives -100 ms, borrows a second to reach 900 ms,
    // then borrows down to 59 s and 59 min, ending at 09:59:59.900.
    long ms = milliseconds + shift;
    long carry = floorDiv(ms, 1000);
    ms -= carry * 1000;
    long sec = utc.tm_sec + carry;
    carry = floorDiv(sec, 60);
    sec -= carry * 60;
    long min = utc.tm_min + carry;
    carry = floorDiv(min, 60);
    min -= carry * 60;
    const long hour = utc.tm_hour + carry;
    // Nothing is written back before the hour is checked, so a refused shift leaves utc and
    // milliseconds untouched.
    if (hour < 0 || hour > 23) return false;
    utc.tm_hour = static_cast<int>(hour);
    utc.tm_min = static_cast<int>(min);
    utc.tm_sec = static_cast<int>(sec);
    milliseconds = ms;
    return true;
}

bool RTTime::CorrectTime(long milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    // timegm turns the UTC fields back into seconds, so local daylight-saving gaps do not affect
    // the shifted time.
    gmtime_r(&now.tv_sec, &utc);
    long ms = now.tv_nsec / 1000000;
    if (!ShiftTimeOfDay(utc, ms, milliseconds)) return false;
    const timespec set{timegm(&utc), ms * 1000000};
    return clock_settime(CLOCK_REALTIME, &set) == 0;
}
