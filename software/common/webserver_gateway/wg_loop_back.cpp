// The loop-back test mode (-t): the gateway answers for the unit control boards and the
// network manager, so that the web application can be exercised on a controller without
// them. Nothing here runs outside that mode.
#include <syslog.h>

#include <cstdlib>

#include "WebserverGateway.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_webserver_gateway_main.h"

// Both counters are guarded by the gateway's lock. countVal is the position in the humidity cycle
// and countVal2 is the value sent; they start at 25 and go back to 25 together in loop_back_tick.
int16_t countVal = 25;
int16_t countVal2 = 25;

namespace {

// A cleared clock text stands for the first of April 2018.
const char* const kDefaultRtcTime = "1522540800";

// Serialises before looking at the broker, so with a null broker the document is dropped without
// an error. The template serves both the system and the devices documents, which share only
// toJson.
template <typename Document>
void publishDocument(QoPushpullApi* broker, eQO_CMP_IDs_ id, const Document& document) {
    std::string text;
    document.toJson(text);
    if (broker) broker->publish(id, text);
}

void publishSystem(QoPushpullApi* broker, eQO_CMP_IDs_ id, const QoSystem& system) {
    publishDocument(broker, id, system);
}

// A devices document of one element.
void publishDevice(QoPushpullApi* broker, eQO_CMP_IDs_ id, int elementId, const QoDevice& device) {
    QoDevices entry;
    entry.setId(elementId);
    entry.setDevice(device);
    QoDevicesWrapper document("devices");
    document.addQoDevices(entry);
    publishDocument(broker, id, document);
}

// The update mark of every cleared alert of one list, one publication per alert. The list
// goes out alone: the whole received document (a get of /system is about 8 KB) would not fit
// a broker message, and the publish would only be retried and lost.
void clearAlerts(QoPushpullApi* broker, eQO_CMP_IDs_ id, QoAlerts* alerts,
                 void (QoSystem::*setList)(const QoAlerts&)) {
    QoAlertsActiveWrapper* active = nullptr;
    // A list with no active wrapper has nothing to acknowledge, so nothing is published for it.
    if (!alerts || !alerts->getActive(&active) || !active) return;
    for (const auto& element : active->alertsActive) {
        QoAlert* alert = nullptr;
        QoAlert::clearedByEnum clearedBy;
        // clearedBy serves only as a presence test: an alert without that field has not been
        // cleared and is skipped. Its value is not looked at.
        if (!element || !element->getAlert(&alert) || !alert || !alert->getClearedBy(&clearedBy)) continue;
        // The mark goes on the received alert itself, before the list is handed to the document,
        // or the publication would lack it. It is not taken off again, so with two cleared alerts
        // the second publication carries both marks.
        alert->setUpdate(true);
        QoSystem document("system");
        (document.*setList)(*alerts);
        publishSystem(broker, id, document);
    }
}

// The last parameterUpdate seen, as the echoes need it.
struct LastUpdate {
    // The callers fill this struct by position, so the field order matters. value and
    // deviceAddress are both strings, and swapping them would still compile while echoing the
    // address as the value.
    int pid = 0;
    std::string value, deviceAddress;
    eQO_CMP_IDs_ id = QO_CMPID_WEBSERVER_GATEWAY;
};

// A parameter list element whose parameter has the wanted pid, as a one-element list with the
// new value (and, for the system's pid 1032, the device address); false for any other element.
bool echoOf(const std::shared_ptr<QoDeviceParameters>& element, const LastUpdate& last, bool system,
            QoDeviceParametersWrapper& list) {
    QoDeviceParameter* parameter = nullptr;
    int elementId = 0, number = 0;
    // The cheap rejections come first and the list is touched only after all of them pass, so a
    // false return leaves it empty. An element without an id is refused, because the echo has to
    // carry the same id.
    if (!element || !element->getParameter(&parameter) || !parameter || !parameter->getPid(&number) ||
        number != last.pid || !element->getId(&elementId))
        return false;
    QoDeviceParameter echoed;
    // Copying first keeps the parameter's other fields in the echo; the new value must be set
    // afterwards or the copy would overwrite it.
    parameter->copyAll(echoed);
    echoed.setValue(last.value);
    if (system && last.pid == 1032) echoed.setDeviceAddress(last.deviceAddress);
    QoDeviceParameters entry;
    entry.setId(elementId);
    entry.setParameter(echoed);
    list.addQoDeviceParameters(entry);
    return true;
}

}  // namespace

