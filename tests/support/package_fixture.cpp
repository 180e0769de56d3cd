/*
 * Makes the contents of test packages: repeatable bytes, their digests, and a lock document that
 * ties names to digests. lock_document() hashes each file through digest_of(), so the document
 * matches the bytes it was given.
 */
#include "support/package_fixture.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/support.hpp"

namespace parlow::test {

std::string fixture_bytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // A xorshift generator cannot leave state 0, so the + 1 gives seed 0 a usable start. That seed
    // begins at state 1, which becomes 0x42021 after the three shifts, making the first byte 0x21.
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return out;
}

std::string digest_of(const std::string& bytes) {
    TempDir dir;
    write_text(dir / "bytes", bytes);
    auto digest = sha256_file(dir / "bytes");
    if (!digest) {
        throw std::runtime_error(digest.error().format_line());
    }
    return *digest;
}

std::string lock_document(const std::string& base, const std::optional<std::string>& fallback,
                          const std::vector<PackageFile>& files) {
    // Values are inserted without escaping, so they must not contain quotes or backslashes.
    std::string text = "version = \"test-1\"\ndir = \"test-package\"\nbase = \"" + base + "\"\n";
    if (fallback) {
        text += "fallback_base = \"" + *fallback + "\"\n";
    }
    text += "license = \"MIT\"\nattribution = \"test fixtures\"\n";
    for (const PackageFile& file : files) {
        text += "\n[[file]]\nname = \"" + file.name + "\"\nsha256 = \"" + digest_of(file.bytes) +
                "\"\n";
    }
    return text;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace parlow::test
