// The reader of wlan0's link report ("iw dev wlan0 link"): frequency, byte and packet counters
// and the transmit rate, looked for in that order.
#pragma once

#include <cstdint>
#include <string>

struct WifiLinkFigures {
    bool notConnected = false;  // the report said "Not connected": every figure is 0
    bool frequencyRead = false;
    int32_t frequency = 0;
    bool rxRead = false, txRead = false;
    int32_t rxByteCount = 0, rxPacketCount = 0, txByteCount = 0, txPacketCount = 0;
    bool rateRead = false;  // a rate line with "/s": speed and bitRate hold it
    int32_t bitRate = 0;
    std::string speed;  // the rate and unit followed by " per second"
};

// Bit rate in bit/s of a rate line ("tx bitrate: 54.0 MBit/s"): kbit, MBit or Gbit before
// "/s", 0 for another unit or no readable number.
int32_t mapSpeedtoBitrate(const std::string& line);

// Reads one report (lines of at most 254 characters).
WifiLinkFigures readLinkReport(const std::string& report);
