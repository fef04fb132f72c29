// The two host callbacks kept by UDMInit, and the calls made through them.
#pragma once

#include "plugin/records.h"

namespace bjt {

void KeepCallbacks(MessageSink sink, HostService service);

// Passes one message to the host.
void SendMessage(int severity, const char *text);

// HostService operation 0: 0 when found, the identifiers in id[2].
int FindHostQuantity(char *name, double id[2]);
// HostService operation 1: the present value of the quantity.
double ReadHostQuantity(const int32_t qty_id[2]);
// HostService operation 4: the instance's name into a 260-byte buffer.
void AskInstanceName(void *instance_handle, char name[kNameBufferSize]);

// Sends "<instance name>:  <text>" in at most 259 characters, shortening
// the name in its middle rather than losing the text.
void SendInstanceMessage(void *instance_handle, int severity, const char *text);

} // namespace bjt
