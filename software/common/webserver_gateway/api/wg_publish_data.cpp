/*
 * Holds a JSON root, either passed in or parsed here and owned.
 */
#include "wg_publish_data.h"

WgPublishData::WgPublishData(JSONNODE* member) : root_(member), given_(member != nullptr) {}

// Unparsable text leaves root_ null but given_ true.
WgPublishData::WgPublishData(const std::string& text)
    : owned_(text.empty() ? nullptr : json_parse_n(text.data(), text.size())),
      root_(owned_.get()),
      given_(!text.empty()) {}
