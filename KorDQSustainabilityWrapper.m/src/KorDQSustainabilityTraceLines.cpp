#include "KorDQSustainabilityTraceLines.h"

#include "KorSecretMask.h"

namespace kordq {

std::string MaskCredentials(std::string_view body) { return KorSecretMaskFields(body); }

}  // namespace kordq
