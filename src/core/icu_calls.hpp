#pragma once

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

// ICU's common library, opened the first time a text outside ASCII needs it:
// merely mapped it keeps some 0.8 MiB resident in every program, and most
// dictations are ASCII.
namespace parlow {

struct IcuCalls {
    decltype(&u_charType) char_type = nullptr;
    decltype(&u_hasBinaryProperty) has_binary_property = nullptr;
    decltype(&ucasemap_utf8ToLower) utf8_to_lower = nullptr;
    decltype(&ucasemap_utf8ToUpper) utf8_to_upper = nullptr;
    // The root locale's case mapping, shared: ICU allows concurrent use of a const one.
    const UCaseMap* root_case_map = nullptr;
};

// The entry points, bound once; nothing when the library cannot be opened,
// and then a text outside ASCII is neither letter, digit nor space and keeps
// its case.
const IcuCalls* icu_calls();

}  // namespace parlow
