// The module's entry: descriptor, server table and the activation of each server.
#pragma once

#include "base/host.h"

void* moduleStartup();
void moduleShutdown(void* startupResult);

// Handler activations: 0 activated, 1 interface version below 2, 2 a host service missing. The
// callback record is filled before any service is fetched; each service pointer is stored before
// it is tested.
int activateTorviPoints(int version, HostServiceLookup lookup, void* local, void* serverData);
int activateTorviMorph(int version, HostServiceLookup lookup, void* local, void* serverData);
int activateTorviControl(int version, HostServiceLookup lookup, void* local, void* serverData);

// The describe texts, each in its own module-wide 80-byte buffer.
const char* describeTorviPoints(void* instance);
const char* describeTorviMorph(void* instance);
const char* describeTorviControl(void* instance);
