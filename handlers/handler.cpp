/*
 * Reports the same constant flags for every instance, whose pointer goes unread.
 */
#include "handlers/handler.h"

#include "base/host.h"

int handlerFlags(void*) { return kFlagWorldCoordinates; }
