/*
 * Finds a header by linear scan; the returned pointer points into the message's own string.
 */
#include "http_message.h"

#include <strings.h>

namespace qo {
namespace http {

const char* HttpMessage::header(const char* name) const {
    for (const HttpHeader& h : headers)
        if (strcasecmp(h.name.c_str(), name) == 0) return h.value.c_str();
    return nullptr;
}

}  // namespace http
}  // namespace qo
