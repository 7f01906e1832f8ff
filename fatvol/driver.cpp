// fatvol: driver slots and the failing default operations.
#include "fatvol/driver.h"

namespace {

FatResult FailOpen(const void*) {
    return FatErrNoDriver;
}
FatResult FailClose() {
    return FatErrNoDriver;
}
FatResult FailDiskInfo(FatDiskInfo*) {
    return FatErrNoDriver;
}
FatResult FailRead(uint32_t, uint32_t, void*) {
    return FatErrNoDriver;
}
FatResult FailWrite(uint32_t, uint32_t, const void*) {
    return FatErrNoDriver;
}
FatResult FailFlush() {
    return FatErrNoDriver;
}

constexpr FatDriverOps kFailingDriver = {FailOpen, FailClose, FailDiskInfo,
                                         FailRead, FailWrite, FailFlush};

} // namespace

// Array elements without an initialiser would become null pointers and still compile, so the list
// below must grow together with FatDiskSlots.
static_assert(FatDiskSlots == 8, "one initialiser per driver slot");
FatDriverOps g_fatDrivers[FatDiskSlots] = {kFailingDriver, kFailingDriver, kFailingDriver,
                                           kFailingDriver, kFailingDriver, kFailingDriver,
                                           kFailingDriver, kFailingDriver};

// Copies the whole operation table, so a caller that then installs just some operations keeps the
// failing defaults for the rest.
void SetFailingDriver(FatDriverOps* ops) {
    *ops = kFailingDriver;
}

void DriverReset() {
    for (FatDriverOps& ops : g_fatDrivers) {
        SetFailingDriver(&ops);
    }
}

// Returns a reference into g_fatDrivers, not a copy: operations installed in the slot later show
// through a reference taken earlier.
const FatDriverOps& SlotDriver(int32_t slot) {
    return g_fatDrivers[slot];
}
