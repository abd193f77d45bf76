// What the core asks of its HTTP server: where to bind, start, stop, whether it runs. The
// server itself (http/, `wg_server`) is made by wg_make_server; the core holds it through this
// face alone, so the core does not depend on the server, which depends on the dispatcher.
// The main thread alone starts and stops it, never under the gateway's `lock`.
#pragma once

#include <memory>
#include <string>

struct WgParts;

class WgServerControl {
public:
    virtual ~WgServerControl() = default;
    // Fixed before a start; read by the serving thread only while it runs.
    std::string ip, port = "80", name;
    // Binds and serves; false when the bind fails.
    virtual bool start() = 0;
    // Stops serving and waits for the serving thread; the address can be bound again at once.
    virtual void stop() = 0;
    // Started and not stopped since, whether the bind succeeded or not: a failed bind is
    // tried again only after a change of link, address or access block.
    virtual bool alive() const = 0;
};

// The gateway's HTTP server for the instance's `parts` (not owned; they outlive the server).
std::shared_ptr<WgServerControl> wg_make_server(const WgParts* parts);
