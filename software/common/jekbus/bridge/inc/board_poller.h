// The board poller: the SYNC with the boards and their polling. It announces the schema
// version until the boards answer with SYNC, then ticks through the enabled ports, one board
// per tick, asking each in turn for its identity, local parameters and sensors (every 280
// ticks each board starts again from its identity), asks the whole system's records while
// the data check misses them, and asks the spare-I/O tables the boards owe (the re-query
// table). It owns that state and the SYNC and polling timers; the frames go out through the
// frame writer, as polls of one key each, none while the last poll of that key still waits.
//
// On the main loop like the rest of the bridge: both timers are the loop's timers.
#pragma once

#include <cstdint>
#include <string>

#include "jekbus_timer.h"
#include "qo_system_status.h"

class FrameWriter;
class JEK_Data_Check;
class JekbusBroker;
class QoSystem;
class QoVersion;
struct p2p_if_msg;

// What the polling tick reads of the core when it runs (the core holds them).
struct PollInputs {
    bool evConfigReceived = false;  // the quick setup's EV configuration came
    uint8_t boardCount = 0;         // the master's number of boards
    uint8_t masterAddress = 0;
    uint8_t featureBits = 0;        // bit 0: spare I/O
};

// What the poller asks of the core (the bridge implements it).
class BoardPollerCore {
public:
    virtual bool getSystemState(QoSystemStatus::stateEnum* state) const = 0;
    // The quick setup's request of the boards' EV configuration.
    virtual void requestEvConfig() = 0;
    virtual PollInputs pollInputs() const = 0;

protected:
    ~BoardPollerCore() = default;
};

class BoardPoller {
public:
    // The poll key of the frames sent now (FrameWriter::beginPoll): a board's address, or
    // kPollAllBoards plus the request's type.
    static constexpr int kPollAllBoards = 0x100;
    static constexpr int kPorts = 8;

    // The system copy (its ports) and the data check (the records it still misses) are read
    // when the tick runs; what else it reads of the core comes through `core`.
    BoardPoller(QoLoopTimers& timers, BoardPollerCore& core, FrameWriter& frames, JekbusBroker* broker,
                const QoSystem& system, JEK_Data_Check& dataCheck)
        : pollTimer(timers, "poll"),
          syncTimer(timers, "sync"),
          core(core),
          frames(frames),
          broker(broker),
          system(system),
          dataCheck(dataCheck) {}
    BoardPoller(const BoardPoller&) = delete;
    BoardPoller& operator=(const BoardPoller&) = delete;

    // The version asked for at the start, and again on the SYNC timer until the boards answer.
    void askVersion();
    // The version document: SYNC to the boards, repeated on the SYNC timer until they answer.
    void pdo_VersionObj(QoVersion* version);
    // The timers' callbacks (a BoardPoller*).
    static void SendSyncRetryTimerCallBack(void* poller);
    static void timer_localJEK_callback(void* poller);
    // The boards' SYNC: the polling starts, and their protocol text is read.
    void handleSync(p2p_if_msg* message);
    void startPolling();
    // One polling tick.
    void timer_localJEK_execute();

    // ---- a board firmware transfer: the polling rests while the blocks go out
    // The next tick starts again from the first port.
    void restartAtFirstPort() { pollIndex = 0; }
    // The polling timer disarmed; resume() arms it again with its period.
    void pause() { pollTimer.Stop(); }
    void resume() { pollTimer.Reset(); }

    // ---- the re-query table: boards whose identity and spare-I/O table are asked again
    // A board whose alerts went stale: its identity is asked again (state 1), in its own
    // entry, else in the free entry with the highest position; nothing with no free entry.
    void requery(uint8_t address);
    // The board's software revision came: its entry waiting for it asks the spare-I/O table
    // next (state 2) when the revision is 2 or later in either field, else is done (0).
    void revisionSeen(uint8_t address, const std::string& revision);
    // The board's spare-I/O table came: the first of its entries asking for it is freed.
    void spareIoTableArrived(uint8_t address);
    // The boards' spare-I/O feature just came on: the first `boardCount` ports' tables are
    // read again on their next poll.
    void askSpareIoTablesAgain(int boardCount);

    // ---- what the poller holds, for the core and the tests
    bool syncSeen() const { return syncReceived; }
    // The SYNC retry timer exists (the version asked again until the boards answer).
    bool syncRetrying() const { return syncTimer.is_timer_running(); }
    // The boards speak protocol 01.00 or 01.01 (from their SYNC).
    bool legacyProtocol() const { return legacyBoardProtocol; }
    bool polling() const { return pollTimer.is_timer_running(); }
    uint8_t nextPort() const { return pollIndex; }
    int tickCount() const { return pollTickCount; }
    struct SpareIoQuery {
        int state = 0;
        uint8_t address = 0;
    };
    SpareIoQuery requeryEntry(int index) const { return spareIoQuery[index]; }
    bool spareIoTableAsked(int port) const { return spareIoCfgRequested[port]; }

private:
    // The polling tick's requests to the board at port index `current`.
    void pollBoard(int current, uint8_t address, const std::string& addressText, uint8_t featureBits);

    jekbus_timer pollTimer, syncTimer;
    bool syncReceived = false;
    bool legacyBoardProtocol = false;
    uint8_t pollIndex = 0;
    uint8_t pollState[kPorts] = {};
    int pollTickCount = 0;
    // The re-query table: a board whose spare-I/O table is asked again, by its state (0 idle,
    // 1 identity next, 2 to 4 the spare-I/O table, first and repeated).
    SpareIoQuery spareIoQuery[kPorts];
    bool spareIoCfgRequested[kPorts] = {};

    BoardPollerCore& core;
    FrameWriter& frames;
    JekbusBroker* broker;
    const QoSystem& system;
    JEK_Data_Check& dataCheck;
};
