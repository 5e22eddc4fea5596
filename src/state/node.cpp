// Storage of this node's view of the node status file.
#include "state/node.h"

namespace mardux {

node_state this_node;

}  // namespace mardux
