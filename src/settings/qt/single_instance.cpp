/*
 * Keeps the settings window to one per user with a file lock and a local socket in the same
 * folder. The process that gets the lock may replace the socket and listen on it; a later one
 * connects, sends one line and leaves. Both sides build the paths from the same folder and
 * instance name, so they meet without passing anything else. The lock must be held before
 * listening, because listening removes whatever socket has that name.
 */
#include "settings/qt/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <QLocalSocket>
#include <thread>

#include "config/paths.hpp"

namespace parlow::settings {
namespace {

// The newline is part of the request: the listener acts only on a complete line.
constexpr std::string_view kRaiseRequest = "raise\n";
constexpr int kSocketWaitMs = 1000;

QString socket_path(const fs::path& folder) {
    return QString::fromStdString((folder / (std::string(kInstanceName) + ".sock")).string());
}

}  // namespace

Result<fs::path> instance_folder() {
    // In a folder others can write to, their lock or socket could pass for
    // our first window.
    if (auto runtime = read_env("XDG_RUNTIME_DIR");
        runtime && fs::path(*runtime).is_absolute() && open_owned_folder(*runtime)) {
        return fs::path(*runtime);
    }
    auto local = PV_TRY(data_dir(DataScope::Local));
    PV_TRY(create_private_dir(local, Privacy::OwnerOnly));
    return local;
}

// The flock decides who is first, not the file's existence, so a file left by an earlier run does
// no harm. O_NOFOLLOW refuses a symbolic link in its place, and O_CLOEXEC keeps a program started
// later from inheriting the descriptor and holding the lock on.
Result<std::optional<InstanceLock>> InstanceLock::acquire(const fs::path& folder) {
    fs::path path = folder / (std::string(kInstanceName) + ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return fail_errno("open " + display(path));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            // Success with an empty optional means another process has the lock; the caller must
            // tell this from a failure.
            return std::optional<InstanceLock>();
        }
        return fail_errno("lock " + display(path));
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(fd), folder));
}

Result<std::unique_ptr<RaiseListener>> RaiseListener::listen(const fs::path& folder,
                                                             std::function<void()> raise) {
    std::unique_ptr<RaiseListener> listener(new RaiseListener());
    listener->raise_ = std::move(raise);
    listener->server_ = std::make_unique<QLocalServer>();
    QLocalServer* server = listener->server_.get();
    // Has to be set before listen(), which applies it when it creates the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QString path = socket_path(folder);
    // Whoever holds the lock owns the socket's name, so a leftover is stale.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        return fail("listen on " + path.toStdString() + ": " + server->errorString().toStdString());
    }
    // The listener lives on the heap, so this pointer stays valid when the unique_ptr is moved to
    // the caller. The server is the connection's context and belongs to the listener, so the
    // handler ends with it.
    RaiseListener* self = listener.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [self, server] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [self, socket] {
                // A partial line stays buffered until the next readyRead.
                if (socket->canReadLine()) {
                    // At most 64 bytes are taken; a longer line comes back cut and can't equal the
                    // 6 bytes of the request.
                    QByteArray line = socket->readLine(64);
                    if (line == QByteArray(kRaiseRequest.data(), kRaiseRequest.size())) {
                        self->raise_();
                    }
                    // One line ends the exchange, matched or not; the disconnect then deletes the
                    // socket.
                    socket->disconnectFromServer();
                }
            });
        }
    });
    return listener;
}

// Uses the blocking waits, so no event loop has to run. Each try has a fresh socket, and 80 pauses
// of 50 ms give a starting window about 4 s. True means the bytes were written, not that the
// window has acted on them.
bool ask_first_window_to_raise(const fs::path& folder) {
    QString path = socket_path(folder);
    for (int attempt = 0; attempt < kRaiseTries; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(kSocketWaitMs)) {
            socket.write(kRaiseRequest.data(), static_cast<qint64>(kRaiseRequest.size()));
            bool sent = socket.waitForBytesWritten(kSocketWaitMs);
            socket.disconnectFromServer();
            if (sent) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRaisePauseMs));
    }
    return false;
}

}  // namespace parlow::settings
