// How far the broker trusts a requester; derived from its component id by value ranges.
#pragma once

#include "qo_cmp_ids.h"

enum eQO_COMPONENT_CLASS_ {
    QO_INTERNAL = 0,       // programs of the system: every node may be written
    QO_LOCAL_CLIENT = 1,   // web clients of the web gateway instances (local, remote, Wi-Fi Direct)
    QO_REMOTE_CLIENT = 2,  // the remote gateway's data identifiers
};

// A web client of a gateway instance (local, remote or Wi-Fi Direct). Its queue is read only
// when a browser asks for it, so a full one says nothing about the health of the controller:
// the broker never waits for room in it and the queue monitor never reboots for it.
inline bool qo_is_web_client(eQO_CMP_IDs_ id) {
    return (id >= QO_CMPID_WEBSERVER_GATEWAY_C0 && id <= QO_CMPID_WEBSERVER_GATEWAY_END) ||
           (id >= QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C0 && id <= QO_CMPID_WEBSERVER_GATEWAY_REMOTE_END) ||
           (id >= QO_CMPID_WEBSERVER_GATEWAY_WIFID_C0 && id <= QO_CMPID_WEBSERVER_GATEWAY_WIFID_END);
}
