// Range warnings of the parameter check.
#pragma once

namespace bjt {

// Asks the host for the instance name and sends "<name>:  <text of id>" with
// the severity; sends nothing for an id without a text.
void ReportRangeMessage(void *instance_handle, int string_id, int severity);

} // namespace bjt
