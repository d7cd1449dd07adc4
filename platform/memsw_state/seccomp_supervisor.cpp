// The seccomp way of the stand-in: the driver's requests stop at a user
// notification filter, and a supervisor process answers them for the node's
// descriptors, copying the value across with process_vm_readv/writev.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "driver_state.h"
#include "support/descriptor.h"
#include "support/seccomp.h"
#include "support/tracee.h"

namespace memsw_state_driver {
namespace {

// The low 32 bits of the request argument (the kernel's unsigned int cmd).
constexpr uint32_t kRequestWord = offsetof(seccomp_data, args[1]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

// Buffers for the kernel's notification structures, sized before the fork so
// that the supervisor never allocates.
constexpr size_t kNotificationSpace = 512;

struct TargetMemory final : CallerMemory {
    pid_t pid;
    explicit TargetMemory(pid_t target) : pid(target) {}
    bool read(uint64_t address, int64_t *value) override {
        return support::read_tracee_memory(pid, address, value, sizeof *value) == sizeof *value;
    }
    bool write(uint64_t address, int64_t value) override {
        return support::write_tracee_memory(pid, address, &value, sizeof value) == sizeof value;
    }
};

// The driver's four threshold requests notify the listener; every other
// call runs.
int install_filter() {
    const sock_filter judge[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kRequestWord),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kGetMemThreshold, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kSetSwapThreshold, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    return support::install_seccomp_filter(SECCOMP_RET_ALLOW, judge, SECCOMP_FILTER_FLAG_NEW_LISTENER);
}

// One byte of data carrying one descriptor (SCM_RIGHTS) in its control part.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;
};

bool send_descriptor(int socket, int fd) {
    DescriptorMessage packet;
    msghdr &message = packet.message;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &message, 0) == 1;
}

int receive_descriptor(int socket) {
    DescriptorMessage packet;
    msghdr &message = packet.message;
    if (::recvmsg(socket, &message, 0) != 1) return -1;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// The kernel reads an ioctl's descriptor as an unsigned int: the argument's
// low 32 bits.
bool targets_node(const State &state, pid_t pid, uint64_t fd) {
    struct stat status;
    return support::stat_tracee_descriptor(pid, static_cast<int>(fd), status) && status.st_dev == state.node_device &&
           status.st_ino == state.node_inode;
}

void answer_one(State &state, int listener, seccomp_notif &request, seccomp_notif_resp &response) {
    response.id = request.id;
    const bool ours = targets_node(state, static_cast<pid_t>(request.pid), request.data.args[0]);
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request.id) != 0) return;  // the caller is gone
    if (!ours) {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
        TargetMemory memory(static_cast<pid_t>(request.pid));
        const int result = serve(state, request.data.args[1], request.data.args[2], memory);
        if (result < 0) {
            response.error = result;
        } else {
            response.val = result;
        }
    }
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

[[noreturn]] void supervise(State &state, int listener, void *request_space, void *response_space) {
    for (;;) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) _exit(0);
        if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) _exit(0);  // nobody left to serve
        if (!(entry.revents & POLLIN)) continue;
        std::memset(request_space, 0, kNotificationSpace);
        std::memset(response_space, 0, kNotificationSpace);
        auto &request = *static_cast<seccomp_notif *>(request_space);
        auto &response = *static_cast<seccomp_notif_resp *>(response_space);
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            _exit(0);
        }
        answer_one(state, listener, request, response);
    }
}

bool notification_sizes_fit() {
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return false;
    return sizes.seccomp_notif <= kNotificationSpace && sizes.seccomp_notif_resp <= kNotificationSpace;
}

// The supervisor process, from the fork on: it waits for the listener on
// socket, then answers until the parent is gone.
[[noreturn]] void run_supervisor(State &state, int socket, pid_t parent) {
    alignas(seccomp_notif) static char request_space[kNotificationSpace];
    alignas(seccomp_notif_resp) static char response_space[kNotificationSpace];
    // Keep nothing of the parent's open: a write end of the node held
    // here would hide the parent's hang-up.
    const unsigned own = static_cast<unsigned>(socket);
    if (own > 0) ::close_range(0, own - 1, 0);
    ::close_range(own + 1, ~0u, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    const int listener = receive_descriptor(socket);
    if (listener < 0) _exit(0);
    supervise(state, listener, request_space, response_space);
}

}  // namespace

pid_t start_seccomp_supervisor(State *state, std::string *why) {
    if (!notification_sizes_fit()) {
        *why = std::string("seccomp user notification unavailable: ") + std::strerror(errno);
        return -1;
    }
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t supervisor = ::fork();
    if (supervisor == 0) run_supervisor(*state, sockets[1], parent);
    support::close_descriptor(sockets[1]);
    const support::Descriptor channel(sockets[0]);
    if (supervisor < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    // Closed on return: the supervisor then holds the only copy.
    const support::Descriptor listener(install_filter());
    const int saved = errno;
    const bool sent = listener.is_open() && send_descriptor(channel.get(), listener.get());
    if (!sent) {
        *why = std::string("seccomp user-notification filter: ") + std::strerror(!listener.is_open() ? saved : errno);
        ::kill(supervisor, SIGKILL);
        ::waitpid(supervisor, nullptr, 0);
        return -1;
    }
    return supervisor;
}

}  // namespace memsw_state_driver
