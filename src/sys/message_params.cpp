// Storage of the message parameters.
#include "sys/message_params.h"

namespace mardux {

message_params msg;

}  // namespace mardux
