// The receiving end of a firmware upload: the parts of a multipart request that the Upload
// request opened are written into the firmware folder, the first part of each request only.
// A part is written under a hidden temporary name and takes its own name at its end, so a
// cut connection or a failed write leaves no file behind. Used by the serving threads under
// the server's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "qo_http_message.h"

struct WgInstance;

enum eQO_FILE_UPLOAD_STATUS_ : int32_t {
    QO_FILE_UPLOAD_IDLE = 0,
    QO_FILE_UPLOAD_STARTED = 1,
    QO_FILE_UPLOAD_ZIP = 2,
    QO_FILE_UPLOAD_HASH = 3,
};

class WgFwReceiver {
public:
    // `folder`: the firmware folder on disk; `announced`: its name in the announcement.
    WgFwReceiver(std::string folder, std::string announced);
    ~WgFwReceiver();
    WgFwReceiver(const WgFwReceiver&) = delete;
    WgFwReceiver& operator=(const WgFwReceiver&) = delete;

    // A file name a part may be stored under: [A-Za-z0-9._-], no leading dot, ending in
    // ".zip" or ".hash".
    static bool usableName(const std::string& name);

    // The Upload request allowed the connection's upload for the device.
    void start(uint64_t connId, const std::string& deviceAddress);
    void partBegin(uint64_t connId, const std::string& fileName);
    // False when the write failed (the rest of the upload is then skipped).
    bool partData(uint64_t connId, const char* data, size_t size);
    // A package's end announces it through `instance` (when not null).
    void partEnd(uint64_t connId, WgInstance* instance = nullptr);
    // The reply that ends the upload; the connection's upload is over.
    qo::http::Reply finish(uint64_t connId);
    // The connection is gone: an unfinished part is removed.
    void drop(uint64_t connId);

private:
    struct conn_data {
        eQO_FILE_UPLOAD_STATUS_ fileUpload = QO_FILE_UPLOAD_IDLE;
        std::string jekFwUpdateDeviceAddress;
        int fd = -1;            // the open temporary file; owned here, closed by discard or keep
        std::string name;       // the part's file name
        std::string temporary;  // the name it is written under until its end
        const char* failure = nullptr;  // the 500 reason once opening or writing failed
    };
    // The temporary file closed and removed.
    void discard(conn_data& c);
    // Removes older board packages before a new digest arrives.
    void removeBoardPackages(int folder);

    std::string folder_, announced_;
    std::map<uint64_t, conn_data> connections_;
    // The last digest's path, shared by every connection: the pair comes in two requests,
    // and the next package part's end announces it with the package (or drops it).
    std::string hashFileName;
};
