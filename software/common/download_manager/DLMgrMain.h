// One download as the main component queues it and, for the active download, as the record
// that the main component and the worker share (always under DLMGR's DLMutex).
#pragma once

#include <cstdint>
#include <string>

#include "qo_fwmdownloadinfo.h"

struct DLMgrMain {
    static constexpr uint8_t kRetries = 64;

    int32_t id = 0;  // the entry's "id" and its position in fwm.fwmdownloadinfo
    std::string src;  // path on the server: the request target
    std::string dst;  // local file as the tree names it; written only inside /vum/fw (DlDestination.h)
    QoFwmdownloadinfo::downloadstatusEnum status = QoFwmdownloadinfo::kDownloadstatusDL_INIT;
    uint8_t retriesLeft = kRetries;
    uint32_t totalBytes = 0;
    uint32_t currentBytes = 0;
};
