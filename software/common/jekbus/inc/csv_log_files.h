// File helpers of the per-board CSV logs: day names, whole-file writes that a crash or a
// full disk cannot cut, appends in one write, line counts and the time texts of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "<YYYY>.<MM>.<DD>.csv" for the UTC date of a Unix time; name unchanged when the date
// cannot be formed.
void getArchiveName(int64_t seconds, std::string& name);

// Copies source over destination byte for byte, through a new file renamed into place, so
// the destination is always the old or the whole new copy. False when nothing was copied
// (an empty or unreadable source) or the copy could not be completed.
bool copyFile(const std::string& source, const std::string& destination);

// True when stat can examine the path, whatever its kind.
bool fileExists(const std::string& path);

// Writes content to path + ".temp", flushes it to the disk and renames it over path. On any
// failure the temporary file is removed, path is untouched and false is returned.
bool csvlog_replace_whole(const std::string& path, const std::string& content);

// The same with the content given as pieces, written in order.
struct CsvLogPiece {
    const char* data;
    size_t size;
};
bool csvlog_replace_whole(const std::string& path, const CsvLogPiece* pieces, int count);

// Appends text with one write (the file created when missing, never cut by a kill between
// lines). False when the file cannot be opened or the text not fully written.
bool csvlog_append(const std::string& path, const std::string& text);

// A text as a column of a log line: CR, LF and every other control character become a blank,
// so one record stays one line. With `quoted` the text is also put in double quotes, each
// double quote inside it doubled, so a reader takes it whole as one column (commas too).
// Every writer of these logs passes each text through here.
std::string csvlog_text(const std::string& text, bool quoted = false);

// "MM:DD:YYYY T hh:mm:ss" (withSeconds) or "MM:DD:YYYY T hh:mm" of the UTC calendar time of
// a Unix time; local times come in with their offsets already added.
std::string csvlog_time_text(int64_t seconds, bool withSeconds);
