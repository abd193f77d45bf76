/*
 * Builds the JSON text of a passcode node whose basic and expert PINs are the defaults from the
 * settings.
 */
#include "default_passcodes.h"

#include "qo_json_obj_all.h"
#include "qo_settings.h"

std::string default_passcodes_document() {
    QoPrivateNode node("privateNode");
    QoPasscode basic("basic"), expert("expert");
    basic.setPin(qo::settings().defaultBasicPin);
    expert.setPin(qo::settings().defaultExpertPin);
    node.setBasic(basic);
    node.setExpert(expert);
    std::string text;
    node.toJson(text);
    return text;
}
