// The JSON layer of the system: a plain-function interface over our own node tree.
// Text is read with RapidJSON's event reader and written by our own writer.
//
// Rules that hold for every function:
// - A null handle and a node of any kind are accepted everywhere: sizes are 0, entries null,
//   json_find equals json_end, texts are new and never null.
// - Members keep their order of insertion; repeated names stay separate members
//   (json_find and json_get give the first).
// - Integers are held as 64 bits. Conversions between kinds are fixed (see the readers);
//   numbers out of the target's range saturate, NaN converts to 0.
// - Numbers in text: an integer that fits in 64 bits is held as an integer; every other
//   number is a double, correctly rounded: an integer beyond the 64-bit range becomes the
//   nearest double, a number beyond the double range the largest finite double of its sign
//   (so "1e400" reads as 1.7976931348623157e308; converted to an integer it saturates
//   further), and one too small for a double zero of its sign.
// - A double is written with ".0" when integral ("1.0", "100000000000000000000.0", but
//   "1e21"), so that it reads back as a double; an integer is written as its digits.
// - Text nested deeper than JSON_MAX_DEPTH is invalid, so input from a queue or an HTTP
//   body cannot exhaust the stack.
// - Written text is compact (no white space): documents travel in queue messages of at
//   most 262144 bytes. Doubles are written in the shortest form that reads back exactly,
//   so write, parse and write again gives the same bytes. NaN and infinities are written
//   as null. Bytes 0x80 and above pass unchanged; quotes, backslashes and control bytes
//   are escaped.
// - Every node from json_new*, json_parse, json_duplicate, json_pop_back* is released with
//   json_delete unless it was handed to a parent; every text with json_free.
// - Texts and nodes are null only when memory has run out. Every function may be called from
//   any thread; one tree must not be changed by two threads at once. Members taken out of
//   a tree may go to other threads.
// - Trees built through these functions may nest deeper than JSON_MAX_DEPTH: they are
//   released, copied, compared and written without deep recursion (but such text does not
//   read back).
#pragma once

#include <cstddef>
#include <cstdint>

struct JsonNode;
typedef JsonNode JSONNODE;
// Points at a member slot of its node; dereferenced it gives the member, or null at the end.
// Adding or removing members of the node invalidates its iterators.
typedef JSONNODE** JSONNODE_ITERATOR;
typedef char json_char;
typedef int64_t json_int_t;
typedef double json_number;
typedef bool json_bool_t;
typedef size_t json_index_t;

// Node kinds, by number.
enum : int {
    JSON_NULL = 0,
    JSON_STRING = 1,
    JSON_NUMBER = 2,
    JSON_BOOL = 3,
    JSON_ARRAY = 4,
    JSON_NODE = 5,
};

constexpr int JSON_MAX_DEPTH = 256;

// ---- Reading text ----
// A new tree, or null when the text is null, malformed, or nested too deep.
JSONNODE* json_parse(const json_char* text);
// The same, for a text of a given length (it may hold NUL bytes, which make it invalid).
JSONNODE* json_parse_n(const json_char* text, size_t length);
json_bool_t json_is_valid(const json_char* text);

// ---- Making nodes ----
// A new, unnamed, empty node of the kind (JSON_NODE or JSON_ARRAY; a leaf kind gives "" / 0 / false / null;
// an unknown kind gives null).
JSONNODE* json_new(int kind);
JSONNODE* json_new_a(const json_char* name, const json_char* value);  // string (null value: "")
JSONNODE* json_new_i(const json_char* name, json_int_t value);        // integer number
JSONNODE* json_new_f(const json_char* name, json_number value);       // floating number
JSONNODE* json_new_b(const json_char* name, json_bool_t value);       // boolean
JSONNODE* json_new_null(const json_char* name);                      // null
// A deep copy, name included; null for a null handle.
JSONNODE* json_duplicate(const JSONNODE* node);
void json_delete(JSONNODE* node);
void json_free(void* text);

// ---- Names and kinds ----
void json_set_name(JSONNODE* node, const json_char* name);
json_char* json_name(const JSONNODE* node);  // new text, "" for no name
// The node's own name without a copy, NUL-terminated: valid while the node lives and is not
// renamed. "" for a null handle or no name.
const json_char* json_name_ref(const JSONNODE* node);
int json_type(const JSONNODE* node);         // JSON_NULL for a null handle

