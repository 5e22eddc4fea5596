// The answer translation of pause prompts, and the files a caller asks for by
// name through it.
#pragma once

#include <string_view>

namespace mardux {

// A file the caller asked for by name: shown when it exists and the download
// check lets it through, otherwise "Rejected DISP request: " shown and logged.
void disp_request(std::string_view name);
// Translates the next answer word by the translation file base_name (language
// variant first) and puts the result back at the front of stacked_line.
void xlat_answer(std::string_view base_name);

}  // namespace mardux
