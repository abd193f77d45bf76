// The bridge's document handlers as a user meets them: the real broker, jek_sim with the
// bring-up scenario and qo_JEKBUS under one root, documents published with pp_probe, and the
// frames the simulated boards received for each document, byte for byte.
//
// Each document is followed by a parameter update whose frame is known (pid 1024, a value of
// its own); the frames between the two are the document's, so "nothing sent" is seen too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "broker_test_support.h"
#include "link_rig.h"

namespace handlertest {

constexpr int kScale = 10;
constexpr int kNetworkManagerId = 1351;
constexpr int kWebClientId = 1201;

// A frame the boards received: its type and payload in lower-case hex.
struct Frame {
    int type;
    std::string payload;
    bool operator==(const Frame& other) const { return type == other.type && payload == other.payload; }
};
std::ostream& operator<<(std::ostream& out, const Frame& frame);
std::ostream& operator<<(std::ostream& out, const std::vector<Frame>& frames);

class HandlerRig {
public:
    // `before`: system, devices ... documents published (as the network manager) before the
    // bridge starts, so its first documents hold them.
    // `holds`: rules of the bring-up scenario held back from the start ("map": the boards'
    // configuration map never comes, so the ports stay those published before).
    // `scale`: QO_TIME_SCALE of the three programs; `environment`: more settings of them.
    explicit HandlerRig(const std::vector<std::string>& before = {}, const std::vector<std::string>& holds = {},
                        int scale = kScale, const std::map<std::string, std::string>& environment = {});
    ~HandlerRig();

    // Publishes the document under the id and returns the frames the boards received for it.
    std::vector<Frame> frames(const std::string& document, int id = kNetworkManagerId);
    // From now on each document is followed by a vumLog change of the Wi-Fi Direct status
    // (sent in every state) instead of the parameter update, which the quick setup takes in
    // the configuration state. The system copy needs a currentTime for it.
    void markWithVumLog() { vumLogMarker_ = true; }
    // Publishes without waiting.
    void publish(const std::string& document, int id = kNetworkManagerId);
    // The node as pp_probe reads it.
    std::string get(const std::string& path);
    // Moves the bridge's clock so that it reads this Unix time now.
    void setClock(int64_t unixTime);

    const std::string& root() const { return broker_->root(); }
    linktest::LinkRig& sim() { return *sim_; }
    qotest::ProgramProcess& bridge() { return *bridge_; }
    // The logs of the three programs and the simulator's frames, for a failure's message.
    std::string logs() const;

private:
    std::vector<Frame> boardFrames();  // frames of the handlers, repeats left out
    std::map<std::string, std::string> environment_;
    std::unique_ptr<brokertest::BrokerProcess> broker_;
    std::unique_ptr<linktest::LinkRig> sim_;
    std::unique_ptr<qotest::ProgramProcess> bridge_;
    size_t seen_ = 0;
    int marker_ = 0;
    bool vumLogMarker_ = false;
    std::map<int, bool> registered_;
};

// Expected payloads, from the frame layouts to the boards.
// A global parameter {field offset, 16-bit value} to all boards.
Frame globalParam(int fieldOffset, int value);
// The date-time record (board seconds) to all boards.
Frame globalDateTime(uint32_t boardSeconds);
// A configuration record of the length to the board, with its data bytes (the rest zero).
Frame configRecord(int board, int length, int fieldOffset, const std::vector<uint8_t>& data);
// A local parameter to one board.
Frame localParam(int board, int fieldOffset, int value);
// A cleared alert.
Frame clearAlarm(int board, int kind, int alarmId, uint32_t time, int equipmentId);
// A system-status record of the kind with its data bytes, to all boards.
Frame systemStatus(int kind, const std::vector<uint8_t>& data);

}  // namespace handlertest
