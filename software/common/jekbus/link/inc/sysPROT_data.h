// The protected system data shared with the unit boards (access passcodes, registration
// PIN, system id, board records), sent and received enciphered with TEA in a chaining mode
// under the key the boards share (QO_BOARD_TEA_KEY).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What a packet carries: one field (its offset), nothing, or the whole record.
enum SYSPROT_FIELD_OFFSET {
    SYSPROT_BASIC_PASSCODE = 0,
    SYSPROT_EXPERT_PASSCODE = 3,
    SYSPROT_FIELD_6 = 6,
    SYSPROT_REGISTRATION_PIN = 9,
    SYSPROT_SYSTEM_ID = 12,
    SYSPROT_NONE = 15,
    SYSPROT_ALL = 68,
};

class sysPROT_data {
public:
    static constexpr int kFieldLength = 6;
    static constexpr int kMaxBoards = 8;
    static constexpr int kBoardRecord = 16;

    sysPROT_data();

    // Builds, enciphers and copies the packet: 0 with *length set, -1 when nothing can be
    // sent (no record from the boards yet, no board records, or too little capacity).
    int formPacket(unsigned char* out, int* length, SYSPROT_FIELD_OFFSET selector, int capacity);
    // Deciphers a received block and takes it over: 0 (a block of wrong length is logged and
    // ignored), -1 for an unknown selector.
    int updateMembers(const unsigned char* block, int length);

    // The chaining mode over n words (nothing for an odd n), and one TEA block.
    static void encrypt(int n, uint32_t* words, const uint32_t* key);
    static void decrypt(int n, uint32_t* words, const uint32_t* key);
    static void encrypt(uint32_t* pair, const uint32_t* key);
    static void decrypt(uint32_t* pair, const uint32_t* key);

    // A field as text (up to six characters), and setting it before a packet is formed.
    std::string field(SYSPROT_FIELD_OFFSET which) const;
    // True when the text changed the field; the change is then the boards' to get.
    bool setField(SYSPROT_FIELD_OFFSET which, const std::string& text);
    // Whether the record holds a change no packet has carried to the boards yet. A board
    // writes what it gets into memory that wears, so what it has is not sent again.
    bool unsent() const { return unsent_; }
    // A packet went out: it carries every field, so the boards have the record as it is.
    void sent() { unsent_ = false; }
    bool received() const { return received_ != 0; }
    int boardCount() const { return boardCount_; }
    // Board record k as kept (16 bytes), for k below boardCount().
    const uint8_t* boardRecord(int k) const { return boards_.get() + k * kBoardRecord; }

private:
    uint8_t received_ = 0;
    char fields_[5][kFieldLength + 1] = {};
    bool unsent_ = false;
    // The records and their count change together: the count never exceeds the records held.
    int8_t boardCount_ = 0;
    std::unique_ptr<uint8_t[]> boards_;
    uint32_t key_[4];
};
