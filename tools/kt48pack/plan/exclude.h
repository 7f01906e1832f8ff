// kt48pack: the --exclude filter of a registered tree: shell globs on the '/'-separated path
// below the tree.
#pragma once

#include <string>
#include <vector>

namespace kt48pack {

// A pattern without a '/' (other than a trailing one) is matched against the entry's own name
// at any depth, as ".*" or "*.o"; one with a '/' against the whole path below the tree, as
// "docs/*.tmp" (a leading '/' only anchors). "*", "?" and "[...]" ("[!...]" and "[^...]" negate)
// never match a '/'; "**" matches across folders ("**/" also nothing), and "\" quotes the next
// character; "\xHH" is a quoted byte (0x80 and above: a byte of a name that is not UTF-8) or
// ASCII character, as messages show them. A trailing '/' makes the pattern match folders only.
class ExcludeFilter {
  public:
    explicit ExcludeFilter(const std::vector<std::string>& patterns);
    // relative: UTF-8, '/'-separated, without a leading '/'.
    bool Excludes(const std::string& relative, bool isFolder) const;

  private:
    struct Pattern {
        std::u32string glob;
        bool anyDepth = false;
        bool foldersOnly = false;
    };
    std::vector<Pattern> patterns_;
};

// The pattern that matches exactly this entry of a tree (relative: UTF-8 or any bytes,
// '/'-separated), and nothing beside it: "/docs/a\*b.txt", with a trailing '/' for a folder.
std::string ExcludePatternFor(const std::string& relative, bool folder);

// One glob against one text (both already split into characters), with the rules above.
bool GlobMatches(const std::u32string& glob, const std::u32string& text);

} // namespace kt48pack
