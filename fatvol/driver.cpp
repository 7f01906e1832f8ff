// fatvol: driver slots and the failing default operations.
#include "fatvol/driver.h"

#include "fatvol/state.h"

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

} // namespace

void SetFailingDriver(FatDriverOps* ops) {
    ops->Open = FailOpen;
    ops->Close = FailClose;
    ops->GetDiskInfo = FailDiskInfo;
    ops->ReadSectors = FailRead;
    ops->WriteSectors = FailWrite;
    ops->Flush = FailFlush;
}

void DriverReset() {
    for (FatDriverOps& ops : g_fat.drivers)
        SetFailingDriver(&ops);
}

const FatDriverOps& SlotDriver(int32_t slot) {
    return g_fat.drivers[slot];
}
