// The held tree: the first system copy, made of the whole node or of its members, the gets
// of /system again while the copy has no state, the system documents the bridge publishes,
// and what a broker that started anew gets again.
//
// A broker that started anew keeps the saved tree only: the system status and the active
// alert arrays are not saved, the alert counters only as they were at the last save, and the
// boards send none of them again until something changes. The bridge holds them in its
// system copy and publishes them again, with the remote connection's addresses it last
// published.
#include "held_tree.h"

#include <syslog.h>

#include <algorithm>
#include <vector>

#include "jekbus_broker.h"
#include "qo_alerts.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_alerts_meta.h"
#include "qo_json_obj.h"
#include "qo_remote_connection.h"
#include "qo_settings.h"
#include "unit_alert_lists.h"

namespace {

// The members of /system, asked one by one when a message cannot hold the whole node. The
// alert lists without their history, which grows to a ring of a hundred entries each and
// which the bridge never reads (the ring position is in the list's meta).
const char* const kSystemParts[] = {
    "/system/info", "/system/status", "/system/szCompatibleFeatures", "/system/remoteConnection",
    "/system/parameters", "/system/compatibleFeatures", "/system/clock", "/system/primarySpareIORead",
    "/system/primarySpareIOWrite", "/system/time", "/system/registration", "/system/config", "/system/ports",
    "/system/szParameters", "/system/wifiDirect",
    "/system/alarms/alertCmd", "/system/alarms/devices", "/system/alarms/meta", "/system/alarms/active",
    "/system/errors/alertCmd", "/system/errors/devices", "/system/errors/meta", "/system/errors/active",
    "/system/infoalerts/alertCmd", "/system/infoalerts/devices", "/system/infoalerts/meta",
    "/system/infoalerts/active"};
constexpr size_t kSystemPartCount = sizeof kSystemParts / sizeof kSystemParts[0];

// The pauses between two gets of /system while the copy has no state: 1 s, doubled up to 60 s.
constexpr int kSystemAskFirstMs = 1000, kSystemAskLastMs = 60 * 1000;

}  // namespace

bool HeldTree::process_tagged_reply(const std::string& tag, const std::string& document) {
    const bool whole = tag == kSystemTag;
    if (!whole && tag != kSystemPartTag) return false;
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(document);
    QoSystem* system = object && object->objType == kSystemObj ? static_cast<QoSystem*>(object.get()) : nullptr;
    if (core.factoryResetDone() || systemObjReceived) return true;  // the copy follows the changes
    if (!whole)
        takeSystemPart(system);
    else if (system)
        takeWholeSystem(*system);
    return true;
}

void HeldTree::askWholeSystem() { broker->getTagged("/system", kSystemTag); }

void HeldTree::askSystemParts() {
    std::string paths;
    for (const char* path : kSystemParts) paths += (paths.empty() ? "" : ";") + std::string(path);
    // A new round: the broker answers one get's paths in a row, so the answers of an
    // earlier round, if any are still to come, complete this one just as well.
    systemParts.reset(new QoSystem("system"));
    systemPartsAnswered = 0;
    syslog(LOG_NOTICE, "the whole /system is more than a message of the bridge's queue holds: its %zu members "
                       "asked one by one for the system copy", kSystemPartCount);
    broker->getTagged(paths, kSystemPartTag);
}

void HeldTree::takeSystemPart(const QoSystem* part) {
    if (systemObjReceived || !systemParts) return;
    if (part) part->copyValid(*systemParts);
    if (++systemPartsAnswered < kSystemPartCount) return;
    std::unique_ptr<QoSystem> whole = std::move(systemParts);
    takeWholeSystem(*whole);
}

void HeldTree::takeWholeSystem(QoSystem& whole) {
    if (core.factoryResetDone()) return;
    // What the bridge published before the copy came (the boards' first reports, such as the
    // state of the master's configuration) stays on top of it: the broker may have answered
    // the get before it took them, and the bridge hears no notice of its own documents, so
    // the copy alone would hold the older state for good.
    QoSystem published("system");
    system.copyValid(published);
    whole.copyAll(system);
    published.copyValid(system);
    systemObjReceived = true;
    core.systemCopyTaken(whole);
}

bool HeldTree::process_unanswered_get(const std::string& text) {
    if (systemObjReceived) return false;
    if (text == "/system:{}") {
        askSystemParts();
        return true;
    }
    // Only the path the parts' get answers next: the answers of one get come in a row.
    if (!systemParts || systemPartsAnswered >= kSystemPartCount ||
        text != std::string(kSystemParts[systemPartsAnswered]) + ":{}")
        return false;
    syslog(LOG_NOTICE, "system copy: %s not answered (missing, or more than a message holds)",
           kSystemParts[systemPartsAnswered]);
    takeSystemPart(nullptr);
    return true;
}

void HeldTree::askSystemAgain() {
    if (systemAskTimer.is_timer_running()) return;
    systemAskMs = kSystemAskFirstMs;
    systemAskLogged = 0;
    systemAskTimer.Create((int)qo::scaled(systemAskMs), &HeldTree::systemAskCallback, this);
}

