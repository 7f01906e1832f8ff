// Utility library: the platform family, version numbers and a one-line version text.
#pragma once

#include <cstdint>

#include "cu/string.h"
#include "platform/platform.h"

// 1 on success, 0 when the platform refuses to report its version (nothing is written then).
// platformId receives 0 Win32s, 1 the Windows family, 2 the NT family, 3 POSIX. text (may be null)
// receives the version text, cut to textSize - 1 bytes and always terminated; major and minor
// are optional.
int GetOsVersion(uint32_t* platformId, char* text, uint32_t textSize, uint32_t* major,
                 uint32_t* minor);

// The version text for a version record: a product prefix by family and version (for the NT
// family also the product type word, productType may be null), then
// "version <major>.<minor> <service pack> (Build <low 16 bits of build>)" and a line feed.
C_CUString OsVersionText(const kt48::platform::OsVersion& version, const char* productType);
