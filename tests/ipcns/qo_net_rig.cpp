/*
 * Builds a private network for the tests and moves them into it. enterNetworkRig forks a holder
 * process for each peer namespace, makes the veth pairs, then forks the first process of a new PID
 * namespace, which forks the process the tests go on in. Only that last process returns true; the
 * others serve, reap or wait, and then exit. The tests reach the holders through holderSockets,
 * one request and one reply at a time. When the tests end, their sockets close, the holders stop
 * their programs, and the outer process removes the rig's folder and exits with the tests' status.
 */
#include "qo_net_rig.h"

#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "qo_test_support.h"

namespace qotest {

namespace {

// Holders are started in this order. "lan" and "ap" each get the far end of a veth pair; "phone"
// gets no link here.
const char* const kPeerNamespaces[] = {"lan", "ap", "phone"};

bool rigEntered = false;
std::string rootFolder;
std::map<std::string, int> holderSockets;  // peer namespace -> the test's end of its socket

// A new network namespace starts with its loopback down. The flags are read first so that setting
// IFF_UP keeps the others.
void loopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    if (fd >= 0) close(fd);
}

// Binds the rig root's resolv.conf and lease folder over the real ones in this (private)
// mount namespace.
void bindRigFiles(bool withUser) {
    // Comes first: where the mounts are shared, the binds below would otherwise spread to the
    // namespace this one was copied from.
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    struct stat info {};
    if (withUser)
        mount((rootFolder + "/etc/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr);
    // A bind needs an existing target, so a system without this file or folder goes without the
    // bind.
    if (stat("/etc/resolv.conf", &info) == 0)
        mount((rootFolder + "/etc/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
    if (stat("/var/lib/misc", &info) == 0 && S_ISDIR(info.st_mode))
        mount((rootFolder + "/var/lib/misc").c_str(), "/var/lib/misc", nullptr, MS_BIND, nullptr);
}

// A program killed by a signal gives 128 plus its number, so SIGKILL, 9, gives 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One request to a holder: a letter, then NUL-separated words.
std::string packRequest(char kind, const std::vector<std::string>& words) {
    std::string request(1, kind);
    // Each word ends in a NUL, the last one too, so empty words survive. 'R' with "ip" and "link"
    // is sent as R, ip, NUL, link, NUL.
    for (const std::string& word : words) request += word + '\0';
    return request;
}

std::vector<std::string> unpackWords(const char* data, size_t length) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += data[i];
        }
    }
    return words;
}

// The pid only tells that the fork worked: a program that cannot be run shows later as exit status
// 127. The argument pointers lead into the local copy, which must live until execvp.
pid_t startChild(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(&argument[0]);
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child dies with the holder that started it, even if the holder is killed before it
        // can stop its peers.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Gives the exit status, -1 when there is no such child to wait for, or -2 when it still runs
// after ms. Statuses are not negative, so the three cannot be confused.
int waitChild(pid_t pid, int ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return exitStatus(status);
        if (done < 0) return -1;
        if (msSince(start) >= ms) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A peer namespace's holder: serves start, stop and run requests until the tests end (the
// socket closes), then stops what it started.
[[noreturn]] void holdPeerNamespace(int fd) {
    std::set<pid_t> peers;
    char buffer[8192];
    for (;;) {
        // The socket keeps message boundaries, so one recv takes one whole request, which must fit
        // the buffer. Requests are served one by one: a long 'R' holds up those behind it.
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        const std::vector<std::string> words = unpackWords(buffer + 1, (size_t)n - 1);
        long answer = -1;
        if (buffer[0] == 'S') {
            answer = startChild(words);
            if (answer > 0) peers.insert((pid_t)answer);
        } else if (buffer[0] == 'K' && !words.empty()) {
            const pid_t pid = (pid_t)std::atol(words[0].c_str());
            // Only programs started with 'S' and not yet stopped can be killed; another pid is
            // answered with -1.
            if (peers.count(pid)) {
                kill(pid, SIGTERM);
                answer = waitChild(pid, 5000);
                if (answer == -2) {
                    kill(pid, SIGKILL);
                    answer = waitChild(pid, 5000);
                }
                // Forgotten once stopped, since the kernel may give the number to another process.
                peers.erase(pid);
            }
        } else if (buffer[0] == 'R') {
            const pid_t pid = startChild(words);
            answer = pid > 0 ? waitChild(pid, 60000) : -1;
        }
        const std::string reply = std::to_string(answer);
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // All are signalled before the first wait, so that they shut down side by side.
    for (pid_t pid : peers) kill(pid, SIGTERM);
    for (pid_t pid : peers)
        if (waitChild(pid, 5000) == -2) kill(pid, SIGKILL);
    _exit(0);
}

// Blocks until the holder replies. Replies carry no mark of their request, so two threads must not
// ask the same holder at once. The -1 also stands for an unknown namespace or a holder that is
// gone.
long askHolder(const std::string& peerNamespace, char kind, const std::vector<std::string>& words) {
    const auto holder = holderSockets.find(peerNamespace);
    if (holder == holderSockets.end()) return -1;
    const std::string request = packRequest(kind, words);
    if (send(holder->second, request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
    char reply[32] = {};
    if (recv(holder->second, reply, sizeof reply - 1, 0) <= 0) return -1;
    return std::atol(reply);
}

// FTW_DEPTH visits a folder after its contents, as remove takes only empty folders; FTW_PHYS keeps
// the walk from following symbolic links out of the tree.
void removeTree(const std::string& folder) {
    nftw(
        folder.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// Looks in fixed system folders in this order and ignores PATH; the first one that holds an
// executable of that name wins.
std::string realProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string candidate = std::string(folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// argv must hold at least the program's name. Waits without a time limit and gives -1 when the
// program is not found or the fork fails.
int runRealProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> arguments = argv;
    arguments[0] = realProgram(argv[0]);
    if (arguments[0].empty()) return -1;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(&argument[0]);
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return exitStatus(status);
}

bool inNetworkRig() { return rigEntered; }

const std::string& rigRoot() { return rootFolder; }

// The pid is the holder's view, from outside the tests' PID namespace. It means nothing to kill()
// in a test and is to be handed to stopPeer.
pid_t startPeer(const std::string& peerNamespace, const std::vector<std::string>& argv) {
    return (pid_t)askHolder(peerNamespace, 'S', argv);
}

int stopPeer(const std::string& peerNamespace, pid_t pid) {
    return (int)askHolder(peerNamespace, 'K', {std::to_string(pid)});
}

int runInPeer(const std::string& peerNamespace, const std::vector<std::string>& argv) {
    return (int)askHolder(peerNamespace, 'R', argv);
}

bool enterNetworkRigAsOwnUser() {
    // Taken before the rig's PID namespace, where pids start again at 1.
    const uid_t user = kQueueUidBase + static_cast<uid_t>(getpid());
    // The network namespace comes first because eth0 and wlan0 are made in the one the caller is
    // in. What follows runs in the tests' process, so the outer process stays root for its
    // cleanup.
    if (!enterOwnNetNamespace() || !enterNetworkRig(user)) return false;
    // Where the user cannot be changed with capabilities kept, root's budget is shared, as before.
    if (becomeOwnQueueUser(user) != user) fprintf(stderr, "network rig: root's queue budget, not one of its own\n");
    return true;
}

// Returns true in a grandchild of the caller, not in the calling process, which ends here with the
// tests' status. A testUser of 0 means no user of its own and no passwd entry.
bool enterNetworkRig(uid_t testUser) {
    if (geteuid() != 0) return false;
    char folder[] = "/tmp/qo_rig_XXXXXX";
    if (!mkdtemp(folder)) return false;
    rootFolder = folder;
    // mkdir makes one level at a time, so parents stand before their children.
    for (const char* sub : {"/etc", "/var", "/var/lib", "/var/lib/misc"}) mkdir((rootFolder + sub).c_str(), 0755);
    writeFile(rootFolder + "/etc/resolv.conf", "");
    if (testUser != 0) {
        const std::string id = std::to_string(testUser);
        writeFile(rootFolder + "/etc/passwd",
                  readFile("/etc/passwd") + "qotest:x:" + id + ":0:test user:/nonexistent:/usr/sbin/nologin\n");
    }

    // The peer namespaces, each held by a child of this (outer) process.
    std::vector<pid_t> holders;
    std::map<std::string, pid_t> holderPids;
    for (const char* name : kPeerNamespaces) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const pid_t holder = fork();
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ends[0]);
            // A later holder inherits the test's ends of earlier sockets: the second has one, the
            // third two. If it kept them, the earlier holders would not see their sockets close
            // while it lives.
            for (const auto& other : holderSockets) close(other.second);
            if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(1);
            bindRigFiles(testUser != 0);
            loopbackUp();
            send(ends[1], "R", 1, MSG_NOSIGNAL);  // its own namespace exists now
            holdPeerNamespace(ends[1]);
        }
        // With this copy closed, a holder that dies early makes the recv below return 0 instead of
        // waiting for ever.
        close(ends[1]);
        // A veth end can be moved into the holder's namespace only once the holder has one.
        char ready = 0;
        if (holder < 0 || recv(ends[0], &ready, 1, 0) != 1) {
            fprintf(stderr, "network rig: the namespace \"%s\" could not be made\n", name);
            return false;
        }
        holderSockets[name] = ends[0];
        holderPids[name] = holder;
        holders.push_back(holder);
    }
    // ip finds the holders' namespaces by pid, so this must run before the tests' PID namespace,
    // where those pids are unknown. A failure is reported but does not stop the rig.
    bool links = runRealProgram({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "lan0", "netns",
                          std::to_string(holderPids["lan"])}) == 0 &&
                 runRealProgram({"ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "ap0", "netns",
                          std::to_string(holderPids["ap"])}) == 0;
    if (!links) fprintf(stderr, "network rig: the veth pairs could not be made\n");

    // The tests' PID namespace: its first process mounts /proc and /sys afresh and reaps.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        perror("network rig: unshare");
        _exit(1);
    }
    // Text still buffered at the fork would be printed by both processes.
    fflush(stdout);
    fflush(stderr);
    const pid_t init = fork();
    if (init == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        bindRigFiles(testUser != 0);
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        const pid_t tests = fork();
        if (tests == 0) {
            rigEntered = true;
            return true;
        }
        // The tests' process must hold the last copy of these ends, so that the holders see them
        // close when it ends.
        for (const auto& holder : holderSockets) close(holder.second);
        // Stays 1 if the tests could not be forked, as waitpid then finds no child and the loop
        // ends.
        int status = 1;
        // Reaps what the tests leave behind; its own end takes the rest of the namespace.
        for (;;) {
            int any = 0;
            const pid_t done = waitpid(-1, &any, 0);
            if (done < 0) break;
            if (done == tests) {
                status = exitStatus(any);
                break;
            }
        }
        _exit(status);
    }
    for (const auto& holder : holderSockets) close(holder.second);
    int status = 0;
    waitpid(init, &status, 0);
    // The holders end once the tests' sockets are closed. They are waited for before the tree is
    // removed, as their programs may still use the files bound from it.
    for (pid_t holder : holders) waitpid(holder, nullptr, 0);
    removeTree(rootFolder);
    fflush(stdout);
    _exit(exitStatus(status));
}

}  // namespace qotest
