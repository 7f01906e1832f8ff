// kt48pack: a small streaming JSON writer (objects, arrays, strings, numbers, booleans, null).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt48pack {

class JsonWriter {
  public:
    void BeginObject(const char* key = nullptr);
    void EndObject();
    void BeginArray(const char* key = nullptr);
    void EndArray();
    void String(const char* key, const std::string& utf8);
    void Number(const char* key, uint64_t value);
    // A number with a fixed count of decimals ("0.35").
    void Decimal(const char* key, double value, int decimals);
    void Bool(const char* key, bool value);
    void Null(const char* key);
    // The document so far, with a final newline once everything is closed.
    std::string Text() const { return text_ + (depth_.empty() ? "\n" : ""); }
    // The same, handed over and forgotten, so that a long document is written as it grows.
    std::string Take() {
        std::string text = Text();
        text_.clear();
        return text;
    }

  private:
    void Key(const char* key);
    static std::string Quoted(const std::string& utf8);

    std::string text_;
    std::vector<bool> depth_; // per open level: true once it holds a member
};

} // namespace kt48pack
