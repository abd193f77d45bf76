/*
 * Packs text into a gzip file held in memory, using zlib. add gathers text and calls pack once 64
 * KiB are waiting; finish packs the rest, ends the stream and hands the result over. ok_ holds
 * only while the zlib stream is open, so after finish or a failed pack both calls return false and
 * the destructor does not end the stream again.
 */
#include "qo_gzip_stream.h"

#include <new>

namespace {
constexpr size_t kBlock = 1 << 16;
}

QoGzipStream::QoGzipStream() {
    // 15 + 16: a gzip header and trailer around the deflate stream.
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

QoGzipStream::~QoGzipStream() {
    if (ok_) deflateEnd(&stream_);
}

bool QoGzipStream::add(std::string_view text) {
    if (!ok_) return false;
    try {
        waiting_.append(text.data(), text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return waiting_.size() < kBlock || pack(Z_NO_FLUSH);
}

bool QoGzipStream::pack(int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(waiting_.data());
    stream_.avail_in = (uInt)waiting_.size();
    unsigned char out[kBlock];
    int result = Z_OK;
    // A full output buffer may mean more is pending, so deflate runs again; if nothing was left it
    // returns Z_BUF_ERROR, which is not treated as a failure. Z_FINISH repeats until Z_STREAM_END.
    do {
        stream_.next_out = out;
        stream_.avail_out = sizeof out;
        result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) break;
        try {
            packed_.append(reinterpret_cast<const char*>(out), sizeof out - stream_.avail_out);
        } catch (const std::bad_alloc&) {
            result = Z_MEM_ERROR;
            break;
        }
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    waiting_.clear();
    if (result == Z_STREAM_ERROR || result == Z_MEM_ERROR) {
        deflateEnd(&stream_);
        ok_ = false;
        return false;
    }
    return true;
}

bool QoGzipStream::finish(std::string& packed) {
    if (!ok_ || !pack(Z_FINISH)) return false;
    deflateEnd(&stream_);
    ok_ = false;
    packed.swap(packed_);
    packed_.clear();
    return true;
}
