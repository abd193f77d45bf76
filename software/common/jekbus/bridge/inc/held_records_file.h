// The board records the link acknowledged and the bridge has not yet written, held in a file:
// a board never sends a record again once its ACK went out, so each one is appended and
// synced before the link acknowledges it, marked written once its row is in its log, and
// taken again by the next bridge when it was not. Records are the frames that become rows
// of the unit logs: parameter changes (7), alarm transitions (8) and operational records
// (type 0, function 16).
//
// One line an entry: "R <id> <frame bytes in hex>" (synced) and "D <id>" (the row written; no
// sync: a lost mark only makes the next bridge take the record again, and the logs take a
// record taken again once). A line cut by a power cut is ignored. The file is made with the
// first record, and rewritten to the records not yet written once it grew, and at start when
// it holds more.
//
// The receive thread takes the records (`keep`), the main thread marks them; one lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p_frame.h"

class HeldRecordsFile {
public:
    // The file is rewritten once it grew by this since it was last written whole.
    static constexpr long kRewriteBytes = 16384;

    static std::string defaultPath();
    // Whether the frame (its received bytes) is a record the file holds.
    static bool isRecord(const uint8_t* frame, int received);

    explicit HeldRecordsFile(std::string path = defaultPath());
    ~HeldRecordsFile();
    HeldRecordsFile(const HeldRecordsFile&) = delete;
    HeldRecordsFile& operator=(const HeldRecordsFile&) = delete;

    // Reads what an earlier bridge left: the records it had not written, oldest first, each
    // tagged with its entry and as taken again. Rewrites the file to them and opens it for
    // appending. Once, before the receive thread runs.
    std::vector<std::unique_ptr<p2p_if_msg>> open();
    // The link's keeper (receive thread): a record is appended, synced and tagged; true. False
    // for a record that repeats the last record taken, byte for byte with its sequence (the
    // board sent it again: its ACK was lost, came late, or the bridge ended before sending
    // it). Any other frame is not held; true. When the file cannot be written the record is
    // taken unheld, with a warning: a full or failed disk loses the row all the same.
    bool keep(p2p_if_msg& message);
    // The entry's row is written (or the record was dropped): it is not taken again.
    void written(long id);
    // Records taken and not yet marked written.
    size_t pending();

private:
    bool appendLine(const std::string& line, bool sync);
    // The records not written and the last record taken, as the file holds them.
    std::string keptText() const;
    void rewrite();
    void openForAppending();

    const std::string path_;
    std::mutex lock_;
    int fd_ = -1;                          // lock_
    long nextId_ = 1;                      // lock_
    long bytes_ = 0;                       // lock_: the file's length as written
    long rewriteAt_ = kRewriteBytes;       // lock_
    std::map<long, std::string> pending_;  // lock_: id -> frame bytes, oldest first
    long lastId_ = 0;                      // lock_: the last record taken, 0 for none
    std::string last_;                     // lock_: its bytes, "" after any other frame
    bool warned_ = false;                  // lock_
};
