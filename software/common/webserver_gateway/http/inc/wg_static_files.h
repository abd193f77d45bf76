// Static pages from the document root: index.html for a folder, no listing, nothing outside
// the root, byte ranges (206, 416), Date, Last-Modified, ETag; a file that cannot be opened
// gives the "Open failed" error reply.
#pragma once

#include <string>

#include "qo_http_message.h"

// The reply to a GET or HEAD of the request's path under the document root (a folder path).
qo::http::Reply wg_serve_static(const std::string& documentRoot, const qo::http::Request& request);

// The content type by the file name's extension; "text/plain" when unknown.
std::string wg_mime_type(const std::string& path);
