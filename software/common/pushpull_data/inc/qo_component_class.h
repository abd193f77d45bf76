// How far the broker trusts a requester; derived from its component id by value ranges.
#pragma once

enum eQO_COMPONENT_CLASS_ {
    QO_INTERNAL = 0,       // programs of the system: every node may be written
    QO_LOCAL_CLIENT = 1,   // web clients of the local and remote web gateway instances
    QO_REMOTE_CLIENT = 2,  // the remote gateway's data identifiers
};
