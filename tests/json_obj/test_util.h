// Helpers shared by the data-object tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qo_json.h"
#include "qo_test_support.h"

// Every limit warning goes to syslog; the capture copies the log lines to stderr and reads
// them there, with or without the test environment.
template <class F>
std::string logOf(F&& action) {
    qotest::StderrCapture capture;
    action();
    return capture.text();
}

// A parsed document that releases itself.
class Doc {
public:
    explicit Doc(const std::string& text) : tree_(json_parse(text.c_str())) {}
    ~Doc() { json_delete(tree_); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    void* node() const { return tree_; }
    bool ok() const { return tree_ != nullptr; }

private:
    JSONNODE* tree_;
};

template <class C>
std::string jsonOf(const C& object) {
    std::string text;
    object.toJson(text);
    return text;
}

// The text of a node from toJsonNode (named or not, the name is not written).
inline std::string nodeText(void* node) {
    json_char* text = json_write(static_cast<JSONNODE*>(node));
    std::string out(text);
    json_free(text);
    json_delete(static_cast<JSONNODE*>(node));
    return out;
}
