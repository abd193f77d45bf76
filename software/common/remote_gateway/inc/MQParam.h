// One of the remote gateway's two queues with its broker client and the component id it
// registered. A record not in use has no queue (-1), no buffer, no client, id 0, no name.
#pragma once

#include "qo_cmp_ids.h"
#include "qo_pushpull_api.h"

#include <mqueue.h>

#include <memory>
#include <string>
#include <vector>

struct MQParam {
    mqd_t queue = (mqd_t)-1;
    std::vector<char> buffer;  // receive buffer, the queue's own message size
    long messageSize = 0;
    std::unique_ptr<QoPushpullApi> api;
    eQO_CMP_IDs_ id = (eQO_CMP_IDs_)0;
    std::string name;
};

// Puts the record into its unused state (the queue is not closed here).
void InitMsgQueueParams(MQParam* q);
