#pragma once

#include <string>

namespace parlow {

// Binds the calls of system libraries opened the first time a program needs
// them, so that programs which never do so do not map them. The libraries
// stay loaded for the process's life, as the bound calls must. The first
// failure is kept in words: "load <soname>: <reason>" or "<soname> has no
// <name>"; once one is kept, nothing more is loaded.
class LibraryBinder {
  public:
    explicit LibraryBinder(std::string& error) : error_(error) {}

    // Whether `soname` is loaded; the calls bound next come from it.
    bool load(const char* soname);

    // Points `entry` at the loaded library's `name`, or at nothing.
    template <class F>
    void bind(F& entry, const char* name) {
        entry = reinterpret_cast<F>(symbol(name));
    }

  private:
    void* symbol(const char* name);

    std::string& error_;
    const char* soname_ = nullptr;
    void* library_ = nullptr;
};

}  // namespace parlow
