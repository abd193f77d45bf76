// The command node (web clients operate a board or restore the defaults) and the
// publication of the default values.
#include <syslog.h>

#include <cstring>

#include "JEKBUS.h"
#include "default_passcodes.h"
#include "qo_json_obj_all.h"

namespace {

constexpr int kUnits = 8;

// Index 0 gives "FREEZER-1A" and index 7 "FREEZER-1H"; the letter is plain character arithmetic,
// so the index must stay below 26.
std::string portName(int index) { return std::string("FREEZER-1") + (char)('A' + index); }

}  // namespace

// Maps the numeric command id to one action on the boards. A command without an id is only logged,
// and an unknown id does nothing.
void JEKBUS::pdo_CommandObj(QoCommand* command) {
    int id = 0;
    const bool valid = command->getCmdID(&id);
    syslog(LOG_DEBUG, "enter : pdo_CommandObj %d\n", id);
    if (!valid) return;
    std::string address;
    // The result is not tested: without an address in the command the text stays empty and is
    // passed on like that. Only the test mode commands check it here.
    command->getDeviceAddress(&address);
    switch (id) {
        case 1:
            quickSetup->quickSetup_msg_to_JEK();
            defaultPublish();
            break;
        case 2:
            // Commands 2 and 3 use the fixed address "0" and ignore the one in the command; 9 and
            // 10 are the same pair for the address given.
            timer_vars_flash_to_identify("0", 1);
            break;
        case 3:
            timer_vars_flash_to_identify("0", 0);
            break;
        case 4:
            syslog(LOG_DEBUG, "entering service mode\n");
            // Commands 4 and 5 write the same log text and differ only in the second argument;
            // command 6 uses the same one as 5.
            frames.sendOperatingModeRequest(1, 3);
            break;
        case 5:
            syslog(LOG_DEBUG, "entering service mode\n");
            frames.sendOperatingModeRequest(1, 11);
            break;
        case 6:
            syslog(LOG_DEBUG, "exit service mode\n");
            frames.sendOperatingModeRequest(2, 11);
            break;
        case 7:
            timer_vars_UI_lock("0", 1);
            break;
        case 8:
            timer_vars_UI_lock(address, 2);
            break;
        case 9:
            timer_vars_flash_to_identify(address, 1);
            break;
        case 10:
            timer_vars_flash_to_identify(address, 0);
            break;
        case 11:
        case 12: {
            syslog(LOG_DEBUG, id == 11 ? "enter test mode\n" : "exit test mode\n");
            uint8_t board;
            // The request takes a number, so the text must be parsed first. An empty or malformed
            // address ends the command with an error line and no frame is sent.
            if (!jekbus_parse_address(address, &board)) {
                syslog(LOG_ERR, "pdo_CommandObj: test mode address %s is no board address", address.c_str());
                break;
            }
            frames.sendTestModeRequest(board, id == 11 ? 8 : 7);
            break;
        }
        case 13:
            operate_manual_relay(address, 0, 0);
            break;
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
            // The id carries the relay number: command 14 switches relay 1 and command 19 relay 6,
            // each with 1 as last argument. Command 13 above passes 0 for both.
            operate_manual_relay(address, (uint8_t)(id - 13), 1);
            break;
        case 20:
            syslog(LOG_DEBUG, "%s:  waiting for system go.\n", "pdo_CommandObj");
            quickSetup->quickSetup_updateJEK_system_state(kQoStateConfiguration, kQoSubConfigured);
            break;
        case 21:
            syslog(LOG_DEBUG, "%s: goto monitor\n", "pdo_CommandObj");
            quickSetup->quickSetup_updateJEK_system_state(kQoStateOperation, kQoSubOff);
            break;
        case 22:
            syslog(LOG_DEBUG, "JEKBUS_:: pdo_CommandObj SNOOZE_ALL");
            FormClearAllAlarmTransactionPacket();
            break;
        case 23:
            syslog(LOG_DEBUG, "JEKBUS_:: pdo_CommandObj ctrl exv msg");
            FormExvControlMsg(0, 1);
            break;
        default:
            break;
    }
}

// Publishes the defaults as three separate documents, in this order: the passcodes, the system
// node with ports, clock and parameters, and the devices list.
void JEKBUS::defaultPublish() {
    broker->publish(default_passcodes_document());

    QoSystem document("system");
    QoInfo info("info");
    info.setName("System");
    QoAddress address("address");
    address.setCountry(QoAddress::kCountryUS);
    info.setAddress(address);
    document.setInfo(info);
    QoSystemStatus status("status");
    status.setDefrostCycles(0);
    document.setStatus(status);
    QoPortsWrapper ports("ports");
    QoDevicesWrapper units("devices");
    // Port i and unit i get the same id and the same name, so entry 2 is "FREEZER-1C" in both
    // lists.
    for (int i = 0; i < kUnits; ++i) {
        QoPort port("port");
        port.setName(portName(i));
        QoPorts entry("ports");
        entry.setId(i);
        entry.setPort(port);
        ports.addQoPorts(entry);
        QoDevice device("device");
        device.setDeviceName(portName(i));
        QoDevices unit("devices");
        unit.setId(i);
        unit.setDevice(device);
        units.addQoDevices(unit);
    }
    document.setPorts(ports);
    QoSystemClock clock("clock");
    clock.setTz(QoSystemClock::kTzNonStandard);
    clock.setOffset(0, true);
    clock.setDstOffset(0, true);
    clock.setEnableDst(false);
    clock.setFormat(QoSystemClock::kFormat12hour);
    document.setClock(clock);
    struct DefaultParameter {
        int id;
        const char* value;
        const char* deviceAddress;
    };
    // A null address means the parameter is published without a device address; only id 31 is tied
    // to one, "1".
    static const DefaultParameter kParameters[] = {{2, "0", nullptr},  {3, "0", nullptr},  {23, "35", nullptr},
                                                   {29, "0", nullptr}, {32, "0", nullptr}, {31, "0", "1"}};
    QoDeviceParametersWrapper parameters("parameters");
    for (const DefaultParameter& p : kParameters) {
        QoDeviceParameter parameter("parameter");
        parameter.setValue(p.value);
        if (p.deviceAddress) parameter.setDeviceAddress(p.deviceAddress);
        QoDeviceParameters entry("parameters");
        entry.setId(p.id);
        entry.setParameter(parameter);
        parameters.addQoDeviceParameters(entry);
    }
    document.setParameters(parameters);
    publishSystem(document);

    // The default names also go into the bridge's own devices list, where update_operational_log
    // looks up the unit name. devicesObjReceived is not set here, so the first devices document
    // from the broker is still taken whole.
    units.copyValid(devices);
    std::string devicesText;
    units.toJson(devicesText);
    broker->publish(devicesText);
}
