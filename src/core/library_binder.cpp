/*
 * Opens a shared library and looks up its symbols, keeping the first failure in error_; once that
 * is set, load refuses to open anything.
 */
#include "core/library_binder.hpp"

#include <dlfcn.h>

namespace parlow {

bool LibraryBinder::load(const char* soname) {
    soname_ = soname;
    library_ = nullptr;
    if (!error_.empty()) {
        return false;
    }
    library_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* reason = dlerror();
        error_ = std::string("load ") + soname + ": " + (reason ? reason : "unknown error");
    }
    return library_ != nullptr;
}

void* LibraryBinder::symbol(const char* name) {
    void* found = library_ ? dlsym(library_, name) : nullptr;
    // After a failed load, the load's own reason stays and is not overwritten here.
    if (found == nullptr && error_.empty()) {
        error_ = std::string(soname_ ? soname_ : "no library") + " has no " + name;
    }
    return found;
}

}  // namespace parlow
