// Tries the data broker from a shell: sends one request of any kind under any component id,
// then prints what arrives on the probe's own queue.
//
//   pp_probe [options] <kind> <comp_id> [buffer]
//   pp_probe [options] listen
//   pp_probe [options] remove
//   pp_probe [-q queue] unheld-remove [queue...]
//
//   kind      register unregister subscribe unsubscribe publish get save save_debug delete
//             clear init exit sync (sent as given: any other word goes to the broker too)
//   comp_id   decimal or 0x hex (1351, 0x40000020)
//   buffer    the request's text: paths, a document, a queue name; "register" without one
//             registers the probe's own queue
//
//   -q QUEUE  the probe's queue (default /pp_probe), created when missing and never flushed,
//             so what arrived between two runs is still there
//   -w MS     how long to wait for messages after sending (default 300; 0: print only what
//             is already waiting)
//   -d ID     destination component (sync)     -s TAG  sender tag (get)
//   -p        pack_and_send (get)              -n      notifyOnChangeOnly (subscribe)
//   -m NAME   broker instance name (queue /pushpull followed by NAME)
//
// Each message arriving is printed on a line of its own, as sent (up to its NUL). Queue
// names are the system's ("/jekbus"); QO_IPC_PREFIX and the queue geometry settings apply.
//
// The broker answers no publish, subscribe, delete or save: it only logs a request of an id
// that is not registered. So after such a request (and after a get) the probe asks a get of
// /version under the same id, tagged "pp_probe_check"; the broker handles requests in order,
// and no answer on the probe's queue within 5 s means the id is not registered to this queue
// (not at all, or to another queue, where the tagged answer lands and later probes drop it).
//
// "remove" removes the probe's own queue by name: its memory is given back once nobody holds
// it, so unregister every id registered to it first (the broker holds the queues it knows).
// "unheld-remove" removes any queue by name, a program's too, only when no process holds it
// (each program holds its own queue with a shared lock on its opening) and never makes it:
// the queues named after it, or -q's when none is; status 0 when each was removed or was not
// there, 1 when a process holds one. (One run for many: a stop that started the probe once a
// queue took seconds on a loaded machine.)
//
// Exit status: 0 when the request was queued (listen: always), 1 when it was not, 2 for a
// usage error, 3 when the broker refused it: the id is not registered to this queue.
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int usage() {
    fprintf(stderr,
            "usage: pp_probe [-q queue] [-w ms] [-d dst_id] [-s sender] [-p] [-n] [-m instance] <kind> <comp_id> "
            "[buffer]\n"
            "       pp_probe [-q queue] [-w ms] listen\n"
            "       pp_probe [-q queue] remove\n"
            "       pp_probe [-q queue] unheld-remove [queue...]\n");
    return 2;
}

bool parseId(const char* text, eQO_CMP_IDs_& id) {
    char* end = nullptr;
    const long long value = strtoll(text, &end, 0);
    if (!*text || *end) return false;
    id = (eQO_CMP_IDs_)(int32_t)value;
    return true;
}

constexpr char kCheckTag[] = "pp_probe_check";
constexpr char kCheckPrefix[] = "sender_id:pp_probe_check;";

