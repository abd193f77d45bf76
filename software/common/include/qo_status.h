// Result of the messaging functions: 0 success, -1 failure.
#pragma once

typedef long QO_STATUS;

constexpr QO_STATUS QO_STATUS_OK = 0;
constexpr QO_STATUS QO_STATUS_FAIL = -1;
