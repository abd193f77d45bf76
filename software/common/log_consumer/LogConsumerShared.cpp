/*
 * Defines the one shared state object and the reset that puts its fields back to the start values
 * given in their declarations.
 */
#include "LogConsumerShared.h"

logConsumerSharedStruct logConsumerShared;

void logConsumerSharedStruct::reset() {
    // Taken here, and std::mutex is not recursive, so a caller must not already hold it.
    std::lock_guard<std::mutex> lock(logsMutex);
    alwaysBypassRandomDelay = true;
    skipPerFileDelay = true;
    dataUploadServerAddr.clear();
    dataUploadServerPort = -1;
    relayServerAddr.clear();
    relayServerPort = -1;
    dataUploadConnectDone = false;
    relayServerConnectDone = false;
    wifiAssociated = false;
    aapStateStr = "unregistered";
    sysId = "MOQSerialNumber";
    moqToken.clear();
    manualUpdate = false;
    sleepSeconds = 5;
    setDelayMinutes = false;
    resetLogConsumer = false;
    initialLogSending = true;
    offset = 0;
    dstOffset = 0;
    enableDst = false;
    loggingEnabled = false;
    lastActivityTime = {0, 0};
    inactivityExit = false;
}
