// The host interface: every record and callback that crosses between the LightWave host and this
// module. The records keep the host's field order and widths; on the Win32 build the static_asserts
// at the end pin each offset, since the host reads them as a 32-bit C program would.
//
// Natively (Linux, for tests) the same declarations hold with pointer-wide fields; only the panel
// records pin their native offsets too, because their words are read by offset.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The host's opaque handle of a scene item; 0 means none. The host's item IDs fit in 32 bits (the
// panel's item lists carry them as 32-bit integers), even where a pointer is wider.
using HostItemId = void*;

// Looks up a host service by name; the second argument is always 0. Null when the host lacks it.
using HostServiceLookup = void* (*)(const char* name, int useMode);

// A server's activation: the host's interface version, its service lookup, the server's local data
// (the handler's callback record to fill, or the instance a panel edits), and server data that this
// module never reads.
using HostActivateFunc = int (*)(int version, HostServiceLookup lookup, void* local,
                                 void* serverData);

// What an activation returns.
inline constexpr int kActivateOk = 0;
inline constexpr int kActivateBadVersion = 1;  // the interface version is below what it needs
inline constexpr int kActivateFailed = 2;      // a host service it needs is missing

struct HostServerRecord {
  const char* className;  // "DisplacementHandler" or "DisplacementInterface"; null ends the table
  const char* name;       // server name
  HostActivateFunc activate;
};

inline constexpr uint32_t kModuleSync = 0x04121994;
inline constexpr uint32_t kModuleSystemVersion = 2;
inline constexpr uint32_t kModuleMachine = 0x300;
// The version of its interface a handler activation needs at least.
inline constexpr int kHandlerVersion = 2;

// The module descriptor the host finds as the module's only export.
struct HostModuleDescriptor {
  uint32_t sync;           // kModuleSync
  uint32_t systemVersion;  // kModuleSystemVersion
  uint32_t machine;        // kModuleMachine
  void* (*startup)();      // non-null result: the module may stay loaded
  void (*shutdown)(void* startupResult);
  HostServerRecord* servers;  // ended by an all-null record
};

// "LW Item Info". Only operations 1, 2, 9 and 10 are called; the other places are the host's.
inline constexpr int kItemTypeObject = 0;
inline constexpr int kItemParamRotation = 5;  // heading, pitch, bank in radians

struct HostItemInfo {
  HostItemId (*itemFirst)(int type, HostItemId previous);  // 1
  HostItemId (*itemNext)(HostItemId item);                 // 2
  void (*unused3)();
  void (*unused4)();
  void (*unused5)();
  void (*unused6)();
  void (*unused7)();
  void (*unused8)();
  const char* (*itemName)(HostItemId item);  // 9: owned by the host; copy at once
  void (*itemParam)(HostItemId item, int code, double time, double out[3]);  // 10
};

// "LW Object Info": operations 1 and 2.
struct HostObjectInfo {
  const char* (*objectFileName)(HostItemId item);  // 1: path of the object's file
  int (*objectPointCount)(HostItemId item);        // 2
};

// "Info Messages": three operations, each with two texts (the second may be null).
struct HostMessages {
  void (*messageInfo)(const char* line1, const char* line2);     // 1: not used
  void (*messageError)(const char* line1, const char* line2);    // 2
  void (*messageWarning)(const char* line1, const char* line2);  // 3
};

// One point handed to a displacement handler's evaluate. With flags 1 both are world coordinates.
struct HostDisplacementAccess {
  double restPosition[3];  // never read by this module
  double position[3];      // read by controls and morphs, overwritten by the target
};

inline constexpr int kSceneLineLength = 80;  // every line passes through an 80-byte buffer

// Scene load stream. readLine puts the instance's next saved line into the buffer as a NUL-ended
// text of at most length-1 characters and returns its length; when no line is left it returns a
// negative number and leaves the buffer as it was.
struct HostLoadState {
  void* unused;
  void* handle;
  int (*readLine)(void* handle, char* buffer, int length);
};

// Scene save stream. writeLine stores the NUL-ended text in the buffer as one line; the length
// passed is the buffer's size. Lines come back through readLine in the order written.
struct HostSaveState {
  void* unused;
  void* handle;
  void (*writeLine)(void* handle, const char* buffer, int length);
};

// The nine operations of a "DisplacementHandler" server, in the host's slot order.
struct HostDisplacementHandler {
  void* (*create)(void* ignored, HostItemId item);                          // 1
  void (*destroy)(void* instance);                                          // 2
  int (*copy)(void* source, void* destination);                             // 3
  int (*load)(void* instance, const HostLoadState* state);                  // 4
  int (*save)(void* instance, const HostSaveState* state);                  // 5
  int (*newTime)(void* instance, HostItemId item, int frame, double time);  // 6
  void (*evaluate)(void* instance, HostDisplacementAccess* access);         // 7
  int (*flags)(void* instance);                                             // 8
  const char* (*describe)(void* instance);                                  // 9
};

