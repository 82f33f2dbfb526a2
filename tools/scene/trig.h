// Sine and cosine of the emulator's own, so that a motion gives the same bits on every platform:
// the C libraries of Linux and Windows round the last bit of sin and cos differently, and the
// positions handed to the plug-in would differ with them. Both are correctly rounded in nearly
// every case and within one unit in the last place always, for every double.
#pragma once

namespace torvi::tools {

double sine(double x);
double cosine(double x);

}  // namespace torvi::tools
