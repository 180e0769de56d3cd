#pragma once

#include <dlfcn.h>

#include "core/fs.hpp"

namespace parlow::test {

// Whether the library at `path` is in this process now.
inline bool library_loaded(const fs::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

}  // namespace parlow::test
