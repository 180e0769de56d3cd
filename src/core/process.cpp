/*
 * Runs other programs with fork and execve, either to completion with their output collected or
 * detached. Both ways build three ChildStreams and pass them to start_child, which prepares
 * everything that allocates, forks, and waits on a report pipe until the exec succeeds or the
 * child sends its errno. run_process then serves the pipes from one poll loop until each parent
 * end is closed, and reaps the child last; spawn_detached leaves the reaping to a thread. An open
 * parent end means that its stream still has work to do.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <map>

#include "core/fd.hpp"
#include "core/thread.hpp"

extern char** environ;

namespace parlow {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec from the moment of creation, so a program that another thread starts meanwhile
    // does not inherit an end and hold the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail_errno("create a pipe");
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// The map leaves one entry per name, sorted by name. Changes apply in order, so the last one for a
// name wins: with A=1 inherited, setting A to 2 and then removing it leaves no A.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        size_t eq = text.find('=');
        if (eq != std::string_view::npos) {
            // Split at the first '=', so A=b=c is the name A with the value b=c. An entry without
            // '=' is dropped, and of repeated names emplace keeps the first.
            vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

namespace {

// The pointers lead into the strings' own buffers, so `words` must outlive the result and stay
// unchanged. The null at the end is how execve finds the array's length.
std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (auto& word : words) {
        out.push_back(word.data());
    }
    out.push_back(nullptr);
    return out;
}

// The program file that argv[0] names, looked up on PATH as a shell would;
// ENOENT when there is none. Found before the fork, so the child only calls
// the system.
std::expected<std::string, int> find_program(const std::string& name) {
    // A name with a slash bypasses PATH and is not checked here; if it cannot be run, execve's
    // errno comes back through the report pipe.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int err = ENOENT;
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty PATH entry means the current directory: for ":/bin" the first candidate is
        // "./name".
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // One refused candidate makes the final error EACCES instead of ENOENT, but the search
        // goes on, as a later directory may hold a file that can be run.
        if (errno == EACCES) {
            err = EACCES;
        }
        if (colon == std::string_view::npos) {
            return std::unexpected(err);
        }
        dirs.remove_prefix(colon + 1);
    }
}

// The child's end of one standard stream.
struct ChildStream {
    UniqueFd parent_end;  // our end of a pipe, when piped
    UniqueFd child_end;   // what becomes the child's descriptor
    bool inherit = false;
};

Result<ChildStream> output_stream(StreamMode mode) {
    ChildStream stream;
    switch (mode) {
        case StreamMode::Inherit:
            stream.inherit = true;
            break;
        case StreamMode::Null:
            stream.child_end = UniqueFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!stream.child_end) {
                return fail_errno("open /dev/null");
            }
            break;
        case StreamMode::Pipe: {
            Pipe pipe = PV_TRY(make_pipe());
            stream.parent_end = std::move(pipe.read);
            stream.child_end = std::move(pipe.write);
            break;
        }
    }
    return stream;
}

Result<ChildStream> input_stream(const std::optional<std::string>& data) {
    ChildStream stream;
    if (data) {
        Pipe pipe = PV_TRY(make_pipe());
        stream.parent_end = std::move(pipe.write);
        stream.child_end = std::move(pipe.read);
        // A blocking write of more than the pipe holds would keep run_process from draining the
        // outputs, while the child may be stuck writing them. Only our end is affected; the child
        // still reads in blocking mode.
        fcntl(stream.parent_end.get(), F_SETFL, O_NONBLOCK);
    } else {
        stream.child_end = UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!stream.child_end) {
            return fail_errno("open /dev/null");
        }
    }
    return stream;
}

// Everything the child does between fork and exec is a plain system call:
// the parent may have other threads holding locks.
[[noreturn]] void exec_child(const ProcessOptions& options, ChildStream* const streams[3],
                             pid_t parent, const char* program, char* const argv[],
                             char* const envp[], int report) {
    if (options.new_session) {
        setsid();
    } else {
        // Ended with the parent, so a killed daemon or command line leaves no
        // child writing on; a parent already gone ends it at once.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is not sent for a parent that ended between the fork and prctl. In that
        // case getppid no longer gives the pid taken before the fork.
        if (getppid() != parent) {
            _exit(127);
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!streams[fd]->inherit && dup2(streams[fd]->child_end.get(), fd) < 0) {
            int err = errno;
            (void)!write(report, &err, sizeof err);
            _exit(127);
        }
    }
    // The report pipe stays open until exec closes it with the rest.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The child starts with default signal handling and no blocked signals.
    signal(SIGPIPE, SIG_DFL);
    // The signal mask and ignored signals survive execve, so without these resets the program
    // would inherit the parent's mask and the effect of ignore_sigpipe.
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    execve(program, argv, envp);
    // execve returns only when it has failed. The errno goes to start_child, so callers see the
    // reason and not the status 127.
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

Result<pid_t> start_child(const ProcessOptions& options, ChildStream& in, ChildStream& out,
                          ChildStream& err) {
    if (options.argv.empty()) {
        return fail("no program to run");
    }
    auto program = find_program(options.argv[0]);
    if (!program) {
        return fail(Error::from_errno(program.error()).context("start " + options.argv[0]));
    }
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> envp = environment_with(options.env);
    // Built before the fork, since an allocation in the child could wait for a heap lock that
    // another thread held at that moment. The arrays point into `argv` and `envp`, which must
    // therefore stay in place until the exec.
    auto argv_c = c_strings(argv);
    auto envp_c = c_strings(envp);
    // The child writes its errno here when it cannot start the program.
    Pipe report = PV_TRY(make_pipe());
    ChildStream* const streams[3] = {&in, &out, &err};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return fail_errno("start " + options.argv[0]);
    }
    if (pid == 0) {
        exec_child(options, streams, parent, program->c_str(), argv_c.data(), envp_c.data(),
                   report.write.get());
    }
    // Our copy of the write end has to go before the read: end of file comes only when no writer
    // is left, and the read would otherwise wait forever.
    report.write.reset();
    int child_errno = 0;
    ssize_t n = 0;
    do {
        n = read(report.read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A whole int is the errno of a child that could not set up its streams or exec. It is reaped
    // here, because the caller gets no pid to do it with. End of file instead means that the
    // successful exec closed the pipe.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(Error::from_errno(child_errno).context("start " + options.argv[0]));
    }
    return pid;
}

// Adds the status to a result that already carries the outputs. An exit with 3 sets exit_code to
// 3; a SIGKILL sets term_signal to 9 and leaves exit_code at -1, so success() is false.
ProcessResult reap(pid_t pid, ProcessResult result) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

std::string ProcessResult::describe() const {
    if (term_signal != 0) {
        return "signal " + std::to_string(term_signal);
    }
    return "exit status " + std::to_string(exit_code);
}

Result<ProcessResult> run_process(const ProcessOptions& options) {
    ChildStream in = PV_TRY(input_stream(options.stdin_data));
    ChildStream out = PV_TRY(output_stream(options.stdout_mode));
    ChildStream err = PV_TRY(output_stream(options.stderr_mode));
    pid_t pid = PV_TRY(start_child(options, in, out, err));
    // The child has its own copies. While ours stayed open, the outputs would never reach end of
    // file, and writing to a child that had closed its input would not fail.
    in.child_end.reset();
    out.child_end.reset();
    err.child_end.reset();

    ProcessResult result;
    // The input still to be written, as a view into `options`. With nothing to write, the pipe is
    // closed at once so that the child reads end of file.
    std::string_view pending = options.stdin_data ? std::string_view(*options.stdin_data) : "";
    if (in.parent_end && pending.empty()) {
        in.parent_end.reset();
    }
    // Without a timeout this is simply the present moment and is not used, as the wait below then
    // has no limit.
    auto deadline =
        std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
    char buffer[65536];
    // Readable once the child has ended.
    UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // Takes what the pipe already holds and closes it. The zero poll timeout keeps the read from
    // blocking when some other process still has the write end open.
    auto drain = [&](UniqueFd& source, std::string& sink) {
        pollfd fd{source.get(), POLLIN, 0};
        while (source && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            ssize_t n = read(source.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            sink.append(buffer, static_cast<size_t>(n));
        }
        source.reset();
    };
    // Closing a parent end is what marks a stream as finished, so the resets below are what bring
    // this loop to its end.
    while (in.parent_end || out.parent_end || err.parent_end) {
        pollfd fds[4];
        int count = 0;
        // Only open descriptors are entered, without gaps, so an index does not tell the stream;
        // the loop over `fds` compares descriptors instead. Three streams and `ended` make four
        // entries at most.
        auto watch = [&](UniqueFd& fd, short events) {
            if (fd) {
                fds[count++] = pollfd{fd.get(), events, 0};
            }
        };
        watch(in.parent_end, POLLOUT);
        watch(out.parent_end, POLLIN);
        watch(err.parent_end, POLLIN);
        // A process the child left behind may hold its outputs open: what the
        // child wrote is all there is once it has ended (or was killed).
        bool end_with_child = options.outputs_end_with_child || result.timed_out;
        if (end_with_child) {
            watch(ended, POLLIN);
        }
        // -1 waits without limit, both when there is no timeout and once the child has been killed
        // for exceeding it. Otherwise the time left is computed anew each round and kept from
        // going negative, which poll would also take as no limit.
        int wait_ms = -1;
        if (options.timeout && !result.timed_out) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        int ready = poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            kill(pid, SIGKILL);
            Error error = Error::from_errno(errno).context("wait for " + options.argv[0]);
            reap(pid, std::move(result));
            return fail(std::move(error));
        }
        if (ready == 0) {
            // Past the deadline: end the child and collect what it wrote.
            kill(pid, SIGKILL);
            // From the next round on, the deadline no longer applies and `ended` is watched, so
            // the killed child's exit leads to the final drain. The input is closed, since nobody
            // is left to read it.
            result.timed_out = true;
            in.parent_end.reset();
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // Draining closes both outputs, and with the input closed too the outer loop ends.
            // `ended` is entered last, so streams that were ready in the same round have been
            // served already.
            if (ended && fds[i].fd == ended.get()) {
                in.parent_end.reset();
                drain(out.parent_end, result.out);
                drain(err.parent_end, result.err);
                break;
            }
            if (in.parent_end && fds[i].fd == in.parent_end.get()) {
                ssize_t n = write(fds[i].fd, pending.data(), pending.size());
                if (n > 0) {
                    pending.remove_prefix(static_cast<size_t>(n));
                }
                // A full pipe or an interrupted write leaves the rest for a later round. Any other
                // error, such as EPIPE from a child that closed its input, ends the feeding but
                // does not fail the run.
                if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    in.parent_end.reset();
                }
                continue;
            }
            UniqueFd& source = fds[i].fd == out.parent_end.get() ? out.parent_end : err.parent_end;
            std::string& sink = &source == &out.parent_end ? result.out : result.err;
            // A hangup without data also leads here; the read then gives 0 and the stream is
            // closed.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<size_t>(n));
                // Tested after the append, so the output may pass the limit by part of a read:
                // with a limit of 100000, two reads of 65536 keep 131072 bytes. Standard error
                // does not count towards it.
                if (&sink == &result.out && options.max_output &&
                    result.out.size() >= *options.max_output) {
                    kill(pid, SIGKILL);
                    source.reset();
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.reset();
            }
        }
    }
    return reap(pid, std::move(result));
}

// Unlike find_program, this refuses names with a slash and finds nothing when PATH is unset, with
// no default directories.
std::optional<std::string> find_in_path(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const char* path = getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        std::string file = std::string(dir.empty() ? "." : dir) + "/" + std::string(program);
        struct stat info {};
        // access with X_OK also succeeds for a directory that may be searched, so stat must first
        // show a regular file.
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(file.c_str(), X_OK) == 0) {
            return file;
        }
    }
    return std::nullopt;
}

// Success means that the program was started, not how it ended. The timeout and the output limit
// in `options` are not applied here.
Result<void> spawn_detached(const ProcessOptions& options, std::function<void()> on_exit) {
    ProcessOptions detached = options;
    detached.new_session = true;
    detached.stdin_data.reset();
    // Nobody reads the outputs of a detached child, and it would stall on a full pipe, so Pipe is
    // turned into Null.
    auto quiet = [](StreamMode mode) {
        return mode == StreamMode::Inherit ? StreamMode::Inherit : StreamMode::Null;
    };
    ChildStream in = PV_TRY(input_stream(std::nullopt));
    ChildStream out = PV_TRY(output_stream(quiet(options.stdout_mode)));
    ChildStream err = PV_TRY(output_stream(quiet(options.stderr_mode)));
    pid_t pid = PV_TRY(start_child(detached, in, out, err));
    // Without a reaper thread the child stays a zombie until we exit, which is
    // better than waiting here for a program that is meant to run on.
    auto reaper = spawn_thread("reaper", [pid, on_exit] {
        reap(pid, ProcessResult{});
        // Runs on the reaper thread, after the child has been collected, so `on_exit` must not
        // rely on the caller's thread or on its locals still being there.
        if (on_exit) {
            on_exit();
        }
    });
    if (reaper) {
        reaper->detach();
    } else if (on_exit) {
        // Nobody will see it end: count it as ended, so it never blocks a later start.
        on_exit();
    }
    return {};
}

// run_process counts on this having been called before it feeds a child: otherwise a write to a
// closed input would end this process instead of returning EPIPE.
void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace parlow
