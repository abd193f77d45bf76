// The held parameters of the system copy, as the handlers of the boards' parameter frames
// look them up and copy them into the documents they publish.
#pragma once

class QoDeviceParameters;
class QoDeviceParametersWrapper;

// The first held entry whose parameter has a valid pid equal to `pid`, or null.
QoDeviceParameters* find_held_parameter(const QoDeviceParametersWrapper* held, int pid);
// Appends to `out` an entry with the held entry's id and a copy of its whole parameter.
void append_parameter_copy(QoDeviceParametersWrapper& out, const QoDeviceParameters& held);
