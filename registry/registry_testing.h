// The registry's control for tests, which start each case on a fresh table.
#pragma once

// Releases every occupied slot and marks the table uninitialised, as before the module's first
// create.
void registryResetForTesting();
