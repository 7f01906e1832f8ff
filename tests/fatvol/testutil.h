// Helpers shared by the suite: UTF-8 <-> UTF-16, files through the Fat functions, host trees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fatvol/fat.h"

using Bytes = std::vector<uint8_t>;

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);
// A relative '/'-separated path as a path on drive A: ("A:\\dir\\name").
std::u16string InVolume(const std::string& relative);

// Writes data as the packer does: create, open, size, then 512-byte writes. Returns 0 or a code.
FatResult PutFile(const std::u16string& path, const Bytes& data);
// Reads the whole file through the Fat functions; code receives the first failure.
Bytes GetFile(const std::u16string& path, FatResult* code = nullptr);
Bytes Pattern(size_t size, uint32_t seed);

// Every regular file below root as relative path (with '/') -> content.
std::map<std::string, Bytes> ReadTree(const std::string& root);
