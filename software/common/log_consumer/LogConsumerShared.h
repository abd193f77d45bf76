// The state the log consumer's threads share, under its one lock `logsMutex`. Each access
// takes the lock for a few field copies; text fields are copied out and used after it.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

struct logConsumerSharedStruct {
    bool alwaysBypassRandomDelay = true;
    bool skipPerFileDelay = true;
    std::mutex logsMutex;
    // Every field below is guarded by logsMutex.
    std::string dataUploadServerAddr;
    int dataUploadServerPort = -1;
    std::string relayServerAddr;
    int relayServerPort = -1;
    bool dataUploadConnectDone = false;
    bool relayServerConnectDone = false;
    bool wifiAssociated = false;
    std::string aapStateStr = "unregistered";
    std::string sysId = "MOQSerialNumber";
    std::string moqToken;
    bool manualUpdate = false;
    int sleepSeconds = 5;
    bool setDelayMinutes = false;
    bool resetLogConsumer = false;
    bool initialLogSending = true;
    int offset = 0;
    int dstOffset = 0;
    bool enableDst = false;
    bool loggingEnabled = false;
    struct timespec lastActivityTime = {0, 0};  // monotonic seconds; 0: no activity recorded
    bool inactivityExit = false;

    // Gives every field its start value (under the lock).
    void reset();
};

extern logConsumerSharedStruct logConsumerShared;
