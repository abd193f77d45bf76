// Free functions shared by the broker client and the broker: queue limits and flushing,
// the saved tree's CRC-32, JSON file reading, "size" requests, and small helpers.
// They keep no state and may be called from any thread.
#pragma once

#include "qo_json.h"

#include <mqueue.h>

#include <cstdint>
#include <sstream>
#include <string>

// The table behind CalcCrc32 (reflected 0x04C11DB7).
extern const uint32_t (&QO_PUSHPULL_CRC32_TABLE_04C11DB7)[256];

// Raises RLIMIT_MSGQUEUE (soft and hard) to 851968000 bytes; a refusal is ignored.
void qo_set_mqueue_limits();

// Discards the messages a freshly opened queue already holds (never blocks); -1 only logs
// the creation failure.
void qo_handle_error_and_flush(mqd_t mq_descriptor);

// Closes a queue descriptor that was opened to be compared (fstat) with another. On Linux a
// queue descriptor is a file descriptor and mq_close is close; close is the call the thread
// sanitizer follows, so a file another thread opens next under that number (by a call it does
// not follow either, as openat2) is not taken for this queue.
void qo_close_compared_queue(mqd_t queue);

// True when packed + next still fits below the queue's message size.
bool qo_check_mqueue_limit(mqd_t mq_descriptor, int32_t packed_buff_length, int32_t new_buff_length);

// Monotonic clock in seconds, to whole microseconds.
double qo_pushpull_get_timestamp();

// CRC-32/JAMCRC of the text: initial 0xFFFFFFFF, no final inversion (empty text: 0xFFFFFFFF).
uint32_t CalcCrc32(const std::string& text);

// True when the file can be opened for reading.
bool DoesFileExist(std::string path);

// The whole file parsed, or null (missing file silently; invalid JSON logged). The caller
// releases the node with json_delete.
JSONNODE* ParseJsonFile(std::string path);

// True when the get path asks for the element count of a node ("/devices/size"); the node's
// path ("/devices") is then written to `node_path`.
bool CheckSizeRequested(std::string path, std::string& node_path);

// Appends the value in decimal.
void ConvertIntToString(long value, std::stringstream& stream);

// Logs the node's text at LOG_DEBUG; null is ignored.
void PrintJsonNode(JSONNODE* node);

// The syslog level (LOG_EMERG to LOG_DEBUG) of a logs.debugloglevel text, as the debug logger
// writes it into the syslog configuration: "notice" keeps notice and above; "error" and any
// unknown text keep every line.
int qo_syslog_level(const std::string& debugloglevel);

// Takes the tree's logs.debugloglevel from a document a program received (a notification or
// the answer to a get, "sender_id:...;" in front or not) as its log mask at once, through
// qo_syslog_level and qo::followLogLevel (QO_LOG_LEVEL, when set, wins). True when the
// document holds the logs node and nothing else (a flush alone too), so a program that has
// no use for it may skip it.
bool qo_follow_log_level(const char* document);
