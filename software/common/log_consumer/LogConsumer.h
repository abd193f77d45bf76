// The upload side of the log consumer, on the main thread: passes over the log-type table
// again and again, keeps the two server connections up, lists each type's folder, sends the
// finished files one at a time and marks each sent file read-only. The folders are the only
// record of what was uploaded: a file is finished when no process holds it open and sent
// once it is no longer writable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LogConsumerLogger.h"
#include "LogUploader.h"
#include "log_consumer_types.h"

class LogConsumer {
public:
    explicit LogConsumer(std::unique_ptr<LogUploader> uploader);

    void init(const std::vector<logConsumerType>& table, int sleepSeconds, const std::string& address, int port);
    // The upload loop; returns when the log consumer shall end.
    void execute();

    // The names in the folder in directory order ("." and ".." left out), empty when it
    // cannot be opened.
    static std::vector<std::string> getFileList(const std::string& folder);
    // 0 ready to send (mode exactly 0100644 and open nowhere), 1 not to be sent (any other
    // mode), -1 cannot be opened or still open in some process.
    static int checkReadOnly(const std::string& path);
    static int getNotReadOnlySize(const std::vector<std::string>& listing, const std::string& folder,
                                  bool useLogFinder);
    void sleepSharedSeconds();

    int sendFile(const std::string& filename, const std::string& filetype, servers logSrv,
                 const std::string& shortFilename);

    LogConsumerLogger logger;
    std::vector<logConsumerType> logInfo;

private:
    // One pass over the table; false when the loop shall end.
    bool pass();
    // Sends the ready files of one row; updates the pass's outcome.
    void sendRow(const logConsumerType& row, bool& sendSuccess, bool& debugExit, int& totalNumFilesFound);

    std::unique_ptr<LogUploader> uploader_;
};
