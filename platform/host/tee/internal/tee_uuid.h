// Text form of TEE UUIDs.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_

#include <string>

#include "tee_internal_api.h"

namespace tee_host {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string UuidToString(const TEE_UUID& uuid);
// Parses that form (either case); false on anything else.
bool ParseUuid(const std::string& text, TEE_UUID* uuid);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_
