// The network rig for tests of the network manager and of every program that talks over
// the network: set up once by a test binary's main, before any thread starts.
//
//   - The test process and everything it starts run in a PID namespace of their own, with
//     /proc mounted afresh there, so pidof and pgrep see only the programs under test and the
//     processes a test plants for them; and with /sys mounted afresh, so /sys/class/net shows
//     this network namespace's devices.
//   - The network namespace (the test's own, from enterOwnNetNamespace) holds lo, eth0 and
//     wlan0. eth0 is one end of a veth pair whose other end lan0 sits in the namespace "lan";
//     wlan0's peer ap0 sits in "ap"; "phone" is a third namespace, empty but for lo.
//   - Each peer namespace is held by a child process of the outer process (outside the PID
//     namespace) that starts, runs and stops peer daemons there by pid (startPeer ...), so no
//     stop by name from a program under test can reach a peer.
//   - rigRoot()'s etc/resolv.conf and var/lib/misc are bound over /etc/resolv.conf and
//     /var/lib/misc (where the machine has them) for the tests and the peers, so a real
//     udhcpc or udhcpd writes inside the rig.
// The peer namespaces live as long as the test process holds their sockets: start programs
// as its children; a process that replaced itself by exec would take them down.
// Nothing here touches the machine's own namespaces.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qotest {

// Sets the rig up (after enterOwnNetNamespace). Returns true in the process that goes on to
// run the tests; the outer process waits for it, takes the peer namespaces down and exits
// with its status, so it never returns. False (nothing changed) when not root. A user id
// other than 0 gets an entry in the rig's own /etc/passwd ("qotest", group 0), for
// programs that look their peer's user up (dbus-daemon refuses a user it cannot find).
bool enterNetworkRig(uid_t testUser = 0);

// As root, after enterOwnIpcNamespace(tag, false): a network namespace of its own, the rig,
// and then a user of its own with root's capabilities (becomeOwnQueueUser), for tests and
// benchmarks whose programs start busybox applets and shells (root's budget, said on standard
// error, where the user cannot be changed). False when the rig could not be set up.
bool enterNetworkRigAsOwnUser();

// Whether this process runs inside the rig.
bool inNetworkRig();

// The folder whose etc/resolv.conf and var/lib/misc the rig binds over the real ones.
const std::string& rigRoot();

// Peer daemons in the namespace "lan", "ap" or "phone", outside the PID namespace: the pid
// as the peer's namespace holder knows it, or -1.
pid_t startPeer(const std::string& peerNamespace, const std::vector<std::string>& argv);
// SIGTERM to a peer started there (SIGKILL after 5 s): its exit status, or -1.
int stopPeer(const std::string& peerNamespace, pid_t pid);
// Runs a program there to its end (ip addr add ...): its exit status, or -1.
int runInPeer(const std::string& peerNamespace, const std::vector<std::string>& argv);

// The real program of that name (/usr/sbin, /usr/bin, /sbin, /bin), or "".
std::string realProgram(const std::string& name);
// Runs the real program (ip, ifconfig) in this process's namespaces: its exit status, or -1.
int runRealProgram(const std::vector<std::string>& argv);

}  // namespace qotest
