// gzip packing of a whole file, shared by the broker's log-file manager, the web gateway's
// log downloads and the log consumer.
#pragma once

// Packs the source file into a gzip file (created or replaced, default level) in pieces of
// 4096 bytes. 0, or -1 when the source cannot be opened or read, the gzip file cannot be
// created, a piece is not taken whole or the gzip file cannot be completed. A failed
// packing may leave a partial gzip file behind; the caller removes it.
int qo_zlibCompress(const char* source_path, const char* gzip_path);

// The same into a gzip file that must not exist yet: anything at that name (a file, a
// folder, a link) is never replaced and gives -1. A failed packing removes the gzip file it
// created, and only that.
int qo_zlibCompressNew(const char* source_path, const char* gzip_path);
