#pragma once
#include <string>

namespace vz {

// The system's message for an error number as the user sees it everywhere:
// "Permission denied (os error 13)".
std::string os_error_text(int errnum);

}  // namespace vz
