#pragma once
// For the tests linked with lost_name_shim.c: the one name whose stat and lstat it answers, and
// how. Set them only while no other thread looks at files; lostNamePath NULL ends it.
#ifdef __cplusplus
extern "C" {
#endif
extern const char* lostNamePath;
extern int lostNameError;                 // non-zero: both calls fail with it
extern unsigned long long lostNameDevice; // non-zero: both report this device for the name
#ifdef __cplusplus
}
#endif
