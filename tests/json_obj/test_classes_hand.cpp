// The hand-written part of the test classes.
#include "qo_test_records.h"

int QoTestRecords::recordCount() const { return static_cast<int>(devices.size()); }

// A custom document: the records alone, counted.
void QoTestRecords::toJson(std::string& returnStr) const {
    returnStr = "{\"count\":" + std::to_string(recordCount()) + "}";
}
