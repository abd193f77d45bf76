// SYNC with the boards and the polling of the boards, on the SYNC and polling timers.
#include "board_poller.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "JEK_Data_Check.h"
#include "frame_writer.h"
#include "jekbus_broker.h"
#include "jekbus_records.h"
#include "p2p_frame.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_version.h"

namespace {

constexpr int kSyncRetryMs = 5000;
constexpr int kPollMs = 1000;
constexpr int kPollWaitingMs = 2000;
// Turns after which pollState is cleared and the boards are asked for their identity again. The
// count restarts at 1, so the first clearing comes after 280 turns from 0 and later ones after
// 279.
constexpr int kPollStatesReset = 280;

// Frames sent while it lives are polls of the key; none is sent while a poll of that key
// still waits for the boards, so a silent board never collects a backlog of stale polls.
class PollScope {
public:
    // waiting_ is read once, before the key is opened, and frames sent inside the scope do not
    // change it. The caller has to test waiting() itself, as the scope holds nothing back.
    PollScope(FrameWriter& frames, int key) : frames_(frames), waiting_(frames.pollWaiting(key)) {
        frames_.beginPoll(key);
    }
    // Runs on every way out, early returns included, so a later frame that is no poll does not go
    // out under this key.
    ~PollScope() { frames_.endPoll(); }
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;
    bool waiting() const { return waiting_; }

private:
    FrameWriter& frames_;
    bool waiting_;
};

}  // namespace

// Takes the broker's answer to /version and announces its schema to the boards with a SYNC.
// Without a schema version it neither sends nor touches the timer.
void BoardPoller::pdo_VersionObj(QoVersion* version) {
    syslog(LOG_DEBUG, "Enter  %s\n", "pdo_VersionObj");
    std::string schema;
    if (version->getSchemaVersion(&schema)) {
        syslog(LOG_NOTICE, "pdo_VersionObj: %s", schema.c_str());
        // The announcement repeats until the boards answer: one waiting at a time is enough.
        const PollScope poll(frames, kPollAllBoards + eSYNC);
        if (poll.waiting()) {
            syslog(LOG_DEBUG, "SYNC not sent: the last one still waits for the boards");
        } else {
            frames.sendSync(schema);
            syslog(LOG_NOTICE, "SYNC Sent from VUM to JEK");
        }
        syslog(LOG_DEBUG, "SYNC Timer started");
        // Armed even when no SYNC went out just now, so the retries go on until handleSync stops
        // them.
        if (syncTimer.is_timer_running())
            syncTimer.Reset();
        else
            syncTimer.Create((int)qo::scaled(kSyncRetryMs), &BoardPoller::SendSyncRetryTimerCallBack, this);
    }
    syslog(LOG_DEBUG, "pdo_VersionObj end : %s", schema.c_str());
}

void BoardPoller::askVersion() {
    broker->get("/version");
    // Armed now, not only by the first answer: a broker that starts after the bridge empties
    // its queue of what was sent before it, and the answer never comes.
    if (!syncReceived && !syncTimer.is_timer_running())
        syncTimer.Create((int)qo::scaled(kSyncRetryMs), &BoardPoller::SendSyncRetryTimerCallBack, this);
}

// The retry sends no SYNC itself: it asks for the version again, and the answer passes through
// pdo_VersionObj, so the SYNC carries the schema just read.
void BoardPoller::SendSyncRetryTimerCallBack(void* argument) {
    auto* self = static_cast<BoardPoller*>(argument);
    // pdo_VersionObj arms the timer without looking at syncReceived, so a version that arrives
    // after the handshake can bring control here; the timer is then removed.
    if (self->syncReceived) {
        syslog(LOG_DEBUG, "Already SYNC from JEK received. So deleting the Timer");
        self->syncTimer.Delete();
        return;
    }
    syslog(LOG_DEBUG, "SYNC Timer Expired");
    self->broker->get("/version");
}

void BoardPoller::handleSync(p2p_if_msg* message) {
    syslog(LOG_NOTICE, "SYNC recd from JEK to VUM");
    syncTimer.Delete();
    syncReceived = true;
    core.requestEvConfig();
    startPolling();
    syslog(LOG_DEBUG, "SYNC Timer deleted");
    // The text from frame offset 4, cut at offset 23, and never beyond what arrived.
    char text[20] = {};
    // At most 19 of the 20 bytes are filled, so text stays terminated: length 40 copies 19 bytes,
    // length 8 copies 8, a negative length none.
    const int available = std::max(0, std::min(message->length, 19));
    std::memcpy(text, message->frame->payload, (size_t)available);
    // The first five characters decide: 01.01.0005 is legacy, 01.03.0372 is not, nor is an empty
    // text.
    legacyBoardProtocol = std::strncmp(text, "01.01", 5) == 0 || std::strncmp(text, "01.00", 5) == 0;
    syslog(LOG_DEBUG, "%s: v=%s, v = %d\n", "periodic_poll_recv_data", text, legacyBoardProtocol);
}

