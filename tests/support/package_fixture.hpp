#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "model/lock.hpp"

namespace parlow::test {

struct PackageFile {
    std::string name;
    std::string bytes;
};

// Deterministic bytes that differ from seed to seed.
std::string fixture_bytes(size_t size, uint32_t seed);

// The SHA-256 of a text, through a file so that sha256_file is what computes it.
std::string digest_of(const std::string& bytes);

// A lock document in the [[file]] form for these files and sources.
std::string lock_document(const std::string& base, const std::optional<std::string>& fallback,
                          const std::vector<PackageFile>& files);

// Every entry of a folder by name, for "nothing left behind" checks.
std::vector<std::string> folder_names(const fs::path& folder);

}  // namespace parlow::test
