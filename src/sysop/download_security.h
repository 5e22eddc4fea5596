// Download security: the caller's right to a file by PCBoard's download-path
// security list, and the password a file may ask for.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

// True when the caller may have the file by the list (normally
// dl_security_file): the first entry whose directory and pattern fit decides,
// a file no entry fits is free. A name that climbs out of its directory
// (".."), or holds wildcards or control characters, is refused. A list that
// cannot be opened ends the door (code 701).
bool check_file_access(std::string_view path, std::string_view list_name);
// True when security_level reaches `needed` and, when there is a password,
// the caller types it (case ignored); refusals are logged, passwords never.
bool check_password(std::string_view shown_name, int16_t needed, std::string_view password,
                    std::string_view refusal);

}  // namespace mardux
