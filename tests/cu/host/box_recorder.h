// Records message boxes instead of showing them.
#pragma once

#include <string>
#include <vector>

struct RecordedBox {
    const void* owner;
    std::string text;
    std::string caption;
    unsigned type;
};

// Being inline, this gives all source files of the program the same vector.
inline std::vector<RecordedBox>& RecordedBoxes() {
    static std::vector<RecordedBox> boxes;
    return boxes;
}

inline int RecordBox(const void* owner, const char* text, const char* caption, unsigned type) {
    // The strings are copied, as the caller's may not outlive the call, and null gets a visible
    // text.
    RecordedBoxes().push_back(
        {owner, text != nullptr ? text : "<null>", caption != nullptr ? caption : "<null>", type});
    return 1;
}
