#include "KorDQSustainabilityHttpRequest.h"

KorDQSustainabilityHttpRequest::~KorDQSustainabilityHttpRequest() = default;
