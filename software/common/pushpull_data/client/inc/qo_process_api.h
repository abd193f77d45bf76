// One broker request: written into the request envelope by the client, read back from it
// by the broker.
//
// The envelope is one JSON text followed by one NUL byte, sent at priority 1:
//   {"function":KIND,
//    "arg":{"comp_id":N[,"dst_comp_id":N],"buffer":TEXT[,"notifyOnChangeOnly":true]
//           [,"pack_and_send":true][,"sender_id":TEXT]}
//    [,"que":{"flags":N,"maxmsg":N,"msgsize":N,"curmsgs":N}]}
// Optional members appear only when set (non-zero, non-empty, true); "que" only when
// maxmsg and msgsize are both at least 1. Booleans are never written as false.
#pragma once

#include "qo_cmp_ids.h"

#include <cstddef>
#include <cstdint>
#include <string>

class QoProcessApi {
public:
    QoProcessApi() = default;

    // Every field back to its default (the texts keep their storage for the next request).
    void reset();

    void setfunction(const std::string& value) { paction = value; }
    const std::string& getfunction() const { return paction; }
    void setBuff(const std::string& value) { pbuff = value; }
    const std::string& getBuff() const { return pbuff; }
    void setsenderId(const std::string& value) { psenderId = value; }
    const std::string& getsenderId() const { return psenderId; }
    void setcomp_id(eQO_CMP_IDs_ value) { pcomp_id = value; }
    eQO_CMP_IDs_ getcomp_id() const { return pcomp_id; }
    void setdstcomp_id(eQO_CMP_IDs_ value) { dst_comp_id = value; }
    eQO_CMP_IDs_ getdstcomp_id() const { return dst_comp_id; }
    void setque_flags(int32_t value) { que_flags = value; }
    int32_t getque_flags() const { return que_flags; }
    void setque_maxmsg(int32_t value) { que_maxmsg = value; }
    int32_t getque_maxmsg() const { return que_maxmsg; }
    void setque_msgsize(int32_t value) { que_msgsize = value; }
    int32_t getque_msgsize() const { return que_msgsize; }
    void setque_curmsgs(int32_t value) { que_curmsgs = value; }
    int32_t getque_curmsgs() const { return que_curmsgs; }
    void set_notify_on_change_only(bool value) { notify_on_change_only = value; }
    bool get_notify_on_change_only() const { return notify_on_change_only; }
    void set_pack_and_send(bool value) { pack_and_send = value; }
    bool get_pack_and_send() const { return pack_and_send; }

    // Writes the envelope of this record into the JSON string; false when it could not be
    // written (the string is then empty).
    bool toJSON();
    const std::string& getJsonString() const { return pjsonstring; }
    size_t getJsonStringSize() const { return pjsonstring.size(); }

    // The broker's reader: resets the record, then takes every known member of the envelope
    // text (in any order; others are skipped). 0, or -1 when the text is not JSON.
    // Numbers outside the 32-bit range read as 0, so no identifier can alias another.
    long parseJSON(const std::string& text);
    // The same for a text of a given length, read where it lies (the broker's receive buffer).
    long parseJSON(const char* text, size_t length);

private:
    std::string paction;
    std::string pbuff;
    std::string pjsonstring;
    std::string psenderId;
    eQO_CMP_IDs_ pcomp_id = QO_CMPID_RESERVED;
    eQO_CMP_IDs_ dst_comp_id = QO_CMPID_RESERVED;
    int32_t que_flags = 0;
    int32_t que_maxmsg = 0;
    int32_t que_msgsize = 0;
    int32_t que_curmsgs = 0;
    bool notify_on_change_only = false;
    bool pack_and_send = false;
};
