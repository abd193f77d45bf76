#include "qo_zlib_file.h"

#include <zlib.h>

#include <cstdio>

int qo_zlibCompress(const char* source_path, const char* gzip_path) {
    if (!source_path || !gzip_path) return -1;
    FILE* source = fopen(source_path, "rb");
    if (!source) return -1;
    gzFile packed = gzopen(gzip_path, "wb");
    if (!packed) {
        fclose(source);
        return -1;
    }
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
