// The five array classes of the family, each with its entry class and the names of its
// operations, so one typed test covers them all.
#pragma once

#include "qo_json_obj_all.h"

// kExtra: JSON members that an entry of the class reads and writes back besides "id".
#define QO_ARRAY_FAMILY(Family, W, E, literal, listMember, extra)                             \
    struct Family {                                                                           \
        using Wrapper = W;                                                                    \
        using Entry = E;                                                                      \
        static constexpr const char* kName = literal;                                         \
        static constexpr const char* kExtra = extra;                                          \
        static std::vector<std::shared_ptr<E>>& list(W& w) { return w.listMember; }           \
        static int add(W& w, E& e) { return w.add##E(e); }                                    \
        static int add(W& w, int id) { return w.add##E(id); }                                 \
        static int search(const W& w, int id, E& out) { return w.search##E##ById(id, out); } \
    }

QO_ARRAY_FAMILY(ActiveFamily, QoAlertsActiveWrapper, QoAlertsActive, "active", alertsActive, R"("alert":{"code":1})");
QO_ARRAY_FAMILY(HistoryFamily, QoAlertsHistoryWrapper, QoAlertsHistory, "history", alertsHistory, R"("alert":{"code":1})");
QO_ARRAY_FAMILY(ClearedFamily, QoAlertsClearedWrapper, QoAlertsCleared, "cleared", alertsCleared, R"("alert":{"code":1})");
QO_ARRAY_FAMILY(ErrorFamily, QoErrorWrapper, QoError, "error", error, R"("code":1)");
QO_ARRAY_FAMILY(ErrorDetailsFamily, QoErrorDetailsWrapper, QoErrorDetails, "errorDetails", errorDetails, R"("errorCount":1)");

#undef QO_ARRAY_FAMILY
