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

// What the poller asks of the core (the bridge implements it).
class BoardPollerCore {
public:
    virtual bool getSystemState(QoSystemStatus::stateEnum* state) const = 0;
    // The quick setup's request of the boards' EV configuration.
    virtual void requestEvConfig() = 0;

protected:
    ~BoardPollerCore() = default;
};

class BoardPoller {
public:
    // The poll key of the frames sent now (FrameWriter::pollingKey): a board's address, or
    // kPollAllBoards plus the request's type.
    static constexpr int kPollAllBoards = 0x100;

    // Read when the tick runs, all held by others: whether the EV configuration came, the
    // data check's records, the number of boards and the master's address, the feature bits
    // (bit 0: spare I/O) and the system copy's ports.
    BoardPoller(QoLoopTimers& timers, BoardPollerCore& core, FrameWriter& frames, JekbusBroker* broker,
                QoSystem& system, JEK_Data_Check& dataCheck, const bool& evConfigReceived, const uint8_t& jekCount,
                const uint8_t& masterAddress, const uint8_t& compatibleFeatureBits)
        : pollTimer(timers, "poll"),
          syncTimer(timers, "sync"),
          core(core),
          frames(frames),
          broker(broker),
          system(system),
          dataCheck(dataCheck),
          evConfigReceived(evConfigReceived),
          jekCount(jekCount),
          masterAddress(masterAddress),
          compatibleFeatureBits(compatibleFeatureBits) {}
    BoardPoller(const BoardPoller&) = delete;
    BoardPoller& operator=(const BoardPoller&) = delete;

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

    jekbus_timer pollTimer, syncTimer;
    bool syncReceived = false;
    // The boards speak protocol 01.00 or 01.01 (from their SYNC).
    bool legacyBoardProtocol = false;
    uint8_t pollIndex = 0;
    uint8_t pollState[8] = {};
    int pollTickCount = 0;
    // The re-query table: a board whose spare-I/O table is asked again, by its state.
    struct SpareIoQuery {
        int state = 0;
        uint8_t address = 0;
    } spareIoQuery[8];
    bool spareIoCfgRequested[8] = {};

private:
    // The polling tick's requests to the board at port index `current`.
    void pollBoard(int current, uint8_t address, const std::string& addressText);

    BoardPollerCore& core;
    FrameWriter& frames;
    JekbusBroker* broker;
    QoSystem& system;
    JEK_Data_Check& dataCheck;
    const bool& evConfigReceived;
    const uint8_t& jekCount;
    const uint8_t& masterAddress;
    const uint8_t& compatibleFeatureBits;
};
