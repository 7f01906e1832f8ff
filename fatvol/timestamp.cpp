// fatvol: FAT time and date words from the clock hook.
#include "fatvol/timestamp.h"

namespace {

FatClockHook g_clockHook = nullptr; // FatSetClockHook's; null after FatInit

} // namespace

void SetClockHook(FatClockHook hook) {
    g_clockHook = hook;
}

uint16_t PackFatTime(const FatClock& clock) {
    return uint16_t(clock.hour * 2048 + clock.minute * 32 + clock.second / 2);
}

// (years since 1900 + 48) puts (year - 1980) mod 128 in the top 7 bits; month is 0-11.
uint16_t PackFatDate(const FatClock& clock) {
    return uint16_t((clock.year + 48) * 512 + (clock.month + 1) * 32 + clock.day);
}

FatResult StampTime(uint16_t* pair) {
    if (!g_clockHook) {
        pair[0] = 0;
        pair[1] = 0;
        return FatErrNoClock;
    }
    FatClock clock = {};
    g_clockHook(&clock);
    pair[0] = PackFatTime(clock);
    pair[1] = PackFatDate(clock);
    return 0;
}