// Answers a parameter write by sending back the matching elements with the new value. pid,
// pidValue, pidDeviceAddress and cmpID must already describe that write when this is called.
void WebserverGateway::loop_back_parameters(QoSystem* system) {
    QoDeviceParametersWrapper* parameters = nullptr;
    if (!system->getParameters(&parameters) || !parameters) return;
    const LastUpdate last{pid, pidValue, pidDeviceAddress, cmpID};
    // The access settings are the controller's own, never echoed.
    if (last.pid == 1027 || last.pid == 1050 || last.pid == 1051) return;
    // Every matching element goes out in a document of its own, so two elements with the same pid
    // give two publications.
    for (const auto& element : parameters->deviceParameters) {
        QoDeviceParametersWrapper list;
        if (!echoOf(element, last, true, list)) continue;
        QoSystem document("system");
        document.setParameters(list);
        publishSystem(pushpull, last.id, document);
    }
}

// Each section of the document is handled independently, and an absent one is skipped. One call
// can therefore publish several documents, or none.
void WebserverGateway::loop_back_system(QoSystem* system) {
    const eQO_CMP_IDs_ id = cmpID;
    QoAlerts* alerts = nullptr;
    if (system->getAlarms(&alerts)) clearAlerts(pushpull, id, alerts, &QoSystem::setAlarms);
    alerts = nullptr;
    if (system->getInfoalerts(&alerts)) clearAlerts(pushpull, id, alerts, &QoSystem::setInfoalerts);
    alerts = nullptr;
    if (system->getErrors(&alerts)) clearAlerts(pushpull, id, alerts, &QoSystem::setErrors);

    QoSystemClock* clock = nullptr;
    std::string rtc;
    if (system->getClock(&clock) && clock && clock->getLocalSetRtcTime(&rtc)) {
        std::lock_guard<std::mutex> guard(lock);
        // Only stored, not published. An empty text gives 1522540800, while a text that does not
        // start with a number gives 0 from strtoul, not the default.
        currentTime = (uint32_t)std::strtoul(rtc.empty() ? kDefaultRtcTime : rtc.c_str(), nullptr, 10);
    }

    QoPrimarySpareIOWrapper* spareWrite = nullptr;
    if (system->getPrimarySpareIOWrite(&spareWrite) && spareWrite) {
        for (const auto& element : spareWrite->primarySpareIO) {
            QoPrimarySpareIO::spareIOPortEnum port;
            std::string address;
            if (!element || !element->getSpareIOPort(&port) || !element->getDeviceAddress(&address)) continue;
            QoSensorFunction function;
            // The answer reports a humidity sensor whatever function was written; only the port
            // and the device address are taken from the request.
            function.setFunction(QoSensorFunction::kFunctionHumiditySensor);
            QoPrimarySpareIO read;
            read.setId(0);
            read.setSpareIOPort(port);
            read.setSensorFunction(function);
            read.setDeviceAddress(address);
            QoPrimarySpareIOWrapper list("primarySpareIORead");
            list.addQoPrimarySpareIO(read);
            QoSystem document("system");
            document.setPrimarySpareIORead(list);
            publishSystem(pushpull, id, document);
        }
    }

    QoWifiDirect* wifi = nullptr;
    QoWifiDirectConfig* config = nullptr;
    QoWifiDirectConfig::commandEnum command;
    // command has no initial value, so getCommand has to succeed before the branches below may
    // read it.
    if (system->getWifiDirect(&wifi) && wifi && wifi->getWifiDirectConfig(&config) && config &&
        config->getCommand(&command)) {
        QoAPDetails details;
        std::string ssid;
        // Enable and disable answer with a status only, and setting the SSID with the name only.
        // For any other command, or an SSID command without a value, the details stay unset but
        // the answer is still published.
        if (command == QoWifiDirectConfig::kCommandWifiDirectEnable) details.setStatus(QoAPDetails::kStatusON);
        else if (command == QoWifiDirectConfig::kCommandWifiDirectDisable) details.setStatus(QoAPDetails::kStatusOFF);
        else if (command == QoWifiDirectConfig::kCommandSetSSID && config->getValue(&ssid)) details.setSsid(ssid);
        QoWifiDirect answer;
        answer.setAPDetails(details);
        QoSystem document("system");
        document.setWifiDirect(answer);
        publishSystem(pushpull, id, document);
    }
}

