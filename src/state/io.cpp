// Storage of the keys, answers and line count shared by input and output.
#include "state/io.h"

namespace mardux {

io_state io;

}  // namespace mardux
