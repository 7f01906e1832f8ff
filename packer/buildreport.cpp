// Packer: what a build tells a host that asked through the extension.
#include "packer/buildreport.h"

#include "platform/platform.h"

void BuildReport::Start(uint32_t files, uint64_t bytes) {
    m_progress = {};
    m_progress.filesTotal = files;
    m_progress.bytesTotal = bytes;
    m_failed = false;
    m_failedImage = kPackerImageNone;
    m_systemCode = 0;
    m_operation.clear();
    m_hostPath.clear();
    m_reason.clear();
}

void BuildReport::Send() {
    if (m_callback != nullptr) {
        m_callback(m_context, &m_progress);
    }
}

void BuildReport::Phase(PackerImage image, PackerPhase phase) {
    m_progress.image = image;
    m_progress.phase = phase;
    Send();
}

void BuildReport::Copied(uint64_t bytes) {
    // A file that grew since the totals were counted must not carry the figure past them.
    const uint64_t room = m_progress.bytesTotal - m_progress.bytesDone;
    m_progress.bytesDone += bytes < room ? bytes : room;
    Send();
}

void BuildReport::FileDone() {
    if (m_progress.filesDone < m_progress.filesTotal) {
        ++m_progress.filesDone;
    }
    Send();
}

void BuildReport::Fail(const char* operation, const char* hostPath, int systemCode,
                       const char* reason) {
    if (m_failed) {
        return;
    }
    m_failed = true;
    m_failedImage = static_cast<PackerImage>(m_progress.image);
    m_systemCode = systemCode;
    m_operation = operation != nullptr ? operation : "";
    m_hostPath = hostPath != nullptr ? hostPath : "";
    m_reason = reason != nullptr ? reason
               : systemCode != 0 ? kt48::platform::SystemErrorText(systemCode)
                                 : "";
}

void BuildReport::FailWithSystemError(const char* operation, const char* hostPath) {
    const int code = kt48::platform::LastSystemError();
    Fail(operation, hostPath, code);
}

void BuildReport::FailWithFatResult(const char* operation, const char* hostPath, FatResult result) {
    Fail(operation, hostPath, 0, FatResultReason(result));
}

int32_t BuildReport::GetFailure(PackerFailure& failure) const {
    if (!m_failed) {
        return 0;
    }
    failure.image = m_failedImage;
    failure.systemCode = m_systemCode;
    failure.operation = m_operation.c_str();
    failure.hostPath = m_hostPath.c_str();
    failure.reason = m_reason.c_str();
    return 1;
}

const char* FatResultReason(FatResult result) {
    switch (result) {
    case FatErrVolumeFull:
        return "the volume is full";
    case FatErrFixedRoot:
        return "the root folder of a FAT12/FAT16 volume is full";
    case FatErrDirTooLarge:
        return "the folder has reached the largest size a folder may grow to";
    case FatErrNoShortName:
        return "every numbered short name for this name is taken in its folder";
    case FatErrBadName:
        return "the volume cannot store this name";
    case FatErrTooLong:
        return "the path in the volume is too long";
    case FatErrExists:
        return "a folder and a file of the same name";
    case FatErrShortCopy:
        return "the file changed length while it was copied";
    default:
        return "the FAT library refused the operation";
    }
}
