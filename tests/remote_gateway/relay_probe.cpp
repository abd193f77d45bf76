// relay_probe: sends one relay request through a WebConnection and prints the reply record.
//
//   relay_probe [-p port] [-c connect_ms] [-b backoff_ms] [-r retry_ms] [-e sender] [-t target]
//               host publish DATA | data | pin | utility
//
// The connection goes to port 80 of host (the port is only logged, as the gateway does). The
// probe drives its own poll thread and one-second tick (QO_TIME_SCALE applies).
#include "MessageObj.h"
#include "RelayClientLoop.h"
#include "RelayHost.h"
#include "UtilityObj.h"
#include "WebConnection.h"
#include "qo_settings.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: relay_probe [-p port] [-c connect_ms] [-b backoff_ms] [-r retry_ms] [-e sender] "
                 "[-t target] host publish DATA | data | pin | utility\n");
    // Status 2 marks a bad command line or host; 1 is kept for a request that failed.
    return 2;
}

void printRecord(bool result, const HTTP_RSP_STR& reply) {
    std::printf("result: %s\n", result ? "true" : "false");
    // An empty code text is taken as no reply, so the remaining fields are not printed. The result
    // line comes first in both cases.
    if (reply.codeText.empty()) {
        std::printf("no reply\n");
        return;
    }
    std::printf("code: %d\ncode text: %s\nreason: %s\nbody length: %d\nremaining: %d\nbody: %s\n", reply.code,
                reply.codeText.c_str(), reply.reason.c_str(), reply.bodyLength, reply.remaining, reply.body.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    qo::openLog("relay_probe", LOG_ODELAY, LOG_USER);
    CONN_PARAM_S params;
    // The defaults hold unless an option replaces them; the times are in milliseconds.
    params.port = 80;
    params.connectTimeout = 5000;
    params.respTimeout = 24000;
    params.backOffTime = 60000;
    params.connectRetryPeriod = 5000;
    std::string sender = "MOQSerialNumber", target;
    int option;
    while ((option = getopt(argc, argv, "p:c:b:r:e:t:")) != -1) {
        switch (option) {
            case 'p': params.port = std::atoi(optarg); break;
            case 'c': params.connectTimeout = std::atoi(optarg); break;
            case 'b': params.backOffTime = std::atoi(optarg); break;
            case 'r': params.connectRetryPeriod = std::atoi(optarg); break;
            case 'e': sender = optarg; break;
            case 't': target = optarg; break;
            // getopt comes here for an unknown option and for one whose argument is missing.
            default: return usage();
        }
    }
    // Host and request kind must remain after the options: "relay_probe -p 80 host data" has argc
    // 5 and optind 3, which leaves exactly two.
    if (argc - optind < 2) return usage();
    params.host = argv[optind];
    const std::string kind = argv[optind + 1];
    // A refused host ends the run before the loop and the connection exist.
    if (!RelayHostValid(params.host)) {
        std::fprintf(stderr, "relay_probe: not a host name or address: %s\n", params.host.c_str());
        return 2;
    }

    // Declared before the connection, which is built on its client, so the loop is destroyed after
    // it.
    RelayClientLoop loop;
    WebConnection connection(loop.Client(), params);
    loop.Add(&connection);
    loop.Start(true);

    int status = 0;
    if (kind == "publish") {
        if (argc - optind < 3) return usage();
        // The message object holds a pointer to the connection and lives only in this branch, so
        // it is gone before the loop is stopped below.
        MessageObj message(&connection, sender);
        const bool result = message.SendPublishAPI(target, argv[optind + 2]);
        // Printed whether or not the request succeeded, so a failed run still shows its envelope.
        std::printf("envelope: %s\n", message.Envelope().c_str());
        printRecord(result, message.Reply());
        status = result ? 0 : 1;
    } else if (kind == "data") {
        MessageObj message(&connection, sender);
        std::string list;
        const bool result = message.RequestFirmwareFileList(target, list);
        // The list itself is not printed; the output shows the reply's body instead.
        printRecord(result, message.Reply());
        status = result ? 0 : 1;
    } else if (kind == "pin") {
        MessageObj message(&connection, sender);
        std::string pin;
        const bool result = message.RequestRegistrationPin(pin);
        printRecord(result, message.Reply());
        // The pin line appears only on success; on failure the record above is all there is.
        if (result) std::printf("pin: %s\n", pin.c_str());
        status = result ? 0 : 1;
    } else if (kind == "utility") {
        UtilityObj utility(&connection, sender);
        // Starts at zero and is printed only when the request succeeded.
        int32_t time = 0;
        const bool result = utility.GetTimeFromServer(time);
        std::printf("envelope: %s\n", utility.Envelope().c_str());
        printRecord(result, utility.Reply());
        if (result) std::printf("time: %d\n", (int)time);
        status = result ? 0 : 1;
    } else {
        return usage();
    }
    // Output to a pipe is buffered, so flushing here delivers the record before the shutdown
    // steps, however long they take.
    std::fflush(stdout);
    // The loop is stopped before the connection is removed from it, and both happen before the
    // connection is destroyed on return.
    loop.Stop();
    loop.Remove(&connection);
    return status;
}
