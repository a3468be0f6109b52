// The HTTP client lives with the other OS services; its callers keep this name.
#pragma once

#include "platform/http_client.hpp"
