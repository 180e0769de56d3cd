#include "core/library_binder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlow {
namespace {

using Strlen = size_t (*)(const char*);

// What a program says when a library it opens late is missing or too old.
TEST(LibraryBinder, TheFirstFailureIsKeptInWords) {
    std::string error;
    LibraryBinder binder(error);
    ASSERT_TRUE(binder.load("libc.so.6"));
    Strlen length = nullptr;
    binder.bind(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(error, "");

    Strlen missing = length;
    binder.bind(missing, "no_such_call");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(error, "libc.so.6 has no no_such_call");
    // Once a call is missing nothing more is loaded, and the words stay.
    EXPECT_FALSE(binder.load("libm.so.6"));
    EXPECT_EQ(error, "libc.so.6 has no no_such_call");

    std::string absent;
    LibraryBinder nothing(absent);
    EXPECT_FALSE(nothing.load("libparlow-absent.so.9"));
    EXPECT_TRUE(
        absent.starts_with("load libparlow-absent.so.9: libparlow-absent.so.9: cannot open"))
        << absent;
}

}  // namespace
}  // namespace parlow
