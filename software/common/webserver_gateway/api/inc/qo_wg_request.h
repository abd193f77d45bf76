// The vocabulary of the gateway's web API: the method and URI of a request read into an
// MRS_Request with its kind from the request table, the readers of body and query fields,
// and the three JSON answer forms. Pure functions, but for the message-array writer, which
// takes messages out of a client queue.
#pragma once

#include <mqueue.h>

#include <cstdint>
#include <ctime>
#include <string>

enum QO_MRS_Request_Version_t : int32_t {
    eMRS_REQ_VERSION_1 = 0,
    eMRS_REQ_VERSION_HTML = 1,
    eMRS_REQ_VERSION_Err = -1,
};

enum QO_MRS_Request_Method_t : int32_t {
    eMRS_REQ_METHOD_POST = 0,
    eMRS_REQ_METHOD_GET = 1,
    eMRS_REQ_METHOD_DELETE = 2,
    eMRS_REQ_METHOD_Err = -1,
};

enum QO_MRS_Request_Object_t : int32_t {
    eMRS_REQ_OBJECT_HVAC_SYSTEM = 0,
    eMRS_REQ_OBJECT_USER = 1,
    eMRS_REQ_OBJECT_ENDPOINTS = 2,
    eMRS_REQ_OBJECT_SUBSCRIPTION = 3,
    eMRS_REQ_OBJECT_MESSAGES = 4,
    eMRS_REQ_OBJECT_UTILITY = 5,
    eMRS_REQ_OBJECT_GET_USER = 6,
    eMRS_REQ_OBJECT_SAVE_LOG = 7,
    eMRS_REQ_OBJECT_REPORTS = 8,
    eMRS_REQ_OBJECT_QUEUE = 9,
    eMRS_REQ_OBJECT_UPLOAD = 10,
    eMRS_REQ_OBJECT_DOWNLOAD = 11,
    eMRS_REQ_OBJECT_Err = -1,
};

enum QO_MRS_Request_URI_t : int32_t {
    eMRS_REQ_URI_CONNECT = 0,
    eMRS_REQ_URI_DISCONNECT = 1,
    eMRS_REQ_URI_SUBSCRIBE = 2,
    eMRS_REQ_URI_UNSUBSCRIBE = 3,
    eMRS_REQ_URI_CREATE = 4,
    eMRS_REQ_URI_REMOVE = 5,
    eMRS_REQ_URI_PUBLISH = 6,
    eMRS_REQ_URI_RETRIEVE = 7,
    eMRS_REQ_URI_REQUESTDATA = 8,
    eMRS_REQ_URI_EDIT = 9,
    eMRS_REQ_URI_LOGIN = 10,
    eMRS_REQ_URI_LOGOUT = 11,
    eMRS_REQ_URI_FORGOT_PASSWORD = 12,
    eMRS_REQ_URI_BIND_HVAC = 13,
    eMRS_REQ_URI_GENERATE_PIN = 14,
    eMRS_REQ_URI_UNREGISTER = 15,
    eMRS_REQ_URI_CHANGE_PASSWORD = 16,
    eMRS_REQ_URI_HOMES = 17,
    eMRS_REQ_URI_HOME = 18,
    eMRS_REQ_URI_GET_HOME = 19,
    eMRS_REQ_URI_EDIT_HOME = 20,
    eMRS_REQ_URI_CREATE_HOME = 21,
    eMRS_REQ_URI_RUNTIME_DATA = 22,
    eMRS_REQ_URI_ACCESS = 23,
    eMRS_REQ_URI_CHANGE_PASSCODE = 24,
    eMRS_REQ_URI_CONNECT_QUEUE_FLUSH = 25,
    eMRS_REQ_URI_UPLOAD = 26,
    eMRS_REQ_URI_DOWNLOAD = 27,
    eMRS_REQ_URI_Err = -1,
};

enum QO_MRS_Request_t : int32_t {
    eMRS_REQ_CONNECT = 0,
    eMRS_REQ_DISCONNECT = 1,
    eMRS_REQ_PUBLISH = 2,
    eMRS_REQ_RETRIEVE = 3,
    eMRS_REQ_SUBSCRIBE = 4,
    eMRS_REQ_UNSUBSCRIBE = 5,
    eMRS_REQ_REQUESTDATA = 6,
    eMRS_REQ_USER_CREATE = 7,
    eMRS_REQ_USER_REMOVE = 8,
    eMRS_REQ_USER_EDIT = 9,
    eMRS_REQ_USER_LOGIN = 10,
    eMRS_REQ_USER_LOGOUT = 11,
    eMRS_REQ_USER_GET = 12,
    eMRS_REQ_USER_FORGOT_PASSWORD = 13,
    eMRS_REQ_USER_CHANGE_PASSWORD = 14,
    eMRS_REQ_SAVE_LOG = 15,
    eMRS_REQ_RUNTIME_DATA = 16,
    eMRS_REQ_ACCESS = 17,
    eMRS_REQ_CHANGE_PASSCODE = 18,
    eMRS_REQ_CONNECT_QUEUE_FLUSH = 19,
    eMRS_REQ_UPLOAD = 20,
    eMRS_REQ_DOWNLOAD = 21,
    eMRS_REQ_Err = -1,
};

