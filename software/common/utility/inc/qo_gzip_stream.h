// gzip packing in memory, a piece at a time: what a file-to-file packing (qo_zlib_file.h)
// gives, for a caller that makes its text as it goes and must leave no file behind.
#pragma once

#include <string>
#include <string_view>

#include <zlib.h>

class QoGzipStream {
public:
    QoGzipStream();  // default level, as the file packing
    ~QoGzipStream();
    QoGzipStream(const QoGzipStream&) = delete;
    QoGzipStream& operator=(const QoGzipStream&) = delete;

    // Takes the text; false once packing has failed (out of memory).
    bool add(std::string_view text);
    // Ends the stream and hands over the whole gzip file; false when packing failed.
    bool finish(std::string& packed);

private:
    bool pack(int flush);
    z_stream stream_{};
    bool ok_ = false;
    std::string waiting_;  // text not packed yet, packed in blocks
    std::string packed_;
};
