// Text forms of TEE UUIDs and byte strings.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tee_internal_api.h"

namespace tee_host {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string UuidToString(const TEE_UUID& uuid);
// Parses that form (either case); false on anything else.
bool ParseUuid(const std::string& text, TEE_UUID* uuid);
// Hex digits (either case, even count) to bytes; false on anything else.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_UUID_H_
