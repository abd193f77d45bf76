// The gateway's parts as the HTTP server and the dispatcher reach them: the instance and the
// part that serves each operation. Made by the core with the parts, which outlive the server.
#pragma once

struct WgInstance;
class WgSessions;
class WgDataTree;
class WgLogDownload;
class WgFwUpload;
class WgComLog;

struct WgParts {
    WgInstance& instance;
    WgSessions& sessions;        // Connect .. ConnectQueueFlush, Access, ChangePasscode
    WgDataTree& dataTree;        // Publish, Subscribe, Unsubscribe, RequestData
    WgLogDownload& logDownload;  // Download
    WgFwUpload& upload;          // Upload
    WgComLog& comLog;            // written by the serving threads once started
};
