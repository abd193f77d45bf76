/*
 * Publishes one document through a short-lived client, which is terminated even when init fails.
 */
#include "DlPublish.h"

#include "qo_pushpull_api.h"

int dlPublishOnce(eQO_CMP_IDs_ id, const std::string& document) {
    QoPushpullApi client;
    const int result = client.init("") == 0 && client.publish(id, document) == 0 ? 0 : -1;
    client.terminate();
    return result;
}
