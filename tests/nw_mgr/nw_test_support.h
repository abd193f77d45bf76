// Shared by the network manager's tests: settings changed for one case, the EEPROM record
// fed through its seam, the real programs a case needs, and the loop's managers recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nw_managers.h"
#include "qo_json_obj_all.h"
#include "qo_kx4_eeprom.h"
#include "qo_runner_folder.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace nwtest {

using qotest::ScopedEnv;

// Loads a manufacturing record with this serial number through the EEPROM seam.
void loadSerialNumber(const std::string& serial);

// Runs a real program (ip, ifconfig) inside the rig: its exit status.
int runReal(const std::vector<std::string>& argv);

// Output (and errors) of a real program in the test's namespaces.
std::string realOutput(const std::vector<std::string>& argv);

// lan0 in "lan" up at 10.1.0.1/24 (gtest assertions inside).
void lanUp();
// A real udhcpd on lan0 leasing 10.1.0.100-150 with router 10.1.0.1, its files in the folder:
// its pid in "lan", or -1.
pid_t startLanDhcpServer(const std::string& folder);

// The first line of /sys/class/net/eth0/address.
std::string eth0Address();

// What the loop asked of its managers, one text per call.
struct Calls {
    std::vector<std::string> list;
    std::string joined() const {
        std::string text;
        for (const std::string& call : list) text += call + ";";
        return text;
    }
};

class RecordingWired : public WiredManager {
public:
    explicit RecordingWired(Calls& calls) : calls_(calls) {}
    void ProcessBackupDetails(QoInterfaceBackupDetails&) override { calls_.list.push_back("backup"); }
    void ProcessConfigNode(QoInterfaceConfig&) override { calls_.list.push_back("config"); }
    void StartOpenVpn() override {
        calls_.list.push_back("start");
        running = true;
    }
    void StopOpenVpn() override {
        calls_.list.push_back("stop");
        running = false;
    }
    bool openVpnRunning() const override { return running; }
    void stopMonitor() override {}
    bool running = false;

private:
    Calls& calls_;
};

class RecordingWifiDirect : public WifiDirectManager {
public:
    explicit RecordingWifiDirect(Calls& calls) : calls_(calls) {}
    bool vumWiFi_Initialize() override { return true; }
    void publishWifiDirectDefaults() override {}
    void processSystemStatusObject(QoSystemStatus&) override { calls_.list.push_back("status"); }
    void processWifiDirectObject(QoWifiDirect&) override { calls_.list.push_back("wifiDirect"); }
    void processNmDbusNotifications(QoNmDbusNotifications&) override { calls_.list.push_back("notification"); }
    void processConnectionManagement(QoConnectionManagementWrapper&) override { calls_.list.push_back("connections"); }
    void vumWiFi_Disconnect() override { calls_.list.push_back("disconnect"); }
    void vumWiFi_GroupAdd() override { calls_.list.push_back("groupAdd"); }
    void vumWiFi_DeInit() override {}
    int state() const override { return groupState; }
    std::string passphrase() const override { return current; }
    void setPassphrase(const std::string& passphrase) override { current = passphrase; }
    std::string defaultPassphrase() const override { return "6280417355"; }
    void publishVumLog(const QoTransactionLogs& record, const std::string& logType) override {
        QoVumLog log;
        log.setLogType(QoVumLog::kLogTypeTransactionLogs);
        log.setTransactionLogs(record);
        std::string document;
        log.toJson(document);
        records.push_back(document);
        calls_.list.push_back("vumLog " + logType);
    }
    int groupState = 0;
    std::string current;
    std::vector<std::string> records;

private:
    Calls& calls_;
};

class RecordingStation : public StationWifiManager {
public:
    explicit RecordingStation(Calls& calls) : calls_(calls) {}
    bool Initialize(const std::string&) override { return true; }
    void setMainQueue(mqd_t) override {}
    void setRecoverEnableCount(int) override {}
    void setenableWaitTime(int) override {}
    int recoverEnableCount() const override { return 60; }
    int enableWaitTime() const override { return 180; }
    void ProcessFwmJsonObject(QoFwm&) override { calls_.list.push_back("fwm"); }
    void ProcessWifiInterfaceObject(QoInterfaces&, QoPushpullApi*) override { calls_.list.push_back("wifi"); }
    void doNetworkRecovery() override { calls_.list.push_back("recovery"); }
    void IpLinkUp() override { calls_.list.push_back("linkUp"); }
    void Terminate() override {}

private:
    Calls& calls_;
};

}  // namespace nwtest
