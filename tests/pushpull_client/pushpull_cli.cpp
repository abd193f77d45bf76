// Drives the broker client from the command line, for people and tests alike.
//
//   pushpull_cli publish <comp_id> <document>      send a publish request to "/pushpull"
//   pushpull_cli get <comp_id> <paths> [sender]    send a get request
//   pushpull_cli register <comp_id> <queue>        register a queue (geometry from the settings)
//   pushpull_cli create <queue>                    create or open a program queue, flushing it
//   pushpull_cli send <queue> <text>...            put texts into a queue (created when missing)
//   pushpull_cli receive <queue> <ms>              wait for one message on a receive queue
//   pushpull_cli remove <queue>                    remove a queue
//
// Queue names are the system's ("/jekbus"); QO_IPC_PREFIX and the other settings apply.
// Log lines go to syslog, and to stderr with QO_LOG_STDERR=1. Exit status 0 on success.
#include "qo_pushpull_api.h"
#include "qo_settings.h"

#include <fcntl.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
    fprintf(stderr,
            "usage: pushpull_cli publish <comp_id> <document> | get <comp_id> <paths> [sender] |\n"
            "       register <comp_id> <queue> | create <queue> | send <queue> <text>... |\n"
            "       receive <queue> <ms> | remove <queue>\n");
    return 2;
}

eQO_CMP_IDs_ componentId(const char* text) {
    return (eQO_CMP_IDs_)strtol(text, nullptr, 0);
}

struct mq_attr geometry() {
    struct mq_attr attr {};
    attr.mq_maxmsg = qo::settings().mqMaxMsg;
    attr.mq_msgsize = qo::settings().mqMsgSize;
    return attr;
}

}  // namespace

int main(int argc, char** argv) {
    qo::openLog("pushpull_cli", 0, LOG_USER);
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "publish" && argc == 4) {
        QoPushpullApi api;
        return api.publish(componentId(argv[2]), argv[3]) == 0 ? 0 : 1;
    }
    if (command == "get" && (argc == 4 || argc == 5)) {
        QoPushpullApi api;
        return api.get(componentId(argv[2]), argv[3], argc == 5 ? argv[4] : "", false) == 0 ? 0 : 1;
    }
    if (command == "register" && argc == 4) {
        QoPushpullApi api;
        struct mq_attr attr = geometry();
        return api.comp_register(componentId(argv[2]), argv[3], &attr) == 0 ? 0 : 1;
    }
    if (command == "create" && argc == 3) {
        struct mq_attr attr = geometry();
        mqd_t queue = QoPushpullApi::message_queue_create_and_error_handling(argv[2], O_RDWR | O_CREAT, 0660, &attr);
        if (queue == (mqd_t)-1) return 1;
        mq_close(queue);
        return 0;
    }
    if (command == "send" && argc >= 4) {
        struct mq_attr attr = geometry();
        mqd_t queue = QoPushpullApi::qo_mq_open(argv[2], O_RDWR, 0660, &attr);
        if (queue == (mqd_t)-1) return 1;
        int status = 0;
        for (int i = 3; i < argc && status == 0; ++i)
            if (mq_send(queue, argv[i], std::string(argv[i]).size() + 1, 1) != 0) status = 1;
        mq_close(queue);
        return status;
    }
    if (command == "receive" && argc == 4) {
        auto queue = QoPushpullApi::create_receive_queue(argv[2], (int)qo::settings().mqMaxMsg,
                                                         (int)qo::settings().mqMsgSize);
        if (!queue) return 1;
        ssize_t length = queue->timed_receive(atoi(argv[3]));
        if (length <= 0) return 1;
        printf("%s\n", queue->get_queue_buffer());
        return 0;
    }
    if (command == "remove" && argc == 3) return mq_unlink(qo::ipcName(argv[2]).c_str()) == 0 ? 0 : 1;
    return usage();
}
