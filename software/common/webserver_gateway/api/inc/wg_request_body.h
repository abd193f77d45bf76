// A request body read once, where the request enters: the handlers take the members they need
// from this one reading, and a Publish's "Data" is judged and forwarded from the same nodes.
// Member names are found without regard to case; a body that is no JSON has no members.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "qo_json.h"

// A text the JSON library made, as a string, the library's copy freed.
std::string wg_json_taken(json_char* text);
// The first member of an object so named, any letter case; null when none.
JSONNODE* wg_member_no_case(JSONNODE* node, const char* name);

class WgRequestBody {
public:
    explicit WgRequestBody(const std::string& text);

    // The member at the end of the path of names from the top level, null when absent.
    JSONNODE* member(std::initializer_list<const char*> names) const;
    // Its text: a leaf's value, an object's or array's JSON; "" when absent.
    std::string text(std::initializer_list<const char*> names) const;
    // Its JSON text (a string member with its quotes); "" when absent.
    std::string json(const char* name) const;

private:
    struct Deleter {
        void operator()(JSONNODE* node) const { json_delete(node); }
    };
    std::unique_ptr<JSONNODE, Deleter> root_;
};