inline constexpr int kFlagWorldCoordinates = 1;

// ---- "LWPanelServices" ----------------------------------------------------------------------

// A control's description: a type code in word 0, type-specific words after it. On Win32 these
// are six 32-bit words; natively each word is pointer-wide, so word k sits at byte 8k.
struct PanelControlDescription {
  intptr_t word[6];
};

inline constexpr int kValueInteger = 2;
inline constexpr int kValueFloat = 3;
inline constexpr int kValueFloatVector = 6;

// Value records through which a control's value is set and read: a type code, then the value.
struct PanelIntegerValue {
  int32_t type;   // kValueInteger
  int32_t value;  // byte 4
};
struct PanelFloatValue {
  int32_t type;  // kValueFloat
  int32_t pad;
  double value;  // byte 8
};
struct PanelFloatVectorValue {
  int32_t type;  // kValueFloatVector
  int32_t pad;
  double value[3];  // bytes 8, 16, 24
};
union PanelControlValue {
  int32_t type;
  PanelIntegerValue integer;
  PanelFloatValue real;
  PanelFloatVectorValue vector;
};

inline constexpr int kControlValueTag = 4;  // controlGet/controlSet code selecting the value

// A panel control: the host's record, whose function table holds get 2nd and set 3rd.
struct PanelControl {
  void (*draw)(PanelControl* control, int mode);
  void (*controlGet)(PanelControl* control, int tag, PanelControlValue* value);  // 2
  void (*controlSet)(PanelControl* control, int tag, PanelControlValue* value);  // 3
  void* hostData;
};

using PanelId = void*;

struct HostPanelServices {
  PanelId (*panelCreate)(const char* title, void* unused);  // 1
  void (*panelDestroy)(PanelId panel);                      // 2
  int (*panelOpen)(PanelId panel, int flags);               // 3: nonzero when confirmed
  void (*unused4)();
  void (*unused5)();
  void (*unused6)();
  void (*unused7)();
  void (*unused8)();
  PanelControl* (*panelAddControl)(PanelId panel, const char* typeName,
                                   PanelControlDescription* description, const char* label);  // 9
  PanelControl* (*panelNextControl)(PanelId panel, PanelControl* previous);                   // 10
};

inline constexpr int kPanelOpenFlags = 3;  // modal; the result tells confirm from cancel

// The module's one export.
extern HostModuleDescriptor _mod_descrip;

}  // extern "C"

// Panel value records keep their offsets on every build.
static_assert(offsetof(PanelIntegerValue, value) == 4);
static_assert(offsetof(PanelFloatValue, value) == 8);
static_assert(offsetof(PanelFloatVectorValue, value) == 8);
static_assert(sizeof(PanelControlDescription) == 6 * sizeof(void*));

#if defined(_WIN32) && !defined(_WIN64)
// The host is a 32-bit program: pin every record it shares with the module.
static_assert(sizeof(void*) == 4);
static_assert(sizeof(HostServerRecord) == 12);
static_assert(offsetof(HostModuleDescriptor, startup) == 12);
static_assert(offsetof(HostModuleDescriptor, shutdown) == 16);
static_assert(offsetof(HostModuleDescriptor, servers) == 20);
static_assert(sizeof(HostModuleDescriptor) == 24);
static_assert(offsetof(HostItemInfo, itemNext) == 4);
static_assert(offsetof(HostItemInfo, itemName) == 32);
static_assert(offsetof(HostItemInfo, itemParam) == 36);
static_assert(offsetof(HostObjectInfo, objectPointCount) == 4);
static_assert(offsetof(HostMessages, messageError) == 4);
static_assert(offsetof(HostMessages, messageWarning) == 8);
static_assert(offsetof(HostDisplacementAccess, position) == 24);
static_assert(sizeof(HostDisplacementAccess) == 48);
static_assert(offsetof(HostLoadState, handle) == 4);
static_assert(offsetof(HostLoadState, readLine) == 8);
static_assert(offsetof(HostSaveState, writeLine) == 8);
static_assert(sizeof(HostDisplacementHandler) == 36);
static_assert(offsetof(HostDisplacementHandler, evaluate) == 24);
static_assert(offsetof(HostDisplacementHandler, describe) == 32);
static_assert(sizeof(PanelControlDescription) == 24);
static_assert(sizeof(PanelFloatVectorValue) == 32);
static_assert(offsetof(PanelControl, controlGet) == 4);
static_assert(offsetof(PanelControl, controlSet) == 8);
static_assert(offsetof(HostPanelServices, panelOpen) == 8);
static_assert(offsetof(HostPanelServices, panelAddControl) == 32);
static_assert(offsetof(HostPanelServices, panelNextControl) == 36);
#endif
