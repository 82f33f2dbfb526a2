// Operations shared by the two slot-owning handlers, TorviPoints and TorviMorph.
#pragma once

#include "module/host/host.h"

// copy(source, destination): the destination keeps its own item, slot and state, since every
// slot has one owner; it takes nothing from the source that would let two instances share a
// slot. Returns 0.
int slotOwnerCopy(void* source, void* destination);

// save: both handlers keep nothing in the scene. Returns 0.
int slotOwnerSave(void* instance, const HostSaveState* state);

// flags for all three handlers: positions in world coordinates.
int handlerFlags(void* instance);
