/*
 * Decides whether a published document is accepted and replaces its content with what its data
 * object writes. The factory builds an object from the document, the table picks the checker for
 * the object's type, and the presence, rules and limits steps run in that order. A refusal at one
 * of them returns before the document's members are replaced. Fields removed by the presence step
 * are gone from the object when its node is built. The text overload parses, calls the tree
 * overload and writes the result back.
 */
#include "qo_json_obj_checker.h"

#include <syslog.h>

#include "qo_json_obj_all.h"

// Accepting by default lets a checker override just the steps it needs; DefaultChecker overrides
// none, so these steps refuse nothing for its kinds.
int QoJsonObjectChecker::checkPresence(std::shared_ptr<qoJsonObj>, QoJsonCheckMode) { return QO_JSON_CHECK_ACCEPTED; }

int QoJsonObjectChecker::checkRules(std::shared_ptr<qoJsonObj>, QoJsonCheckMode) { return QO_JSON_CHECK_ACCEPTED; }

int QoJsonObjectChecker::checkLimits(std::shared_ptr<qoJsonObj>, QoJsonCheckMode) { return QO_JSON_CHECK_ACCEPTED; }

namespace {

// The concrete checkers; objects of these are made once and live for the whole process.
template <class T>
class DefaultChecker final : public QoJsonObjectCheckerDefault<T> {};

}  // namespace

class QoJsonObjectCheckerSystem final : public QoJsonObjectCheckerDefault<QoSystem> {
public:
    int checkPresence(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode) override;
    int checkLimits(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode) override;
};

int QoJsonObjectCheckerSystem::checkPresence(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode) {
    if (mode != jsonCheckStrict) return QO_JSON_CHECK_ACCEPTED;
    auto system = std::static_pointer_cast<QoSystem>(obj);
    int result = QO_JSON_CHECK_ACCEPTED;
    QoSystemTime* time = nullptr;
    // Asked before the flag is cleared, since afterwards nothing would show that a time had been
    // sent.
    if (system->getTime(&time)) result = QO_JSON_CHECK_MODIFIED;
    system->setTimeValid(false);
    QoSystemClock* clock = nullptr;
    if (system->getClock(&clock) && clock) {
        std::string ignored;
        if (clock->getSetRtcTime(&ignored) || clock->getLocalSetRtcTime(&ignored)) result = QO_JSON_CHECK_MODIFIED;
        // Just the two requests are dropped; the clock's other fields stay and go on to
        // checkLimits.
        clock->setSetRtcTimeValid(false);
        clock->setLocalSetRtcTimeValid(false);
    }
    return result;
}

int QoJsonObjectCheckerSystem::checkLimits(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode) {
    auto system = std::static_pointer_cast<QoSystem>(obj);
    QoSystemClock* clock = nullptr;
    if (!system->getClock(&clock) || !clock) return QO_JSON_CHECK_ACCEPTED;
    // Failures are collected rather than returned at once, so each bad field gets its own log
    // line.
    bool failed = false;
    int offset = 0;
    // Both bounds are allowed: 86400 passes, 86401 is refused. An offset that was not sent is not
    // tested.
    if (clock->getOffset(&offset) && (offset < -86400 || offset > 86400)) {
        syslog(LOG_ERR, "Invalid time offset %d", offset);
        failed = true;
    }
    QoSystemClock::tzEnum tz;
    if (clock->getTz(&tz) && tz == QoSystemClock::kTzError) {
        syslog(LOG_ERR, "Invalid time zone name (empty)");
        failed = true;
    }
    int dstOffset = 0;
    if (clock->getDstOffset(&dstOffset) && dstOffset != 0 && dstOffset != 3600) {
        syslog(LOG_ERR, "Invalid DST offset %d", dstOffset);
        failed = true;
    }
    QoSystemClock::formatEnum format;
    if (clock->getFormat(&format) && format == QoSystemClock::kFormatError) {
        syslog(LOG_ERR, "Invalid clock format");
        failed = true;
    }
    return failed ? QO_JSON_CHECK_REFUSED : QO_JSON_CHECK_ACCEPTED;
}

