/*
 * Stands in for curl by writing a shell script into a temporary directory and putting its bin
 * directory first on PATH. Test and script talk through files there: the script records its
 * arguments, the target of its standard input and the bytes it read, then replays the out, err and
 * status files that answer() wrote. The readers return what the last run left behind.
 */
#include "support/fake_curl.hpp"

#include <cstdlib>

namespace parlow::test {

FakeCurl::FakeCurl() {
    fs::path bin = dir_ / "bin";
    fs::path d = dir_.path();
    write_text(bin / "curl",
               "#!/bin/sh\n"
               "printf '%s\\0' \"$@\" > '" +
                   (d / "args").string() +
                   "'\n"
                   "readlink /proc/self/fd/0 > '" +
                   (d / "stdin-target").string() +
                   "'\n"
                   "cat > '" +
                   (d / "stdin").string() +
                   "'\n"
                   "cat '" +
                   (d / "out").string() +
                   "'\n"
                   "cat '" +
                   (d / "err").string() +
                   "' >&2\n"
                   "exit \"$(cat '" +
                   (d / "status").string() + "')\"\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    // The script reads out, err and status on every run, so they must exist even when a test never
    // calls answer().
    answer("");
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

void FakeCurl::answer(std::string_view out, std::string_view err, int status) {
    write_text(dir_ / "out", out);
    write_text(dir_ / "err", err);
    write_text(dir_ / "status", std::to_string(status));
}

std::vector<std::string> FakeCurl::arguments() const {
    std::string raw = read_text(dir_ / "args");
    std::vector<std::string> out;
    // Each argument ends in a NUL: "-s\0url\0" gives "-s" and "url", and an argument with spaces
    // or newlines stays whole.
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        out.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string FakeCurl::input() const {
    return read_text(dir_ / "stdin");
}

bool FakeCurl::input_was_null() const {
    // readlink ends its output with a newline, hence the one compared here.
    return read_text(dir_ / "stdin-target") == "/dev/null\n";
}

bool FakeCurl::ran() const {
    return fs::exists(dir_ / "args");
}

}  // namespace parlow::test
