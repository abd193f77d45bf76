// A publish through a broker client made for that one publish (init with an empty suffix,
// publish, terminate), as the download manager's components publish everything.
#pragma once

#include <string>

#include "qo_cmp_ids.h"

// 0 when the request was queued, -1 otherwise.
int dlPublishOnce(eQO_CMP_IDs_ id, const std::string& document);
