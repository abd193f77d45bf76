// The controller-wide requests of the systemCommandRequest node: the clock, reboot and
// factory reset.
#pragma once

#include <string>

class QoPushpullApi;
class QoSystemCommandRequest;

// Carries out one request: the clock first (only "date +%s -s @<seconds>" is accepted and
// run as date's arguments, never through a shell), then a reboot value of "SHUTDOWN",
// "REBOOT" or "FACTORY_RESET". `replayed` marks the reply to the start-up get: its "date"
// is an old one and is ignored, its reboot is carried out.
void process_system_command_request(QoPushpullApi* api, QoSystemCommandRequest& request, bool replayed = false);

// Publishes {"systemCommandRequest": {"reboot_status": <status>}} under 1351.
void update_system_command_reboot_request_status(QoPushpullApi* api, const std::string& status);

// The seconds of a clock request "date +%s -s @<decimal seconds>", or "" for any other text.
std::string clockRequestSeconds(const std::string& command);
