/*
 * Masks credential fields in a form body by handing it to KorSecretMaskFields.
 */
#include "internal/KorDQSustainabilityTraceLines.h"

#include "KorSecretMask.h"

namespace kdq::internal {

std::string MaskCredentials(std::string_view body) { return KorSecretMaskFields(body); }

}  // namespace kdq::internal
