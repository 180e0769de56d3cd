/*
 * Runs the model download worker in the test's own thread, with a shell script named curl in place
 * of the network. The script serves a lock file and the files it lists, and the worker's results
 * are then read from the shared status, the log and the target directory. The home directory has
 * to exist first, since the script is written into it and PATH is pointed there.
 */
#include "daemon/download_worker.hpp"

#include <gtest/gtest.h>

#include "model/lock.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::log_text;

// A curl stand-in first on PATH: it serves a lock whose digests are those of
// tiny files (each holds its own name and a line feed), and those files.
class FakeCurl {
  public:
    explicit FakeCurl(const test::IsolatedHome& home, bool works = true) {
        fs::path bin = home.root() / "bin";
        fs::path lock_file = home.root() / "served.lock";
        std::string lock =
            "version = \"test\"\ndir = \"parakeet-v3-int8-v2\"\n"
            "base = \"https://packages.invalid/batch\"\nlicense = \"x\"\n"
            "attribution = \"x\"\n";
        Lock builtin = *batch_lock();
        for (const auto& file : builtin.file) {
            fs::path sample = home.root() / "sample";
            // The sample is overwritten for each name, so its digest is taken before the next
            // round. The name a.onnx gives seven bytes, the same seven the script prints for a URL
            // ending in /a.onnx.
            test::write_text(sample, file.name + "\n");
            lock += "[[file]]\nname = \"" + file.name + "\"\nsha256 = \"" + *sha256_file(sample) +
                    "\"\n";
            names.push_back(file.name);
        }
        test::write_text(lock_file, lock);
        std::string script = "#!/bin/sh\n";
        if (!works) {
            // These lines come first in the script, so it exits with 6 before it reads an
            // argument.
            script += "echo 'curl: (6) Could not resolve host' >&2\nexit 6\n";
        }
        // The lock goes to standard output, the files to the path after -o. The lock is matched
        // before the header probe, which fails with 22; other URLs yield the part after their last
        // slash.
        script +=
            "url=; out=; probe=\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in --url) url=$2; shift;; -o) out=$2; shift;; -fsSIL) probe=1;; esac\n"
            "  shift\n"
            "done\n"
            "case \"$url\" in */models.lock) cat '" +
            lock_file.string() +
            "'; exit 0;; esac\n"
            "[ -n \"$probe\" ] && exit 22\n"
            "printf '%s\\n' \"${url##*/}\" > \"$out\"\n";
        test::write_text(bin / "curl", script);
        fs::permissions(bin / "curl", fs::perms::owner_all);
        // The old PATH stays behind the new directory because the script itself needs cat.
        const char* path = getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    std::vector<std::string> names;
    test::ScopedEnv env;
};

TEST(ModelDownloadWorker, AFetchedPackageClearsTheProblemItAnswers) {
    test::IsolatedHome home;
    FakeCurl curl(home);
    fs::path dir = home.root() / "models";
    std::string problem = "no usable model in " + dir.string() + " (missing ...)";
    // An empty string stands for no newer error: the first round must end with the error cleared,
    // the second with the later one untouched. Removing the directory makes both rounds start from
    // nothing.
    for (const std::string& newer : {std::string(), std::string("paste failed: later")}) {
        auto status = std::make_shared<StatusCell>(DaemonStatus{});
        status->update([&](DaemonStatus& s) { s.last_error = newer.empty() ? problem : newer; });
        fs::remove_all(dir);
        model_download_worker(dir, problem, status, false);
        EXPECT_EQ(status->copy().last_error,
                  newer.empty() ? std::nullopt : std::optional<std::string>(newer));
    }
    std::string log = log_text(home);
    EXPECT_NE(log.find("] model: downloading into " + dir.string() + "\n"), std::string::npos);
    for (const auto& name : curl.names) {
        EXPECT_NE(log.find("] model: fetching " + name + "\n"), std::string::npos) << name;
        EXPECT_EQ(test::read_text(dir / name), name + "\n");
    }
    EXPECT_NE(log.find("] model: fetched " + std::to_string(curl.names.size()) +
                       " file(s), 0 MiB, into " + dir.string() + "\n"),
              std::string::npos)
        << log;
}

TEST(ModelDownloadWorker, AFailureIsKeptAndShownUnlessDeliveryIsFake) {
    for (bool fake : {false, true}) {
        test::IsolatedHome home;
        FakeCurl curl(home, false);
        fs::path dir = home.root() / "models";
        auto status = std::make_shared<StatusCell>(DaemonStatus{});
        model_download_worker(dir, "the problem", status, fake);
        auto last_error = status->copy().last_error;
        ASSERT_TRUE(last_error);
        std::string log = log_text(home);
        EXPECT_NE(log.find("] model: download failed: " + *last_error + "\n"), std::string::npos)
            << log;
        // Both sides are booleans, so the notice must be there for real delivery and absent for
        // fake.
        EXPECT_EQ(log.find("] Parlow Voice has no model: the problem\n") != std::string::npos,
                  !fake)
            << log;
    }
}

}  // namespace
}  // namespace parlow
