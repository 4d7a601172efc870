// frei0r's own header, which has no C++ linkage guards, with C linkage.
#pragma once

extern "C" {
#include <frei0r.h>
}

// The f0r_* functions are the module's only exports.
#define PELVOR_F0R_EXPORT extern "C" __attribute__((visibility("default")))