void BoardPoller::startPolling() {
    pollTimer.Create((int)qo::scaled(kPollMs), &BoardPoller::timer_localJEK_callback, this);
}

void BoardPoller::timer_localJEK_callback(void* argument) {
    static_cast<BoardPoller*>(argument)->timer_localJEK_execute();
}

// One tick passes a row of gates: EV configuration, system state OPERATION, then configuration
// map, global parameters and protected data. Behind them one board gets its turn per tick.
void BoardPoller::timer_localJEK_execute() {
    const PollInputs inputs = core.pollInputs();
    if (!inputs.evConfigReceived) {
        // Polls meant for all boards use kPollAllBoards plus the frame type as key, polls of one
        // board its bare address, so each kind of request is held back on its own.
        const PollScope poll(frames, kPollAllBoards + eQUICK_SETUP_);
        if (!poll.waiting()) core.requestEvConfig();
        return;
    }
    QoSystemStatus::stateEnum state;
    if (!core.getSystemState(&state)) return;
    if (state != QoSystemStatus::kStateOPERATION) {
        syslog(LOG_ERR, "[%s] State is %d\n ", "timer_localJEK_execute", (int)state);
        return;
    }
    if (!dataCheck.hasConfigMap()) {
        pollTimer.ChangeExpiryTimeTo((int)qo::scaled(kPollWaitingMs));
        {
            // The block closes this scope before the next one opens, so each of the two requests
            // goes out under its own key.
            const PollScope poll(frames, kPollAllBoards + eCONFIG_MAP);
            if (!poll.waiting()) frames.timer_vars_request_cfg_map();
        }
        const PollScope poll(frames, kPollAllBoards + eREGISTER_READ);  // its extension
        if (!poll.waiting()) frames._request_cfg_map_1(inputs.masterAddress, 5);
    }
    if (!dataCheck.hasGlobal()) {
        const PollScope poll(frames, kPollAllBoards + eGLOBAL_PARAMS);
        if (!poll.waiting()) frames.timer_vars_request_global_param();
    }
    if (!dataCheck.hasProtected()) {
        const PollScope poll(frames, kPollAllBoards + eSYS_PROT_DATA);
        if (!poll.waiting()) frames.timer_vars_sys_prot_request();
    }
    if (!dataCheck.hasConfigMap() || !dataCheck.hasGlobal() || !dataCheck.hasProtected()) return;
    // The reset below restarts the count at 1, so 0 marks the time before the first turn; here the
    // slower waiting period is undone.
    if (pollTickCount == 0) pollTimer.ChangeExpiryTimeTo((int)qo::scaled(kPollMs));
    syslog(LOG_DEBUG, "cfg_recd %d global_recd %d prot_recd %d ", 1, 1, 1);
    if (inputs.boardCount == 0) {
        syslog(LOG_DEBUG, "[%s]error number of JEK is %d\n ", "timer_localJEK_execute", pollTickCount);
        return;
    }

    // The next port that is valid and enabled, looking at each of the eight once.
    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) return;
    int current = -1;
    std::string addressText;
    for (int step = 0; step < 8 && current < 0; ++step) {
        // With pollIndex 6 the order is 6, 7, 0, 1 and on to 5.
        const int index = (pollIndex + step) % 8;
        QoPorts entry;
        if (ports->searchQoPortsById(index, entry) < 0) continue;
        QoPort* port = nullptr;
        bool enabled = false, valid = false;
        if (!entry.getPort(&port) || !port || !port->getEnabled(&enabled) || !port->getValid(&valid)) continue;
        if (enabled && valid) {
            current = index;
            port->getAddress(&addressText);
        }
    }
    if (current < 0) return;
    uint8_t address;
    if (!jekbus_parse_address(addressText, &address)) return;

    {
        const PollScope poll(frames, address);
        if (poll.waiting())
            // The board has not taken its last poll: its turn passes, its states stay.
            syslog(LOG_DEBUG, "[%s] board %d: last poll still waits", "timer_localJEK_execute", address);
        else
            pollBoard(current, address, addressText, inputs.featureBits);
    }
    // Moves on whether the board was polled or passed over, so a silent board does not hold up the
    // others; after port 7 comes 0.
    pollIndex = (uint8_t)((current + 1) % 8);
    if (++pollTickCount >= kPollStatesReset) {
        std::memset(pollState, 0, sizeof pollState);
        pollTickCount = 1;
    }
    dataCheck.zeroVumResetCount();
}

