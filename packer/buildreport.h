// Packer: what a build tells a host that asked through the extension (packer/hostextension.h):
// its progress as it goes, and the cause of a failure as the build met it.
#pragma once

#include <cstdint>
#include <string>

#include "fatvol/fat.h"
#include "packer/hostextension.h"

class BuildReport {
  public:
    void SetProgress(PackerProgressFunction callback, void* context) {
        m_callback = callback;
        m_context = context;
    }
    bool WantsProgress() const { return m_callback != nullptr; }

    // A new build of these totals: done counts and the last failure start again.
    void Start(uint32_t files, uint64_t bytes);
    // The image being written and what is being done to it.
    void Phase(PackerImage image, PackerPhase phase);
    // The image a failure from now on belongs to, before its first phase is reported.
    void Image(PackerImage image) { m_progress.image = image; }
    // Bytes of the file being copied reached the volume.
    void Copied(uint64_t bytes);
    // A file is in the volume whole.
    void FileDone();
    // The host file the image is being written into, for failures of its own.
    void SetImageFile(const char* path) { m_imageFile = path != nullptr ? path : ""; }
    const char* ImageFile() const { return m_imageFile.c_str(); }

    // Records the cause of the failure, unless one is recorded already: the first is what went
    // wrong, later ones follow from it. systemCode 0: reason is the plug-in's own text.
    void Fail(const char* operation, const char* hostPath, int systemCode,
              const char* reason = nullptr);
    // The same with the last system error (taken now) as the reason.
    void FailWithSystemError(const char* operation, const char* hostPath);
    // The same with a FAT library result as the reason.
    void FailWithFatResult(const char* operation, const char* hostPath, FatResult result);
    bool Failed() const { return m_failed; }
    // 1 with the cause of the last failure, 0 when there is none.
    int32_t GetFailure(PackerFailure& failure) const;

  private:
    void Send();

    PackerProgressFunction m_callback = nullptr;
    void* m_context = nullptr;
    PackerProgress m_progress = {};
    bool m_failed = false;
    PackerImage m_failedImage = kPackerImageNone;
    int m_systemCode = 0;
    std::string m_operation, m_hostPath, m_reason;
    std::string m_imageFile;
};

// The packer's words for the FAT library results a build meets.
const char* FatResultReason(FatResult result);
