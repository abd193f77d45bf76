/*
 * Forwards each request to the one broker client under QO_CMPID_JEKBUS and returns the client's
 * own result unchanged. The client is borrowed, so it must outlive this object.
 */
#include "jekbus_pushpull.h"

#include "qo_pushpull_api.h"

int JekbusPushpull::publish(const std::string& document) { return client_->publish(QO_CMPID_JEKBUS, document); }

int JekbusPushpull::get(const std::string& path) { return client_->get(QO_CMPID_JEKBUS, path, "", false); }

int JekbusPushpull::getTagged(const std::string& path, const std::string& tag) {
    return client_->get(QO_CMPID_JEKBUS, path, tag, false);
}

int JekbusPushpull::subscribe(const std::string& path, bool notifyOnChangeOnly) {
    return client_->subscribe(QO_CMPID_JEKBUS, path, notifyOnChangeOnly);
}

bool JekbusPushpull::fits(const std::string& document) { return client_->publish_fits(QO_CMPID_JEKBUS, document); }
