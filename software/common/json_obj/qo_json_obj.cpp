#include "qo_json_obj.h"

#include <cstring>

#include "qo_json.h"
#include "qo_json_obj_all.h"

static_assert(kSystemObj == 76 && kInterfacesWrapperObj == 52 && kRootObj == 129 &&
                  kLedErrorTypeObj == 128 && kErrorRecoveryObj == 134 && kObjError == 140,
              "the kinds are numbered as the programs expect");

QoJsonObjError::~QoJsonObjError() = default;

namespace {

using Maker = std::shared_ptr<qoJsonObj> (*)(void* tree, const char* name);

template <class C>
std::shared_ptr<qoJsonObj> make(void* tree, const char* name) {
    return std::make_shared<C>(tree, name);
}

struct FactoryRow {
    const char* key;
    Maker make;
    const char* name;
};

// Tested in this order; the first equal key wins. Each object finds itself in the whole
// document under the row's name. "performance" and "rgwDiagnostics" make classes that read
// the document's top level directly; the rgw rows and "urls" give their node's own name, so
// their documents carry that node beside the row's key.
const FactoryRow kRows[] = {
    {"system", make<QoSystem>, "system"},
    {"interfaces", make<QoInterfacesWrapper>, "interfaces"},
    {"logs", make<QoLogs>, "logs"},
    {"devices", make<QoDevicesWrapper>, "devices"},
    {"nmDbusNotifications", make<QoNmDbusNotifications>, "nmDbusNotifications"},
    {"fwm", make<QoFwm>, "fwm"},
    {"usb", make<QoUsb>, "usb"},
    {"centerButton", make<QoCenterButton>, "centerButton"},
    {"nmVumwifi", make<QoNmVumwifi>, "nmVumwifi"},
    {"resetVum", make<QoResetVum>, "resetVum"},
    {"command", make<QoCommand>, "command"},
    {"performance", make<QoPerformance>, ""},
    {"perfSystem", make<QoPerformanceSystem>, "perfSystem"},
    {"perfSC", make<QoPerformanceSC>, "perfSC"},
    {"perfDCM", make<QoPerformanceDCM>, "perfDCM"},
    {"perfIU", make<QoPerformanceIU>, "perfIU"},
    {"perfOU", make<QoPerformanceOU>, "perfOU"},
    {"perfZones", make<QoPerformanceZonesWrapper>, "perfZones"},
    {"ledErrorType", make<QoLedErrorType>, "ledErrorType"},
    {"userAccess", make<QoUserAccess>, "userAccess"},
    {"parameterUpdate", make<QoParameterUpdate>, "parameterUpdate"},
    {"parameterReset", make<QoParameterReset>, "parameterReset"},
    {"privateNode", make<QoPrivateNode>, "privateNode"},
    {"version", make<QoVersion>, "version"},
    {"rgw", make<QoRgw>, "rgw"},
    {"rgwConfig", make<QoRgwConfigSec>, "configSec"},
    {"rgwCommand", make<QoRgwCommand>, "command"},
    {"rgwDiagnostics", make<QoRgwDiagnostics>, "diagnostics"},
    {"rgwStatus", make<QoRgwStatus>, "status"},
    {"serverAssigned", make<QoServerAssigned>, "serverAssigned"},
    {"identities", make<QoIdentities>, "identities"},
    {"token", make<QoToken>, "token"},
    {"urls", make<QoUrlsSec>, "urlsSec"},
    {"dlm", make<QoDlm>, "dlm"},
    {"remoteStatus", make<QoRemoteStatus>, "remoteStatus"},
    {"systemCommandRequest", make<QoSystemCommandRequest>, "systemCommandRequest"},
    {"vumLog", make<QoVumLog>, "vumLog"},
    {"connectionManagement", make<QoConnectionManagementWrapper>, "connectionManagement"},
    {"errorRecovery", make<QoErrorRecovery>, "errorRecovery"},
};

// Releases the parsed tree however makeObj leaves.
struct TreeOwner {
    JSONNODE* tree;
    ~TreeOwner() { json_delete(tree); }
};

}  // namespace

std::shared_ptr<qoJsonObj> QoJsonObjFactory::makeObj(const std::string& str) {
    // Parsing first and asking json_is_valid only when that fails gives the same results
    // as validating first, without reading every document twice.
    TreeOwner owner{json_parse(str.c_str())};
    if (owner.tree == nullptr) {
        if (!json_is_valid(str.c_str())) return std::make_shared<QoJsonObjError>();
        return nullptr;
    }
    return makeObj(owner.tree);
}

std::shared_ptr<qoJsonObj> QoJsonObjFactory::makeObj(JSONNODE* tree) {
    if (tree == nullptr) return nullptr;
    if (json_size(tree) >= 2) return std::make_shared<QoRoot>(tree, "");

    JSONNODE_ITERATOR first = json_begin(tree);
    if (first == json_end(tree) || *first == nullptr) return nullptr;
    const json_char* name = json_name_ref(*first);
    for (const FactoryRow& row : kRows) {
        if (std::strcmp(name, row.key) == 0) return row.make(tree, row.name);
    }
    return std::make_shared<QoJsonObjError>();
}