enum QO_MRS_Response_t : int32_t {
    eMRS_RES_Ok = 1,
    eMRS_RES_Security_Exception = 2,
    eMRS_RES_Validation_Failure = 3,
    eMRS_RES_System_Error = 4,
    eMRS_RES_Ignored = 5,
    eMRS_RES_Expert_Access_Required = 6,
    eMRS_RES_Basic_Access_Required = 7,
    eMRS_RES_Service_Mode_Required = 8,
    eMRS_RES_Invalid_Expert_Pin = 9,
    eMRS_RES_Invalid_Basic_Pin = 10,
    eMRS_RES_Invalid_Access_Request = 11,
    eMRS_RES_Empty_User_Token = 12,
    eMRS_RES_Empty_Endpoint = 13,
    eMRS_RES_Invalid_User_Token = 14,
    eMRS_RES_Invalid_Target = 15,
    eMRS_RES_Empty_Data_Field = 16,
    eMRS_RES_Restricted_Node_Access = 17,
    eMRS_RES_TimeStamp_Out_Of_Sync = 18,
    eMRS_RES_Err = -1,
};

// One parsed request; lives for the one request.
struct MRS_Request {
    QO_MRS_Request_Version_t version = eMRS_REQ_VERSION_Err;
    QO_MRS_Request_Method_t method = eMRS_REQ_METHOD_Err;
    QO_MRS_Request_Object_t object = eMRS_REQ_OBJECT_Err;
    QO_MRS_Request_URI_t uri = eMRS_REQ_URI_Err;
    QO_MRS_Request_t request = eMRS_REQ_Err;
    std::string HomeID;
    std::string query;
    std::string EndpointID;
    std::string body;
    std::string uri_str;
    std::string query_str;
    std::string rcvdToken;
    std::string ipAddress;
    std::string jek;
    uint32_t jekAddress = 0;
    uint32_t logType = 0;
    time_t startTime = 0;
    time_t endTime = 0;
    uint32_t timeout = 0;
    uint32_t retrieve_count = 0;
};

// Position of the pattern in the text, ASCII letters compared without case; -1 when absent.
int my_string_find(const std::string& text, const std::string& pattern);

QO_MRS_Request_Version_t qo_wgw_parse_request_version(const std::string& uri);
QO_MRS_Request_Method_t qo_wgw_parse_request_method(const std::string& method);
QO_MRS_Request_Object_t qo_wgw_parse_request_object(const std::string& uri);
QO_MRS_Request_URI_t qo_wgw_parse_request_uri(const std::string& uri);
// The kind of the first request-table row matching method, object and uri; eMRS_REQ_Err.
QO_MRS_Request_t qo_wgw_validate_request(const MRS_Request& request);
// Version, method, object, action, kind, uri_str, query, EndpointID and jek from the texts.
void qo_wgw_parse_request(const std::string& method, const std::string& uri, const std::string& query,
                          MRS_Request& request);

// The segment behind the first "/" at or after `start` (braces around it dropped).
std::string wgw_extract_uri_param(const std::string& text, size_t start);

// Body readers: "" when the body is no JSON or the member is absent.
std::string wgw_get_request_body_name_value(const std::string& body, const std::string& name);
std::string wgw_get_request_body_data_value(const std::string& body, const std::string& name);
std::string wgw_get_request_AdditionalParameters(const std::string& body, const std::string& name);
std::string wgw_get_request_pin(const std::string& body);
std::string wgw_get_request_pin_access(const std::string& body);

// Query readers: the decimal value behind "name=" (the name with its "="), 0 when absent.
int32_t wgw_extract_GetRequest_Parameter(const std::string& query, const std::string& nameWithEquals);
int32_t wgw_extract_LongPollingTimeout(const std::string& query);
int32_t wgw_extract_MessageCount(const std::string& query);

void wgw_generate_std_response(QO_MRS_Response_t code, const std::string& message, uint32_t timeStamp,
                               std::string& out);
void wgw_generate_token_response(const std::string& endpoint, const std::string& token, const std::string& serverType,
                                 const std::string& encryption, uint32_t timeStamp, std::string& out);
// Messages taken from the client queue into the Retrieve answer (0: none, no answer).
int wgw_generate_message_array_response(mqd_t queue, uint32_t largestCount, const std::string& endpoint,
                                        uint32_t timeStamp, std::string& out);
// 1 when the message is JSON with a top-level "messages" member (any case), else 0.
int wgw_is_already_formatted_response(const char* message, long length);