// ---- Members ----
json_index_t json_size(const JSONNODE* node);            // members or entries; 0 for leaves
JSONNODE* json_at(JSONNODE* node, json_index_t index);   // null when out of range
JSONNODE* json_get(JSONNODE* node, const json_char* name);  // first member so named, or null
JSONNODE_ITERATOR json_begin(JSONNODE* node);
JSONNODE_ITERATOR json_end(JSONNODE* node);
JSONNODE_ITERATOR json_find(JSONNODE* node, const json_char* name);

// ---- Reading values ----
// String: the text. Integer: its digits. Double: as written (so NaN and infinities give
// "null"). Bool: "true"/"false". Null: "null". Array, object or null handle: "".
// "A string holding a number" below: the whole text is one JSON number, white space around
// it allowed ("12", " -1.5e3 "; not "0x10", "12abc", "" or "+1").
json_char* json_as_string(const JSONNODE* node);
// A string node's own text without a copy (it may hold NUL bytes; `length` gets its length):
// valid while the node lives and is not changed. Null for every other kind.
const json_char* json_string_ref(const JSONNODE* node, size_t* length);
// Integer: itself. Double: truncated toward zero, saturated. String holding a number: that
// number converted the same way, else 0. Bool: 0 or 1. Others: 0.
json_int_t json_as_int(const JSONNODE* node);
// Number: as double. String holding a number: that number, else 0. Bool: 0 or 1. Others: 0.
json_number json_as_float(const JSONNODE* node);
// Bool: itself. Number: non-zero (NaN: false). String: "true" or a non-zero number.
// Others: false.
json_bool_t json_as_bool(const JSONNODE* node);
// Whether a number node holds an integer (false for every other kind).
json_bool_t json_is_integer(const JSONNODE* node);

// ---- Changing values (the name stays; members of a container are released) ----
void json_set_a(JSONNODE* node, const json_char* value);
void json_set_i(JSONNODE* node, json_int_t value);
void json_set_f(JSONNODE* node, json_number value);
void json_set_b(JSONNODE* node, json_bool_t value);
void json_nullify(JSONNODE* node);
// Takes the kind and value of `from` (with copies of its members); keeps its own name.
// A null `from` changes nothing.
void json_set_n(JSONNODE* node, const JSONNODE* from);

// ---- Changing members ----
// Appends `child`, which the parent owns from then on. A null or leaf parent cannot hold
// it: the child is released. A node pushed into itself is left alone.
void json_push_back(JSONNODE* parent, JSONNODE* child);
// Inserts `child` before `pos` (json_end appends); returns its position. A parent that
// cannot hold it, or a position outside the parent, releases the child and gives json_end;
// a node inserted into itself is left alone.
JSONNODE_ITERATOR json_insert(JSONNODE* parent, JSONNODE_ITERATOR pos, JSONNODE* child);
// Inserts copies of the members [first, last) of another node before `pos`; returns the
// position of the first copy (json_end when nothing was inserted).
JSONNODE_ITERATOR json_insert_multi(JSONNODE* parent, JSONNODE_ITERATOR pos,
                                    JSONNODE_ITERATOR first, JSONNODE_ITERATOR last);
// Removes and releases the member at `pos`; returns the position of the member after it.
JSONNODE_ITERATOR json_erase(JSONNODE* parent, JSONNODE_ITERATOR pos);
// Takes the first member so named out of the parent; the caller owns it. Null when none.
JSONNODE* json_pop_back(JSONNODE* parent, const json_char* name);
// Takes the member at the index out of the parent; the caller owns it. Null when none.
JSONNODE* json_pop_back_at(JSONNODE* parent, json_index_t index);
// Removes and releases every member; the node keeps its name and kind.
void json_clear(JSONNODE* node);

// Same kind and value; for containers the same members in the same order with the same
// names. The two nodes' own names are not compared. An integer and a double are equal when
// their values are. Two null handles are equal.
json_bool_t json_equal(const JSONNODE* a, const JSONNODE* b);

// ---- Writing text ----
// The node's value as JSON text (its own name is not written); "" for a null handle.
json_char* json_write(const JSONNODE* node);
// The document text used by the data objects and the broker; the same lean form as json_write.
json_char* json_write_formatted(const JSONNODE* node);
// The text json_write gives for the node with some members of its objects (at any depth)
// left out: those for which `leave_out` is true, asked once per member of each object
// written; array entries are always written. Gives the text of a trimmed copy without
// making the copy. A null `leave_out` leaves out nothing.
json_char* json_write_except(const JSONNODE* node, json_bool_t (*leave_out)(const JSONNODE* member, void* context),
                             void* context);
