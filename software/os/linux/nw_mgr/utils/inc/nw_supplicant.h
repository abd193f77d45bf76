// The wpa_supplicant process: started at start-up and by the station manager, stopped by
// the station manager and by the cleanup callback.
#pragma once

#include <string>

// Starts "wpa_supplicant -B -u -iwlan0 -c<root>/etc/wpa_supplicant.conf", then pauses 2 s:
// 1 when its status is not 0, else 0.
int startSupplicant();
// 1 with pid set to the pid line when pidof finds wpa_supplicant, else 0.
int checkIfSupplicantRunning(std::string& pid);
// Sends SIGTERM to the wpa_supplicant pidof finds and pauses 3 s; 0.
int stopSupplicant();