void HeldTree::systemAskCallback(void* argument) {
    auto* self = static_cast<HeldTree*>(argument);
    QoSystemStatus::stateEnum state;
    // With the copy held, the state is asked for only while a document waits for it.
    if (self->systemObjReceived &&
        (self->core.getSystemState(&state) || !self->core.documentsPutOff())) {
        self->core.applyWhatWaited();
        self->systemAskTimer.Delete();
        return;
    }
    // The timer may have run since the start, for want of the copy, when a document comes
    // that waits for the copy's state: the new reason is logged too.
    const int reason = self->systemObjReceived ? 2 : 1;
    if (self->systemAskLogged != reason) {
        self->systemAskLogged = reason;
        syslog(LOG_WARNING, "%s: %s asked again every %d to %d s until it does",
               self->systemObjReceived ? "the system copy holds no state" : "the bridge holds no system copy yet",
               self->systemObjReceived ? "/system/status" : "/system", kSystemAskFirstMs / 1000,
               kSystemAskLastMs / 1000);
    }
    // The status alone always fits a message; the whole node may not, and then its
    // answer starts the get of its parts.
    if (self->systemObjReceived) self->broker->get("/system/status");
    else self->askWholeSystem();
    self->systemAskMs = std::min(self->systemAskMs * 2, kSystemAskLastMs);
    self->systemAskTimer.ChangeExpiryTimeTo((int)qo::scaled(self->systemAskMs));
}

void HeldTree::publishSystem(const QoSystem& document) {
    std::string text;
    document.toJson(text);
    broker->publish(text);
    document.copyValid(system);
}

namespace {

// One list's part of a system document: the active entries [from, to) and, with `counters`,
// the list's meta and board slots.
std::string listDocument(uint8_t type, const std::vector<std::shared_ptr<QoAlertsActive>>& entries, size_t from,
                         size_t to, QoAlerts& held, bool counters) {
    QoAlerts fragment;
    if (to > from) {
        QoAlertsActiveWrapper piece("active");
        for (size_t i = from; i < to; ++i)
            if (entries[i]) piece.addQoAlertsActive(*entries[i]);
        fragment.setActive(piece);
    }
    if (counters) {
        QoAlertsMeta* meta = nullptr;
        if (held.getMeta(&meta) && meta) fragment.setMeta(*meta);
        for (const QoAlerts::devicesStruct& slot : held.devices) fragment.addDevices(slot);
    }
    QoSystem document;
    unit_set_alert_list(document, type, fragment);
    std::string text;
    document.toJson(text);
    return text;
}

}  // namespace

size_t HeldTree::republishList(uint8_t type, QoAlerts& held) {
    std::vector<std::shared_ptr<QoAlertsActive>> entries;
    QoAlertsActiveWrapper* active = nullptr;
    if (held.getActive(&active) && active) entries = active->alertsActive;
    QoAlertsMeta* meta = nullptr;
    const bool counters = (held.getMeta(&meta) && meta) || !held.devices.empty();
    if (entries.empty() && !counters) return 0;
    // A message of the broker's queue holds a few active entries (some twenty in 8 KB, fewer in
    // 4 KB): the entries go in pieces that each fit, the counters with the last piece, or after
    // it when they do not fit beside it. The broker merges the pieces' entries by their ids.
    const size_t count = entries.size();
    size_t from = 0;
    for (;;) {
        size_t to = from;
        std::string piece;
        while (to < count) {
            std::string longer = listDocument(type, entries, from, to + 1, held, false);
            if (to > from && !broker->fits(longer)) break;
            piece = std::move(longer);
            ++to;
        }
        if (to == count && counters) {
            std::string last = listDocument(type, entries, from, to, held, true);
            if (to == from || broker->fits(last)) {
                broker->publish(last);
                break;
            }
        }
        if (to > from) broker->publish(piece);
        from = to;
        if (from == count) {
            if (counters) broker->publish(listDocument(type, entries, from, from, held, true));
            break;
        }
    }
    return count;
}

void HeldTree::republish_held_data(const std::string& ethernetMac, const std::string& tunnelIp) {
    QoSystem document;
    bool any = false;
    QoSystemStatus* held = nullptr;
    if (system.getStatus(&held) && held) {
        document.setStatus(*held);
        any = true;
    }
    // The remote-connection addresses are published only when they change, and the network
    // manager publishes the same ones again.
    QoRemoteConnection connection;
    bool addresses = false;
    if (!ethernetMac.empty()) {
        connection.setEthernetMAC(ethernetMac);
        addresses = true;
    }
    if (!tunnelIp.empty() && tunnelIp != "0.0.0.0") {
        connection.setRemoteIP(tunnelIp);
        addresses = true;
    }
    if (addresses) {
        document.setRemoteConnection(connection);
        any = true;
    }
    std::string text;
    if (any) {
        document.toJson(text);
        broker->publish(text);
    }
    // Each list's counters (meta, devices) go with its active entries: the new broker holds
    // the counters of its last save, which may count alerts set or cleared since, or none at
    // all. Each list in documents of its own.
    size_t alerts = 0;
    for (uint8_t type = 1; type <= 3; ++type) {
        int valid = 0;
        QoAlerts* list = unit_alert_list(system, type, &valid);
        if (valid) alerts += republishList(type, *list);
    }
    syslog(LOG_NOTICE, "JEKBUS: the broker started anew: %s and %zu active alert entries published again%s",
           held ? "the system status" : "no system status", alerts, addresses ? ", the remote connection too" : "");
}