// Gives two separate answers per device: spare IO for any device that wrote it, and parameters
// only for the device whose address matches the last update. The devices pointer must not be null.
void WebserverGateway::pdo_DevicesObj(QoDevicesWrapper* devices) {
    const LastUpdate last{pid, pidValue, pidDeviceAddress, cmpID};
    const eQO_CMP_IDs_ id = last.id;
    for (const auto& element : devices->devices) {
        QoDevice* device = nullptr;
        int elementId = 0;
        if (!element || !element->getDevice(&device) || !device || !element->getId(&elementId)) continue;
        QoSpareIOWrapper* spareWrite = nullptr;
        // This comes before the address check, whose continue would otherwise skip the spare IO
        // answer for the other devices. The written list is returned unchanged as the read list.
        if (device->getSpareIOWrite(&spareWrite) && spareWrite) {
            QoDevice answer;
            answer.setSpareIORead(*spareWrite);
            publishDevice(pushpull, id, elementId, answer);
        }
        std::string deviceAddress;
        QoDeviceParametersWrapper* parameters = nullptr;
        if (!device->getDeviceAddress(&deviceAddress) || deviceAddress != last.deviceAddress ||
            !device->getParameters(&parameters) || !parameters)
            continue;
        for (const auto& item : parameters->deviceParameters) {
            QoDeviceParametersWrapper list;
            if (!echoOf(item, last, false, list)) continue;
            QoDevice answer;
            answer.setParameters(list);
            publishDevice(pushpull, id, elementId, answer);
        }
    }
}

// Command 5 switches to service mode, 6 to off, and 1 locks the screen. Any other number returns
// without publishing.
void WebserverGateway::pdo_CommandObj(QoCommand* command) {
    int cmdID = 0;
    if (!command->getCmdID(&cmdID)) return;
    QoSystemStatus status("status");
    eQO_CMP_IDs_ id;
    {
        // The lock covers the shared state only; it is released before the document is built and
        // published, so a slow broker does not hold up other users of the lock.
        std::lock_guard<std::mutex> guard(lock);
        id = cmpID;
        if (cmdID == 5 || cmdID == 6) {
            // The mode is kept in the gateway as well as reported, unlike the screen lock, which
            // is only reported.
            operatingMode = cmdID == 5 ? QoSystemStatus::kOperatingModeService : QoSystemStatus::kOperatingModeOff;
            status.setOperatingMode(operatingMode);
        } else if (cmdID == 1) {
            status.setScreenLock(QoSystemStatus::kScreenLockLOCK);
        } else {
            return;
        }
    }
    QoSystem document("system");
    document.setStatus(status);
    publishSystem(pushpull, id, document);
}

// Acts only when now is a multiple of 5, so the counters move once per such call and not on every
// tick.
void WebserverGateway::loop_back_tick(uint32_t now) {
    if (now % 5 != 0) return;
    eQO_CMP_IDs_ id;
    int progress = 0;
    int16_t humidity = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        id = cmpID;
        // Zero means no update is running. Started at 25, the stub reports 50, 75 and 100, then
        // returns to zero; progress keeps the 100 so that completion is still sent below.
        if (g_vum_fw_update_percent_stub != 0) {
            g_vum_fw_update_percent_stub += 25;
            progress = g_vum_fw_update_percent_stub;
            if (progress > 99) g_vum_fw_update_percent_stub = 0;
        }
        const int16_t c = countVal;
        // From 25 to 44 the humidity sent equals the counter, from 45 to 69 it is 300, and from 70
        // to 84 it follows the counter again. At 85 both restart at 25, which makes a cycle of 60
        // acting ticks.
        if (c > 85 || c % 85 == 0) {
            countVal = countVal2 = 25;
        } else if (c >= 45 && c <= 69) {
            countVal2 = 300;
        } else if (c > 69) {
            countVal2 = c;
        }
        // Taken before the increments, so the tick that resets the counters sends 25 and leaves
        // both at 26 for the next one.
        humidity = countVal2;
        if (countVal2 > 0) countVal2 += 1;
        countVal += 1;
    }
    if (progress != 0) {
        QoFwmdevupdate update;
        update.setId(0);
        update.setProgress(progress);
        if (progress > 99) update.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE);
        QoFwm fwm;
        fwm.setFwmdevupdate(update);
        // Serialised here and not through publishDocument, because the log line needs the same
        // text.
        std::string text;
        fwm.toJson(text);
        syslog(LOG_DEBUG, "wgw_timer_callback  VUM upgrade stub = %s", text.c_str());
        if (pushpull) pushpull->publish(id, text);
    }
    // The humidity goes out on every acting tick, whether or not a firmware update is in progress.
    QoSystemStatus status("status");
    status.setPrimaryHumidityValue(humidity);
    QoSystem document("system");
    document.setStatus(status);
    publishSystem(pushpull, id, document);
}
