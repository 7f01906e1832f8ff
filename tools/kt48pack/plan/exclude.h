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
// character. A trailing '/' makes the pattern match folders only.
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

// One glob against one text (both already split into characters), with the rules above.
bool GlobMatches(const std::u32string& glob, const std::u32string& text);

} // namespace kt48pack
