/*
 * Defines the one shared service table, its pointers null at start.
 */
#include "base/services.h"

HostServices hostServices;
