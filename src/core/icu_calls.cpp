/*
 * Loads the ICU common library at run time and hands out one shared table of its functions. The
 * first call to icu_calls runs open_icu, and its outcome, success or failure, is kept for later
 * calls.
 */
#include "core/icu_calls.hpp"

#include <unicode/uversion.h>

#include <optional>
#include <string>

#include "core/library_binder.hpp"

namespace parlow {
namespace {

// ICU's names carry its major version (u_charType is u_charType_72).
#define PV_ICU_TEXT(x) #x
// The extra step lets ICU's renaming macros expand before the name is quoted; PV_ICU_TEXT alone
// would quote the unversioned name.
#define PV_ICU_NAME(x) PV_ICU_TEXT(x)

std::optional<IcuCalls> open_icu() {
    std::string error;
    LibraryBinder binder(error);
    IcuCalls calls;
    decltype(&ucasemap_open) open_case_map = nullptr;
    if (binder.load("libicuuc.so." PV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM))) {
        binder.bind(calls.char_type, PV_ICU_NAME(u_charType));
        binder.bind(calls.has_binary_property, PV_ICU_NAME(u_hasBinaryProperty));
        binder.bind(calls.utf8_to_lower, PV_ICU_NAME(ucasemap_utf8ToLower));
        binder.bind(calls.utf8_to_upper, PV_ICU_NAME(ucasemap_utf8ToUpper));
        binder.bind(open_case_map, PV_ICU_NAME(ucasemap_open));
    }
    // One check covers a failed load and a missing symbol, so open_case_map is not null when
    // called below.
    if (!error.empty()) {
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
