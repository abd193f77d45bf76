// The hand-written part of the test classes.
#include "qo_test_records.h"

int QoTestRecords::recordCount() const { return static_cast<int>(devices.size()); }

// A custom document: the records alone, counted.
void QoTestRecords::toJson(std::string& returnStr) const {
    returnStr = "{\"count\":" + std::to_string(recordCount()) + "}";
}

// The generated reading, and a mark that this one ran.
void QoTestRecords::searchParse(void* jsonNode) {
    JSONNODE* own = qo_obj_own_node(jsonNode, jsonWord);
    if (own == nullptr) return;
    parseMembers(own);
    if (!label.m_valid) setLabel("parsed by hand");
}
