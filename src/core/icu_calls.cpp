#include "core/icu_calls.hpp"

#include <dlfcn.h>
#include <unicode/uversion.h>

#include <optional>
#include <type_traits>

namespace parlow {
namespace {

// ICU's names carry its major version (u_charType is u_charType_72).
#define PV_ICU_TEXT(x) #x
#define PV_ICU_NAME(x) PV_ICU_TEXT(x)

std::optional<IcuCalls> open_icu() {
    void* library =
        dlopen("libicuuc.so." PV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    IcuCalls calls;
    bool bound = true;
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        bound = bound && entry != nullptr;
    };
    bind(calls.char_type, PV_ICU_NAME(u_charType));
    bind(calls.has_binary_property, PV_ICU_NAME(u_hasBinaryProperty));
    bind(calls.utf8_to_lower, PV_ICU_NAME(ucasemap_utf8ToLower));
    bind(calls.utf8_to_upper, PV_ICU_NAME(ucasemap_utf8ToUpper));
    decltype(&ucasemap_open) open_case_map = nullptr;
    bind(open_case_map, PV_ICU_NAME(ucasemap_open));
    if (!bound) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Kept for the program's life, as the library is.
    calls.root_case_map = open_case_map("", 0, &status);
    if (U_FAILURE(status) || calls.root_case_map == nullptr) {
        return std::nullopt;
    }
    return calls;
}

#undef PV_ICU_NAME
#undef PV_ICU_TEXT

}  // namespace

const IcuCalls* icu_calls() {
    static const std::optional<IcuCalls> opened = open_icu();
    return opened ? &*opened : nullptr;
}

}  // namespace parlow
