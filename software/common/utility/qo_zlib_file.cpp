#include "qo_zlib_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

namespace {

// Copies the open source into the open gzip file in pieces of 4096 bytes and closes both.
int packInto(FILE* source, gzFile packed) {
    char piece[4096];
    int result = 0;
    for (;;) {
        size_t got = fread(piece, 1, sizeof piece, source);
        if (got == 0) {
            // A read error must not pass for the end of the file: the caller deletes the
            // source after a successful packing.
            if (ferror(source)) result = -1;
            break;
        }
        if (gzwrite(packed, piece, (unsigned)got) != (int)got) {
            result = -1;
            break;
        }
    }
    // The last block is written only at close; a full disk shows there.
    if (gzclose(packed) != Z_OK) result = -1;
    fclose(source);
    return result;
}

}  // namespace

int qo_zlibCompress(const char* source_path, const char* gzip_path) {
    if (!source_path || !gzip_path) return -1;
    FILE* source = fopen(source_path, "rb");
    if (!source) return -1;
    gzFile packed = gzopen(gzip_path, "wb");
    if (!packed) {
        fclose(source);
        return -1;
    }
    return packInto(source, packed);
}

int qo_zlibCompressNew(const char* source_path, const char* gzip_path) {
    if (!source_path || !gzip_path) return -1;
    FILE* source = fopen(source_path, "rb");
    if (!source) return -1;
    // O_EXCL: whatever stands at the name (an archive, a link) is left alone.
    const int fd = open(gzip_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        fclose(source);
        return -1;
    }
    gzFile packed = gzdopen(fd, "wb");
    if (!packed) {
        close(fd);
        unlink(gzip_path);
        fclose(source);
        return -1;
    }
    const int result = packInto(source, packed);
    if (result != 0) unlink(gzip_path);  // only what this call created
    return result;
}
