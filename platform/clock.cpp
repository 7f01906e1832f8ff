// Platform layer: the calendar clock, with SOURCE_DATE_EPOCH for reproducible builds, and the
// console query. Both rest on the C run-time library alone, so one file serves every backend.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kt48::platform {

// Supplies calendar time that SOURCE_DATE_EPOCH can pin, its breakdown into UTC fields, and the
// terminal check. SourceDateEpoch accepts decimal digits alone and leaves seconds untouched when
// it returns false. CalendarClock keeps that result from construction, so Now and ZoneOffset agree
// on whether time is fixed, while the free functions build a new clock, and read the environment
// again, at each call.
bool SourceDateEpoch(std::int64_t& seconds) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0')
        return false;
    std::int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a
        // digit 7 still fits (INT64_MAX), an 8 is refused.
        if (value > (INT64_MAX - (*p - '0')) / 10)
            return false;
        value = value * 10 + (*p - '0');
    }
    seconds = value;
    return true;
}

CalendarClock::CalendarClock() {
    m_fixed = SourceDateEpoch(m_epoch);
}

std::int64_t CalendarClock::Now() const {
    return m_fixed ? m_epoch : static_cast<std::int64_t>(std::time(nullptr));
}

long CalendarClock::ZoneOffset() const {
    if (m_fixed)
        return 0;
#if defined(_WIN32)
    // The run-time sets its zone variable in this call; it counts seconds west of UTC, so UTC-5
    // gives 18000.
    _tzset();
    return _timezone;
#else
    tzset();
    return timezone;
#endif
}

std::int64_t CurrentCalendarTime() {
    return CalendarClock().Now();
}

long StandardTimeZoneOffset() {
    return CalendarClock().ZoneOffset();
}

bool BreakDownUtc(std::int64_t seconds, CalendarFields& fields) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // A time_t narrower than 64 bits would cut the value; converting back reveals that.
    if (static_cast<std::int64_t>(time) != seconds)
        return false;
    std::tm parts = {};
#if defined(_WIN32)
    if (gmtime_s(&parts, &time) != 0)
        return false;
#else
    if (gmtime_r(&time, &parts) == nullptr)
        return false;
#endif
    fields.year = parts.tm_year;
    fields.month = parts.tm_mon;
    fields.day = parts.tm_mday;
    fields.hour = parts.tm_hour;
    fields.minute = parts.tm_min;
    fields.second = parts.tm_sec;
    fields.weekDay = parts.tm_wday;
    fields.yearDay = parts.tm_yday;
    return true;
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace kt48::platform
