// The station manager's LED thread beside its main thread, on one manager: the heartbeat and
// status LED timers blink while the retry and state-look deadlines run on the main thread
// with its requests. Built with the thread sanitizer, an access outside the manager's atomics
// and the timers' locks shows up here.
#include <sys/stat.h>

#include "nw_station_rig.h"

namespace {

using nwtest::StationRig;

void fwm(WiFiMgr& wifi, bool flash) {
    QoFwmUI ui("fwmUI");
    ui.setFlashLED(flash);
    QoFwm node;
    node.setFwmUI(ui);
    wifi.ProcessFwmJsonObject(node);
}

TEST_F(StationRig, LedTimersAndExpiriesBesideTheMainThread) {
    const std::string folder = root_.path() + "/sys/class/leds/hb_yellow";
    ASSERT_EQ(qotest::runRealProgram({"mkdir", "-p", folder}), 0);
    const std::string led = folder + "/brightness";
    qotest::writeFile(led, "0");

    fwm(*wifi_, true);
    command("enable");
    associate("Shop", "secret-pass");
    // The LED blinks (every 300 ms, scaled) while retry expiries come and go.
    int changes = 0;
    std::string seen = qotest::readFile(led);
    ASSERT_TRUE(pump([&] {
        const std::string now = qotest::readFile(led);
        if (now != seen) ++changes;
        seen = now;
        return changes >= 6 && wifi_->autoConnectCountValue() >= 2;
    }));
    EXPECT_EQ(wifi_->lastAp().state, 3);

    // Turned off: lit, and it stays lit.
    fwm(*wifi_, false);
    EXPECT_EQ(qotest::readFile(led), "1");
    const int expiries = wifi_->autoConnectCountValue();
    pump([&] { return wifi_->autoConnectCountValue() >= expiries + 1; });
    EXPECT_EQ(qotest::readFile(led), "1");

    // A request and the association while the timers run.
    ASSERT_NO_FATAL_FAILURE(startAccessPoint());
    ASSERT_TRUE(bus_->setState("completed"));
    ASSERT_TRUE(pump([&] { return wifi_->lastAp().connectedState == 1; }));
    command("disassociate");
    EXPECT_EQ(wifi_->lastAp().connectedState, 0);
}

}  // namespace
