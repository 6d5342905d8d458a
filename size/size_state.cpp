#include "size/size_state.h"

namespace mirrel {

SizeState sizeState;

}  // namespace mirrel
