// kt48pack: what the volume makes of a host name, decided by the FAT library's own rules (the
// plug-in calls the same code), put into words naming the cause.
#pragma once

#include <string>

namespace kt48pack {

// Why the volume cannot store a file or folder of this name (UTF-8), as a clause for a message
// ("the name holds the character '*', ..."), or empty when it can.
std::string NameFault(const std::string& utf8);

// Why the library would refuse this label (UTF-8), as a clause for a message, or empty.
std::string LabelFault(const std::string& utf8);

// The form in which the volume compares names: two names with the same key cannot share a folder.
std::u16string VolumeNameKey(const std::u16string& name);
// The form in which Windows compares them (letters beyond ASCII folded too): names that differ
// here only where the volume's key does not fold are one name to Windows.
std::u16string WindowsNameKey(const std::u16string& name);

// The short name the library generates for a name with the tail 0 ("MEASUR~0.JSO"), or empty
// when the name is a short name itself and needs none. Names with the same result compete for
// the same ten thousand numeric tails.
std::string GeneratedShortName(const std::u16string& name);

} // namespace kt48pack