// A board is asked for its identity first, then for local parameters and sensors in turn: state 0,
// 1, 2, 1, 2 and so on. The state moves on when a request is sent, not when it is answered.
void BoardPoller::pollBoard(int current, uint8_t address, const std::string& addressText, uint8_t featureBits) {
    switch (pollState[current]) {
        case 2:
            frames.timer_vars_read_local_sensor(address);
            pollState[current] = 1;
            break;
        case 1:
            frames.timer_vars_request_local_param(address);
            pollState[current] = 2;
            break;
        default:
            frames.timer_vars_ext_id_request(address);
            pollState[current] = 1;
            break;
    }
    // Bit 0 of the features turns on the table read, sent once per port position until
    // askSpareIoTablesAgain clears the flag.
    if ((featureBits & 1) && !spareIoCfgRequested[current]) {
        spareIoCfgRequested[current] = true;
        frames.sendSpareIO_cfgRead_request(addressText, 0x1800, 114);
        syslog(LOG_DEBUG, "IR19150::Query_SPIO_CFG addr_int::%d ", address);
    }
    // State 1 repeats the identity request on each turn until revisionSeen moves the entry on.
    // States 2, 3 and 4 each send one table read, so a silent board is asked three times before
    // the entry falls to 0.
    for (SpareIoQuery& query : spareIoQuery) {
        if (query.address != address) continue;
        switch (query.state) {
            case 1:
                syslog(LOG_DEBUG, "IR19150::Query_EXT_ID_SPIO for addr %d ", address);
                frames.timer_vars_ext_id_request(address);
                break;
            case 2:
                query.state = 3;
                syslog(LOG_DEBUG, "IR19150::Query_SPIO_CFG_first");
                frames.sendSpareIO_cfgRead_request(addressText, 0x1800, 114);
                break;
            case 3:
                query.state = 4;
                syslog(LOG_DEBUG, "IR19150::Query_SPIO_CFG_retry");
                frames.sendSpareIO_cfgRead_request(addressText, 0x1800, 114);
                break;
            case 4:
                // The address stays, so requery finds this entry again as the board's own and does
                // not count it as free.
                query.state = 0;
                syslog(LOG_DEBUG, "IR19150::Query_SPIO_CFG_retry_2");
                frames.sendSpareIO_cfgRead_request(addressText, 0x1800, 114);
                break;
            default:
                break;
        }
    }
}

// Starts the query of one board afresh at state 1, whatever state its entry was in. With entries 2
// and 5 free, a new board gets 5; with none free the request is dropped.
void BoardPoller::requery(uint8_t address) {
    // The board's own entry again, else the free entry with the highest position; the free
    // index is this scan's own, so no other board's pending entry is taken.
    int freeEntry = -1;
    for (int i = 0; i < kPorts; ++i) {
        SpareIoQuery& query = spareIoQuery[i];
        if (query.address == 0 && query.state == 0) freeEntry = i;
        if (query.address == address) {
            query.state = 1;
            return;
        }
    }
    if (freeEntry < 0) return;
    spareIoQuery[freeEntry].address = address;
    spareIoQuery[freeEntry].state = 1;
}

namespace {

// 2 (ask the spare-I/O table) when characters 0 and 1, or 3 and 4, of the revision are
// above '/' and above '1'; 0 (nothing more to ask) otherwise.
int requeryStateFor(const std::string& revision) {
    // Bytes beyond a short revision stay 0 and fail both tests. 01.02 gives 2, since character 3
    // is '0' and character 4 is '2'; 01.01 gives 0.
    char c[5] = {};
    std::memcpy(c, revision.c_str(), revision.size() < 5 ? revision.size() : 5);
    const signed char* s = reinterpret_cast<const signed char*>(c);
    const bool major = s[0] > '/' && s[1] > '1';
    const bool minor = s[3] > '/' && s[4] > '1';
    return major || minor ? 2 : 0;
}

}  // namespace

// Ends state 1 of the board's query: 2 makes pollBoard read the table on the board's next turn, 0
// asks nothing more. Entries in other states are left alone.
void BoardPoller::revisionSeen(uint8_t address, const std::string& revision) {
    for (int i = 0; i < kPorts; ++i) {
        SpareIoQuery& query = spareIoQuery[i];
        if (query.address != address || query.state != 1) continue;
        syslog(LOG_DEBUG, "IR19150::SW_FIRMWARE_VER iter:%d addr:%d resp->destAddr:%d state:%d ", i, query.address,
               address, query.state);
        query.state = requeryStateFor(revision);
        syslog(LOG_DEBUG, "IR19150::SW_FIRMWARE_VER buf:%d %d state: %d", revision.empty() ? 0 : revision[0],
               revision.size() > 1 ? revision[1] : 0, query.state);
        return;
    }
}

void BoardPoller::spareIoTableArrived(uint8_t address) {
    for (SpareIoQuery& query : spareIoQuery) {
        // A table that arrives with no read pending in this entry, such as the answer to the
        // one-time read, changes nothing here; a match frees the entry for another board.
        if (query.address == address && query.state >= 2 && query.state <= 4) {
            query = SpareIoQuery();
            syslog(LOG_DEBUG, "IR19150::addr and state made 0 for %d ", address);
            return;
        }
    }
}

void BoardPoller::askSpareIoTablesAgain(int boardCount) {
    for (int i = 0; i < boardCount && i < kPorts; ++i) spareIoCfgRequested[i] = false;
}
