// The first lines of the boards' CSV logs: the bus bridge starts each file with them and the
// web gateway starts the logs it joins for download with them.
#pragma once

inline constexpr char kOperationLogHeader[] =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,BOX TEMP(F),BOX TEMP(C),OPERATING MODE,COIL TEMP(F),COIL TEMP(C),"
    "EV SUCTION PRESS(PSIG),EV SUCTION PRESS(inHg),EV SUCTION PRESS(Kpa),EV SUCTION PRESS(Bar),EV SUCTION TEMP(F),"
    "EV SUCTION TEMP(C),EV SUPERHEAT(F),EV SUPERHEAT(C),AUX TEMP(F),AUX TEMP(C),EV STEP POSITION,DOOR SWITCH STATUS,"
    "LENGTH OF LAST DEFROST,BOARD VOLTAGE(V),DEFROST CYCLES,UNIT NAME,SYSTEM NAME";
inline constexpr char kSensorLogHeader[] = "BOX RH(%)";
inline constexpr char kTransactionLogHeader[] =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,NEW VALUE,"
    "AL/ER/IN Code:Status,AL/ER/IN Timestamp";