struct timespec deadlineIn(long ms) {
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Prints every message arriving within `ms` milliseconds of now, but the answers to a
// registration check (this run's or an earlier probe's). With `untilCheck`, stops at the
// first such answer instead; true when one arrived.
bool printArrivals(mqd_t queue, long ms, bool untilCheck = false) {
    struct mq_attr attr {};
    if (mq_getattr(queue, &attr) != 0) return false;
    std::unique_ptr<char[]> buffer(new char[attr.mq_msgsize + 1]);
    const struct timespec deadline = deadlineIn(ms);
    for (;;) {
        const ssize_t got = mq_timedreceive(queue, buffer.get(), attr.mq_msgsize, nullptr, &deadline);
        if (got < 0) return false;
        buffer[got] = '\0';
        if (std::strncmp(buffer.get(), kCheckPrefix, sizeof kCheckPrefix - 1) == 0) {
            if (untilCheck) return true;
            continue;
        }
        printf("%s\n", buffer.get());
        fflush(stdout);
    }
}

// Kinds the broker refuses silently for an id that is not registered.
bool refusedSilently(const std::string& kind) {
    return kind == "publish" || kind == "subscribe" || kind == "unsubscribe" || kind == "get" || kind == "delete" ||
           kind == "clear" || kind == "save" || kind == "save_debug";
}

// A stopped program's queue, by name, when no process holds it any more.
int removeUnheld(const std::string& queueName) {
    const std::string name = qo::ipcName(queueName);
    const mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (queue == (mqd_t)-1) {
        if (errno == ENOENT) return 0;
        fprintf(stderr, "pp_probe: cannot open queue %s: %s\n", queueName.c_str(), strerror(errno));
        return 1;
    }
    const bool held = flock(queue, LOCK_EX | LOCK_NB) != 0;
    mq_close(queue);
    if (held) {
        fprintf(stderr, "pp_probe: queue %s is held by a running program: left\n", queueName.c_str());
        return 1;
    }
    if (mq_unlink(name.c_str()) != 0 && errno != ENOENT) {
        fprintf(stderr, "pp_probe: cannot remove queue %s: %s\n", queueName.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qo::openLog("pp_probe", 0, LOG_USER);
    std::string queueName = "/pp_probe";
    long waitMs = 300;
    eQO_CMP_IDs_ destination = QO_CMPID_RESERVED;
    std::string sender;
    bool pack = false;
    bool notifyOnChangeOnly = false;
    std::string instance;
    int option;
    while ((option = getopt(argc, argv, "q:w:d:s:pnm:")) != -1) {
        switch (option) {
            case 'q': queueName = optarg; break;
            case 'w': waitMs = strtol(optarg, nullptr, 10); break;
            case 'd':
                if (!parseId(optarg, destination)) return usage();
                break;
            case 's': sender = optarg; break;
            case 'p': pack = true; break;
            case 'n': notifyOnChangeOnly = true; break;
            case 'm': instance = optarg; break;
            default: return usage();
        }
    }
    if (optind >= argc) return usage();
    const std::string kind = argv[optind];

    if (kind == "unheld-remove") {
        if (optind + 1 == argc) return removeUnheld(queueName);
        int status = 0;
        for (int i = optind + 1; i < argc; ++i) status |= removeUnheld(argv[i]);
        return status;
    }

    struct mq_attr geometry {};
    geometry.mq_maxmsg = qo::settings().mqMaxMsg;
    geometry.mq_msgsize = qo::settings().mqMsgSize;
    qo_set_mqueue_limits();
    mqd_t queue = QoPushpullApi::qo_mq_open(queueName, O_RDWR, 0660, &geometry);
    if (queue == (mqd_t)-1) {
        const int error = errno;
        fprintf(stderr, "pp_probe: cannot open queue %s: %s\n", queueName.c_str(), strerror(error));
        if (error == EMFILE)
            fprintf(stderr,
                    "pp_probe: this user's queue memory (ulimit -q) is used up by queues open anywhere on the "
                    "machine, in every namespace: remove the probes' queues you no longer need (the broker "
                    "still holds the ones it knows until it stops), or stop run.sh first\n");
        else if (error == EINVAL)
            fprintf(stderr,
                    "pp_probe: %ld messages of %ld bytes are more than the kernel allows (fs.mqueue.msg_max, "
                    "fs.mqueue.msgsize_max): give QO_MQ_MAXMSG or QO_MQ_MSGSIZE less\n",
                    (long)geometry.mq_maxmsg, (long)geometry.mq_msgsize);
        return 1;
    }

    if (kind == "remove") {
        mq_close(queue);
        if (mq_unlink(qo::ipcName(queueName).c_str()) != 0) {
            fprintf(stderr, "pp_probe: cannot remove queue %s: %s\n", queueName.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    int status = 0;
    if (kind != "listen") {
        if (argc - optind < 2 || argc - optind > 3) return usage();
        eQO_CMP_IDs_ id;
        if (!parseId(argv[optind + 1], id)) return usage();
        std::string buffer = argc - optind == 3 ? argv[optind + 2] : "";
        if (kind == "register" && buffer.empty()) buffer = queueName;
        QoPushpullApi api(instance);
        const std::string envelope = api.build_json_post_msg(id, buffer, kind, kind == "register" ? &geometry : nullptr,
                                                             notifyOnChangeOnly, sender, destination, pack);
        if (envelope.empty() || api.post_msg_to_pushpull_data(envelope) != 0) {
            // The common cause: run.sh was started as root (sudo) and the probe runs as another
            // user, whom the broker's queue (mode 0660) does not let in.
            const std::string broker = qo::ipcName("/pushpull" + instance);
            const mqd_t brokerQueue = mq_open(broker.c_str(), O_WRONLY | O_NONBLOCK);
            if (brokerQueue == (mqd_t)-1 && errno == EACCES)
                fprintf(stderr,
                        "pp_probe: the request could not be queued: the broker's queue %s is another user's (run "
                        "the probe as the user who started the broker: after sudo tools/run.sh, in a sudo -s shell)\n",
                        broker.c_str());
            else
                fprintf(stderr, "pp_probe: the request could not be queued\n");
            if (brokerQueue != (mqd_t)-1) mq_close(brokerQueue);
            status = 1;
        } else if (refusedSilently(kind)) {
            const std::string check = api.build_json_post_msg(id, "/version", "get", nullptr, false, kCheckTag,
                                                              QO_CMPID_RESERVED, false);
            // What arrives meanwhile is printed: the probe's queue must not stay full. The
            // patience is not scaled: a test's time scale would make it milliseconds, and a
            // request a busy broker took would look refused.
            if (check.empty() || api.post_msg_to_pushpull_data(check) != 0 || !printArrivals(queue, 5000, true)) {
                fprintf(stderr,
                        "pp_probe: refused: the broker did not answer id %s on %s; it takes requests only of an "
                        "id registered to the queue that asks (pp_probe -q %s register %s)\n",
                        argv[optind + 1], queueName.c_str(), queueName.c_str(), argv[optind + 1]);
                status = 3;
            }
        }
    }
    printArrivals(queue, waitMs);
    mq_close(queue);
    return status;
}