namespace {

// The kinds that web clients and the remote relay may publish, in the order they are
// looked up; every other top-level key, and a document of several keys, is refused.
const QoJsonObjectCheck qoJsonObjectChecks[] = {
    {kCenterButtonObj, new DefaultChecker<QoCenterButton>},
    {kCommandObj, new DefaultChecker<QoCommand>},
    {kDevicesWrapperObj, new DefaultChecker<QoDevicesWrapper>},
    {kFwmObj, new DefaultChecker<QoFwm>},
    {kInterfacesWrapperObj, new DefaultChecker<QoInterfacesWrapper>},
    {kLogsObj, new DefaultChecker<QoLogs>},
    {kResetVumObj, new DefaultChecker<QoResetVum>},
    {kSystemObj, new QoJsonObjectCheckerSystem},
    {kPrivateNodeObj, new DefaultChecker<QoPrivateNode>},
    {kParameterUpdateObj, new DefaultChecker<QoParameterUpdate>},
    {kParameterResetObj, new DefaultChecker<QoParameterReset>},
    {kUserAccessObj, new DefaultChecker<QoUserAccess>},
    {kServerAssignedObj, new DefaultChecker<QoServerAssigned>},
    {kErrorRecoveryObj, new DefaultChecker<QoErrorRecovery>},
};

// This and the table above are set up during static initialisation, so qoCheckJson must not be
// called from another file's static initialisers.
QoJsonObjFactory qoJsonCheckObjectFactory;

// An object names the entries of its arrays after their element, where read text leaves
// them nameless: without those names the checked tree is exactly the one its written text
// reads back as, which is what the merge and the subscribers' notices are made from.
void unnameArrayEntries(JSONNODE* node) {
    const bool array = json_type(node) == JSON_ARRAY;
    const json_index_t count = json_size(node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        // Names of object members are their keys and must stay; only array entries lose theirs.
        if (array && json_name_ref(member)[0] != '\0') json_set_name(member, "");
        unnameArrayEntries(member);
    }
}

}  // namespace

int qoCheckJson(JSONNODE* document, QoJsonCheckMode mode, JSONNODE* sent) {
    std::shared_ptr<qoJsonObj> obj = qoJsonCheckObjectFactory.makeObj(document);
    if (!obj) return QO_JSON_CHECK_REFUSED;
    QoJsonObjectChecker* checker = nullptr;
    for (const QoJsonObjectCheck& check : qoJsonObjectChecks) {
        if (check.objType == obj->objType) {
            checker = check.objChecker;
            break;
        }
    }
    // An object the factory can build may still be of a type that is not in the table; it is
    // refused too.
    if (!checker) return QO_JSON_CHECK_REFUSED;
    const int presence = checker->checkPresence(obj, mode);
    if (presence == QO_JSON_CHECK_REFUSED) return QO_JSON_CHECK_REFUSED;
    if (checker->checkRules(obj, mode) == QO_JSON_CHECK_REFUSED) return QO_JSON_CHECK_REFUSED;
    if (checker->checkLimits(obj, mode) == QO_JSON_CHECK_REFUSED) return QO_JSON_CHECK_REFUSED;
    // The object holds copies of the values it read, so the parsed members may go.
    JSONNODE* own = checker->ownNode(obj);
    unnameArrayEntries(own);
    if (sent) {
        while (json_size(document) != 0) json_push_back(sent, json_pop_back_at(document, 0));
    } else {
        json_clear(document);
    }
    // The document takes over own here, which is why this function does not release it.
    json_push_back(document, own);
    // Only the presence result reaches the caller, so a checker that strips fields has to report
    // it from checkPresence.
    return presence;
}

int qoCheckJson(std::string& text, QoJsonCheckMode mode) {
    JSONNODE* document = json_parse(text.c_str());
    if (!document) return QO_JSON_CHECK_REFUSED;
    const int result = qoCheckJson(document, mode);
    if (result != QO_JSON_CHECK_REFUSED) {
        json_char* written = json_write_formatted(document);
        text.assign(written != nullptr ? written : "");
        json_free(written);
    }
    // The parsed tree belongs to this function, so it is deleted on the refused path as well.
    json_delete(document);
    return result;
}
