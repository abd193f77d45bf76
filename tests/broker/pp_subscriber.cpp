// A subscriber of the broker's tests, as a program of the controller is one: its own queue
// (held while it lives), registered and subscribed through the broker client, read in a loop
// that prints each message on a line of its own (line ends in it made blanks) (standard output, flushed at once). When the
// broker client asks again for its nodes (a new broker, or messages it missed), it gets them:
// the line "ask again" tells so, before the get.
//
//   pp_subscriber <comp_id> <queue> <paths to subscribe, ";" between> [slots [message size]]
//
// SIGSTOP and SIGCONT make it a hung and a resumed program. Ends on SIGTERM.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qo_pushpull_api.h"
#include "qo_settings.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: pp_subscriber <comp_id> <queue> <paths> [slots [message size [follow]]]\n");
        return 2;
    }
    qo::openLog("pp_subscriber", 0, LOG_USER);
    const eQO_CMP_IDs_ id = (eQO_CMP_IDs_)strtol(argv[1], nullptr, 0);
    const std::string queueName = argv[2];
    const std::string paths = argv[3];
    struct mq_attr attributes {};
    attributes.mq_maxmsg = argc > 4 ? atol(argv[4]) : 4;
    attributes.mq_msgsize = argc > 5 ? atol(argv[5]) : 4096;
    mq_unlink(qo::ipcName(queueName).c_str());
    const mqd_t queue = mq_open(qo::ipcName(queueName).c_str(), O_RDWR | O_CREAT, 0660, &attributes);
    if (queue == (mqd_t)-1) {
        perror("mq_open");
        return 1;
    }
    flock(queue, LOCK_SH);  // held while it lives, as a program holds its queue

    QoPushpullApi client;
    if (client.init("") != 0) return 1;
    client.on_broker_restart([&client, id, paths] {
        printf("ask again\n");
        fflush(stdout);
        client.get(id, paths);
    });
    client.comp_register(id, queueName, &attributes);
    client.subscribe(id, paths);
    // "follow": the program follows the log level, as every program of the controller does.
    if (argc > 6 && std::string(argv[6]) == "follow") client.follow_log_level(id);
    client.get(id, "/version", "started");

    std::unique_ptr<char[]> buffer(new char[attributes.mq_msgsize + 1]);
    for (;;) {
        const ssize_t received = mq_receive(queue, buffer.get(), (size_t)attributes.mq_msgsize, nullptr);
        if (received <= 0) continue;
        buffer[received] = '\0';
        // One line a message: a formatted document's line ends become blanks.
        for (char* c = buffer.get(); *c; ++c)
            if (*c == '\n') *c = ' ';
        printf("%s\n", buffer.get());
        fflush(stdout);
    }
}
