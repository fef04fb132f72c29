#pragma once

#include <cstdint>

namespace bjt {

// The request frame behind UDMMain64: handle checks, locking, dispatch.
int RunRequest(int32_t code, char *text, double *ctx, double *out, void *instance_handle,
               void *interface_handle);

} // namespace bjt
