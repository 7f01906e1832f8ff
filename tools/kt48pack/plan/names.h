// kt48pack: what the volume makes of a host name, decided by the FAT library's own rules (the
// plug-in calls the same code), put into words naming the cause.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kt48pack {

// Why the volume cannot store a file or folder of this name, and what leaves such names out.
struct NameProblem {
    // A clause for a message ("the name holds the character '*', ..."), or empty when the
    // volume can store the name.
    std::string clause;
    // An --exclude pattern matching every name refused for the same reason (".*", "*:*"), or
    // empty when only the name itself would do (too long, not UTF-8).
    std::string pattern;
};
// name: UTF-8 (or any bytes, which are then refused).
NameProblem CheckName(const std::string& name);

// The device a name opens on Windows and DOS instead of a file ("CON" for "con.txt", "COM1"
// for "Com1"), or empty: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 in any case, with
// or without an extension.
std::string DeviceNameOf(const std::string& name);

// Why the library would refuse this label (UTF-8), as a clause for a message, or empty.
std::string LabelFault(const std::string& utf8);

// The form in which the volume compares names: two names with the same key cannot share a folder.
std::u16string VolumeNameKey(const std::u16string& name);
// The form in which Windows compares them (letters beyond ASCII folded too): names that differ
// here only where the volume's key does not fold are one name to Windows.
std::u16string WindowsNameKey(const std::u16string& name);

// Tails of one to six decimal digits: ~0 to ~9, ~10 to ~99, ... ~100000 to ~999999 (kt48pack
// asks the plug-in for the tails past ~9999).
constexpr size_t kTailLengths = 6;

// The short names the library generates for a name, as its tails use them.
struct GeneratedTails {
    std::string tailZero; // with the tail 0 ("MEASUR~0.JSO")
    std::string base;     // what stands before the one-digit tails ("MEASUR")
    // With a tail of 1 to 6 digits, the digits left out ("MEASUR~.JSO", "MEASU~.JSO",
    // "MEAS~.JSO", "MEA~.JSO", "ME~.JSO", "M~.JSO"): names whose forms agree compete for those
    // tails.
    std::array<std::string, kTailLengths> forms;
};

// Empty when the name is a short name itself and needs no tail.
std::optional<GeneratedTails> TailsOf(const std::u16string& name);
// TailsOf(name)->tailZero, at the cost of one short name: every form of the tails is a prefix
// of what stands before its "~0", so names with the same tail-zero name share all their forms.
std::optional<std::string> TailZeroOf(const std::u16string& name);

// Names of one folder for which the numeric tails run out.
struct TailShortage {
    std::array<std::string, kTailLengths> forms; // those of the largest group among them
    uint64_t names = 0;                          // names competing for the same tails
    uint64_t withoutTail = 0;                    // of them, those that find every tail taken
    bool severalBases = false;                   // they come from more than one group
};

// groups: how many names of a folder have each set of forms. The library gives a name the
// lowest tail whose short name is free, trying the one-digit tails first, so names whose
// one-digit forms differ still meet on the longer tails where their forms agree. How many fit
// does not depend on the order in which they are created.
std::vector<TailShortage>
TailShortages(const std::map<std::array<std::string, kTailLengths>, uint64_t>& groups);

} // namespace kt48pack
