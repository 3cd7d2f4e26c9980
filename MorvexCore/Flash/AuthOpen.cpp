#include "MorvexCore/Flash/AuthOpen.h"

#include "MorvexCore/Flash/FlashError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace morvex::AuthOpen {

namespace {

const char* const refused = "Administrator authorization was not given; nothing was written";

// Where the install step puts the helper, and the program path the polkit
// action names.
const char* const installedHelper = "/usr/libexec/morvex-authopen";

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Starts the command with the socket end as its standard output; returns the
// error number of a failed start, 0 on success.
int launch(const std::vector<std::string>& command, int socket, pid_t& child) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawn_file_actions_init(&actions))
        return error;
    if (int error = ::posix_spawnattr_init(&attributes)) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = ::posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
    if (!error)
        error =
            ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!error)
        error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The launcher's blocked and ignored signals are not the helper's business.
    if (!error)
        error =
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!error)
        error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (!error)
        error = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (!error) {
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        error = ::posix_spawn(&child, command.front().c_str(), &actions, &attributes, argv.data(),
                              environ);
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

// One message from the helper; the descriptor it carries, or -1. Anything but
// exactly one descriptor in one rights message counts as none, and whatever
// arrived is closed.
int receiveDescriptor(int socket) {
    char data[256] = {};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    iovec vector{data, sizeof data};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -1;

    std::vector<int> descriptors;
    int rightsMessages = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        ++rightsMessages;
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            descriptors.push_back(fd);
        }
    }
    bool one = received > 0 && !(message.msg_flags & MSG_CTRUNC) && rightsMessages == 1 &&
               descriptors.size() == 1;
    if (one)
        return descriptors.front();
    for (int fd : descriptors)
        ::close(fd);
    return -1;
}

int waitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int openDeviceWith(const std::vector<std::string>& command) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw FlashError::authorization("Cannot ask for authorization (" + std::to_string(errno) +
                                        ")");
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);

    pid_t child = -1;
    int error = command.empty() ? ENOENT : launch(command, theirs.get(), child);
    // Only the helper may hold the other end, so that ours sees the end of
    // the stream when the helper exits.
    theirs.close();
    if (error != 0)
        throw FlashError::authorization("Cannot run authopen: " +
                                        std::generic_category().message(error));

    Descriptor device(receiveDescriptor(ours.get()));
    int status = waitForExit(child);
    if (status != 0 || device.get() < 0)
        throw FlashError::authorization(refused);
    return device.release();
}

fs::path helperPath() {
    return installedHelper;
}

std::optional<std::string> helperCheck(const fs::path& helper, const fs::path& top) {
    if (!helper.is_absolute() || helper.lexically_normal() != helper)
        return helper.string() + " is not a plain absolute path";
    // A symbolic link anywhere on the way is refused rather than followed:
    // where it leads would need the same check all over again, and the
    // install step puts a plain file in plain folders. Write rights given
    // through an access control list show in the group bits (the list's
    // mask), so the mode bits are enough.
    auto check = [](const fs::path& path, bool folder) -> std::optional<std::string> {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            const int error = errno;
            if (error == ENOENT)
                return path.string() + " is missing";
            return path.string() + " cannot be checked (" + std::generic_category().message(error) +
                   ")";
        }
        if (S_ISLNK(status.st_mode))
            return path.string() + " is a symbolic link";
        if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
            return path.string() + (folder ? " is not a folder" : " is not a file");
        if (status.st_uid != 0)
            return path.string() + " does not belong to root";
        if (status.st_mode & (S_IWGRP | S_IWOTH))
            return path.string() + " can be changed by users other than root";
        return std::nullopt;
    };
    if (std::optional<std::string> problem = check(helper, false))
        return problem;
    for (fs::path folder = helper.parent_path();; folder = folder.parent_path()) {
        if (std::optional<std::string> problem = check(folder, true))
            return problem;
        if (folder == top || folder == folder.root_path())
            break;
    }
    return std::nullopt;
}

std::vector<std::string> helperCommand(const std::string& path, int flags) {
    std::vector<std::string> command;
    if (::geteuid() != 0)
        command.push_back("/usr/bin/pkexec");
    command.insert(command.end(),
                   {helperPath().string(), "-stdoutpipe", "-o", std::to_string(flags), path});
    return command;
}

int openDevice(const std::string& path, int flags) {
    // Whatever runs here runs as root once the password is typed: only a
    // helper that no one but root can have changed.
    if (std::optional<std::string> problem = helperCheck(helperPath()))
        throw FlashError::helperNotInstalled(*problem);
    return openDeviceWith(helperCommand(path, flags));
}

} // namespace morvex::AuthOpen
