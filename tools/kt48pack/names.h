// kt48pack: what the volume makes of a host name, decided by the FAT library's own rules (the
// plug-in calls the same code), put into words naming the cause.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Names of one folder whose generated short names run out of numeric tails.
struct TailShortage {
    std::string shortName;     // the tail-0 form of the base most of them have ("MEASUR~0.JSO")
    uint64_t names = 0;        // names competing for the same tails
    uint64_t withoutTail = 0;  // of them, those that would find every tail taken
    bool severalBases = false; // they come from more than one six-byte base
};

// generated: how many names of a folder need each tail-0 short name. The library gives a name
// the lowest free tail: ~0 to ~9 after the first six bytes of its base, then ~10 to ~99 after
// five, ~100 to ~999 after four, ~1000 to ~9999 after three (the extension always kept), so
// names of different bases compete once they reach the shorter forms. How many fit does not
// depend on the order in which they are created.
std::vector<TailShortage> TailShortages(const std::map<std::string, uint64_t>& generated);

} // namespace kt48pack
