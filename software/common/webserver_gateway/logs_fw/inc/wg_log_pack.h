// A board's log merged and packed for a Download (wg_log_pack.cpp). Touches nothing of the
// gateway: what a merge needs comes in as arguments, so any thread may run one (the download
// threads do).
#pragma once

#include <cstdint>
#include <string>

#include "wg_result.h"

class QoGzipStream;

// The bus bridge keeps logs for the board (one of its log folders is there).
bool wg_board_has_logs(uint32_t address);
// The packed log in `response` (kPackedLog), or the "service unavailable" answer (kFailed).
// Log type 0 the operation log of the minutes from startTime to endTime (with the sensors'
// columns when `spare`, the spare I/O feature), 1 the transaction log, any other the alarm log.
WgResult::Code wg_pack_log(uint32_t address, uint32_t logType, int32_t startTime, int32_t endTime, uint32_t timeStamp,
                           bool spare, std::string& response);
// The merged operation log of the days from utcLogStart to utcLogStop (UTC midnights), rows
// startIndex + 1 to stopIndex counted from utcLogStart's first minute, into the packer. 1, or
// 0 when packing failed.
int wg_prepare_operational_log(uint32_t address, int64_t utcLogStart, int64_t utcLogStop, uint32_t startIndex,
                               uint32_t stopIndex, bool spare, QoGzipStream& out);
// The merged transaction (log type 1) or alarm log: the newest records, oldest first.
int wg_prepare_transactional_log(uint32_t address, QoGzipStream& packer, uint32_t logType);
