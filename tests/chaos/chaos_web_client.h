// The chaos run's web client: a session on the gateway's unsealed (Remote) instance through
// its HTTP API, as a browser holds one, writing the ledger's next number once a period and
// telling the ledger whether the gateway acknowledged each write.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "chaos_time.h"
#include "chaos_write_ledger.h"

namespace chaos {

class ChaosWebClient {
public:
    ChaosWebClient(std::string baseUrl, WriteLedger& ledger, Clock::duration period);
    ~ChaosWebClient();  // stop()
    ChaosWebClient(const ChaosWebClient&) = delete;
    ChaosWebClient& operator=(const ChaosWebClient&) = delete;

    void start();
    void stop();
    // One write: a session first when there is none.
    void writeOnce();
    long sessions() const { return sessions_; }

private:
    bool connect(std::string& failure);
    void run();

    const std::string base_;
    WriteLedger& ledger_;
    const Clock::duration period_;
    std::string endpoint_;
    int endpointNumber_ = 1;
    std::string token_;
    uint32_t stamp_ = 4000000000u;  // above any controller time
    std::atomic<long> sessions_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace chaos
