#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "sherpa/runtime.hpp"
#include "support/loaded.hpp"
#include "support/stub_control.hpp"
#include "support/support.hpp"

namespace parlow::test {

// The stand-in runtime, whole or built without one entry point.
inline fs::path stub_folder(std::string_view variant = "full") {
    return fs::path(STUB_ROOT) / variant;
}
inline fs::path stub_library(std::string_view variant = "full") {
    return stub_folder(variant) / "lib" / kSherpaLibraryName;
}

// The control block of a stub that some table keeps loaded.
inline StubControl& stub_control_of(const SherpaApi& api) {
    void* handle = dlopen(api.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    auto fn = reinterpret_cast<StubControlFn>(dlsym(handle, "stub_control"));
    dlclose(handle);
    return *fn();
}

// A token table the binding accepts.
inline constexpr const char* kStubTokens = "\u2581hello 0\n<blk> 1\n";

// A batch model folder whose four files exist; the stub never reads them.
inline void make_stub_model(const fs::path& dir) {
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}) {
        write_text(dir / name, "");
    }
    write_text(dir / "tokens.txt", kStubTokens);
}

}  // namespace parlow::test
