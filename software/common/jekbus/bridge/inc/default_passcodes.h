// The privateNode document with the default basic and expert passcodes (QO_DEFAULT_*_PIN),
// as the bridge publishes it when the boards are new and when the defaults are restored.
#pragma once

#include <string>

std::string default_passcodes_document();
