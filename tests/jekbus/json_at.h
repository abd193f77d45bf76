// One value of a published document by JSON pointer, written compactly ("" when absent), so
// a test names what it expects without depending on the order of the members.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace bridgetest {

inline std::string jsonAt(const std::string& document, const char* pointer) {
    rapidjson::Document d;
    if (d.Parse(document.c_str()).HasParseError()) return "";
    const rapidjson::Value* v = rapidjson::Pointer(pointer).Get(d);
    if (!v) return "";
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    v->Accept(writer);
    return out.GetString();
}

}  // namespace bridgetest
