// The head record and property table the trusted OS reads when it loads the
// keymaster TA.
#include "keymaster_ta/user_ta_header_defines.h"

TEE_TA_DECLARE(TA_STACK_SIZE, TA_DATA_SIZE, TA_FLAGS, TA_UUID);

TEE_TA_DECLARE_PROPERTIES(TEE_TA_PROP_BOOL("gpd.ta.singleInstance", true),
                          TEE_TA_PROP_BOOL("gpd.ta.multiSession", true),
                          TEE_TA_PROP_BOOL("gpd.ta.instanceKeepAlive", false),
                          TEE_TA_PROP_U32("gpd.ta.dataSize", TA_DATA_SIZE),
                          TEE_TA_PROP_U32("gpd.ta.stackSize", TA_STACK_SIZE),
                          TEE_TA_PROP_STRING("gpd.ta.version", TA_VERSION),
                          TEE_TA_PROP_STRING("gpd.ta.description",
                                             TA_DESCRIPTION));
