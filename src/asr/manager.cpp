#include "asr/manager.h"

namespace lumaread::asr {}  // namespace lumaread::asr
