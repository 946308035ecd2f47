/*
 * Defines the request's destructor outside its class, with the default behaviour.
 */
#include "internal/KorDQSustainabilityHttpRequest.h"

KorDQSustainabilityHttpRequest::~KorDQSustainabilityHttpRequest() = default;
