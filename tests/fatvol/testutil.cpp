/*
 * Converts text between UTF-8 and UTF-16, moves whole files through the Fat functions and reads a
 * host folder into a map. PutFile and GetFile open and close their own handle, so calls share no
 * state here. Pattern supplies repeatable content, which lets a test recompute the expected bytes
 * instead of keeping them.
 */
#include "testutil.h"

#include <filesystem>
#include <fstream>
#include <iterator>

// Needs well-formed UTF-8: the lead byte alone decides how many bytes are taken, and continuation
// bytes are not checked.
std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = uint8_t(utf8[i]);
        uint32_t cp = 0;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (size_t k = 1; k < n; ++k) {
            // Each continuation byte adds six bits: C3 BC gives 3 << 6 | 3C = FC.
            cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: 1F600 less 10000 is F600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string U8(const std::u16string& utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        // A high surrogate in last place has no partner and falls through to the three-byte form.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | cp >> 6));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string InVolume(const std::string& relative) {
    std::string path = "A:\\" + relative;
    for (char& ch : path) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return U16(path);
}

FatResult PutFile(const std::u16string& path, const Bytes& data) {
    FatResult r = FatCreateFile(nullptr, path.c_str());
    if (r != 0) {
        return r;
    }
    const FatResult handle = FatOpenFile(path.c_str());
    if (handle < 0) {
        return handle;
    }
    // The file gets its full size before any data; the seek back to 0 then makes the writes start
    // at the beginning.
    r = FatSeekFile(handle, uint32_t(data.size()));
    if (r == 0) {
        r = FatSetEndOfFile(handle);
    }
    if (r == 0) {
        r = FatSeekFile(handle, 0);
    }
    for (size_t at = 0; r == 0 && at < data.size(); at += 512) {
        // The last piece may be short: 513 bytes go out as 512 and 1. Empty data never enters the
        // loop.
        const uint32_t n = uint32_t(data.size() - at < 512 ? data.size() - at : 512);
        uint32_t done = 0;
        r = FatWriteFile(handle, data.data() + at, n, &done);
        // A write that succeeds but moves fewer bytes becomes an error, which also ends the loop.
        if (r == 0 && done != n) {
            r = FatErrShortCopy;
        }
    }
    FatCloseFile(handle);
    return r;
}

Bytes GetFile(const std::u16string& path, FatResult* code) {
    Bytes out;
    FatResult r = FatOpenFile(path.c_str());
    if (r >= 0) {
        const FatResult handle = r;
        uint8_t buffer[4096];
        while (true) {
            // Reset on every pass, so a read that fails without setting it appends nothing.
            uint32_t done = 0;
            r = FatReadFile(handle, buffer, sizeof buffer, &done);
            out.insert(out.end(), buffer, buffer + done);
            // A successful read of zero bytes marks the end. After a failure, the bytes gathered
            // so far are still returned, so callers need the code to tell a partial result.
            if (r != 0 || done == 0) {
                break;
            }
        }
        FatCloseFile(handle);
    }
    if (code != nullptr) {
        *code = r < 0 ? r : 0;
    }
    return out;
}

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    // The shifts below would keep a zero state at zero; adding 1 starts seed 0 at 1, whose first
    // byte is 21 hex.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
    return out;
}

std::map<std::string, Bytes> ReadTree(const std::string& root) {
    std::map<std::string, Bytes> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // Folders are skipped, so an empty one leaves no trace in the map.
        if (!item.is_regular_file()) {
            continue;
        }
        std::ifstream in(item.path(), std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out[std::filesystem::relative(item.path(), root).generic_string()] = data;
    }
    return out;
}
